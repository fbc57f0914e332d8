// The stored onboarding object and the decisions on it, without a window: truth of its
// fields, the time and day texts, the tip of a day, and the read-merge-write that keeps
// every other key of the settings file.

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/paths.h"
#include "app/settings.h"
#include "records/json.h"
#include "support/test_support.h"
#include "ui/onboarding/onboarding_state.h"
#include "ui_support.h"

namespace tp::test {
namespace {

namespace fs = std::filesystem;
namespace sc = std::chrono;

// A local time in the zone of the scope (TZ set by the caller).
sc::system_clock::time_point local_time(int y, int mo, int d, int h = 12, int mi = 0) {
    std::tm tm{};
    // tm counts years from 1900 and months from 0, so 27 December 2026 is stored as 126, 11, 27.
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    // A negative value lets mktime find out from the zone whether summer time applies.
    tm.tm_isdst = -1;
    return sc::system_clock::from_time_t(std::mktime(&tm));
}

// Unlike local_time this never looks at TZ: the date becomes a count of days since the epoch and
// the rest is added to it. Tests can thus name a moment that does not depend on the zone in force.
sc::system_clock::time_point utc(int y, int mo, int d, int h, int mi, int s, int micros = 0) {
    const sc::sys_days day = sc::year{y} / mo / d;
    return sc::system_clock::time_point(day) + sc::hours(h) + sc::minutes(mi) + sc::seconds(s) +
           sc::microseconds(micros);
}

TEST(OnboardingTexts, StepsTipsAndChangelog) {
    const auto& steps = ONBOARDING_STEPS();
    // An ASSERT, because the lines below index into the list.
    ASSERT_EQ(steps.size(), 5u);
    EXPECT_EQ(steps[0].title, "👋 Добро пожаловать в Tablora Predictor v1.3");
    EXPECT_EQ(steps[0].body,
              "Программа прогнозирует футбол и баскетбол по данным открытых источников.\n"
              "За 60 секунд покажем, где что находится.");
    EXPECT_EQ(steps[3].body,
              "Вкладка «📈 Точность» показывает Accuracy, Brier, LogLoss и ROI,\n"
              "а также калибровку вероятностей по вашим же матчам.");
    EXPECT_EQ(steps[4].title, "📤 Экспорт");
    EXPECT_EQ(steps[4].body, "Excel даёт два листа, CSV — две секции, PDF — два раздела.");
    // The first four steps have a body of two lines, so exactly one line break. The last step has
    // a single line and is left out of the loop.
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(std::count(steps[i].body.begin(), steps[i].body.end(), '\n'), 1) << i;

    ASSERT_EQ(DAILY_TIPS().size(), 7u);
    // rfind with position 0 can only match at the very start, so a result of 0 means "starts
    // with".
    for (std::string_view tip : DAILY_TIPS()) EXPECT_EQ(tip.rfind("💡 ", 0), 0u) << tip;

    ASSERT_EQ(CHANGELOG().size(), 1u);
    const std::string notes = changelog_text("1.3");
    EXPECT_EQ(notes.rfind("━━━ v1.3 — Tablora Predictor ━━━\n\n", 0), 0u);
    EXPECT_EQ(notes.back(), '\n');
    std::vector<std::string> titles;
    // The first blank line ends the banner. From there each round takes the line after a blank
    // line as a title, then searches on from the end of that line. The single line break at the
    // end of the text gives no further match, and the loop stops.
    std::size_t start = notes.find("\n\n");
    while (start != std::string::npos) {
        const std::size_t end = notes.find('\n', start + 2);
        titles.push_back(notes.substr(start + 2, end - start - 2));
        // A title is followed by its bullets.
        EXPECT_EQ(notes.compare(end + 1, 6, "   •"), 0) << titles.back();
        start = notes.find("\n\n", end);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"⚽🏀 Раздельные виды спорта", "🏀 Баскетбол",
                                                "📈 Точность v2", "📤 Экспорт",
                                                "❓ Справка и доступность", "♿ Совместимость"}));
    // The version must match exactly: a trailing space or a leading "v" is not trimmed, and an
    // unknown version gives a fixed text, not an empty one.
    for (const char* missing : {"1.2", "", "1.3 ", "v1.3"})
        EXPECT_EQ(changelog_text(missing), "Нет данных о изменениях.") << missing;
}

TEST(OnboardingState, TruthOfAStoredField) {
    // Zero, the empty text, null and empty containers count as false, as does a missing key. A
    // list holding only 0 is true because it is not empty, and the key is matched with its case.
    const std::vector<std::pair<const char*, bool>> cases = {
        {R"({"tour_done": true})", true},   {R"({"tour_done": 1})", true},
        {R"({"tour_done": "да"})", true},   {R"({"tour_done": [0]})", true},
        {R"({"tour_done": {"a": 1}})", true}, {R"({"tour_done": 0.5})", true},
        {R"({"tour_done": false})", false}, {R"({"tour_done": 0})", false},
        {R"({"tour_done": 0.0})", false},   {R"({"tour_done": ""})", false},
        {R"({"tour_done": null})", false},  {R"({"tour_done": []})", false},
        {R"({"tour_done": {}})", false},    {R"({})", false},
        {R"({"TOUR_DONE": true})", false},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(json_truthy(json_parse(text), "tour_done"), want) << text;
}

TEST(OnboardingState, TourTimeIsUtcIsoWithMicroseconds) {
    LocalZone zone("UTC-3");  // the local zone must not leak into the UTC text
    // The fraction has six digits, padded with zeros, so 7 microseconds become ".000007". When it
    // is zero it is left out together with its dot.
    const std::vector<std::pair<sc::system_clock::time_point, const char*>> cases = {
        {utc(2026, 12, 26, 14, 5, 9, 120000), "2026-12-26T14:05:09.120000+00:00"},
        {utc(2026, 12, 26, 14, 5, 9, 7), "2026-12-26T14:05:09.000007+00:00"},
        {utc(2026, 12, 26, 14, 5, 9), "2026-12-26T14:05:09+00:00"},
        {utc(2024, 2, 29, 23, 59, 59, 999999), "2024-02-29T23:59:59.999999+00:00"},
        {utc(2027, 1, 1, 0, 0, 0), "2027-01-01T00:00:00+00:00"},
    };
    for (const auto& [t, want] : cases) EXPECT_EQ(utc_iso_timestamp(t), want);
    // Below a microsecond is cut, not rounded up into the next second.
    EXPECT_EQ(utc_iso_timestamp(utc(2026, 1, 1, 0, 0, 0, 999999) + sc::nanoseconds(900)),
              "2026-01-01T00:00:00.999999+00:00");
}

TEST(OnboardingState, TipOfADayFollowsTheLocalWeekday) {
    // In a POSIX zone text the sign is reversed: "UTC-3" is three hours ahead of UTC. That is why
    // 22:30 UTC on Saturday is 01:30 on Sunday in the cases below.
    LocalZone zone("UTC-3");
    struct Case {
        sc::system_clock::time_point t;
        const char* day;
        int index;
    };
    // The index is the weekday counted from Sunday as 0 to Saturday as 6. The cases at 00:00 and
    // 23:59 show that it holds for the whole local day.
    const std::vector<Case> cases = {
        {local_time(2026, 12, 27), "2026-12-27", 0},  // Sunday
        {local_time(2026, 12, 28), "2026-12-28", 1},  // Monday
        {local_time(2026, 12, 26), "2026-12-26", 6},  // Saturday
        {local_time(2027, 1, 1), "2027-01-01", 5},    // Friday
        {local_time(2000, 2, 29), "2000-02-29", 2},   // Tuesday
        // 22:30 UTC on a Saturday is already Sunday here.
        {utc(2026, 12, 26, 22, 30, 0), "2026-12-27", 0},
        {local_time(2026, 12, 27, 0, 0), "2026-12-27", 0},
        {local_time(2026, 12, 27, 23, 59), "2026-12-27", 0},
    };
    for (const Case& c : cases) {
        // Both functions have to agree on the local day; otherwise the stored date and the tip
        // shown could belong to different days.
        EXPECT_EQ(local_date_text(c.t), c.day);
        EXPECT_EQ(daily_tip_index(c.t), c.index) << c.day;
    }
    // The first and last entries are pinned because the order of the list decides which weekday
    // gets which tip.
    EXPECT_EQ(DAILY_TIPS()[0], "💡 Alt+← / Alt+→ — мгновенное переключение футбола и баскетбола.");
    EXPECT_EQ(DAILY_TIPS()[6], "💡 Ctrl+E экспортирует текущий день в Excel или CSV.");
}

TEST(OnboardingState, DailyTipDecision) {
    LocalZone zone("UTC-3");
    const auto sunday = local_time(2026, 12, 27, 9);
    struct Case {
        const char* state;
        bool shown;
    };
    // A tip is due when tour_done is truthy and last_tip is not today's date. A last_tip of the
    // wrong type, such as 5, simply counts as not today, and without a finished tour even an old
    // date gives no tip.
    const std::vector<Case> cases = {
        {R"({"tour_done": true, "last_tip": "2026-12-26"})", true},
        {R"({"tour_done": true})", true},
        {R"({"tour_done": 1, "last_tip": 5, "x": [1]})", true},
        {R"({"tour_done": true, "last_tip": "2026-12-27"})", false},
        {R"({"last_tip": "2026-12-20"})", false},
        {R"({"tour_done": false, "last_tip": "2026-12-20"})", false},
        {R"({"tour_done": "", "last_tip": "2026-12-20"})", false},
    };
    for (const Case& c : cases) {
        Json state = json_parse(c.state);
        // take_daily_tip changes the object it is given, so a copy is kept to compare with. When
        // no tip is due the object must stay exactly as it was.
        const Json before = state;
        std::optional<std::string> tip = take_daily_tip(state, sunday);
        EXPECT_EQ(tip.has_value(), c.shown) << c.state;
        if (c.shown) {
            EXPECT_EQ(*tip, DAILY_TIPS()[0]);
            Json want = before;
            want["last_tip"] = "2026-12-27";
            EXPECT_EQ(state, want) << c.state;  // only last_tip changes; other keys ride along
        } else {
            EXPECT_EQ(state, before) << c.state;
        }
    }
    Json s = Json::object();
    mark_tour_done(s, utc(2026, 12, 27, 6, 0, 0, 5));
    // Comparing the dumped text also fixes the order of the keys, which a comparison of values
    // might not show.
    EXPECT_EQ(json_dump(s), R"({"tour_done": true, "tour_at": "2026-12-27T06:00:00.000005+00:00"})");
}

class OnboardingFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The paths come first: the file name and the settings loaded below both depend on them.
        set_paths_for_test(dir.path());
        file = paths().SETTINGS_FILE;
        // SETTINGS is shared by the whole process, so it is reloaded from the empty folder and
        // nothing set by an earlier test is carried over.
        SETTINGS.replace(load_settings());
    }
    // TearDown runs before the members are destroyed, so the shared paths no longer point into dir
    // when that folder is removed.
    void TearDown() override { set_paths_for_test(parked.path()); }
    TempDir dir;
    TempDir parked;
    fs::path file;
};

TEST_F(OnboardingFileTest, ReadingGivesTheObjectOrAnEmptyState) {
    EXPECT_EQ(read_onboarding_state(file), Json::object());  // no file
    // Only an object under "onboarding" inside a top-level object is returned. The wrong type, a
    // missing key, a top-level list, text cut short, a byte order mark, a byte that is not UTF-8
    // and an empty file all give the empty state, and none of them throws.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"onboarding": {"tour_done": true, "extra": 1}})", R"({"tour_done": true, "extra": 1})"},
        {R"({"onboarding": ["tour_done"]})", "{}"},
        {R"({"onboarding": "done"})", "{}"},
        {R"({"onboarding": null})", "{}"},
        {R"({"HOME_ADVANTAGE": 1.2})", "{}"},
        {R"([{"onboarding": {"tour_done": true}}])", "{}"},
        {"{\"onboarding\": {\"tour_done\": tru", "{}"},
        {"\xef\xbb\xbf{\"onboarding\": {\"tour_done\": true}}", "{}"},
        {"{\"onboarding\": {\"t\": \"\xff\"}}", "{}"},
        {"", "{}"},
    };
    for (const auto& [bytes, want] : cases) {
        write_file(file, bytes);
        EXPECT_EQ(read_onboarding_state(file), json_parse(want)) << bytes;
    }
    // The file has to go first, since a folder cannot be created under a name that is taken.
    fs::remove(file);
    fs::create_directory(file);  // a settings "file" that cannot be read
    EXPECT_EQ(read_onboarding_state(file), Json::object());
}

TEST_F(OnboardingFileTest, WritingReplacesOnlyTheOnboardingObject) {
    // No file: it is created holding just the object.
    Json state = json_parse(R"({"tour_done": true, "tour_at": "2026-12-26T10:00:00+00:00"})");
    ASSERT_TRUE(write_onboarding_state(state));
    Json only = Json::object();
    only["onboarding"] = state;
    EXPECT_EQ(json_parse(read_file(file)), only);

    // Existing keys stay, in their order; a list under "onboarding" becomes the object.
    write_file(file, R"({"HOME_ADVANTAGE": 1.3, "onboarding": ["x"], "ui": {"zoom": 1.2}, "Z": null})");
    Json next = json_parse(R"({"tour_done": true, "last_tip": "2026-12-26", "kept": [1, 2]})");
    ASSERT_TRUE(write_onboarding_state(next));
    // The exact text is compared: two spaces of indentation, no line break at the end, and
    // "onboarding" still in second place although its value changed from a list to an object. The
    // null under "Z" has to survive too.
    EXPECT_EQ(read_file(file), "{\n  \"HOME_ADVANTAGE\": 1.3,\n  \"onboarding\": {\n"
                               "    \"tour_done\": true,\n    \"last_tip\": \"2026-12-26\",\n"
                               "    \"kept\": [\n      1,\n      2\n    ]\n  },\n"
                               "  \"ui\": {\n    \"zoom\": 1.2\n  },\n  \"Z\": null\n}");
}

TEST_F(OnboardingFileTest, AFileThatIsNotAReadableObjectIsNeverOverwritten) {
    // A missing file is created, but a file that exists and cannot be read as an object is left
    // alone, because writing would destroy settings the user might still recover by hand. An empty
    // file and a bare null fall under this rule as well.
    const std::vector<std::string> cases = {
        "{\"HOME_ADVANTAGE\": 1.3, \"MAX_WORKERS\": ",  // cut short
        "[1, 2, 3]",
        "\"settings\"",
        "42",
        "null",
        "",
        "\xef\xbb\xbf{\"HOME_ADVANTAGE\": 1.3}",
        "{\"HOME_ADVANTAGE\": \"\xc3\x28\"}",  // not UTF-8
    };
    for (const std::string& bytes : cases) {
        write_file(file, bytes);
        // A new capture for each case, so a message from an earlier round cannot satisfy the
        // check.
        LogCapture log;
        EXPECT_FALSE(write_onboarding_state(json_parse(R"({"tour_done": true})"))) << bytes;
        EXPECT_EQ(read_file(file), bytes);
        EXPECT_NE(log.text().find("запись пропущена"), std::string::npos) << bytes;
    }
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_FALSE(write_onboarding_state(json_parse(R"({"tour_done": true})")));
    EXPECT_TRUE(fs::is_directory(file));
    // The refused write must not leave anything inside the folder either.
    EXPECT_TRUE(fs::is_empty(file));
}

TEST_F(OnboardingFileTest, AFailedWriteIsReportedNotThrown) {
    set_paths_for_test(dir.path() / "gone");
    // With its folder removed, the settings file has no place to be written to, which makes the
    // write fail.
    fs::remove_all(dir.path() / "gone");
    LogCapture log;
    // It starts as true, so the check below passes only if the call really returned false.
    bool ok = true;
    EXPECT_NO_THROW(ok = write_onboarding_state(json_parse(R"({"tour_done": true})")));
    EXPECT_FALSE(ok);
    EXPECT_NE(log.text().find("Состояние знакомства не сохранено"), std::string::npos);
}

TEST_F(OnboardingFileTest, AWholeSettingsSaveLaterKeepsTheRecordedState) {
    write_file(file, R"({"HOME_ADVANTAGE": 1.12, "onboarding": {"tour_done": false}})");
    SETTINGS.replace(load_settings());  // start-up copy: tour not done
    Json state = json_parse(R"({"tour_done": true, "tour_at": "2026-12-26T10:00:00+00:00",
                                "last_tip": "2026-12-26"})");
    // The map in memory still says that the tour is not done. Unless this write reaches that copy
    // too, a later save of the whole map could bring the old state back.
    ASSERT_TRUE(write_onboarding_state(state));
    // The settings tab saves later in the same run, from the map loaded at start-up.
    SETTINGS.set("HOME_ADVANTAGE", 1.25);
    ASSERT_TRUE(save_settings());
    Json back = json_parse(read_file(file));
    // Both changes have to be in the file: the state written on its own and the setting saved from
    // the map.
    EXPECT_EQ(back["onboarding"], state);
    EXPECT_EQ(back["HOME_ADVANTAGE"], 1.25);
    // And when the file has gone meanwhile, the whole-map save still carries it.
    fs::remove(file);
    // With the file gone there is nothing on disk to merge with, so the state can only come from
    // memory.
    ASSERT_TRUE(save_settings());
    EXPECT_EQ(json_parse(read_file(file))["onboarding"], state);
}

}  // namespace
}  // namespace tp::test
