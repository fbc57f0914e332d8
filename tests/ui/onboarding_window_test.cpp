// The first-run tour, the daily tip, the toast and the changelog in the real window, driven
// with real X events (xdotool clicks and keys, the window manager's close message).

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/version.h"
#include "ui/onboarding/onboarding_state.h"
#include "app/paths.h"
#include "records/json.h"
#include "ui/input/zoom.h"
#include "ui/onboarding/onboarding.h"
#include "ui/theme.h"
#include "ui_support.h"
#include "x_events.h"

namespace tp::test {
namespace {

namespace fs = std::filesystem;
namespace sc = std::chrono;

// Where a screenshot is kept: the folder named by TP_KEEP_SCREENSHOTS joined with `name`, or an
// empty path when the variable is unset or empty. The caller passes the result on either way, so
// the picture is taken and checked with or without a place to keep it.
std::filesystem::path keep_path(const char* name) {
    const char* keep = std::getenv("TP_KEEP_SCREENSHOTS");
    if (!keep || !*keep) return {};
    return std::filesystem::path(keep) / name;
}

// Noon of a local calendar day, used to pin the onboarding clock. std::tm counts years from 1900
// and months from 0, so (2026, 12, 27) becomes tm_year 126 and tm_mon 11. Noon lies far from both
// midnights, so an hour's shift cannot change the local date.
sc::system_clock::time_point local_noon(int y, int mo, int d) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = 12;
    // -1 lets mktime find out whether summer time holds on that day; a fixed 0 or 1 could put the
    // result an hour off.
    tm.tm_isdst = -1;
    return sc::system_clock::from_time_t(std::mktime(&tm));
}

// The fixture for tests of the window's own Onboarding. Start-up reads the settings file, so a
// test first brings `file` into the state it wants, then builds the window, then waits for the
// tour or the toast. The helpers that reach through `win` need that window to exist.
class TourTest : public WindowTest {
protected:
    void SetUp() override {
        // Comes before the base set-up, because the interpreter connects to the display that is
        // current when it is made.
        shared_private_xvfb();
        WindowTest::SetUp();
        file = paths().SETTINGS_FILE;
    }
    void TearDown() override {
        // The clock is set through a free function, not through the window, so a date fixed by one
        // test would last into the next unless it is cleared here.
        set_onboarding_clock({});
        WindowTest::TearDown();
    }

    Onboarding& ob() { return *win->onboarding; }
    // Empty while no step is on show. Each step is a new toplevel with its own path, so ask again
    // after a move instead of keeping the old value.
    std::optional<std::string> tour() { return ob().tour_window(); }
    std::string text_of(const std::string& w) { return call({w, "cget", "-text"}); }
    // Needs a step on show: the optional is dereferenced without a check.
    std::string counter() { return text_of(*tour() + ".buttons.counter"); }

    bool wait_for_tour(int limit_ms = kWaitMs) {
        return pump_until(*ip, [&] { return tour().has_value(); }, limit_ms);
    }
    // Every timer of at most `ms` set so far has fired (the tip's is 900 ms).
    void pass(int ms) { ASSERT_TRUE(pass_delay(*ip, ms)); }
    void click(const std::string& widget) { click_widget(*ip, widget); }
    // Sends a key through the X server, which delivers it to the widget that has the focus. `focus
    // -force` claims the focus even if the application does not hold it, and the update lets the
    // change take effect before xdotool runs.
    void key(const std::string& widget, const std::string& keysym) {
        call({"focus", "-force", widget});
        ip->update();
        xdotool(*ip, "key " + keysym);
    }
    // Moves one step with a button of the tour window and waits for the next window.
    void press(const std::string& button) {
        // Read before the click: afterwards tour() names the next step's window, or nothing once
        // the tour has ended, while the check below is about the old one.
        const std::string before = *tour();
        click(before + ".buttons." + button);
        // A failed ASSERT leaves press() alone, not the calling test, so callers that go on to use
        // the next window check tour() themselves.
        ASSERT_EQ(call({"winfo", "exists", before}), "0") << "each move closes the old window";
    }
    // The toasts still on screen: each path that toasts() lists is checked against Tk, since a
    // label may be destroyed while its path is still listed. The order is kept and new toasts are
    // added at the back, so element 0 is the oldest one alive.
    std::vector<std::string> live_toasts() {
        std::vector<std::string> out;
        for (const std::string& t : ob().toasts())
            if (call({"winfo", "exists", t}) == "1") out.push_back(t);
        return out;
    }
    // The state as the window reports it; onboarding_stored() looks at the file instead.
    Json stored() { return win->_onboarding_state(); }
    // Whether the settings file holds an onboarding state. The window itself writes its
    // interface preferences ("ui") shortly after every start, so the file's existence
    // alone says nothing about the onboarding.
    bool onboarding_stored() {
        // A missing file, text that does not parse and a top level that is not an object all count
        // as "nothing stored" and do not fail the test by themselves.
        if (!fs::exists(file)) return false;
        std::optional<Json> j = json_try_parse(read_file(file));
        return j && j->is_object() && j->contains("onboarding");
    }

    fs::path file;
};

TEST_F(TourTest, FirstStartShowsTheFirstStepAfterAMoment) {
    // Without a settings file this is a first start. The fixture otherwise leaves the file of a
    // user who has already done the tour.
    fs::remove(file);
    // Taken before the window is built, so the measured span holds the construction as well as the
    // delay. A slow machine can only lengthen it, which is why the check below is a lower bound.
    const auto t0 = sc::steady_clock::now();
    make_window();
    ASSERT_TRUE(wait_for_tour());
    EXPECT_GE(sc::steady_clock::now() - t0, sc::milliseconds(400)) << "the tour waits 400 ms";
    // Lets Tk finish the layout; the positions and sizes read below would otherwise not be final.
    ip->update();
    const std::string w = *tour();
    EXPECT_EQ(call({"wm", "title", w}), "Знакомство с программой");
    // The tour is tied to the main window as its transient, yet the empty grab below shows that it
    // does not block it.
    EXPECT_EQ(call({"wm", "transient", w}), ".");
    EXPECT_EQ(call({"wm", "resizable", w}), "0 0");
    EXPECT_EQ(call({"grab", "current"}), "");
    EXPECT_EQ(call({w, "cget", "-background"}), THEME.bg_panel);
    EXPECT_EQ(text_of(w + ".title"), "👋 Добро пожаловать в Tablora Predictor v1.3");
    EXPECT_EQ(text_of(w + ".body"),
              "Программа прогнозирует футбол и баскетбол по данным открытых источников.\n"
              "За 60 секунд покажем, где что находится.");
    EXPECT_EQ(counter(), "1 / 5");
    // Left to right: skip, free space, counter, back, next.
    const std::string row = w + ".buttons";
    // The left edge inside the button row, so the comparisons do not depend on where the tour
    // window stands on the screen.
    auto x_of = [&](const char* name) { return std::stoi(call({"winfo", "x", row + "." + name})); };
    // Left edge plus width is the right edge: "skip" has to end before the counter begins.
    EXPECT_LT(x_of("skip") + std::stoi(call({"winfo", "width", row + ".skip"})), x_of("counter"));
    EXPECT_LT(x_of("counter"), x_of("back"));
    EXPECT_LT(x_of("back"), x_of("next"));
    EXPECT_EQ(text_of(row + ".skip"), "Пропустить");
    EXPECT_EQ(text_of(row + ".back"), "← Назад");
    EXPECT_EQ(text_of(row + ".next"), "Далее →");
    EXPECT_EQ(call({row + ".next", "cget", "-style"}), "Primary.TButton");
    EXPECT_EQ(call({row + ".back", "cget", "-style"}), "Secondary.TButton");
    EXPECT_EQ(call({row + ".skip", "cget", "-style"}), "Ghost.TButton");
    // Showing a step stores nothing.
    EXPECT_FALSE(onboarding_stored());

    // One picture of the whole root window serves the three pixel checks, so the positions that go
    // with it are root coordinates, not ones relative to a parent.
    Image img = screenshot_root(*ip, keep_path("tour-step1.png"));
    const int x = std::stoi(call({"winfo", "rootx", w}));
    const int y = std::stoi(call({"winfo", "rooty", w}));
    const int width = std::stoi(call({"winfo", "width", w}));
    const int height = std::stoi(call({"winfo", "height", w}));
    // A share and not an exact picture: the text and the buttons take their part of the area, but
    // the panel colour must fill more than half.
    EXPECT_GT(share_of(img, x, y, width, height, colour(THEME.bg_panel)), 0.5);
    const std::string next = row + ".next";
    const int nx = std::stoi(call({"winfo", "rootx", next}));
    const int ny = std::stoi(call({"winfo", "rooty", next}));
    EXPECT_GT(share_of(img, nx, ny, std::stoi(call({"winfo", "width", next})),
                       std::stoi(call({"winfo", "height", next})), colour(THEME.accent_primary)),
              0.4);
    // Looks at the top 60 pixels alone. Bare background would be a single colour, while smoothed
    // letters bring in many shades.
    EXPECT_GT(distinct_colours(img, x, y, width, 60), 8) << "the title is drawn";
}

// Visits the steps 1, 1, 2, 3, 4, 5, 4, 5 and then leaves with "next" on the last. The file must
// stay without an onboarding state until that final press, which records the end of the tour and
// the day of the tip together.
TEST_F(TourTest, NextAndBackWalkTheStepsAndTheLastNextEndsTheTour) {
    fs::remove(file);
    make_window();
    ASSERT_TRUE(wait_for_tour());
    const std::string first = *tour();
    press("back");  // on the first step: the first step again, in a new window
    ASSERT_TRUE(tour());
    EXPECT_NE(*tour(), first);
    EXPECT_EQ(counter(), "1 / 5");
    const std::vector<std::string> titles = {"⚽🏀 Два вида спорта — две таблицы", "📊 Детали матча",
                                             "📈 Проверка качества", "📤 Экспорт"};
    for (std::size_t i = 0; i < titles.size(); ++i) {
        press("next");
        ASSERT_TRUE(tour());
        // The loop starts on the second step, so titles[0] belongs to "2 / 5" and titles[3] to "5
        // / 5".
        EXPECT_EQ(counter(), std::to_string(i + 2) + " / 5");
        EXPECT_EQ(text_of(*tour() + ".title"), titles[i]);
    }
    EXPECT_EQ(text_of(*tour() + ".body"), "Excel даёт два листа, CSV — две секции, PDF — два раздела.");
    // The label is the same on the last step, although the button now ends the tour.
    EXPECT_EQ(text_of(*tour() + ".buttons.next"), "Далее →");
    press("back");
    EXPECT_EQ(counter(), "4 / 5");
    press("next");
    EXPECT_FALSE(onboarding_stored()) << "no step stores anything";

    // The two readings bracket the press, so the stored time must lie between them.
    const auto before = sc::system_clock::now();
    press("next");  // on 5 / 5
    const auto after = sc::system_clock::now();
    EXPECT_FALSE(tour());
    const Json s = stored();
    EXPECT_EQ(s["tour_done"], true);
    const std::string at = s["tour_at"].get<std::string>();
    // Date, time, an optional fraction of six digits, and always the offset +00:00. With fixed
    // widths and a single offset, comparing such texts as strings orders them by time.
    EXPECT_TRUE(std::regex_match(at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00)"))) << at;
    // The first 19 characters reach to the seconds, as in 2026-12-27T09:00:05. For the lower bound
    // `at` may stay whole, since a longer text with the same beginning compares greater. For the
    // upper bound it has to be cut too, or its fraction and offset would put it above a limit in
    // the same second.
    EXPECT_GE(at, utc_iso_timestamp(sc::floor<sc::seconds>(before)).substr(0, 19));
    EXPECT_LE(at.substr(0, 19), utc_iso_timestamp(after).substr(0, 19));
    EXPECT_EQ(s["last_tip"], local_day(0));
    // The day's tip follows through the toast.
    ASSERT_TRUE(pump_until(*ip, [&] { return !live_toasts().empty(); }, kWaitMs));
    EXPECT_EQ(text_of(live_toasts()[0]),
              DAILY_TIPS()[static_cast<std::size_t>(daily_tip_index(sc::system_clock::now()))]);
}

// Runs one body for both ways out of the tour; the parameter names the way and becomes part of the
// test's name.
class TourExitTest : public TourTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(TourExitTest, SkipAndEscapeEndTheTourOnAnyStep) {
    fs::remove(file);
    // The onboarding object has no tour_done, so the tour still comes up. The other keys are there
    // to survive two writers of the same file: the window with its preferences and the onboarding
    // with its state.
    write_file(file, R"({"HOME_ADVANTAGE": 1.3, "ui": {"zoom": 1.1}, "onboarding": {"mine": [1]}})");
    // Pins the day, so that last_tip and the tip's index can be compared with fixed values.
    set_onboarding_clock([] { return local_noon(2026, 12, 27); });  // a Sunday
    make_window();
    ASSERT_TRUE(wait_for_tour());
    press("next");
    press("next");
    ASSERT_EQ(counter(), "3 / 5");
    const std::string w = *tour();
    if (GetParam() == "skip") {
        press("skip");
    } else {
        key(w + ".body", "Escape");  // bound on the tour window, so any of its widgets
        // press() makes this check for the button; the key path has to make it itself.
        EXPECT_EQ(call({"winfo", "exists", w}), "0");
    }
    EXPECT_FALSE(tour());
    // Reads the file and not stored(), because keys outside the onboarding object must come
    // through as well.
    const Json back = json_parse(read_file(file));
    EXPECT_EQ(back["HOME_ADVANTAGE"], 1.3);
    EXPECT_EQ(back["ui"]["zoom"], 1.1) << "the window's preferences keep the other keys of \"ui\"";
    const Json& s = back["onboarding"];
    EXPECT_EQ(s["mine"], json_parse("[1]")) << "keys of the object ride along";
    EXPECT_EQ(s["tour_done"], true);
    EXPECT_EQ(s["last_tip"], "2026-12-27");
    // tour_at is in UTC while last_tip is the local day, and the two dates can differ: local noon
    // at UTC+13 is 23:00 of the day before. The expected date therefore goes through the same
    // conversion.
    EXPECT_EQ(s["tour_at"].get<std::string>().substr(0, 10), utc_iso_timestamp(local_noon(2026, 12, 27)).substr(0, 10));
    ASSERT_TRUE(pump_until(*ip, [&] { return !live_toasts().empty(); }, kWaitMs));
    // Index 0 is Sunday's tip.
    EXPECT_EQ(text_of(live_toasts()[0]), DAILY_TIPS()[0]);
}

// The parameter itself is the suffix of the test's name, as in .../skip and .../escape.
INSTANTIATE_TEST_SUITE_P(Exits, TourExitTest, ::testing::Values("skip", "escape"),
                         [](const auto& p) { return p.param; });

// Closing by the window manager's message is neither a skip nor an end: nothing is recorded, so a
// later start begins at the first step again, although this tour was already on its second.
TEST_F(TourTest, ClosingTheTourWindowRecordsNothingAndTheTourComesBack) {
    fs::remove(file);
    make_window();
    ASSERT_TRUE(wait_for_tour());
    press("next");
    const std::string w = *tour();
    // `wm frame` gives the X id of the outermost window, the frame if the window manager has added
    // one. The message is tried again until sending succeeds, with events pumped in between.
    ASSERT_TRUE(pump_until(*ip, [&] { return send_wm_delete(call({"wm", "frame", w})); }, kWaitMs));
    ASSERT_TRUE(pump_until(*ip, [&] { return call({"winfo", "exists", w}) == "0"; }, kWaitMs));
    // Longer than the tip's 900 ms, so a tip scheduled by the closing would have shown by now.
    pass(1200);  // no tip follows either
    EXPECT_FALSE(tour());
    EXPECT_FALSE(onboarding_stored());
    EXPECT_TRUE(ob().toasts().empty());
    EXPECT_EQ(call({"winfo", "exists", "."}), "1");

    // The next normal start asks again.
    Onboarding again(*ip, {false, false, "1.2", file});
    // A second object over the same settings file plays the next start. It has its own tour
    // window, so it is asked through `again` and not through ob().
    again.run_if_needed();
    ASSERT_TRUE(pump_until(*ip, [&] { return again.tour_window().has_value(); }, kWaitMs));
    EXPECT_EQ(text_of(*again.tour_window() + ".buttons.counter"), "1 / 5");
}

TEST_F(TourTest, ADoneTourWithTodaysTipShowsNothingAndWritesNothing) {
    const std::string bytes = read_file(file);  // the fixture's returning user
    make_window();
    // Longer than the tour's 400 ms and the tip's 900 ms, so either would have appeared if it had
    // been scheduled.
    pass(1500);
    EXPECT_FALSE(tour());
    EXPECT_TRUE(ob().toasts().empty());
    // The window saves its "ui" preferences by itself after a start, so that part is left out of
    // the comparison.
    EXPECT_EQ(settings_but_ui(read_file(file)), settings_but_ui(bytes));
}

// A calendar day and the position of its tip in DAILY_TIPS(). The index counts weekdays from
// Sunday, 0, to Saturday, 6.
struct TipDay {
    int y, m, d;
    std::size_t index;
    const char* weekday;  // the case's name
};

class DailyTipTest : public TourTest, public ::testing::WithParamInterface<TipDay> {};

TEST_P(DailyTipTest, ANewDayShowsThatWeekdaysTipThroughTheToast) {
    const TipDay day = GetParam();
    // tour_done is the number 1 and not `true`: it counts as done, and it must come back as 1
    // after the write. The old last_tip makes a new tip due.
    write_file(file, R"({"MAX_WORKERS": 4, "onboarding": {"tour_done": 1, "last_tip": "2000-01-01"}})");
    const auto now = local_noon(day.y, day.m, day.d);
    // `now` is captured by value, because the clock goes on being asked after this line, until
    // TearDown clears it.
    set_onboarding_clock([now] { return now; });
    build_window();
    // The day is recorded at once, before the toast shows.
    const Json back = json_parse(read_file(file));
    EXPECT_EQ(back["MAX_WORKERS"], 4);
    EXPECT_EQ(back["onboarding"]["last_tip"], local_date_text(now));
    EXPECT_EQ(back["onboarding"]["tour_done"], 1);
    EXPECT_TRUE(live_toasts().empty()) << "the toast waits 900 ms";
    ASSERT_TRUE(pump_until(*ip, [&] { return !live_toasts().empty(); }, kWaitMs));
    EXPECT_FALSE(tour());
    const std::string t = live_toasts()[0];
    EXPECT_EQ(text_of(t), DAILY_TIPS()[day.index]);
    EXPECT_EQ(call({t, "cget", "-background"}), THEME.accent_primary);
}

// Takes both ends of the index range and two days between. 2026-12-26 is a Saturday with index 6
// and the day after is 0 again, so the step over the week's end is covered, and 2027-01-01 lies in
// another year.
INSTANTIATE_TEST_SUITE_P(Weekdays, DailyTipTest,
                         ::testing::Values(TipDay{2026, 12, 27, 0, "Sunday"}, TipDay{2026, 12, 28, 1, "Monday"},
                                           TipDay{2027, 1, 1, 5, "Friday"}, TipDay{2026, 12, 26, 6, "Saturday"}),
                         [](const auto& p) { return std::string(p.param.weekday); });

TEST_F(TourTest, WithoutADoneTourNoTipEvenOnANewDay) {
    // The old last_tip would make a tip due; the tour that is not done has to hold it back.
    write_file(file, R"({"onboarding": {"tour_done": 0, "last_tip": "2000-01-01"}})");
    const std::string bytes = read_file(file);
    make_window();
    ASSERT_TRUE(wait_for_tour()) << "a tour_done of 0 is not done";
    pass(1200);
    EXPECT_TRUE(ob().toasts().empty());
    // Showing a step changes nothing in the file; the state is written when the tour ends.
    EXPECT_EQ(settings_but_ui(read_file(file)), settings_but_ui(bytes));
}

TEST_F(TourTest, DemoModeShowsTheTourAgainAndTheTipOnlyAfterIt) {
    // At a normal start these values mean a tip and no tour. A demo start turns that round: the
    // tour comes although it is done, and the tip waits for its end.
    write_file(file, R"({"onboarding": {"tour_done": true, "tour_at": "2026-01-01T00:00:00+00:00",
                          "last_tip": "2000-01-01"}})");
    const std::string bytes = read_file(file);
    WindowOptions o;
    o.demo = true;
    make_window(o);
    ASSERT_TRUE(wait_for_tour());
    pass(1200);
    EXPECT_TRUE(ob().toasts().empty()) << "no tip at a demo start";
    EXPECT_EQ(settings_but_ui(read_file(file)), settings_but_ui(bytes));
    press("skip");
    const Json s = stored();
    // Ending the repeated tour replaces the old time with a new one.
    EXPECT_NE(s["tour_at"], "2026-01-01T00:00:00+00:00");
    EXPECT_EQ(s["last_tip"], local_day(0));
    ASSERT_TRUE(pump_until(*ip, [&] { return !live_toasts().empty(); }, kWaitMs));
}

TEST_F(TourTest, AnUnreadableSettingsFileIsKeptAsideAndTheWindowGoesOn) {
    // The onboarding's own write leaves such a file as it is (its file tests show that);
    // the window's preference write keeps it aside under its own name and starts a new one,
    // which the onboarding then writes into.
    auto kept_copies = [&] {
        std::vector<std::string> out;
        // The copies' names go on after the fixed beginning, so they are found by prefix: rfind
        // with position 0 matches at the start of the name or not at all.
        for (const auto& e : fs::directory_iterator(file.parent_path()))
            if (e.path().filename().string().rfind("settings.json.corrupt-", 0) == 0)
                out.push_back(read_file(e.path()));
        return out;
    };
    // The first text is valid JSON with an array at the top, the second an object cut off after a
    // comma: one has the wrong shape, the other does not parse. Both rounds use the same window
    // and folder, so copies add up and the check looks for the right one among them.
    for (const std::string& bytes : {std::string("[\"HOME_ADVANTAGE\", 1.3]"),
                                    std::string("{\"HOME_ADVANTAGE\": 1.3,")}) {
        SCOPED_TRACE(bytes);
        write_file(file, bytes);
        if (!win) {
            make_window();
        } else {
            // In the second round the window is already there, so the preference write and the
            // onboarding's start-up check are called by hand.
            win->_save_ui_prefs();
            win->_onboarding().run_if_needed();
        }
        ASSERT_TRUE(wait_for_tour());
        // _ui_prefs_job is set while the write's timer is pending. First the timer has to run,
        // then the write itself has to finish; the copy is looked for after both. The skip comes
        // later still, because it writes into the new file.
        ASSERT_TRUE(wait_for(*ip, [&] { return !win->_ui_prefs_job; }, "the preference write's timer"));
        win->zoom->wait_for_writes();
        const std::vector<std::string> kept = kept_copies();
        EXPECT_NE(std::find(kept.begin(), kept.end(), bytes), kept.end()) << "the old bytes are kept";
        press("skip");
        EXPECT_FALSE(tour());
        EXPECT_EQ(stored()["tour_done"], true);
        EXPECT_EQ(call({"winfo", "exists", "."}), "1");
    }
}

TEST_F(TourTest, AFailedWriteIsLoggedAndTheWindowGoesOn) {
    fs::remove(file);
    make_window();
    ASSERT_TRUE(wait_for_tour());
    fs::remove_all(paths().TEMP_DATA_DIR);  // the data folder is gone: no write can succeed
    // Starts just before the press that tries to write, so the text searched below comes from that
    // attempt.
    LogCapture log;
    press("skip");
    EXPECT_FALSE(tour());
    EXPECT_NE(log.text().find("Состояние знакомства не сохранено"), std::string::npos);
    // The failure is dealt with where it happens and does not travel up into Tk's handler for
    // background errors.
    EXPECT_EQ(log.text().find("Tk background error"), std::string::npos);
    // The window still answers.
    win->_show_toast("ещё работает", 5000, "success");
    EXPECT_EQ(live_toasts().size(), 1u);
}

TEST_F(TourTest, HeadlessShowsNothingAndWritesNothing) {
    fs::remove(file);
    make_window();  // for an interpreter with a main window; the headless object is separate
    // The main window has timers and children of its own, so both are noted beforehand and only
    // the difference counts.
    const std::size_t timers = ip->pending_timers();
    const std::vector<std::string> children = ip->call_list({"winfo", "children", "."});
    Onboarding headless(*ip, {true, true, "1.2", file});
    headless.run_if_needed();
    // No events are pumped between the two counts, so the window's own timers cannot fire and
    // change the number.
    EXPECT_EQ(ip->pending_timers(), timers) << "the headless object schedules nothing";
    // The window's own tour may have come up while the window was built (its 400 ms can pass
    // then on a loaded machine) or comes now; either way it is the only new toplevel.
    ASSERT_TRUE(wait_for(*ip, [&] { return tour().has_value(); }, "the window's own tour"));
    EXPECT_FALSE(headless.tour_window());
    EXPECT_FALSE(onboarding_stored());
    // Collects the children that were not there before, apart from the window's tour; a toplevel
    // of the headless object would be left over here.
    std::vector<std::string> added;
    for (const std::string& c : ip->call_list({"winfo", "children", "."}))
        if (std::find(children.begin(), children.end(), c) == children.end() && c != *tour())
            added.push_back(c);
    EXPECT_EQ(added, std::vector<std::string>{}) << "nothing besides the window's tour";
    // And a headless run never builds the window at all.
    WindowOptions headless_run;
    headless_run.headless = true;
    EXPECT_THROW(ZaroduzodAro(*ip, headless_run), std::invalid_argument);
}

TEST_F(TourTest, ToastColoursPlaceAndLifetime) {
    make_window();
    struct Case {
        const char* kind;
        std::string_view colour;
    };
    // Kinds are matched exactly: "warn" has its own colour, while "warning" and the empty kind
    // fall back to the one of "info".
    const std::vector<Case> cases = {{"info", THEME.accent_primary},    {"success", THEME.accent_success},
                                     {"warn", THEME.accent_warning},    {"error", THEME.accent_danger},
                                     {"warning", THEME.accent_primary}, {"", THEME.accent_primary}};
    for (const Case& c : cases) {
        // Brackets, braces and the dollar sign mean something to Tcl. If the message were
        // evaluated as a script, [exit] would run as a command; it has to arrive letter by letter.
        win->_show_toast(std::string("сообщение ") + c.kind + " [exit] {x} $y", 1500, c.kind);
        const std::string t = ob().toasts().back();
        EXPECT_EQ(call({t, "cget", "-background"}), c.colour) << c.kind;
        EXPECT_EQ(call({t, "cget", "-foreground"}), "#ffffff");
        EXPECT_EQ(text_of(t), std::string("сообщение ") + c.kind + " [exit] {x} $y");
    }
    ip->update();
    const std::string first = ob().toasts().front();
    const std::string last = ob().toasts().back();
    const std::string info = call({"place", "info", last});
    EXPECT_NE(info.find("-relx 0.5"), std::string::npos) << info;
    EXPECT_NE(info.find("-rely 0.92"), std::string::npos) << info;
    EXPECT_NE(info.find("-anchor center"), std::string::npos) << info;
    EXPECT_EQ(call({last, "cget", "-wraplength"}), "520");
    EXPECT_EQ(call({"winfo", "manager", last}), "place");
    // All six at one spot, the later over the earlier.
    const int cy = std::stoi(call({"winfo", "y", last})) + std::stoi(call({"winfo", "height", last})) / 2;
    EXPECT_NEAR(cy, 0.92 * std::stoi(call({"winfo", "height", "."})), 2);
    EXPECT_EQ(live_toasts().size(), cases.size());
    // `winfo containing` takes root coordinates and names the topmost window at that point, so the
    // last toast must lie over the five before it.
    const int cx = std::stoi(call({"winfo", "rootx", last})) + std::stoi(call({"winfo", "width", last})) / 2;
    const int cyr = std::stoi(call({"winfo", "rooty", last})) + std::stoi(call({"winfo", "height", last})) / 2;
    EXPECT_EQ(call({"winfo", "containing", cx, cyr}), last);
    // A toast gone before its time is no error when the time is up; each goes on its own.
    LogCapture log;
    // Destroyed by hand while its 1500 ms timer is still pending, so that timer later finds no
    // label.
    call({"destroy", first});
    // Lasts twice as long as the others, so the count passes through exactly one before it reaches
    // none, and the one left must be this toast.
    win->_show_toast("дольше", 3000);
    ASSERT_TRUE(pump_until(*ip, [&] { return live_toasts().size() == 1; }, kWaitMs));
    EXPECT_EQ(text_of(live_toasts()[0]), "дольше");
    ASSERT_TRUE(pump_until(*ip, [&] { return live_toasts().empty(); }, kWaitMs));
    EXPECT_EQ(log.text().find("error"), std::string::npos) << log.text();
}

TEST_F(TourTest, ChangelogWindowShowsTheNotesOfTheVersionReadOnly) {
    make_window();
    win->_show_changelog();
    ip->update();
    // The call does not hand back the window's path, so it is looked up among the children of "."
    // by the beginning of its name.
    std::vector<std::string> kids = ip->call_list({"winfo", "children", "."});
    std::string w;
    for (const std::string& k : kids)
        if (k.rfind(".changelog", 0) == 0) w = k;
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(call({"wm", "title", w}), "Что нового — v" + std::string(APP_VERSION));
    EXPECT_EQ(call({"wm", "transient", w}), ".");
    EXPECT_EQ(call({"wm", "resizable", w}), "1 1");
    const std::string text = w + ".frame.text";
    // The notes of the version that runs, not "no data".
    const std::string notes = changelog_text(APP_VERSION);
    // `end-1c` leaves out the newline that a Tk text widget keeps after its content.
    EXPECT_EQ(call({text, "get", "1.0", "end-1c"}), notes);
    EXPECT_EQ(call({text, "cget", "-state"}), "disabled");
    EXPECT_EQ(call({text, "cget", "-width"}), "64");
    EXPECT_EQ(call({text, "cget", "-height"}), "22");
    // Typing into it changes nothing.
    click(text);
    xdotool(*ip, "type --delay 5 'abc'");
    EXPECT_EQ(call({text, "get", "1.0", "end-1c"}), notes);
    click(w + ".close");
    EXPECT_EQ(call({"winfo", "exists", w}), "0");

    // A version with notes shows them whole; every call opens one more window.
    Onboarding v13(*ip, {false, false, "1.3", file});
    // The two calls must give two paths: asking again does not reuse or raise the window already
    // open.
    const std::string a = v13.show_changelog();
    const std::string b = v13.show_changelog();
    EXPECT_NE(a, b);
    EXPECT_EQ(call({"wm", "title", a}), "Что нового — v1.3");
    EXPECT_EQ(call({a + ".frame.text", "get", "1.0", "end-1c"}), CHANGELOG().at("1.3"));
    // Tk sends its requests when it next waits for events: without that the server may not
    // know the window yet when another connection sends to it.
    ip->update();
    ASSERT_TRUE(pump_until(*ip, [&] { return send_wm_delete(call({"wm", "frame", b})); }, kWaitMs));
    ASSERT_TRUE(pump_until(*ip, [&] { return call({"winfo", "exists", b}) == "0"; }, kWaitMs));
    // Closing one changelog window leaves the other open.
    EXPECT_EQ(call({"winfo", "exists", a}), "1");
}

}  // namespace
}  // namespace tp::test

namespace tp::test {
namespace {

// The program itself in headless mode, without a display and with both data services at a
// closed local port: it collects nothing, shows nothing and records no onboarding state.
TEST(HeadlessProgram, RecordsNoOnboardingState) {
    // State, cache and data all go below a fresh folder, so the run neither finds nor changes the
    // settings of whoever starts the tests.
    TempDir d;
    // Takes DISPLAY out of the child's environment, so an attempt to open a window could not
    // succeed unnoticed.
    std::string cmd = "env -u DISPLAY";
    cmd += " XDG_STATE_HOME=" + (d / "state").string();
    cmd += " XDG_CACHE_HOME=" + (d / "cache").string();
    cmd += " KQ9_APP_DATA_DIR=" + (d / "api").string();
    cmd += " KQ9_API_BASE_URL=http://127.0.0.1:9 KQ9_API_KEY=test-key";
    cmd += " KQ9_BB_BASE_URL=http://127.0.0.1:9";
    // The program's error output is joined to its normal output, so the search at the end covers
    // both.
    cmd += std::string(" ") + TABLORA_EXE + " --headless --date 2026-12-21 --output " +
           (d / "out.csv").string() + " 2>&1";
    CommandResult r = run_command(cmd);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    const fs::path settings = d / "state" / "kqt9" / "settings.json";
    // No file at all is fine, since then nothing was recorded; if there is one, it must not hold
    // the onboarding's key.
    if (fs::exists(settings)) {
        const Json s = json_parse(read_file(settings));
        EXPECT_FALSE(s.contains("onboarding")) << read_file(settings);
    }
    EXPECT_EQ(r.out.find("Знакомство"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tp::test
