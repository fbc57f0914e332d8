#pragma once
// The headless mode of the program entry: checks the options, then runs one collection and
// the export with the real services.

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace tp {

struct Args;

/// The one reader of --date, for both modes: a real calendar day written "YYYY-MM-DD"
/// (one or two digits for month and day); nullopt otherwise, the empty text included.
std::optional<std::chrono::year_month_day> read_date_option(std::string_view text);
/// True for a day `read_date_option` reads, and for the empty text (today).
bool is_valid_date(std::string_view text);

/// The local day and its default date-time text: for a given day "YYYY-MM-DD 00:00:00", for
/// today the current local time (microseconds only when not zero).
struct SelectedDay {
    std::string date;       // YYYY-MM-DD
    std::string date_text;  // as the log line shows it
};
std::optional<SelectedDay> selected_day(const std::optional<std::string>& date);

/// Why `output` cannot be written, checked before a collection starts: its folder is missing
/// or no folder, it is itself a folder, or the folder takes no new file. Empty when fine.
std::string output_problem(const std::filesystem::path& output);

/// The checks of a start in either mode: an invalid --date is a usage error (a message on
/// `err`, code 2) in window mode as in headless mode. nullopt: go on.
std::optional<int> check_start_args(const Args& args, std::ostream& err);

/// Every usage check of --headless (a missing or unwritable --output, an invalid --date): a
/// message on `err` and code 2, or nullopt. Runs before anything starts a thread.
std::optional<int> headless_usage_error(const Args& args, std::ostream& err);

/// Runs --headless. A missing --output or an invalid --date is a usage error: a message on
/// `err` and exit code 2. Otherwise the code of run_headless.
int headless_main(const Args& args, std::ostream& err);
/// The same, with the export line of a successful run on `out`.
int headless_main(const Args& args, std::ostream& out, std::ostream& err);

}  // namespace tp
