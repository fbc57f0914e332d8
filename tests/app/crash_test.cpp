/*
 * Checks what is recorded when a thread or the process fails, and the text of the crash report. A
 * CrashTest case provokes a failure or prepares log files, then reads back the crash log, the JSON
 * log or build_crash_report() line by line. Thread and process failures are told apart by their
 * rule of dashes or equals signs, and only the process failure adds a crash event to the JSON log.
 */
#include <filesystem>
#include <regex>
#include <stdexcept>

#include "app/version.h"
#include "app/crash.h"
#include "app/settings.h"
#include "app/threads.h"
#include "app_test_util.h"

namespace tp::test {
namespace {

namespace fs = std::filesystem;

// SETTINGS is shared by the whole test process, so the defaults are put back before a test;
// otherwise values left by an earlier one would show in the report's settings lines.
class CrashTest : public DataDirTest {
protected:
    void SetUp() override {
        DataDirTest::SetUp();
        SETTINGS.replace(DEFAULT_SETTINGS());
    }
    std::vector<std::string> report_lines() { return lines_of(build_crash_report()); }
};

TEST_F(CrashTest, ThreadFailureAddsADashEntryAndNoCrashEvent) {
    // An exception that left a thread's function would end the process, so start_thread has to
    // catch and record it. The join makes sure the entry is written before the log is read.
    start_thread("kq9-worker", [](std::stop_token) { throw std::out_of_range("index 7"); }).join();
    auto lines = lines_of(read_file(p().CRASH_LOG));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(70, '-'));
    EXPECT_EQ(lines[1], "thread kq9-worker: std::out_of_range: index 7");
    EXPECT_EQ(lines.back(), "std::out_of_range: index 7");
    EXPECT_EQ(read_file(p().JSON_LOG_FILE).find("\"crash\""), std::string::npos);
}

TEST_F(CrashTest, ThreadWithoutNameAndNonStdExceptionAreStillRecorded) {
    // An int has a type name but no what() text, so nothing follows "int: ". The empty thread name
    // is shown as "?".
    record_thread_crash("", std::make_exception_ptr(42));
    auto lines = lines_of(read_file(p().CRASH_LOG));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "thread ?: int: ");
}

TEST_F(CrashTest, ThreadHookDoesNotCreateTheFolder) {
    fs::remove_all(p().TEMP_DATA_DIR);
    record_thread_crash("t", std::make_exception_ptr(std::runtime_error("x")));
    EXPECT_FALSE(fs::exists(p().TEMP_DATA_DIR));
}

TEST_F(CrashTest, ProcessFailureAddsAnEqualsEntryAndACrashEvent) {
    record_process_crash(std::make_exception_ptr(std::runtime_error("bad date")));
    auto lines = lines_of(read_file(p().CRASH_LOG));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(70, '='));
    // The dots of the version are escaped before it joins the pattern, so that a dot matches only
    // a dot: 1.2 becomes 1\.2.
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d v)" + std::regex_replace(std::string(APP_VERSION), std::regex(R"(\.)"), R"(\.)") + R"( C\+\+ .+ Linux .+)")))
        << lines[1];
    EXPECT_EQ(lines[2], "std::runtime_error: bad date");
    auto events = lines_of(read_file(p().JSON_LOG_FILE));
    ASSERT_EQ(events.size(), 1u);
    Json ev = json_parse(events[0]);
    EXPECT_EQ(ev["msg"], "crash");
    EXPECT_EQ(ev["error"], "bad date");
    EXPECT_EQ(ev["type"], "std::runtime_error");

    fs::remove_all(p().TEMP_DATA_DIR);  // unlike the thread hook, this one makes the folder
    record_process_crash(std::make_exception_ptr(std::runtime_error("again")));
    // The earlier entry went with the folder, so three lines mean one new entry in a folder made
    // again.
    EXPECT_EQ(lines_of(read_file(p().CRASH_LOG)).size(), 3u);
}

// std::throw_with_nested stores the exception being handled inside the new one, so it has to be
// called within the catch block. Type and message describe the outer exception, while the report
// starts from the cause.
TEST(DescribeException, NestedCausesComeFirst) {
    std::exception_ptr e;
    try {
        try {
            throw std::invalid_argument("month 13");
        } catch (...) {
            std::throw_with_nested(std::runtime_error("window construction failed"));
        }
    } catch (...) {
        e = std::current_exception();
    }
    ExceptionInfo info = describe_exception(e);
    EXPECT_EQ(info.type, "std::runtime_error");
    EXPECT_EQ(info.message, "window construction failed");
    EXPECT_EQ(info.report,
              "std::invalid_argument: month 13\n"
              "\nThe above exception was the direct cause of the following exception:\n\n"
              "std::runtime_error: window construction failed");
}

TEST_F(CrashTest, ReportWithDefaultSettingsAndNoLogs) {
    fs::remove(p().LOG_FILE);
    fs::remove(p().JSON_LOG_FILE);
    auto lines = report_lines();
    // Five head lines, six settings, a blank line and the events heading make 13, so the first log
    // line has index 13 in the tests below.
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0], "Tablora Predictor v" + std::string(APP_VERSION));
    EXPECT_NE(lines[1].find(" · Linux "), std::string::npos);
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(Дата: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], "Настройки:");
    EXPECT_EQ((std::vector<std::string>(lines.begin() + 5, lines.begin() + 11)),
              (std::vector<std::string>{"  CACHE_TTL = 3600", "  MAX_WORKERS = 20", "  TIMEOUT = None",
                                        "  RETRY_TOTAL = 2", "  ENABLE_CONFIDENCE_INTERVAL = True",
                                        "  CALIBRATION_ENABLED = True"}));
    EXPECT_EQ(lines[11], "");
    EXPECT_EQ(lines[12], "Последние события:");
    EXPECT_NE(build_crash_report().back(), '\n');
}

TEST_F(CrashTest, ReportTailIsTheLast40JsonLinesMasked) {
    EnvGuard key("KQ9_API_KEY", "abcdef123456");
    // Of events 0 to 49 the last 40 are 10 to 49, so the first line of the tail is event 10. The
    // secret is the value of the environment variable set above.
    for (int i = 0; i < 50; ++i) logger().info("event {} key=abcdef123456", i);
    auto lines = report_lines();
    ASSERT_EQ(lines.size(), 13u + 40u);
    EXPECT_NE(lines[13].find("\"msg\": \"event 10 key=***REDACTED***\""), std::string::npos) << lines[13];
    EXPECT_EQ(lines[13].substr(0, 3), "  {");
    EXPECT_NE(lines.back().find("event 49"), std::string::npos);
    EXPECT_EQ(build_crash_report().find("abcdef123456"), std::string::npos);
}

TEST_F(CrashTest, ReportFallsBackToTheTextLogAndReplacesBadBytes) {
    fs::remove(p().JSON_LOG_FILE);
    // The byte 0xff cannot occur in UTF-8 and becomes U+FFFD, the bytes EF BF BD. The line loses
    // its spaces at both ends before the report adds its own indent of two, so "  second" does not
    // end up with four.
    write_file(p().LOG_FILE, "first\n  second \xff line  \n");
    auto lines = report_lines();
    ASSERT_EQ(lines.size(), 15u);
    EXPECT_EQ(lines[13], "  first");
    EXPECT_EQ(lines[14], "  second \xEF\xBF\xBD line");
}

TEST_F(CrashTest, UndecodableJsonLogGivesTheErrorLine) {
    // One bad byte gives up the whole JSON log: the valid first line is not shown either, and a
    // single error line takes the place of the events.
    write_file(p().JSON_LOG_FILE, "{\"a\": 1}\n\xff\n");
    auto lines = report_lines();
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[13].rfind("  (не удалось прочитать лог: ", 0), 0u) << lines[13];
    EXPECT_EQ(lines[13].back(), ')');
}

TEST(PlainValueText, AsTheReportShowsThem) {
    // A float keeps its decimal point, so 2.0 stays apart from the integer 2, and a string is
    // shown without JSON quotes.
    const std::pair<Json, std::string> cases[] = {
        {Json(), "None"}, {Json(true), "True"}, {Json(false), "False"}, {Json(3600), "3600"},
        {Json(0.9), "0.9"}, {Json(2.0), "2.0"}, {Json("text"), "text"},
    };
    for (const auto& [v, want] : cases) EXPECT_EQ(plain_value_text(v), want) << v.dump();
}

}  // namespace
}  // namespace tp::test
