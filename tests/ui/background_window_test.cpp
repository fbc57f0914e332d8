// The background services in the real window: the connection indicator and the offline
// banner driven by an injected probe, reminders shown on the desktop or in the window, the
// live refresh writing its scores into the table, and the close with everything running.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "app/paths.h"
#include "fakes/fake_live_score.h"
#include "history/prediction_store.h"
#include "net/api_config.h"
#include "records/json.h"
#include "services/favorites.h"
#include "services/match_cache.h"
#include "ui/background/background_area.h"
#include "ui/table/collection_view.h"
#include "ui/table/table_fill.h"
#include "ui/theme.h"
#include "ui_support.h"
#include "x_events.h"

namespace tp::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

MatchFull football_row(const std::string& id, const std::string& status, const std::string& score) {
    MatchFull m;
    m.basic.id = id;
    m.basic.home = "Хозяева " + id;
    m.basic.away = "Гости " + id;
    m.basic.status = status;
    m.basic.score = score;
    m.basic.time = "18:00";
    m.basic.league = "Премьер-лига";
    m.prob_tb15 = 0.72;
    return m;
}

class BackgroundWindowTest : public WindowTest {
protected:
    void SetUp() override {
        shared_private_xvfb();
        WindowTest::SetUp();
    }

    /// The window with the services' parts replaced before its start timer fires.
    ZaroduzodAro& open(BackgroundDeps deps) {
        ZaroduzodAro& w = make_window();
        w.set_notice_presenter([this](const Notice& n) {
            std::lock_guard lock(mu);
            notices.push_back(n);
        });
        w.background = std::make_shared<BackgroundArea>(w, std::move(deps));
        return w;
    }

    std::size_t notice_count() {
        std::lock_guard lock(mu);
        return notices.size();
    }

    std::mutex mu;
    std::vector<Notice> notices;
};

TEST_F(BackgroundWindowTest, ProbeOutcomesDriveTheIndicatorAndTheBanner) {
    ServerHealth health(2000, 8000, [] { return 1.0; });
    CircuitBreaker fb, bb;
    auto fail = std::make_shared<std::atomic<bool>>(true);
    auto probes = std::make_shared<std::atomic<int>>(0);
    BackgroundDeps d;
    d.health = &health;
    d.breaker_football = &fb;
    d.breaker_basketball = &bb;
    d.probe = [fail, probes] {
        ++*probes;
        return *fail ? ProbeResult{false, 0.0, "gaierror: no such host"} : ProbeResult{true, 12.0, ""};
    };
    d.health_period = 100ms;
    d.day_list = [](const std::string&, std::stop_token) { return std::vector<MatchBasic>{}; };
    ZaroduzodAro& w = open(d);

    // Before the first probe the indicator claims nothing: no probe, no latency.
    EXPECT_EQ(ip->call({w.conn_lbl, "cget", "-text"}), "⚪ Связь ещё не проверена");
    EXPECT_EQ(ip->call({w.conn_lbl, "cget", "-foreground"}), THEME.text_muted);

    ASSERT_TRUE(pump_until(*ip, [&] { return w.offline_banner.has_value(); }, kWaitMs));
    const std::string banner = *w.offline_banner;
    EXPECT_EQ(ip->call({w.conn_lbl, "cget", "-text"}), "🔴 Ошибка сети");
    EXPECT_EQ(ip->call({w.conn_lbl, "cget", "-foreground"}), THEME.accent_danger);
    EXPECT_EQ(ip->call({banner + ".text", "cget", "-text"}),
              "🔴 Нет связи с источниками данных — показываем последний кэш. Данные могут быть устаревшими.");
    EXPECT_EQ(ip->call({banner + ".retry", "cget", "-text"}), "🔄 Повторить");
    // Above everything else in the window.
    EXPECT_EQ(ip->call_list({"pack", "slaves", "."}).at(0), banner);
    EXPECT_TRUE(wait_for(*ip, [&] {
        sync_x(*ip);
        return ip->call({"winfo", "rooty", banner}) == ip->call({"winfo", "rooty", "."});
    }, "the banner at the window's top edge")) << ip->call({"winfo", "rooty", banner});
    EXPECT_GE(fb.failures(), 1);
    EXPECT_EQ(fb.failures(), bb.failures());
    // Later failed probes neither rebuild nor duplicate the banner. One thread probes and
    // posts in turn: once a third probe has begun the first two have posted their results,
    // and the queue's pump (every 50 ms) has handed them over before a 100 ms timer set then.
    const int seen = *probes;
    ASSERT_TRUE(wait_for(*ip, [&] { return *probes >= seen + 3; }, "three more probes"));
    ASSERT_TRUE(pass_delay(*ip, 100));
    EXPECT_EQ(w.offline_banner, banner);
    EXPECT_EQ(ip->call({"winfo", "children", "."}).find(".offline_banner2"), std::string::npos);
    if (const char* keep = std::getenv("TP_KEEP_SCREENSHOTS"); keep && *keep)
        screenshot_root(*ip, std::filesystem::path(keep) / "offline_banner.png");

    // The retry button starts a collection run as the refresh button does.
    EXPECT_FALSE(w.collection_view);
    click_widget(*ip, banner + ".retry");  // the run starts in the click
    EXPECT_TRUE(w.collection_view);
    if (w.collection_view) w.collection_view->close(5000);

    *fail = false;
    ASSERT_TRUE(pump_until(*ip, [&] { return !w.offline_banner.has_value(); }, kWaitMs));
    EXPECT_EQ(ip->call({"winfo", "exists", banner}), "0");
    EXPECT_EQ(ip->call({w.conn_lbl, "cget", "-text"}), "🟢 Соединение в норме (12 мс)");
    EXPECT_EQ(ip->call({w.conn_lbl, "cget", "-foreground"}), THEME.accent_success);
    EXPECT_EQ(fb.failures(), 0);
}

TEST_F(BackgroundWindowTest, RemindersGoToTheDesktopOrElseIntoTheWindowOnce) {
    struct Case {
        const char* name;
        bool desktop;
        bool desktop_answers;
        bool notice_expected;
        bool real_desktop = false;  // the libnotify call itself, with no session bus
    };
    const Case cases[] = {
        {"desktop notice shown", true, true, false},
        {"no notification service answers", true, false, true},
        {"no desktop facility", false, false, true},
        {"libnotify without a session bus", true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notices.clear();
        auto desktop_calls = std::make_shared<std::vector<std::string>>();
        auto desktop_mu = std::make_shared<std::mutex>();
        auto called = std::make_shared<std::atomic<int>>(0);    // desktop calls begun
        auto answered = std::make_shared<std::atomic<int>>(0);  // and those that returned
        auto scans = std::make_shared<std::atomic<int>>(0);     // reminder scans of the list
        BackgroundDeps d;
        d.desktop_available = c.desktop;
        d.notifier = [c, desktop_calls, desktop_mu](const std::string& title, const std::string& body, int ms,
                                                    std::string* error) {
            std::lock_guard lock(*desktop_mu);
            desktop_calls->push_back(title + "|" + body + "|" + std::to_string(ms));
            if (!c.desktop_answers && error) *error = "org.freedesktop.Notifications was not provided";
            return c.desktop_answers;
        };
        std::optional<EnvGuard> no_bus;
        if (c.real_desktop) {
            no_bus.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tp-bus");
            d.notifier = libnotify_show;
        }
        d.notifier = [inner = d.notifier, called, answered](const std::string& title, const std::string& body,
                                                            int ms, std::string* error) {
            ++*called;
            const bool shown = inner(title, body, ms, error);
            ++*answered;
            return shown;
        };
        const auto now = std::chrono::system_clock::now();
        d.now = [now, scans] {
            ++*scans;
            return now;
        };
        d.reminder_period = 100ms;  // several scans while the test watches
        d.probe = [] { return ProbeResult{true, 5.0, ""}; };
        d.day_list = [](const std::string&, std::stop_token) { return std::vector<MatchBasic>{}; };
        ZaroduzodAro& w = open(d);
        MatchFull due = football_row("r1", "scheduled", "vs");
        due.basic.home = "Зенит";
        due.basic.away = "Спартак";
        due.prob_tb15 = 0.9;
        due.basic.start_dt = DateTime{std::chrono::time_point_cast<std::chrono::microseconds>(now + 10min + 30s), 0};
        MatchFull weak = due;
        weak.basic.id = "r2";
        weak.prob_tb15 = 0.8;
        w._replace_matches(std::make_shared<const std::vector<MatchFull>>(std::vector<MatchFull>{due, weak}));

        const std::string text = "⚽ Зенит - Спартак начинается через 10 мин! Прогноз ТБ 1.5: 90.0%";
        ASSERT_TRUE(wait_for(*ip, [&] { return w.matches->at(0).basic._notified; }, "the due match reminded"));
        // The reminder has gone where it goes (the desktop call has answered; the window's
        // notice has come). Then seven more scans run, every desktop call begun meanwhile
        // answers, and what those handed to the queue has reached the window (its pump runs
        // every 50 ms): a second reminder of either match would be seen.
        ASSERT_TRUE(wait_for(*ip, [&] {
            return (!c.desktop || *answered >= 1) && (!c.notice_expected || notice_count() >= 1);
        }, "the reminder shown"));
        const int scanned = *scans;
        ASSERT_TRUE(wait_for(*ip, [&] { return *scans >= scanned + 7; }, "seven more reminder scans"));
        ASSERT_TRUE(wait_for(*ip, [&] { return *answered == *called; }, "the desktop calls answered"));
        ASSERT_TRUE(pass_delay(*ip, 100));
        EXPECT_FALSE(w.matches->at(1).basic._notified);
        {
            std::lock_guard lock(*desktop_mu);
            if (c.real_desktop) {
                EXPECT_TRUE(desktop_calls->empty());
            } else if (c.desktop) {
                ASSERT_EQ(desktop_calls->size(), 1u);
                EXPECT_EQ(desktop_calls->at(0), "Tablora Predictor|" + text + "|5000");
            } else {
                EXPECT_TRUE(desktop_calls->empty());
            }
        }
        if (c.notice_expected) {
            ASSERT_EQ(notice_count(), 1u);
            EXPECT_EQ(notices[0].kind, "info");
            EXPECT_EQ(notices[0].title, "Напоминание");
            EXPECT_EQ(notices[0].message, text);
        } else {
            EXPECT_EQ(notice_count(), 0u);
        }
        win.reset();
        ip->try_call({"destroy", "."});
        ip = std::make_unique<tk::Interp>(nullptr, true);
    }
}

TEST_F(BackgroundWindowTest, LiveRefreshWritesScoresIntoTheTableAndLeavesOtherRowsAlone) {
    auto asked = std::make_shared<std::atomic<int>>(0);
    auto saves = std::make_shared<std::vector<std::string>>();
    auto saves_mu = std::make_shared<std::mutex>();
    BackgroundDeps d;
    d.live_period = 100ms;
    d.probe = [] { return ProbeResult{true, 5.0, ""}; };
    d.day_list = [asked](const std::string&, std::stop_token) {
        ++*asked;
        MatchBasic goal;
        goal.id = "L1";
        goal.status = "live";
        goal.score = "2-1";
        goal.time = "19:40";
        MatchBasic started;  // the scheduled row's match has begun: it stays scheduled here
        started.id = "S1";
        started.status = "live";
        started.score = "1-0";
        started.time = "19:00";
        return std::vector<MatchBasic>{goal, started};
    };
    d.store.save = [saves, saves_mu](const MatchFull& m, std::string_view score) {
        std::lock_guard lock(*saves_mu);
        saves->push_back(m.basic.id + "=" + std::string(score));
        return true;
    };
    d.store.settle = [](const MatchFull&, std::string_view) {};
    d.store.recompute = [](MatchFull& m) { m.prob_tb15 = 0.93; };
    ZaroduzodAro& w = open(d);
    w._replace_matches(std::make_shared<const std::vector<MatchFull>>(
        std::vector<MatchFull>{football_row("L1", "live", "1-1"), football_row("S1", "scheduled", "vs")}));
    ASSERT_TRUE(wait_for(*ip, [&] { return w.matches->at(0).basic.score == "2-1"; }, "the new score in the list"));
    // Later cycles: the same score, no second store.
    const int cycles = *asked;
    ASSERT_TRUE(wait_for(*ip, [&] { return *asked >= cycles + 3; }, "three more live cycles"));
    {
        std::lock_guard lock(*saves_mu);
        EXPECT_EQ(*saves, std::vector<std::string>{"L1=2-1"});
    }
    EXPECT_EQ(w.matches->at(0).basic.time, "19:40");
    EXPECT_DOUBLE_EQ(w.matches->at(0).prob_tb15, 0.93);
    EXPECT_EQ(w.matches->at(1).basic.status, "scheduled");
    EXPECT_EQ(w.matches->at(1).basic.score, "vs");
    // The table shows the refreshed row (the fill goes in steps).
    std::string row_values;
    EXPECT_TRUE(wait_for(*ip, [&] {
        for (const std::string& item : ip->call_list({w.tree_football, "children", ""})) {
            const std::string values = ip->call({w.tree_football, "item", item, "-values"});
            if (values.find("Хозяева L1") != std::string::npos) row_values = values;
        }
        return row_values.find("19:40") != std::string::npos && row_values.find("93.0%") != std::string::npos;
    }, "the live row refreshed in the table"));
    // The live row's clock text and its recomputed probability.
    EXPECT_NE(row_values.find("19:40"), std::string::npos) << row_values;
    EXPECT_NE(row_values.find("93.0%"), std::string::npos) << row_values;
}

// A heading click holds through the live refresh: every cycle publishes a new list, and the
// table stays in the clicked order; the next click on that heading reverses it.
TEST_F(BackgroundWindowTest, ASortStaysThroughLiveCyclesAndTheNextClickReversesIt) {
    auto cycles = std::make_shared<std::atomic<int>>(0);
    BackgroundDeps d;
    d.live_period = 100ms;
    d.probe = [] { return ProbeResult{true, 5.0, ""}; };
    d.day_list = [cycles](const std::string&, std::stop_token) {
        const int n = ++*cycles;  // a new score every cycle: every cycle writes a new list
        MatchBasic a;
        a.id = "A";
        a.status = "live";
        a.score = std::to_string(n) + "-0";
        a.time = "19:00";
        MatchBasic c = a;
        c.id = "C";
        c.score = "0-" + std::to_string(n);
        return std::vector<MatchBasic>{a, c};
    };
    d.store.save = [](const MatchFull&, std::string_view) { return true; };
    d.store.settle = [](const MatchFull&, std::string_view) {};
    d.store.recompute = [](MatchFull&) {};
    ZaroduzodAro& w = open(d);
    std::vector<MatchFull> list{football_row("A", "live", "0-0"), football_row("B", "scheduled", "vs"),
                                football_row("C", "live", "0-0"), football_row("D", "scheduled", "vs")};
    const double tb15[] = {0.60, 0.90, 0.75, 0.40};
    for (std::size_t i = 0; i < list.size(); ++i) list[i].prob_tb15 = tb15[i];
    w._replace_matches(std::make_shared<const std::vector<MatchFull>>(std::move(list)));
    auto order = [&] {
        std::vector<std::string> ids;
        for (const std::string& item : ip->call_list({w.tree_football, "children", ""}))
            ids.push_back(w.match_map_football.at(item)->basic.id);
        return ids;
    };
    const std::vector<std::string> by_tb15{"B", "C", "A", "D"};
    click_heading(*ip, w.tree_football, "prob_tb15");
    ASSERT_TRUE(wait_for(*ip, [&] { return order() == by_tb15; }, "the table sorted by ТБ 1.5"))
        << testing::PrintToString(order());

    // Two more cycles, each with a new list, filled into the table.
    const int seen = *cycles;
    const auto clicked_list = w.matches;
    ASSERT_TRUE(wait_for(*ip, [&] {
        return *cycles >= seen + 2 && w.matches != clicked_list && w.matches->at(0).basic.score != "0-0" &&
               !w.tables().pending(w.tree_football);
    }, "two live cycles after the click, their list in the table"));
    EXPECT_EQ(order(), by_tb15) << "a live cycle put the table back in list order";
    std::string live_score;
    for (const auto& [item, m] : w.match_map_football)
        if (m->basic.id == "A") live_score = m->basic.score;
    EXPECT_NE(live_score, "0-0") << "the table shows a list from before the cycles";
    if (const char* keep = std::getenv("TP_KEEP_SCREENSHOTS"); keep && *keep)
        screenshot_root(*ip, std::filesystem::path(keep) / "sort-after-live-cycle.png");

    // The next click on the same heading reverses what is on screen.
    click_heading(*ip, w.tree_football, "prob_tb15");
    const std::vector<std::string> reversed{"D", "A", "C", "B"};
    ASSERT_TRUE(wait_for(*ip, [&] { return order() == reversed; }, "the order reversed"))
        << testing::PrintToString(order());
    const int now = *cycles;
    ASSERT_TRUE(wait_for(*ip, [&] { return *cycles >= now + 2 && !w.tables().pending(w.tree_football); },
                         "two more live cycles"));
    EXPECT_EQ(order(), reversed);
}

TEST_F(BackgroundWindowTest, CloseWithManyMatchesARunAndEveryServiceEndsInTimeAndLeavesSoundFiles) {
    FakeLiveScore live;
    ASSERT_TRUE(init_db());
    set_api_config({live.base_url(), "test-key-7f3a"});
    // A day whose match pages answer slowly: the run is still going when the window closes.
    std::vector<FakeFixture> fixtures;
    for (int i = 0; i < 4; ++i) {
        FakeFixture f;
        f.id = std::to_string(9100 + i);
        f.home_id = 40 + 2 * i;
        f.away_id = 41 + 2 * i;
        f.home = "Дом " + std::to_string(i);
        f.away = "Гость " + std::to_string(i);
        f.date = local_day(0) + "T18:00:00Z";
        f.document_delay = 20s;
        fixtures.push_back(f);
    }
    serve_football_day(live, local_day(0), fixtures);

    // Rows written through a connection that never checkpoints: they live in the log only.
    SQLite::Database writer(DB_PATH().string(), SQLite::OPEN_READWRITE);
    writer.exec("PRAGMA wal_autocheckpoint=0");
    {
        SQLite::Transaction tx(writer);
        for (int i = 0; i < 300; ++i)
            writer.exec("INSERT INTO predictions (match_id, home, away) VALUES ('wal" + std::to_string(i) +
                        "', 'a', 'b')");
        tx.commit();
    }
    ASSERT_GT(fs::file_size(fs::path(DB_PATH().string() + "-wal")), 0u);

    auto probing = std::make_shared<std::atomic<int>>(0);
    auto listing = std::make_shared<std::atomic<int>>(0);
    BackgroundDeps d;
    d.probe = [probing] {
        ++*probing;
        std::this_thread::sleep_for(200ms);
        return ProbeResult{true, 200.0, ""};
    };
    d.health_period = 50ms;
    d.live_period = 50ms;
    d.reminder_period = 50ms;
    d.day_list = [listing](const std::string&, std::stop_token stop) {
        ++*listing;
        // A slow day list that gives up on the stop.
        for (int i = 0; i < 100 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(20ms);
        return std::vector<MatchBasic>{};
    };
    ZaroduzodAro& w = open(d);
    ASSERT_TRUE(pump_until(*ip, [&] { return w.live_refresh_running && w.notification_check_running; }, kWaitMs));
    click_widget(*ip, w.btn_update);
    ASSERT_TRUE(pump_until(*ip, [&] { return w.collection_running.load(); }, kWaitMs));
    std::vector<MatchFull> many;
#pragma GCC diagnostic push
    // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
    for (int i = 0; i < 2000; ++i) many.push_back(football_row("m" + std::to_string(i), i % 7 ? "scheduled" : "live", "0-0"));
#pragma GCC diagnostic pop
    w._replace_matches(std::make_shared<const std::vector<MatchFull>>(many));
    w.favorites->add("Дом 0 - Гость 0");
    ASSERT_TRUE(wait_for(*ip, [&] { return *probing >= 1 && *listing >= 1; }, "a probe and a live cycle under way"));

    const std::string handler = ip->call({"wm", "protocol", ".", "WM_DELETE_WINDOW"});
    const auto t0 = std::chrono::steady_clock::now();
    ip->call({handler});
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_FALSE(ip->main_window_exists());
    EXPECT_FALSE(w.live_refresh_running);
    EXPECT_FALSE(w.notification_check_running);
    EXPECT_TRUE(w.collection_view->closed());

    const std::optional<Json> cache = _read_cache_file(paths().MATCHES_FILE);
    ASSERT_TRUE(cache && cache->is_array());
    EXPECT_EQ(cache->size(), 2000u);
    FavoritesStore fav(paths().FAVORITES_FILE);
    fav.load();
    EXPECT_FALSE(fav.damaged());
    EXPECT_TRUE(fav.contains("Дом 0 - Гость 0"));
    EXPECT_TRUE(json_try_parse(read_file(paths().SETTINGS_FILE)).has_value());
    SQLite::Database bak(DB_PATH().string() + ".bak", SQLite::OPEN_READONLY);
    EXPECT_EQ(bak.execAndGet("PRAGMA integrity_check").getString(), "ok");
    EXPECT_EQ(bak.execAndGet("SELECT COUNT(*) FROM predictions WHERE match_id LIKE 'wal%'").getInt(), 300);
}

// The close finishes the database: once it has gone, neither the write-ahead log nor its
// index is left beside the file.
TEST_F(BackgroundWindowTest, TheCloseLeavesNothingBesideTheDatabase) {
    ASSERT_TRUE(init_db());
    ZaroduzodAro& w = make_window();
    ASSERT_TRUE(save_prediction_sql(football_row("w1", "scheduled", "")));
    w._replace_matches(std::make_shared<const std::vector<MatchFull>>(std::vector<MatchFull>{football_row("w1", "scheduled", "")}));
    ip->update();
    ASSERT_TRUE(send_wm_delete(ip->call({"wm", "frame", "."})));
    ASSERT_TRUE(pump_until(*ip, [&] { return !ip->main_window_exists(); }, 20000)) << "the window did not close";
    EXPECT_TRUE(fs::exists(DB_PATH().string() + ".bak"));
    EXPECT_TRUE(fs::exists(DB_PATH()));
    EXPECT_FALSE(fs::exists(DB_PATH().string() + "-wal"));
    EXPECT_FALSE(fs::exists(DB_PATH().string() + "-shm"));
}

// The database is copied beside the other saves: its failure still reaches the log once, the
// old backup stays, and the cache and favourites are saved all the same.
TEST_F(BackgroundWindowTest, AFailedDatabaseBackupIsLoggedAndTheOtherSavesStillHappen) {
    ZaroduzodAro& w = make_window();
    w._replace_matches(std::make_shared<const std::vector<MatchFull>>(
        std::vector<MatchFull>{football_row("b1", "scheduled", ""), football_row("b2", "live", "1-0")}));
    w.favorites->add("Хозяева b1 - Гости b1");
    write_file(DB_PATH(), std::string(4096, 'x'));  // no database
    const fs::path bak = DB_PATH().string() + ".bak";
    write_file(bak, "old backup");
    LogCapture log;
    w._on_close();
    EXPECT_FALSE(ip->main_window_exists());
    const std::string logged = log.text();
    const std::string line = "Резервная копия БД не создана: ";
    ASSERT_NE(logged.find(line), std::string::npos) << logged;
    EXPECT_EQ(logged.find(line, logged.find(line) + 1), std::string::npos) << logged;  // once
    EXPECT_EQ(read_file(bak), "old backup");
    const std::optional<Json> cache = _read_cache_file(paths().MATCHES_FILE);
    ASSERT_TRUE(cache && cache->is_array());
    EXPECT_EQ(cache->size(), 2u);
    FavoritesStore fav(paths().FAVORITES_FILE);
    fav.load();
    EXPECT_TRUE(fav.contains("Хозяева b1 - Гости b1"));
}

}  // namespace
}  // namespace tp::test
