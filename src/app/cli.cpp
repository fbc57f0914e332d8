/*
 * Turns the words after the program name into an Args, or into an exit code once the help or a
 * usage error has been printed. The table kOptions drives name matching, the usage line and the
 * help rows, while apply and set_flag carry a matched option into its field. Parsing walks the
 * words from left to right, and a word that is no known option is collected in Args::unknown
 * instead of failing the run. Errors raised during the walk travel as UsageError and become text
 * and exit code 2 in a single place. option_warnings is a separate step on the finished Args.
 */
#include "app/cli.h"

// A small hand-written parser rather than a library: the behaviour users already rely on is
// that of a lenient parser (undefined words collected, unique prefixes of long options,
// negative numbers taken as values, "--name=value"), and the help layout is fixed.

#include <cmath>
#include <ostream>

#include "records/json.h"
#include "records/safe.h"

namespace tp {
namespace {

// Parsing only asks whether a kind is Flag: a flag takes no value and goes to set_flag, the others
// need one value and go to apply. Whether the value becomes a number is decided in apply by the
// option's name.
enum class Kind { Flag, Text, Real };

// The views point at string literals, so the Option pointers and names that find_option hands out
// stay valid for the whole run. A new row also needs a branch in apply or set_flag; without one
// the option is accepted and has no effect.
struct Option {
    std::string_view name;
    Kind kind;
    std::string_view metavar;
    std::string_view help;
};

// In the order of the help text.
constexpr Option kOptions[] = {
    {"--headless", Kind::Flag, "", "Запуск без GUI"},
    {"--date", Kind::Text, "DATE", "Дата в формате YYYY-MM-DD"},
    {"--min-prob", Kind::Real, "MIN_PROB", "Минимальная вероятность ТБ 1.5 (0-1)"},
    {"--output", Kind::Text, "OUTPUT", "Файл для экспорта (xlsx или csv)"},
    {"--demo", Kind::Flag, "", "Демонстрационный режим: тур знакомства при каждом запуске"},
    {"--reset-data", Kind::Flag, "", "Очистить кэш, настройки и историю"},
    {"--crash-report", Kind::Flag, "", "Вывести диагностический отчёт и выйти"},
    {"--log-level", Kind::Text, "LOG_LEVEL", "Уровень логирования: DEBUG, INFO, WARNING, ERROR"},
};
constexpr std::string_view kHelpName = "--help";
constexpr std::size_t kWidth = 78;
// The column where help texts start; help_row counts the two leading blanks towards it.
constexpr std::size_t kHelpColumn = 24;

// Carries only the text after "error: "; the handler in parse_command_line adds the usage and the
// program name.
struct UsageError {
    std::string message;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "-5", "-0.5", "-.5": a value, not an option.
bool looks_negative_number(std::string_view w) {
    if (w.size() < 2 || w[0] != '-') return false;
    std::size_t i = 1;
    while (i < w.size() && is_digit(w[i])) ++i;
    if (i == w.size()) return true;
    if (w[i] != '.') return false;
    // At least one digit must follow the point: "-.5" leaves frac at 2 and i at 3 and passes,
    // while "-5." leaves both at 3 and does not. "-1e3" already stopped at the 'e' above and
    // counts as an option.
    const std::size_t frac = ++i;
    while (i < w.size() && is_digit(w[i])) ++i;
    return i == w.size() && i > frac;
}

// A word the parser reads as an option (known or not) rather than a value.
bool looks_like_option(std::string_view w) {
    // A lone "-" is too short to be an option, so it can serve as a value.
    if (w.size() < 2 || w[0] != '-') return false;
    if (looks_negative_number(w)) return false;
    // A single-dash word with a blank in it, such as "-a b", reads as text; "--output=my file.csv"
    // stays an option.
    if (w.find(' ') != std::string_view::npos && w.rfind("--", 0) != 0) return false;
    return true;
}

std::string repr_text(std::string_view v) {
    return "'" + std::string(v) + "'";
}

// nullptr: --help. Throws UsageError on an ambiguous prefix. *matched false: not ours.
const Option* find_option(std::string_view name, bool& matched, bool& is_help) {
    // A null result has two meanings, so the caller must test matched first and is_help second
    // before it uses the pointer.
    matched = false;
    is_help = false;
    if (name == "-h" || name == kHelpName) {
        matched = is_help = true;
        return nullptr;
    }
    // Full names are tried before prefixes, so an option whose name begins a longer one could
    // still be reached.
    for (const auto& o : kOptions)
        if (o.name == name) {
            matched = true;
            return &o;
        }
    // Only long names may be shortened. The length test keeps a bare "--", as left over from
    // "--=x", from matching every option.
    if (name.rfind("--", 0) != 0 || name.size() < 3) return nullptr;
    std::vector<std::string_view> hits;
    const Option* hit = nullptr;
    // Help is not in kOptions, so it has to join the candidates here: "--he" fits both --help and
    // --headless and is ambiguous, while "--hel" is help alone.
    if (kHelpName.rfind(name, 0) == 0) hits.push_back(kHelpName);
    for (const auto& o : kOptions)
        if (o.name.rfind(name, 0) == 0) {
            hits.push_back(o.name);
            hit = &o;
        }
    if (hits.empty()) return nullptr;
    if (hits.size() > 1) {
        std::string msg = "ambiguous option: " + std::string(name) + " could match ";
        for (std::size_t i = 0; i < hits.size(); ++i) {
            if (i) msg += ", ";
            msg += hits[i];
        }
        throw UsageError{msg};
    }
    matched = true;
    // Exactly one candidate is left; if it is help, hit was never set and must not be returned as
    // an option.
    if (hits[0] == kHelpName) {
        is_help = true;
        return nullptr;
    }
    return hit;
}

// A repeated option overwrites the earlier value, so the last one wins. An empty value, as in
// "--date=", is stored as an empty string, which differs from an option that was not given.
void apply(Args& a, const Option& o, const std::string& value) {
    const std::string_view n = o.name;
    if (n == "--date") a.date = value;
    else if (n == "--output") a.output = value;
    else if (n == "--log-level") a.log_level = value;
    else if (n == "--min-prob") {
        // Python's float() grammar: " 0.7 ", "1e-1", "1_0", "nan" and "inf" are numbers.
        const auto v = safe_float_opt(Json(value));
        if (!v) throw UsageError{"argument --min-prob: invalid float value: " + repr_text(value)};
        // nan would let every match through or none, inf none: never what was meant.
        if (!std::isfinite(*v))
            throw UsageError{"argument --min-prob: not a finite number: " + repr_text(value)};
        a.min_prob = *v;
    }
}

void set_flag(Args& a, const Option& o) {
    const std::string_view n = o.name;
    if (n == "--headless") a.headless = true;
    else if (n == "--demo") a.demo = true;
    else if (n == "--reset-data") a.reset_data = true;
    else if (n == "--crash-report") a.crash_report = true;
}

std::string usage(std::string_view prog) {
    std::vector<std::string> parts{"[-h]"};
    for (const auto& o : kOptions) {
#pragma GCC diagnostic push
        // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
        std::string p = "[" + std::string(o.name);
#pragma GCC diagnostic pop
#pragma GCC diagnostic push
        // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
        if (o.kind != Kind::Flag) p += " " + std::string(o.metavar);
#pragma GCC diagnostic pop
        parts.push_back(p + "]");
    }
    const std::string head = "usage: " + std::string(prog) + " ";
    const std::string indent(head.size(), ' ');
    std::string out = head;
    std::size_t line_len = head.size();
    bool first_on_line = true;
    for (const auto& p : parts) {
        // Breaks before a part that would pass the width, counting the blank in front of it. With
        // the program name "tablora_predictor" the head takes 25 columns and the parts up to
        // --date reach 56; " [--min-prob MIN_PROB]" adds 22, giving exactly 78, so it still fits
        // and the next part wraps.
        if (!first_on_line && line_len + 1 + p.size() > kWidth) {
            out += "\n" + indent;
            line_len = indent.size();
            first_on_line = true;
        }
        if (!first_on_line) {
            out += ' ';
            ++line_len;
        }
        out += p;
        line_len += p.size();
        first_on_line = false;
    }
    return out + "\n";
}

// At least two blanks must separate the columns. "  --date DATE" is 13 long and gets 11 blanks; "
// --log-level LOG_LEVEL" is 23 long, so its help moves to the next line.
void help_row(std::string& out, const std::string& invocation, std::string_view help) {
    const std::string lead = "  " + invocation;
    if (lead.size() + 2 <= kHelpColumn) {
        out += lead + std::string(kHelpColumn - lead.size(), ' ');
    } else {
        out += lead + "\n" + std::string(kHelpColumn, ' ');
    }
    out += help;
    out += '\n';
}

}  // namespace

std::string help_text(std::string_view prog) {
    std::string out = usage(prog);
    out += "\n";
    out += APP_DESCRIPTION;
    out += "\n\noptions:\n";
    help_row(out, "-h, --help", "show this help message and exit");
    for (const auto& o : kOptions) {
        std::string inv(o.name);
#pragma GCC diagnostic push
        // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
        if (o.kind != Kind::Flag) inv += " " + std::string(o.metavar);
#pragma GCC diagnostic pop
        help_row(out, inv, o.help);
    }
    return out;
}

CliResult parse_command_line(const std::vector<std::string>& words, std::string_view prog,
                             std::ostream& out, std::ostream& err) {
    Args a;
    try {
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::string& w = words[i];
            // Everything after "--" is collected as unknown, even words that name a defined
            // option.
            if (w == "--") {
                a.unknown.insert(a.unknown.end(), words.begin() + static_cast<long>(i) + 1, words.end());
                break;
            }
            if (!looks_like_option(w)) {
                a.unknown.push_back(w);
                continue;
            }
            std::string name = w;
            std::optional<std::string> explicit_value;
            // Only long options are split, and only at the first '=': "--output=a=b" gives the
            // value "a=b". "-h=x" stays whole and ends up unknown.
            if (w.rfind("--", 0) == 0) {
                if (const auto eq = w.find('='); eq != std::string::npos) {
                    name = w.substr(0, eq);
                    explicit_value = w.substr(eq + 1);
                }
            }
            bool matched = false;
            bool is_help = false;
            const Option* o = find_option(name, matched, is_help);
            if (!matched) {
                // The word is kept whole, with any "=value". A separate value after an unknown
                // option is judged by itself on the next pass.
                a.unknown.push_back(w);
                continue;
            }
            if (is_help) {
                if (explicit_value)
                    throw UsageError{"argument -h/--help: ignored explicit argument " + repr_text(*explicit_value)};
                // Help ends the parse at once, so later words are not examined; a usage error in
                // an earlier word has already won.
                out << help_text(prog);
                out.flush();
                return {std::nullopt, 0};
            }
            if (o->kind == Kind::Flag) {
                if (explicit_value)
                    throw UsageError{"argument " + std::string(o->name) + ": ignored explicit argument " +
                                     repr_text(*explicit_value)};
                set_flag(a, *o);
                continue;
            }
            if (!explicit_value) {
                // The next word is taken only if it does not look like an option: "--min-prob
                // -0.5" works, "--date --demo" is an error. The "=" form skips this test, so it
                // can pass a value that starts with dashes.
                if (i + 1 >= words.size() || looks_like_option(words[i + 1]))
                    throw UsageError{"argument " + std::string(o->name) + ": expected one argument"};
                // Advancing i consumes the value; otherwise the next pass would list it as
                // unknown.
                explicit_value = words[++i];
            }
            apply(a, *o, *explicit_value);
        }
    } catch (const UsageError& e) {
        // The partly filled Args is dropped, so the caller gets either a complete result or none.
        err << usage(prog) << prog << ": error: " << e.message << "\n";
        err.flush();
        return {std::nullopt, 2};
    }
    return {std::move(a), 0};
}

std::vector<std::string> option_warnings(const Args& a) {
    std::vector<std::string> out;
    if (!a.unknown.empty()) {
        std::string line = "⚠️ Неизвестные аргументы пропущены:";
        for (const auto& w : a.unknown) line += " " + w;
        out.push_back(line);
    }
    // Exactly 1.0 gives no warning, since a probability can reach it.
    if (a.min_prob > 1.0) {
        out.push_back("⚠️ --min-prob " + repr_double(a.min_prob) +
                      " больше 1: ни один матч не достигнет порога (вероятность задаётся от 0 до 1, "
                      "например 0.7)");
    }
    return out;
}

CliResult parse_command_line(int argc, const char* const* argv, std::ostream& out,
                             std::ostream& err) {
    std::string prog = "tablora_predictor";
    // The default name stands in when argv[0] is absent or empty; otherwise "/usr/bin/app" is
    // shown as "app".
    if (argc > 0 && argv[0] && *argv[0]) {
        prog = argv[0];
        if (const auto slash = prog.rfind('/'); slash != std::string::npos) prog.erase(0, slash + 1);
    }
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i] ? argv[i] : "");
    return parse_command_line(words, prog, out, err);
}

}  // namespace tp
