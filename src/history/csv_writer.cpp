/*
 * Builds CSV text in memory: the writer appends cells, separators and line ends to one string,
 * quoting a cell only where its content needs it. Formula marking is separate from quoting, so
 * callers apply csv_outside_text before passing a cell on.
 */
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
    // Room for the two outer quotes; doubled inner quotes may still make it grow.
    out.reserve(cell.size() + 2);
    out.push_back('"');
    for (char c : cell) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

bool csv_starts_formula(std::string_view text) {
    // TAB and CR lead a formula too once a spreadsheet strips them from the cell's start.
    return !text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' ||
                             text[0] == '\t' || text[0] == '\r');
}

// Adds only the apostrophe; separators and quotes inside the text are still left for the cell
// writer to handle.
std::string csv_outside_text(std::string_view text) {
#pragma GCC diagnostic push
    // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
    if (csv_starts_formula(text)) return "'" + std::string(text);
#pragma GCC diagnostic pop
    return std::string(text);
}

void CsvWriter::cell(std::string_view cell) {
    bool quote = false;
    for (char c : cell) {
        if (c == sep_ || c == '"' || c == '\r' || c == '\n') {
            quote = true;
            break;
        }
    }
    if (!quote) {
        out_.append(cell);
        return;
    }
    // Quoted in place, each double quote doubled.
    out_.push_back('"');
    // Each pass copies up to and including a quote, then adds a second one: a"b becomes "a""b".
    // The rest after the last quote follows below.
    for (std::size_t q; (q = cell.find('"')) != std::string_view::npos; cell.remove_prefix(q + 1))
        out_.append(cell.data(), q + 1).push_back('"');
    out_.append(cell);
    out_.push_back('"');
}

void CsvWriter::row(const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // in_row_ is not consulted, so a row begun with next_cell must be ended before this is
        // called.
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
