/*
 * Checks the command line at two levels. The CommandLine tests call the parser in this process
 * with string streams and look at the parsed options, the exit code and both outputs; the
 * Executable tests run the built program through a shell to see that the same results reach its
 * real exit code and streams. Both levels share one table of help rows.
 */
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/cli.h"
#include "support/test_support.h"

namespace tp {
namespace {

struct Parsed {
    CliResult result;
    std::string out;
    std::string err;
};

Parsed parse(const std::vector<std::string>& words) {
    std::ostringstream out, err;
    // The streams are read only after the parse has filled them, so the two text fields start
    // empty.
    Parsed p{parse_command_line(words, "tablora_predictor", out, err), {}, {}};
    p.out = out.str();
    p.err = err.str();
    return p;
}

// Rows stand in the order the help must print them. The last one breaks after the option because
// its 23 characters leave no two-space gap before the help column at 24.
const char* const kHelpRows[] = {
    "  -h, --help            show this help message and exit\n",
    "  --headless            Запуск без GUI\n",
    "  --date DATE           Дата в формате YYYY-MM-DD\n",
    "  --min-prob MIN_PROB   Минимальная вероятность ТБ 1.5 (0-1)\n",
    "  --output OUTPUT       Файл для экспорта (xlsx или csv)\n",
    "  --demo                Демонстрационный режим: тур знакомства при каждом запуске\n",
    "  --reset-data          Очистить кэш, настройки и историю\n",
    "  --crash-report        Вывести диагностический отчёт и выйти\n",
    "  --log-level LOG_LEVEL\n                        Уровень логирования: DEBUG, INFO, WARNING, ERROR\n",
};

TEST(CommandLine, DefaultsWithoutWords) {
    const auto p = parse({});
    ASSERT_TRUE(p.result.args);
    const Args& a = *p.result.args;
    EXPECT_FALSE(a.headless || a.demo || a.reset_data || a.crash_report);
    // An option not given is an empty optional, which keeps it apart from one given an empty
    // value, as in --date=.
    EXPECT_FALSE(a.date || a.output || a.log_level);
    EXPECT_EQ(a.min_prob, 0.0);
    EXPECT_TRUE(a.unknown.empty());
    EXPECT_TRUE(p.out.empty() && p.err.empty());
}

TEST(CommandLine, EveryOption) {
    const auto p = parse({"--headless", "--date", "2024-05-01", "--min-prob", "0.7", "--output",
                          "out.xlsx", "--demo", "--reset-data", "--crash-report", "--log-level", "debug"});
    ASSERT_TRUE(p.result.args);
    const Args& a = *p.result.args;
    EXPECT_TRUE(a.headless && a.demo && a.reset_data && a.crash_report);
    EXPECT_EQ(a.date, "2024-05-01");
    EXPECT_EQ(a.min_prob, 0.7);
    EXPECT_EQ(a.output, "out.xlsx");
    EXPECT_EQ(a.log_level, "debug");
}

TEST(CommandLine, ValueForms) {
    // A row about one option expects the other at its default: 0.0 for the number, no value for
    // the date.
    struct Case {
        std::vector<std::string> words;
        double min_prob;
        std::optional<std::string> date;
    } cases[] = {
        {{"--min-prob=0.25"}, 0.25, std::nullopt},
        {{"--min-prob", "-0.5"}, -0.5, std::nullopt},  // a negative number is a value
        {{"--min-prob", "1.5"}, 1.5, std::nullopt},    // not limited to 0..1 here
        {{"--min-prob", " 0.5 "}, 0.5, std::nullopt},
        {{"--min-prob", "1e-1"}, 0.1, std::nullopt},
        {{"--min", "0.3"}, 0.3, std::nullopt},         // unique prefix
        {{"--min-prob", "0.1", "--min-prob", "0.2"}, 0.2, std::nullopt},
        {{"--date=2024-13-45"}, 0.0, "2024-13-45"},    // not validated here
        {{"--date="}, 0.0, ""},
        {{"--dat", "x"}, 0.0, "x"},
    };
    for (const auto& c : cases) {
        const auto p = parse(c.words);
        ASSERT_TRUE(p.result.args) << c.words[0] << " " << p.err;
        EXPECT_EQ(p.result.args->min_prob, c.min_prob) << c.words[0];
        EXPECT_EQ(p.result.args->date, c.date) << c.words[0];
    }
}

TEST(CommandLine, UnknownWordsAreCollectedAndIgnored) {
    // The parser cannot tell that x belongs to --unknown, so both are kept as separate words in
    // their order. The bare "--" is left out of the list, while the word behind it is kept.
    const auto p = parse({"stray", "--unknown", "x", "-psn_0_123", "--foo=bar", "--headless", "--",
                          "--demo"});
    ASSERT_TRUE(p.result.args);
    EXPECT_TRUE(p.result.args->headless);
    EXPECT_FALSE(p.result.args->demo);  // after "--" nothing is an option
    EXPECT_EQ(p.result.args->unknown,
              (std::vector<std::string>{"stray", "--unknown", "x", "-psn_0_123", "--foo=bar", "--demo"}));
    EXPECT_TRUE(p.err.empty());
}

TEST(CommandLine, UnusableValuesEndWithCodeTwo) {
    // An option word is not taken as a value, so --date followed by --headless lacks its argument.
    // --d fits two options and is refused, while --dat in the accepted forms fits only one.
    struct Case {
        std::vector<std::string> words;
        const char* message;
    } cases[] = {
        {{"--min-prob", "abc"}, "argument --min-prob: invalid float value: 'abc'"},
        {{"--min-prob", "1,5"}, "argument --min-prob: invalid float value: '1,5'"},
        {{"--min-prob"}, "argument --min-prob: expected one argument"},
        {{"--date", "--headless"}, "argument --date: expected one argument"},
        {{"--headless=yes"}, "argument --headless: ignored explicit argument 'yes'"},
        {{"--d", "x"}, "ambiguous option: --d could match --date, --demo"},
        {{"--he"}, "ambiguous option: --he could match --help, --headless"},
    };
    for (const auto& c : cases) {
        const auto p = parse(c.words);
        EXPECT_FALSE(p.result.args) << c.message;
        EXPECT_EQ(p.result.exit_code, 2) << c.message;
        // Searching backwards from position 0 tests for a prefix: the usage text must open stderr,
        // and the error line may follow at any distance.
        EXPECT_EQ(p.err.rfind("usage: tablora_predictor [-h]", 0), 0u) << p.err;
        EXPECT_NE(p.err.find(std::string("tablora_predictor: error: ") + c.message + "\n"),
                  std::string::npos)
            << p.err;
        EXPECT_TRUE(p.out.empty());
    }
}

TEST(CommandLine, HelpPrintsTheTableAndEndsWithZero) {
    for (const char* word : {"-h", "--help", "--hel"}) {
        // Help ends the parse at its own word, so the bad --min-prob behind it does not turn the
        // result into code 2.
        const auto p = parse({"--headless", word, "--min-prob", "abc"});
        EXPECT_FALSE(p.result.args);
        EXPECT_EQ(p.result.exit_code, 0);
        EXPECT_TRUE(p.err.empty());
        EXPECT_EQ(p.out, help_text("tablora_predictor"));
    }
    const std::string help = help_text("tablora_predictor");
    EXPECT_NE(help.find("\nTablora Predictor v1.3 Professional\n"), std::string::npos);
    std::size_t last = 0;
    for (const char* row : kHelpRows) {
        const auto at = help.find(row);
        ASSERT_NE(at, std::string::npos) << row;
        // Each row must start beyond the one before it, which fixes the order and not just the
        // presence.
        EXPECT_GT(at, last) << "out of order: " << row;
        last = at;
    }
}

// The built program, run with its data folders in a temporary folder.
class Executable : public ::testing::Test {
protected:
    // Declared first because the guards build their paths from it; members are destroyed in
    // reverse, so the guards go before the folder does.
    test::TempDir dir;
    test::EnvGuard state{"XDG_STATE_HOME", (dir / "state").string()};
    test::EnvGuard cache{"XDG_CACHE_HOME", (dir / "cache").string()};
    test::EnvGuard home{"HOME", dir.path().string()};
    test::EnvGuard display{"DISPLAY", std::nullopt};

    test::CommandResult run(const std::string& args, std::string& err) {
        // Sending stderr to a file keeps it out of r.out. The program and file paths are quoted,
        // but args is not, so the shell splits "--min-prob abc" into two words.
        const auto err_file = dir / "stderr.txt";
        auto r = test::run_command(std::string("'") + TABLORA_EXE + "' " + args + " 2>'" +
                                   err_file.string() + "'");
        err = test::read_file(err_file);
        return r;
    }
};

TEST_F(Executable, HelpExitsZeroWithTheTable) {
    std::string err;
    const auto r = run("--help", err);
    EXPECT_EQ(r.exit_code, 0) << err;
    for (const char* row : kHelpRows) EXPECT_NE(r.out.find(row), std::string::npos) << row;
    EXPECT_NE(r.out.find("usage: tablora_predictor [-h]"), std::string::npos);
}

TEST_F(Executable, UnusableMinProbExitsTwo) {
    std::string err;
    const auto r = run("--min-prob abc", err);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(err.find("usage: tablora_predictor"), std::string::npos) << err;
    EXPECT_NE(err.find("error: argument --min-prob: invalid float value: 'abc'"), std::string::npos)
        << err;
    // The options table belongs to the help output; a usage error must not print it on stdout.
    EXPECT_EQ(r.out.find("options:"), std::string::npos);
}

}  // namespace
}  // namespace tp
