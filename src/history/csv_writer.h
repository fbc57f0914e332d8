#pragma once
// The one CSV dialect of the program's reports: ";" between cells, a cell quoted only when it
// holds ";", a double quote, CR or LF (quotes doubled inside), every row ending with CR LF.

#include <string>
#include <string_view>
#include <vector>

namespace tp {

/// The UTF-8 byte order mark that opens every CSV file (spreadsheets then read it as UTF-8).
inline constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

/// One cell as it appears in the file (quoted when needed).
std::string csv_cell(std::string_view cell, char sep = ';');

/// A cell holding outside text (team and league names, scores, statuses): a leading ' when
/// it begins with =, +, -, @, TAB or CR, so that a spreadsheet shows it instead of running
/// it as a formula.
std::string csv_outside_text(std::string_view text);
/// True when csv_outside_text puts the ' before `text`.
bool csv_starts_formula(std::string_view text);

/// Builds a CSV text row by row in memory.
class CsvWriter {
public:
    explicit CsvWriter(char sep = ';') : sep_(sep) {}
    /// Cells joined by the separator, then CR LF. No cells: an empty row (CR LF alone).
    void row(const std::vector<std::string>& cells);
    /// The same for cells that live elsewhere (no copies).
    void row_of(const std::vector<std::string_view>& cells);
    /// A row written a cell at a time: the separator before each cell but the row's first.
    void next_cell(std::string_view text) {
        if (in_row_) out_.push_back(sep_);
        in_row_ = true;
        cell(text);
    }
    /// Ends the row begun by next_cell (an empty row when none was written).
    void end_row() {
        out_.append("\r\n");
        in_row_ = false;
    }
    /// Room for `bytes` more without growing.
    void reserve(std::size_t bytes) { out_.reserve(out_.size() + bytes); }
    void bom() { out_.append(UTF8_BOM); }
    const std::string& str() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void cell(std::string_view cell);
    char sep_;
    bool in_row_ = false;
    std::string out_;
};

}  // namespace tp
