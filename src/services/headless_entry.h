#pragma once
// The headless mode of the program entry: checks the options, then runs one collection and
// the export with the real services.

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace tp {

struct Args;

/// True for a real calendar day written "YYYY-MM-DD".
bool is_valid_date(std::string_view text);

/// The local day and its default date-time text: for a given day "YYYY-MM-DD 00:00:00", for
/// today the current local time (microseconds only when not zero).
struct SelectedDay {
    std::string date;       // YYYY-MM-DD
    std::string date_text;  // as the log line shows it
};
std::optional<SelectedDay> selected_day(const std::optional<std::string>& date);

/// The usage check of --headless alone (message on `err`, exit code 2), or nullopt when the
/// options are usable. Done before anything starts a thread.
std::optional<int> headless_usage_error(const Args& args, std::ostream& err);

/// Runs --headless. A missing --output or an invalid --date is a usage error: a message on
/// `err` and exit code 2. Otherwise the code of run_headless.
int headless_main(const Args& args, std::ostream& err);

}  // namespace tp
