/*
 * Checks the two logs the program writes, a text file and a file with one JSON object per line, by
 * logging through the program's own calls and reading the files back. The fixture's helpers turn
 * the files into lines, parsed objects and lists of key names for the tests to compare. Levels,
 * size limits and log targets are process-wide, so a test that changes them calls setup_logging()
 * again before it ends. Masking of secrets and the names of levels are also checked directly on
 * strings, with no file involved.
 */
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <thread>

#include "app/logging.h"
#include "app/secrets.h"
#include "app_test_util.h"
#include "records/json.h"

namespace tp::test {
namespace {

namespace fs = std::filesystem;

class LoggingTest : public DataDirTest {
protected:
    // Reads the file afresh on each call, so a list taken earlier does not show later records.
    std::vector<std::string> text_lines() const { return lines_of(read_file(p().LOG_FILE)); }
    std::vector<Json> json_lines() const {
        std::vector<Json> out;
        for (const auto& l : lines_of(read_file(p().JSON_LOG_FILE))) out.push_back(json_parse(l));
        return out;
    }
    // Names come in the order the object iterates them. The order checks below need Json to keep
    // the order of the line: a sorting map would put "event" before "ts".
    static std::vector<std::string> keys(const Json& j) {
        std::vector<std::string> k;
        for (const auto& [name, v] : j.items()) k.push_back(name);
        return k;
    }
};

TEST_F(LoggingTest, TextLineHasTimeLevelLoggerAndMessage) {
    logger().warn("Кэш: {} записей", 3);
    auto lines = text_lines();
    ASSERT_EQ(lines.size(), 1u);
    // regex_match must consume the whole line, so extra text before the date or after the message
    // fails as well. A comma comes before the milliseconds.
    std::regex re(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[WARNING\] __main__ - Кэш: 3 записей)");
    EXPECT_TRUE(std::regex_match(lines[0], re)) << lines[0];
}

TEST_F(LoggingTest, CrashEventFieldsFollowPidInCallOrder) {
    log_event("crash", Json{{"error", "boom"}, {"type", "std::runtime_error"}});
    auto text = text_lines();
    ASSERT_EQ(text.size(), 1u);
    EXPECT_NE(text[0].find(" [INFO] __main__ - crash"), std::string::npos);
    EXPECT_EQ(text[0].substr(text[0].size() - 5), "crash");  // fields stay out of the text log

    auto js = json_lines();
    ASSERT_EQ(js.size(), 1u);
    // The five fixed members come first, then the caller's fields in the order given, and "event"
    // closes the record.
    EXPECT_EQ(keys(js[0]), (std::vector<std::string>{"ts", "level", "logger", "msg", "pid", "error",
                                                     "type", "event"}));
    EXPECT_EQ(js[0]["level"], "INFO");
    EXPECT_EQ(js[0]["logger"], "__main__");
    EXPECT_EQ(js[0]["msg"], "crash");
    EXPECT_EQ(js[0]["event"], "crash");
    EXPECT_TRUE(js[0]["pid"].is_number_integer());
    // The JSON time has a "T" and whole seconds, unlike the text log with its space and
    // milliseconds.
    EXPECT_TRUE(std::regex_match(js[0]["ts"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")));
}

TEST_F(LoggingTest, JsonLineUsesPythonSeparatorsAndKeepsNonAscii) {
    log_event("saved", Json{{"team", "Зенит"}});
    // at(0) throws when nothing was written, which fails the test instead of reading past the end
    // of an empty list.
    std::string raw = lines_of(read_file(p().JSON_LOG_FILE)).at(0);
    EXPECT_NE(raw.find(R"("team": "Зенит", "event": "saved"})"), std::string::npos) << raw;
}

TEST_F(LoggingTest, FieldNamedLikeAMemberReplacesItInPlace) {
    log_event("ev", Json{{"msg", "other"}, {"x", 1}});
    auto js = json_lines().at(0);
    // The caller's "msg" takes over the fourth place and is not added a second time; "x" matches
    // no fixed member and goes after "pid".
    EXPECT_EQ(keys(js), (std::vector<std::string>{"ts", "level", "logger", "msg", "pid", "x", "event"}));
    EXPECT_EQ(js["msg"], "other");
}

TEST_F(LoggingTest, DebugStaysOutUntilTheCommandLineLowersTheLevel) {
    log_debug_event("window_raised", Json{{"via", "x11"}});
    logger().debug("hidden");
    // Set-up may or may not create the file before the first record, so both a missing and an
    // empty file pass.
    EXPECT_FALSE(fs::exists(p().LOG_FILE) && !read_file(p().LOG_FILE).empty());

    // The new level applies to the named channel "http" as well as to the program's own logger.
    // Exactly two records below also shows that the two earlier calls were dropped, not held back.
    set_root_level_by_name("debug");
    log_debug_event("window_raised", Json{{"via", "x11"}});
    channel("http").debug("library detail");
    auto js = json_lines();
    ASSERT_EQ(js.size(), 2u);
    EXPECT_EQ(js[0]["level"], "DEBUG");
    EXPECT_EQ(js[0]["via"], "x11");
    EXPECT_EQ(js[1]["logger"], "http");
    setup_logging();  // back to the start-up levels for the other tests
}

TEST_F(LoggingTest, ExceptionReportFollowsTheLineAndSitsInExc) {
    try {
        throw std::runtime_error("disk full");
    } catch (...) {
        // No exception is passed in, so the report has to come from the one being handled; the
        // call belongs inside the catch block.
        log_exception(spdlog::level::err, "Ошибка записи");
    }
    auto text = text_lines();
    // In the text log the report takes a line of its own, which makes two lines for one record.
    // The JSON log keeps one line per record and carries the report in "exc", right after "pid" at
    // index 5.
    ASSERT_EQ(text.size(), 2u);
    EXPECT_NE(text[0].find("[ERROR] __main__ - Ошибка записи"), std::string::npos);
    EXPECT_EQ(text[1], "std::runtime_error: disk full");
    auto js = json_lines();
    ASSERT_EQ(js.size(), 1u);
    EXPECT_EQ(keys(js[0])[5], "exc");
    EXPECT_EQ(js[0]["exc"], "std::runtime_error: disk full");
}

TEST_F(LoggingTest, SecretsAreMaskedInBothFiles) {
    // The slash makes the URL-escaped form of the key differ from the plain one, and the message
    // below holds both.
    EnvGuard key("KQ9_API_KEY", "sekret-key/123");
    logger().warn("GET /Games/list?apikey=sekret-key%2F123 and sekret-key/123");
    std::string text = read_file(p().LOG_FILE) + read_file(p().JSON_LOG_FILE);
    // Searching for the start of the key also catches a mask that covers only the part after the
    // slash.
    EXPECT_EQ(text.find("sekret"), std::string::npos) << text;
    EXPECT_NE(text.find("apikey=***REDACTED*** and ***REDACTED***"), std::string::npos) << text;
}

TEST_F(LoggingTest, ShortKeysAreMaskedWhereverTheyTravelAsTheApikeyParameter) {
    // A key under 8 characters is not on the value list (it would blank ordinary words),
    // but as the "apikey" parameter it is masked whatever its length.
    EnvGuard key("KQ9_API_KEY", "k7");
    // The masked value ends at "&", "#", a space or a closing quote, so the text after it
    // survives. The parameter name matches in either case and is kept as written, but it must be
    // the whole name: "my_apikey" is left alone.
    const std::pair<const char*, const char*> cases[] = {
        {"GET http://h/x?apikey=k7", "GET http://h/x?apikey=***REDACTED***"},
        {"GET http://h/x?Date=1&apikey=k7&limit=10", "GET http://h/x?Date=1&apikey=***REDACTED***&limit=10"},
        {"query: apikey=k7 sent", "query: apikey=***REDACTED*** sent"},
        {"redirect to https://o/?APIKEY=k7#top", "redirect to https://o/?APIKEY=***REDACTED***#top"},
        {R"(params {"Date": "d", "apikey": "k7"})", R"(params {"Date": "d", "apikey": "***REDACTED***"})"},
        {"x?apikey=&y=1", "x?apikey=&y=1"},              // nothing to hide
        {"x?my_apikey=k7", "x?my_apikey=k7"},            // another parameter
        {"k7 is a word here", "k7 is a word here"},      // short values elsewhere stay
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(mask_secrets(in), out) << in;
    logger().warn("GET /Games/list?apikey=k7&Date=2026-12-21");
    const std::string text = read_file(p().LOG_FILE) + read_file(p().JSON_LOG_FILE);
    EXPECT_EQ(text.find("apikey=k7"), std::string::npos) << text;
    EXPECT_NE(read_file(p().LOG_FILE).find("apikey=***REDACTED***&Date=2026-12-21"), std::string::npos) << text;
}

// Case does not matter, and some levels have two names, such as "FATAL" and "critical". An unknown
// or empty name gives nullopt, so the caller can tell it from a real level.
TEST(LevelNames, CommandLineNames) {
    using L = spdlog::level::level_enum;
    const std::pair<const char*, std::optional<L>> cases[] = {
        {"debug", L::debug}, {"INFO", L::info},    {"Warn", L::warn},   {"WARNING", L::warn},
        {"error", L::err},   {"FATAL", L::critical}, {"critical", L::critical},
        {"NOTSET", L::trace}, {"verbose", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(parse_level_name(name), want) << name;
}

TEST(JsonLogSwitch, OnlyExactOffWordsSwitchItOff) {
    // The words are compared exactly: "false" switches the JSON log off, while "False" and an
    // empty value leave it on.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, true}, {"", true},     {"1", true},   {"False", true}, {"NO", true},
        {"0", false},         {"false", false}, {"no", false},
    };
    for (const auto& [value, written] : cases) {
        // A new folder for each case keeps a file written by an earlier case from counting as this
        // one's. The variable must be set before setup_logging() for the case to take effect.
        TempDir dir;
        set_paths_for_test(dir.path());
        EnvGuard env("KQ9_JSON_LOG", value);
        setup_logging();
        logger().info("hello");
        EXPECT_EQ(fs::exists(paths().JSON_LOG_FILE), written) << value.value_or("<unset>");
        EXPECT_TRUE(fs::exists(paths().LOG_FILE));
    }
    // The last case ran with the JSON log off. Its guard is out of scope here, so this set-up
    // reads the variable as it stands outside the loop.
    TempDir last;
    set_paths_for_test(last.path());
    setup_logging();
}

TEST_F(LoggingTest, RotationKeepsThreeTextAndTwoJsonBackups) {
    LoggingOptions small;
    small.text_max_bytes = 1000;
    small.json_max_bytes = 1000;
    setup_logging(small);
    // A text line here is 84 bytes with its newline, so 200 of them make 16,800 bytes. That is far
    // more than four files of 1000 bytes can hold, and the oldest backups have to be dropped.
    for (int i = 0; i < 200; ++i) logger().info("record number {:04d} with some padding text", i);

    // The number goes after the full file name and does not replace the extension.
    auto numbered = [](const fs::path& f, int i) { return fs::path(f.string() + "." + std::to_string(i)); };
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(fs::exists(numbered(p().LOG_FILE, i))) << i;
    EXPECT_FALSE(fs::exists(numbered(p().LOG_FILE, 4)));
    EXPECT_TRUE(fs::exists(numbered(p().JSON_LOG_FILE, 2)));
    EXPECT_FALSE(fs::exists(numbered(p().JSON_LOG_FILE, 3)));
    // A file is rotated before the line that would take it past the limit: 11 text lines are 924
    // bytes, a twelfth would make 1008.
    for (const fs::path& f : {p().LOG_FILE, numbered(p().LOG_FILE, 1), numbered(p().JSON_LOG_FILE, 1)})
        EXPECT_LT(fs::file_size(f), 1000u) << f;
    // The newest record is in the current file, the ones before it in ".1".
    auto current = text_lines();
    ASSERT_FALSE(current.empty());
    EXPECT_NE(current.back().find("record number 0199"), std::string::npos);
    auto older = lines_of(read_file(numbered(p().LOG_FILE, 1)));
    ASSERT_FALSE(older.empty());
    // Skips the 7 characters of "number " and reads the 4 digits; stoi works in base 10, so the
    // leading zeros do no harm.
    int last_old = std::stoi(older.back().substr(older.back().find("number ") + 7, 4));
    int first_new = std::stoi(current.front().substr(current.front().find("number ") + 7, 4));
    // No record is lost or repeated where the files meet. With 11 lines to a file, ".1" ends with
    // 0197 and the current file starts with 0198.
    EXPECT_EQ(last_old + 1, first_new);
    setup_logging();
}

TEST_F(LoggingTest, EightThreadsNeverShareALine) {
    LoggingOptions small;
    // Small enough that both files rotate once, large enough that no record is dropped.
    small.text_max_bytes = 100'000;
    small.json_max_bytes = 400'000;
    // The 2400 text lines of 47 bytes make 112,800 bytes, and the JSON lines of about 260 bytes
    // make over 600,000, so each log passes its limit once and not twice.
    setup_logging(small);
    const std::string pad(120, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) log_event("tick", Json{{"t", t}, {"i", i}, {"pad", pad}});
        });
    // Reading starts only after all threads have ended; otherwise the counts could miss records
    // still being written.
    for (auto& th : threads) th.join();

    std::regex text_re(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[INFO\] __main__ - tick)");
    std::size_t text_count = 0, json_count = 0;
    for (const fs::path& f : {p().LOG_FILE, fs::path(p().LOG_FILE.string() + ".1")}) {
        for (const auto& l : lines_of(read_file(f))) {
            EXPECT_TRUE(std::regex_match(l, text_re)) << l;
            ++text_count;
        }
    }
    for (const fs::path& f : {p().JSON_LOG_FILE, fs::path(p().JSON_LOG_FILE.string() + ".1"),
                              fs::path(p().JSON_LOG_FILE.string() + ".2")}) {
        for (const auto& l : lines_of(read_file(f))) {
            auto j = json_try_parse(l);
            ASSERT_TRUE(j.has_value()) << l;
            // Comparing the whole 120-character field shows a line that another thread wrote into,
            // even if it still parses.
            EXPECT_EQ((*j)["pad"], pad);
            ++json_count;
        }
    }
    // 8 threads times 300 records: the exact count shows that rotation under load neither dropped
    // nor doubled one.
    EXPECT_EQ(text_count, 2400u);
    EXPECT_EQ(json_count, 2400u);
    // Without a backup file the run would not have tested writing across a rotation.
    EXPECT_TRUE(fs::exists(p().LOG_FILE.string() + ".1"));
    setup_logging();
}

}  // namespace
}  // namespace tp::test

namespace tp::test {
namespace {

TEST_F(LoggingTest, UnopenableTextLogFallsBackToTheConsole) {
    fs::remove(p().LOG_FILE);
    fs::create_directory(p().LOG_FILE);  // a folder where the file should be
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Output capture is already on at this point, because the notice is printed during set-up and
    // not at the first record.
    setup_logging();
    logger().error("still shown");
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    // rfind() with position 0 tests for a prefix: the notice must be the first thing printed.
    EXPECT_EQ(out.rfind("⚠️ Не удалось настроить файловый лог: ", 0), 0u) << out;
    EXPECT_NE(out.find(", используется вывод в консоль\n"), std::string::npos) << out;
    EXPECT_NE(err.find("[ERROR] __main__ - still shown"), std::string::npos) << err;
    // The two logs fail separately: the JSON file still gets the record.
    EXPECT_NE(read_file(p().JSON_LOG_FILE).find("still shown"), std::string::npos);
    // The folder has to go before the second set-up, or the text log would fall back to the
    // console again.
    fs::remove(p().LOG_FILE);
    setup_logging();
}

TEST_F(LoggingTest, FieldsJsonCannotHoldDropTheRecordFromTheJsonLogOnly) {
    // The byte 0xFF is not valid UTF-8, so the record cannot be written as JSON. The text line has
    // no fields and is written as usual, which gives two text lines against one JSON line.
    log_event("bad", Json{{"name", std::string("\xff")}});
    log_event("good");
    EXPECT_EQ(text_lines().size(), 2u);
    auto js = json_lines();
    ASSERT_EQ(js.size(), 1u);
    EXPECT_EQ(js[0]["msg"], "good");
}

}  // namespace
}  // namespace tp::test
