#include "history/csv_writer.h"

namespace tp {

std::string csv_cell(std::string_view cell, char sep) {
    bool quote = false;
    for (char c : cell) {
        if (c == sep || c == '"' || c == '\r' || c == '\n') {
            quote = true;
            break;
        }
    }
    if (!quote) return std::string(cell);
    std::string out;
    out.reserve(cell.size() + 2);
    out.push_back('"');
    for (char c : cell) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string csv_outside_text(std::string_view text) {
    // TAB and CR lead a formula too once a spreadsheet strips them from the cell's start.
#pragma GCC diagnostic push
    // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
    if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' ||
                          text[0] == '\t' || text[0] == '\r'))
        return "'" + std::string(text);
#pragma GCC diagnostic pop
    return std::string(text);
}

void CsvWriter::cell(std::string_view cell) {
    if (cell.find_first_of(std::string_view("\"\r\n", 3)) == std::string_view::npos &&
        cell.find(sep_) == std::string_view::npos) {
        out_.append(cell);
        return;
    }
    out_.append(csv_cell(cell, sep_));
}

void CsvWriter::row(const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i) out_.push_back(sep_);
        cell(cells[i]);
    }
    out_.append("\r\n");
}

void CsvWriter::row_of(const std::vector<std::string_view>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i) out_.push_back(sep_);
        cell(cells[i]);
    }
    out_.append("\r\n");
}

}  // namespace tp
