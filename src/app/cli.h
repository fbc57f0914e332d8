#pragma once
// The command line: its options, help text and lenient parsing.

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/version.h"

namespace tp {

inline constexpr std::string_view APP_DESCRIPTION = "Tablora Predictor v" TP_VERSION_TEXT " Professional";

/// The parsed options, one field per option.
struct Args {
    bool headless = false;
    std::optional<std::string> date;  // not checked here: the window reads it
    double min_prob = 0.0;            // not limited to 0..1 here
    std::optional<std::string> output;
    bool demo = false;
    bool reset_data = false;
    bool crash_report = false;
    std::optional<std::string> log_level;
    /// Words the parser does not define, in command-line order; kept, never acted on.
    std::vector<std::string> unknown;
};

/// Either the options, or the exit code the program ends with (0 after the help was printed,
/// 2 after a usage error was printed).
struct CliResult {
    std::optional<Args> args;
    int exit_code = 0;
};

/// Parses the words after the program name. `-h` / `--help` prints the help to `out`; an
/// unusable value of a defined option prints the usage and the error to `err`. Unique
/// prefixes of long options are accepted.
CliResult parse_command_line(const std::vector<std::string>& words, std::string_view prog,
                             std::ostream& out, std::ostream& err);
/// The same from main's arguments; the program name is the base name of argv[0].
CliResult parse_command_line(int argc, const char* const* argv, std::ostream& out,
                             std::ostream& err);

/// Lines about options that parse but cannot do what was meant: the ignored unknown words
/// (all in one line) and a --min-prob above 1. Empty when there is nothing to say.
std::vector<std::string> option_warnings(const Args& args);

/// The usage lines, the description and the option table.
std::string help_text(std::string_view prog);

}  // namespace tp
