#pragma once
// The match-list export: one row per match, football and basketball apart, every cell
// already text; written as an XLSX workbook (libxlsxwriter) or as a split CSV file. The
// window owns the dialog and the notices; it calls do_export on a worker with a copy of the
// list and shows the returned notice.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/records.h"

namespace tp {

/// One match: column heading to cell text, in column order.
using ExportRow = std::vector<std::pair<std::string, std::string>>;

/// The 16 football columns and the 21 basketball columns. Outside text (time, league, teams,
/// score, status, summary) that begins with =, +, -, @, TAB or CR gets a leading ' so that
/// no spreadsheet runs it as a formula; the program's own formatted numbers stay as they are.
/// Throws std::runtime_error when prediction data cannot be read as the columns need (a
/// "1x2" entry without five values, an interval bound that is not a number).
ExportRow football_export_row(const MatchFull& m);
/// `first_day`: the first start day of the exported basketball list (see bb_time_cell).
ExportRow basketball_export_row(const MatchFull& m,
                                std::optional<std::chrono::sys_days> first_day = std::nullopt);

struct ExportRows {
    std::vector<ExportRow> football;
    std::vector<ExportRow> basketball;
};
/// Each record to the football or the basketball list (sport "basketball"), in input order.
ExportRows build_export_rows(const std::vector<MatchFull>& matches);

/// The split CSV file: BOM, ";" cells with minimal quoting, CR LF rows, a football section
/// and a basketball section (each only when it has rows), or the single row "Нет данных".
std::string split_csv_text(const std::vector<ExportRow>& football_rows,
                           const std::vector<ExportRow>& basketball_rows);
/// The same file's text for `matches` written straight from the records, one row at a time
/// (the same bytes as split_csv_text of build_export_rows); the row counts of the two
/// sections go to the pointers given. Throws as the row builders do.
std::string split_csv_from_records(const std::vector<MatchFull>& matches, std::size_t* football_rows = nullptr,
                                   std::size_t* basketball_rows = nullptr);
/// Writes split_csv_text to `path` through a synced temporary sibling. False with the
/// reason in *error.
bool _write_split_csv(const std::filesystem::path& path, const std::vector<ExportRow>& football_rows,
                      const std::vector<ExportRow>& basketball_rows, std::string* error = nullptr);

/// The most characters one workbook cell holds (counted as the spreadsheet counts them, a
/// character beyond the basic plane as two).
inline constexpr std::size_t XLSX_MAX_CELL_CHARS = 32767;
/// The text a workbook cell gets: the text itself, or when it is longer than the limit its
/// first part and "…", XLSX_MAX_CELL_CHARS in all. Never cuts inside a character.
std::string xlsx_cell_text(std::string_view text);

/// The workbook: sheet "Футбол" then "Баскетбол" (each only when it has rows; "Пусто"
/// when neither has), headings in the first row, every cell a text cell (cut with
/// xlsx_cell_text). Written through a synced temporary sibling. False with the reason in
/// *error.
bool write_export_workbook(const std::filesystem::path& path, const ExportRows& rows,
                           std::string* error = nullptr);

/// The spreadsheet engines, in their order of preference: libxlsxwriter is part of every
/// build (loaded with the first workbook), there is no second one.
inline constexpr const char* PREFERRED_SPREADSHEET_ENGINE = "xlsxwriter";
bool preferred_spreadsheet_engine_present();
bool second_spreadsheet_engine_present();

enum class ExportWriter {
    SplitCsv,              ///< the name asks for CSV
    SplitCsvNoSpreadsheet, ///< the spreadsheet facility is missing
    Workbook,              ///< the preferred engine
    WorkbookSecondEngine,  ///< the second engine
    SplitCsvNoEngine,      ///< no engine at all
};

struct ExportChoice {
    ExportWriter writer = ExportWriter::SplitCsv;
    std::string path;  // the file actually written
};

/// The writer for a file name: ".csv" (exact, case-sensitive) gives the split CSV; without
/// a spreadsheet facility or engine the CSV goes to the name with a final ".xlsx" replaced
/// by ".csv" (any other name unchanged).
ExportChoice choose_export_writer(const std::string& filename, bool spreadsheet_available,
                                  bool preferred_engine, bool second_engine);
/// The installed facilities' answer for `filename`.
ExportChoice choose_export_writer(const std::string& filename);

/// The name with a final ".xlsx" changed to ".csv".
std::string csv_name_for(const std::string& filename);

/// The outcome of one export, with the notice the window shows (title "Экспорт").
/// A notice that names a file: the path on a line of its own, so the message box breaks
/// its lines around the name, not inside it ("Сохранено в", the path, "(3 строк)").
std::string file_notice(std::string_view lead, const std::string& path, std::string_view tail = {});

struct ExportOutcome {
    bool ok = false;
    std::string kind;     ///< "info", "warning" or "error"
    std::string title = "Экспорт";
    std::string message;  ///< the notice text
    std::string error;    ///< the reason of a failure (empty on success)
    std::string path;     ///< the file written
    std::size_t football_rows = 0;
    std::size_t basketball_rows = 0;
};

/// The export worker's body: builds the rows of `matches` (a list that no one changes while
/// it runs: a copy, or a published list held by the caller), writes the file the name and the facilities choose and returns the notice. An
/// empty list gives the notice "Нет данных" and writes nothing. Never reports success for a
/// file it did not write: a failure gives ok false, kind "error" and the reason.
ExportOutcome do_export(const std::string& filename, const std::vector<MatchFull>& matches);

/// The same for callers that only need success (the headless run): false with the reason
/// in *error when the file was not written.
bool export_match_list(const std::filesystem::path& path, const std::vector<MatchFull>& matches,
                       std::string* error = nullptr);

}  // namespace tp
