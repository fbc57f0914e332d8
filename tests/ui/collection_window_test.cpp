// The window's main road against the fake live-score service and the fake basketball site:
// refresh pressed with a real click fills both tables while the progress bar, status line and
// placeholder rows show the run; cancel and close during a run.

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "app/logging.h"
#include "app/paths.h"
#include "app/settings.h"
#include "basketball/bb_site.h"
#include "fakes/fake_bb_site.h"
#include "fakes/fake_live_score.h"
#include "history/prediction_store.h"
#include "net/api_config.h"
#include "services/match_cache.h"
#include "ui/background/background_area.h"
#include "ui/table/collection_texts.h"
#include "ui/table/collection_view.h"
#include "ui/table/table_fill.h"
#include "ui/table/match_rows.h"
#include "ui/theme.h"
#include "ui_support.h"
#include "x_events.h"

namespace tp::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDay = "2026-12-21";

int num(tk::Interp& ip, std::initializer_list<tk::Word> words) { return std::stoi(ip.call(words)); }

std::vector<std::string> column_texts(tk::Interp& ip, const std::string& tree, std::size_t col) {
    std::vector<std::string> out;
    for (const std::string& item : ip.call_list({tree, "children", ""}))
        out.push_back(ip.call_list({tree, "item", item, "-values"}).at(col));
    return out;
}

struct Observed {
    std::vector<std::string> statuses;  // each distinct status text, in the order seen
    std::vector<int> progress;          // each distinct progress value
    std::size_t most_skeleton_rows = 0;
    bool update_disabled_seen = false;
    bool cancel_enabled_seen = false;
};

class CollectionWindowTest : public WindowTest {
protected:
    void SetUp() override {
        shared_private_xvfb();  // clicks must reach our own window only
        WindowTest::SetUp();
        ASSERT_TRUE(init_db());
        set_api_config({live.base_url(), "test-key-7f3a"});
        bb_env = std::make_unique<EnvGuard>("KQ9_BB_BASE_URL", site.base_url());
        set_bb_scraper(nullptr);  // made again from the environment on first use
        // One match at a time: the service's request spacing would otherwise finish them all
        // together, and each progress step is to be seen on its own.
        SETTINGS.set("MAX_WORKERS", 1);
    }
    void TearDown() override {
        WindowTest::TearDown();
        set_window_clock(nullptr);
        set_db_busy_timeout_for_test(0);
        SETTINGS.set("MAX_WORKERS", 20);
        set_bb_scraper(nullptr);
        bb_env.reset();
    }

    void serve_day(int football, std::chrono::milliseconds first_delay, std::chrono::milliseconds step,
                   int basketball_per_day = 2, FakeLiveScore* service = nullptr) {
        std::vector<FakeFixture> fixtures;
        // Ids of their own per test: the API response cache lives as long as the process.
        static int next_id = 500;
        for (int i = 0; i < football; ++i) {
            FakeFixture f;
            f.id = std::to_string(next_id++);
            f.home_id = 10 + 2 * i;
            f.away_id = 11 + 2 * i;
            f.home = i == 1 ? "[exec touch /tmp/tp-x] {x \"y" : "Хозяева " + std::to_string(i);
            f.away = "Гости " + std::to_string(i);
            f.date = served_day + "T1" + std::to_string(i % 10) + ":00:00Z";
            f.home_xg = 0.6 + 0.5 * i;
            f.away_xg = 0.5 + 0.3 * i;
            f.document_delay = first_delay + step * i;
            fixtures.push_back(f);
        }
        serve_football_day(service ? *service : live, served_day, fixtures);
        for (int d = 0; d <= 2; ++d) {
            FakeBbLeague league{"Единая лига ВТБ", {}};
            for (int g = 0; g < basketball_per_day; ++g) {
                FakeBbGame game;
                game.href = "/ru/basketball/game/d" + std::to_string(d) + "-g" + std::to_string(g) + "/";
                game.p1 = "Химки " + std::to_string(d) + std::to_string(g);
                game.p2 = "Зенит " + std::to_string(d) + std::to_string(g);
                game.status = "19:30";
                league.games.push_back(game);
                FakeBbMatchPage page;
                for (int k = 0; k < 5; ++k) {
                    page.t1.push_back({game.p1, std::to_string(80 + k + g), "Other", "78"});
                    page.t2.push_back({game.p2, std::to_string(75 + k), "Other", "81"});
                }
                site.set_match(game.href, page);
            }
            site.set_day(d == 0 ? "" : local_day(d), {league});
        }
    }

    ZaroduzodAro& open_window(bool with_date = true) {
        WindowOptions o;
        if (with_date) o.date_str = kDay;
        ZaroduzodAro& w = make_window(o);
        w.set_notice_presenter([this](const Notice& n) { notices.push_back(n); });
        w._flush_notifies();  // the notices are shown from now on, not held for the start-up
        return w;
    }

    /// Runs events until the run has ended, noting what the window showed on the way.
    Observed watch_run(ZaroduzodAro& w, int limit_ms = 30000,
                       const std::function<bool(const Observed&)>& act = nullptr) {
        Observed o;
        bool acted = false;
        const bool done = pump_until(
            *ip,
            [&] {
                const std::string status = ip->call({w.status_lbl, "cget", "-text"});
                if (o.statuses.empty() || o.statuses.back() != status) o.statuses.push_back(status);
                const int value = static_cast<int>(std::stod(ip->call({w.progress, "cget", "-value"})));
                if (o.progress.empty() || o.progress.back() != value) o.progress.push_back(value);
                o.most_skeleton_rows = std::max(o.most_skeleton_rows, w._skeleton_items.size());
                o.update_disabled_seen |= ip->call({w.btn_update, "cget", "-state"}) == "disabled";
                o.cancel_enabled_seen |= ip->call({w.btn_cancel, "cget", "-state"}) == "normal";
                if (act && !acted) acted = act(o);
                return !w.collection_running && w.collection_view && !w.collection_view->run().running();
            },
            limit_ms);
        EXPECT_TRUE(done) << "the run did not end";
        EXPECT_TRUE(wait_for(*ip, [&] { return w.gui_queue.size() == 0; }, "the run's last posts to the window"));
        return o;
    }

    std::vector<std::string> stored_ids() {
        SQLite::Database db(DB_PATH().string(), SQLite::OPEN_READONLY);
        SQLite::Statement q(db, "SELECT match_id FROM predictions ORDER BY match_id");
        std::vector<std::string> ids;
        while (q.executeStep()) ids.push_back(q.getColumn(0).getString());
        return ids;
    }

    FakeLiveScore live;
    FakeBbSite site;
    std::unique_ptr<EnvGuard> bb_env;
    std::vector<Notice> notices;
    /// The day serve_day serves ("YYYY-MM-DD").
    std::string served_day = kDay;
};

// The program log's lines with their level ("[error] ..."), from every thread.
class LevelledLog {
public:
    LevelledLog() {
        sink_->set_pattern("[%l] %v");
        attach_log_sink(sink_);
    }
    ~LevelledLog() { detach_log_sink(sink_); }
    int count(const std::string& needle) const {
        int n = 0;
        for (const std::string& line : sink_->last_formatted()) n += line.find(needle) != std::string::npos;
        return n;
    }
    std::string text() const {
        std::string out;
        for (const std::string& line : sink_->last_formatted()) out += line;
        return out;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ =
        std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4000);
};

std::filesystem::path kept_screenshot(const char* name) {
    const char* k = std::getenv("TP_KEEP_SCREENSHOTS");
    return k && *k ? std::filesystem::path(k) / name : std::filesystem::path();
}

bool any_starts_with(const std::vector<std::string>& texts, const std::string& prefix) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
}

TEST_F(CollectionWindowTest, RefreshClickFillsBothTablesWhileProgressAndStatusShowTheRun) {
    serve_day(3, 0ms, 0ms);
    ZaroduzodAro& w = open_window();
    click_widget(*ip, w.btn_update);
    Observed o = watch_run(w);

    // While it ran: buttons swapped, placeholder rows, rising progress, phase and estimate.
    EXPECT_TRUE(o.update_disabled_seen);
    EXPECT_TRUE(o.cancel_enabled_seen);
    EXPECT_EQ(o.most_skeleton_rows, 12u);
    EXPECT_TRUE(std::find(o.statuses.begin(), o.statuses.end(), "Загрузка матчей...") != o.statuses.end())
        << testing::PrintToString(o.statuses);
    EXPECT_TRUE(any_starts_with(o.statuses, "Список матчей · Загружено 1/3 · осталось ~"))
        << testing::PrintToString(o.statuses);
    EXPECT_TRUE(any_starts_with(o.statuses, "Список матчей · Загружено 2/3 · осталось ~"))
        << testing::PrintToString(o.statuses);
    EXPECT_TRUE(std::find(o.statuses.begin(), o.statuses.end(), "Загрузка баскетбола...") != o.statuses.end());
    // 0, 1, 2 (and 3 when its drain came apart from the stage change), then 0 at the end.
    ASSERT_GE(o.progress.size(), 4u) << testing::PrintToString(o.progress);
    EXPECT_EQ(std::vector<int>(o.progress.begin(), o.progress.begin() + 3), (std::vector<int>{0, 1, 2}))
        << testing::PrintToString(o.progress);
    EXPECT_EQ(o.progress.back(), 0);
    EXPECT_EQ(ip->call({w.progress, "cget", "-maximum"}), "3");

    // At the end: idle buttons, progress back to 0, the count of everything collected.
    EXPECT_EQ(ip->call({w.status_lbl, "cget", "-text"}), "Готово: 9 матчей");
    EXPECT_EQ(ip->call({w.progress, "cget", "-value"}), "0");
    EXPECT_EQ(ip->call({w.btn_update, "cget", "-state"}), "normal");
    EXPECT_EQ(ip->call({w.btn_cancel, "cget", "-state"}), "disabled");
    EXPECT_TRUE(w._skeleton_items.empty());
    EXPECT_TRUE(notices.empty());
    ASSERT_EQ(w.matches->size(), 9u);

    // Football rows in day-list order, outside text shown literally, a tier tag on each.
    EXPECT_EQ(column_texts(*ip, w.tree_football, 2),
              (std::vector<std::string>{"Хозяева 0 - Гости 0", "[exec touch /tmp/tp-x] {x \"y - Гости 1",
                                        "Хозяева 2 - Гости 2"}));
    EXPECT_FALSE(std::filesystem::exists("/tmp/tp-x"));
    for (const auto& [item, record] : w.match_map_football) {
        const auto tags = ip->call_list({w.tree_football, "item", item, "-tags"});
        EXPECT_EQ(tags, _row_tags(_row_signal(*record), tags[0] == "zebra_even" ? 0 : 1, false));
    }
    EXPECT_EQ(ip->call({w.sport_counts_lbl, "cget", "-text"}).rfind("Футбол: 3   ·   Баскетбол: 6 (с прогнозом: ", 0), 0u);
    EXPECT_EQ(ip->call_list({w.league_menu, "cget", "-values"}),
              (std::vector<std::string>{"Все лиги", "Единая лига ВТБ", "Премьер-лига"}));

    // The basketball table, reached with a click on its sport button.
    click_widget(*ip, w.btn_sport_basketball);
    EXPECT_EQ(w.tree, w.tree_basketball);
    const auto bb_rows = column_texts(*ip, w.tree_basketball, 2);
    ASSERT_EQ(bb_rows.size(), 6u);
    EXPECT_EQ(bb_rows[0], "Химки 00 - Зенит 00");

    // Every record is in the history.
    const auto ids = stored_ids();
    EXPECT_EQ(ids.size(), 9u);
    EXPECT_EQ(std::count_if(ids.begin(), ids.end(), [](const std::string& id) { return id.rfind("bb_", 0) == 0; }), 6);
}

TEST_F(CollectionWindowTest, FilledTableIsDrawnWithItsTierColours) {
    serve_day(5, 0ms, 0ms, 0);
    ZaroduzodAro& w = open_window();
    click_widget(*ip, w.btn_update);
    watch_run(w);
    ASSERT_EQ(ip->call_list({w.tree_football, "children", ""}).size(), 5u);
    ip->update();
    const std::filesystem::path keep = [] {
        const char* k = std::getenv("TP_KEEP_SCREENSHOTS");
        return k && *k ? std::filesystem::path(k) / "collected-table.png" : std::filesystem::path();
    }();
    Image img = screenshot_root(*ip, keep);
    const int tx = num(*ip, {"winfo", "rootx", w.tree_football});
    const int ty = num(*ip, {"winfo", "rooty", w.tree_football});
    std::set<std::string> tiers;
    for (const std::string& item : ip->call_list({w.tree_football, "children", ""})) {
        const auto tags = ip->call_list({w.tree_football, "item", item, "-tags"});
        const auto box = ip->call_list({w.tree_football, "bbox", item});
        ASSERT_EQ(box.size(), 4u);
        const int x = tx + std::stoi(box[0]), y = ty + std::stoi(box[1]);
        const int bw = std::stoi(box[2]), bh = std::stoi(box[3]);
        // The row's background is its tier's colour (the zebra colour for rows without a tier).
        std::string bg = tags[0] == "zebra_even" ? std::string(THEME.bg_panel) : std::string(THEME.bg_base);
        for (const TierTag& t : TIER_TAGS)
            if (t.tag == tags[1] && t.background) bg = std::string(*t.background);
        tiers.insert(tags[1]);
        EXPECT_GT(share_of(img, x + 2, y + 1, bw - 4, bh - 2, colour(bg)), 0.5) << item << " " << tags[1];
        // Text is drawn on it.
        EXPECT_GT(distinct_colours(img, x, y, bw, bh), 4) << item;
    }
    EXPECT_GE(tiers.size(), 2u) << "the fixture should give rows of more than one tier";
}

TEST_F(CollectionWindowTest, CancelEndsTheRunWithinOneMatchAndKeepsWhatWasFinished) {
    serve_day(4, 0ms, 0ms);
    ZaroduzodAro& w = open_window();
    click_widget(*ip, w.btn_update);
    std::chrono::steady_clock::time_point cancelled_at;
    Observed o = watch_run(w, 30000, [&](const Observed& seen) {
        if (!any_starts_with(seen.statuses, "Список матчей · Загружено 1/4")) return false;
        click_widget(*ip, w.btn_cancel);
        cancelled_at = std::chrono::steady_clock::now();
        return true;
    });
    ASSERT_NE(cancelled_at, std::chrono::steady_clock::time_point{});

    // The buttons are idle again, and once the run has stopped the line says it was cancelled
    // and what the table shows (the cancel's own "Отмена..." was seen while it stopped).
    EXPECT_EQ(ip->call({w.btn_update, "cget", "-state"}), "normal");
    EXPECT_EQ(ip->call({w.btn_cancel, "cget", "-state"}), "disabled");
    EXPECT_TRUE(std::find(o.statuses.begin(), o.statuses.end(), "Отмена...") != o.statuses.end())
        << testing::PrintToString(o.statuses);
    EXPECT_EQ(ip->call({w.progress, "cget", "-value"}), "0");

    // What was finished is listed, shown and stored; no basketball stage ran.
    const std::size_t done = w.matches->size();
    EXPECT_EQ(ip->call({w.status_lbl, "cget", "-text"}),
              "Загрузка отменена · показано собранное: " + std::to_string(done) + " матчей");
    EXPECT_GE(done, 1u);
    EXPECT_LT(done, 4u);
    EXPECT_EQ(ip->call_list({w.tree_football, "children", ""}).size(), done);
    EXPECT_EQ(stored_ids().size(), done);
    EXPECT_TRUE(site.requests().empty());
    // No match was begun after the cancel (its document would be asked for then).
    for (const LoggedRequest& r : live.requests()) {
        if (r.path.rfind("/Games/", 0) == 0 && r.path.find_first_of("0123456789") == 7) {
            EXPECT_LT(r.at, cancelled_at + 100ms) << r.path;
        }
    }

    // A new run starts normally afterwards.
    click_widget(*ip, w.btn_update);
    watch_run(w);
    EXPECT_EQ(ip->call({w.status_lbl, "cget", "-text"}), "Готово: 10 матчей");
}

TEST_F(CollectionWindowTest, ClosingDuringARunCancelsAndWaitsAndNothingRunsAfterwards) {
    serve_day(8, 3000ms, 0ms);
    ZaroduzodAro& w = open_window();
    LevelledLog log;
    click_widget(*ip, w.btn_update);
    ASSERT_TRUE(pump_until(*ip, [&] { return w._skeleton_items.size() == 12; }, kWaitMs));
    // The window manager's close message, as the title bar's close button sends it.
    ASSERT_TRUE(send_wm_delete(ip->call({"wm", "frame", "."})));
    ASSERT_TRUE(pump_until(*ip, [&] { return !ip->main_window_exists(); }, kWaitMs));
    EXPECT_FALSE(w.collection_view->run().running());
    EXPECT_TRUE(w.collection_view->closed());
    EXPECT_FALSE(ip->main_window_exists());
    const std::size_t queued = w.gui_queue.size();
    // The run's thread has ended: whatever it would hand over is in the queue by now.
    w.collection_view->run().wait();
    EXPECT_EQ(w.gui_queue.size(), queued);  // nothing more arrives
    // Nothing scheduled is left to fire into the gone window: every timer of up to 200 ms
    // set before has fired when this one has.
    ASSERT_TRUE(pass_delay(*ip, 200));
    EXPECT_EQ(w.gui_queue.size(), queued);
    // The program's own cancel of the run is no error.
    EXPECT_EQ(log.count("[error]"), 0) << log.text();
    EXPECT_EQ(log.count("cancelled"), 0) << log.text();
}

TEST_F(CollectionWindowTest, PlaceholderRowsLeaveTheirTableWhenTheSportWasSwitchedMeanwhile) {
    serve_day(2, 0ms, 0ms, 1);
    ZaroduzodAro& w = open_window();
    click_widget(*ip, w.btn_update);
    ASSERT_TRUE(pump_until(*ip, [&] { return w._skeleton_items.size() == 12; }, kWaitMs));
    EXPECT_EQ(ip->call_list({w.tree_football, "children", ""}).size(), 12u);
    click_widget(*ip, w.btn_sport_basketball);
    watch_run(w);
    // The football table lost its placeholders although it was not the visible one any more.
    for (const std::string& item : ip->call_list({w.tree_football, "children", ""}))
        EXPECT_NE(ip->call({w.tree_football, "item", item, "-tags"}), "skeleton") << item;
    EXPECT_EQ(ip->call_list({w.tree_basketball, "children", ""}).size(), 3u);
    click_widget(*ip, w.btn_sport_football);
    EXPECT_EQ(column_texts(*ip, w.tree_football, 2).size(), 2u);
}

TEST_F(CollectionWindowTest, TwoQuickPressesStartOneRun) {
    serve_day(2, 500ms, 0ms, 0);
    ZaroduzodAro& w = open_window();
    w.start_collection();
    w.start_collection();
    watch_run(w);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], (Notice{"info", "Инфо", "Загрузка уже выполняется"}));
    const auto lists = live.requests_for("/Games/list");
    EXPECT_EQ(std::count_if(lists.begin(), lists.end(), [](const LoggedRequest& r) { return r.has_param("Date"); }), 1);
}

TEST_F(CollectionWindowTest, ADayWithoutFixturesSaysSoAndEndsEmpty) {
    serve_day(0, 0ms, 0ms, 1);
    ZaroduzodAro& w = open_window();
    click_widget(*ip, w.btn_update);
    watch_run(w);
    ASSERT_EQ(notices.size(), 1u);
    // The notice says why, as the log does.
    EXPECT_EQ(notices[0], (Notice{"error", "Ошибка", "Не удалось загрузить матчи: API не вернул данные о матчах"}));
    EXPECT_EQ(ip->call({w.status_lbl, "cget", "-text"}), "Готово: 0 матчей");
    EXPECT_EQ(ip->call({w.tree_football, "children", ""}), "");
    EXPECT_TRUE(site.requests().empty());
}

TEST_F(CollectionWindowTest, DateFieldLoadsTheTypedDayOrRefusesABadOne) {
    serve_day(1, 0ms, 0ms, 0);
    ZaroduzodAro& w = open_window();
    const std::string entry = ".top.row3.date_entry";
    const struct {
        const char* typed;
        const char* asked;  // the day the run asks for, or nothing when refused
        std::size_t fixtures;
        const char* refusal = "";
    } cases[] = {
        {"2025-03-05", nullptr, 0, "Формат ДД.ММ.ГГГГ"},
        {"31.02.2025", nullptr, 0, "Такого дня нет: 31.02.2025"},
        {" 05.03.2025", nullptr, 0, "Формат ДД.ММ.ГГГГ"},
        {"5.3.2025", "2025-03-05", 0}, {"21.12.2026", "2026-12-21", 1},
    };
    for (const auto& c : cases) {
        notices.clear();
        live.clear_log();
        ip->call({entry, "delete", 0, "end"});
        click_widget(*ip, entry);
        xdotool(*ip, std::string("type --delay 10 '") + c.typed + "'");
        ASSERT_EQ(ip->get_var(w.date_var), c.typed);
        click_widget(*ip, w.btn_set_date);
        if (!c.asked) {
            ASSERT_EQ(notices.size(), 1u) << c.typed;
            EXPECT_EQ(notices[0], (Notice{"error", "Ошибка", c.refusal}));
            EXPECT_FALSE(w.collection_running);
            continue;
        }
        watch_run(w);
        // The fake has fixtures for one day only; another day ends with the empty-list notice.
        if (c.fixtures == 0) {
            ASSERT_EQ(notices.size(), 1u) << c.typed;
            EXPECT_EQ(notices[0].message, "Не удалось загрузить матчи: API не вернул данные о матчах");
        } else {
            EXPECT_TRUE(notices.empty()) << c.typed;
        }
        EXPECT_EQ(ip->call_list({w.tree_football, "children", ""}).size(), c.fixtures);
        auto asked = live.requests_for("/Games/list");
        asked.erase(std::remove_if(asked.begin(), asked.end(), [](const LoggedRequest& r) { return !r.has_param("Date"); }),
                    asked.end());
        ASSERT_EQ(asked.size(), 1u) << c.typed;
        EXPECT_EQ(asked[0].param("Date"), c.asked);
    }
}

// Closing the window while a message box is open is the user's close, not a failure: the
// log gets no error line.
TEST_F(CollectionWindowTest, ClosingWithAMessageBoxOpenLogsNoError) {
    WindowOptions o;
    o.date_str = kDay;
    ZaroduzodAro& w = make_window(o);
    LevelledLog log;
    // The box's own event loop runs the poll: once the box is up, the title bar's close
    // message goes to the main window.
    const std::string box = ".__tk__messagebox";
    bool sent = false;
    std::function<void()> poll = [&] {
        if (ip->call({"winfo", "exists", box}) == "1" && ip->call({"winfo", "ismapped", box}) == "1") {
            sent = send_wm_delete(ip->call({"wm", "frame", "."}));
            return;
        }
        ip->after(50, poll);
    };
    ip->after(50, poll);
    w.gui_queue.put([&w] { w._notify("info", "Инфо", "Проверка закрытия"); });
    ASSERT_TRUE(pump_until(*ip, [&] { return !ip->main_window_exists(); }, 20000)) << "the window did not close";
    EXPECT_TRUE(sent);
    EXPECT_EQ(log.count("[error]"), 0) << log.text();
}

// The indicator asks the service's own port: with it closed the window turns red and shows
// the banner although the name resolves; with the service back it is green again.
TEST_F(CollectionWindowTest, IndicatorTurnsRedWithTheServicePortClosedAndGreenWhenItIsBack) {
    auto service = std::make_unique<FakeLiveScore>();
    const int port = service->port();
    set_api_config({service->base_url(), "test-key-7f3a"});
    service.reset();  // nothing listens on the port any more
    WindowOptions o;
    o.date_str = kDay;
    ZaroduzodAro& w = make_window(o);
    w.set_notice_presenter([this](const Notice& n) { notices.push_back(n); });
    BackgroundDeps d;  // the real probe of the configured service
    d.health_period = 300ms;
    w.background = std::make_shared<BackgroundArea>(w, d);

    ASSERT_TRUE(pump_until(*ip, [&] { return w.offline_banner.has_value(); }, 20000))
        << "no banner; indicator: " << ip->call({w.conn_lbl, "cget", "-text"});
    EXPECT_EQ(ip->call({w.conn_lbl, "cget", "-text"}), "🔴 Ошибка сети");
    EXPECT_EQ(ip->call({w.conn_lbl, "cget", "-foreground"}), THEME.accent_danger);
    ip->update();
    screenshot_root(kept_screenshot("service-down.png"));

    service = std::make_unique<FakeLiveScore>(FakeLiveScore::Tls{}, port);
    serve_day(2, 0ms, 0ms, 0, service.get());
    ASSERT_TRUE(pump_until(*ip, [&] { return !w.offline_banner.has_value(); }, 20000))
        << "the banner stayed; indicator: " << ip->call({w.conn_lbl, "cget", "-text"});
    EXPECT_EQ(ip->call({w.conn_lbl, "cget", "-text"}).rfind("🟢 Соединение в норме (", 0), 0u)
        << ip->call({w.conn_lbl, "cget", "-text"});
    EXPECT_EQ(ip->call({w.conn_lbl, "cget", "-foreground"}), THEME.accent_success);
    w.background->stop();
}

// With the service refusing connections the first run's error box opens over a red
// indicator: a failed request shows at once, not when the box is closed or at the next probe.
// Before that the first probe has answered at start (the next one is an hour away). The short
// text fits its place at the designed size; the tooltip gives the whole reason.
TEST_F(CollectionWindowTest, WithTheServiceRefusingTheIndicatorIsRedWhileTheErrorBoxIsOpen) {
    SETTINGS.set("RETRY_TOTAL", 0);
    auto service = std::make_unique<FakeLiveScore>();
    set_api_config({service->base_url(), "test-key-7f3a"});
    service.reset();  // nothing listens on the port any more
    SERVER_HEALTH().record_response(1.0);  // the tracker is the process's: no failure of an earlier test kept
    WindowOptions o;
    o.date_str = kDay;
    ZaroduzodAro& w = make_window(o);
    ip->call({"wm", "geometry", ".", "1600x950+0+0"});
    w._flush_notifies();  // notices go to real message boxes from now on
    BackgroundDeps d;
    d.probe = [] { return ProbeResult{true, 5.0, ""}; };  // the port is not what the probe asks here
    d.health_period = std::chrono::hours(1);
    w.background = std::make_shared<BackgroundArea>(w, d);
    ASSERT_TRUE(pump_until(*ip, [&] { return call({w.conn_lbl, "cget", "-text"}) == "🟢 Соединение в норме (5 мс)"; },
                           20000))
        << "no probe at start; indicator: " << call({w.conn_lbl, "cget", "-text"});

    // The box's own event loop runs the poll: it reads the indicator while the box is up,
    // then presses the box's button.
    const std::string box = ".__tk__messagebox";
    std::string box_text, text_under_box, colour_under_box;
    std::function<void()> poll = [&] {
        if (call({"winfo", "exists", box}) == "1" && call({"winfo", "ismapped", box}) == "1") {
            box_text = call({box + ".msg", "cget", "-text"});
            text_under_box = call({w.conn_lbl, "cget", "-text"});
            colour_under_box = call({w.conn_lbl, "cget", "-foreground"});
            screenshot_root(*ip, kept_screenshot("indicator-under-error-box.png"));
            click_widget(*ip, box + ".ok");
            return;
        }
        ip->after(50, poll);
    };
    ip->after(50, poll);
    click_widget(*ip, w.btn_update);
    ASSERT_TRUE(pump_until(*ip, [&] { return !box_text.empty() && !w.collection_running; }, 30000))
        << "box: " << box_text;
    EXPECT_EQ(box_text.rfind("Не удалось загрузить матчи: ", 0), 0u) << box_text;
    EXPECT_NE(box_text.find("Couldn't connect to server"), std::string::npos) << box_text;
    EXPECT_EQ(text_under_box, "🔴 Ошибка сети");
    EXPECT_EQ(colour_under_box, THEME.accent_danger);

    // At the designed size the text has all the room it asks for, right of the progress bar.
    ip->update();
    EXPECT_GE(std::stoi(call({"winfo", "width", w.conn_lbl})), std::stoi(call({"winfo", "reqwidth", w.conn_lbl})));
    EXPECT_GE(std::stoi(call({"winfo", "rootx", w.conn_lbl})),
              std::stoi(call({"winfo", "rootx", w.progress})) + std::stoi(call({"winfo", "width", w.progress})));
    EXPECT_LE(std::stoi(call({"winfo", "rootx", w.conn_lbl})) + std::stoi(call({"winfo", "width", w.conn_lbl})),
              std::stoi(call({"winfo", "rootx", "."})) + std::stoi(call({"winfo", "width", "."})));

    // The pointer resting on it brings up the whole reason.
    const std::string tip = w.conn_lbl + "_tip";
    const int x = std::stoi(call({"winfo", "rootx", w.conn_lbl})) + std::stoi(call({"winfo", "width", w.conn_lbl})) / 2;
    const int y = std::stoi(call({"winfo", "rooty", w.conn_lbl})) + std::stoi(call({"winfo", "height", w.conn_lbl})) / 2;
    xdotool(*ip, "mousemove " + std::to_string(x) + " " + std::to_string(y));
    ASSERT_TRUE(pump_until(*ip, [&] { return call({"winfo", "exists", tip}) == "1"; }, 20000)) << "no tooltip";
    const std::string reason = call({tip + ".l", "cget", "-text"});
    EXPECT_EQ(reason.rfind("Ошибка сети: ", 0), 0u) << reason;
    EXPECT_NE(reason.find("Couldn't connect to server"), std::string::npos) << reason;
    ip->update();
    screenshot_root(*ip, kept_screenshot("indicator-tooltip.png"));
    xdotool(*ip, "mousemove 5 5");
    EXPECT_TRUE(pump_until(*ip, [&] { return call({"winfo", "exists", tip}) == "0"; }, 20000)) << "the tooltip stayed";
    SETTINGS.set("RETRY_TOTAL", 2);
    w.background->stop();
}

// A run whose requests all fail shows it as soon as it ends, without waiting for a probe
// (here none comes during the test).
TEST_F(CollectionWindowTest, ARunWhoseRequestsFailTurnsTheIndicatorRedWhenItEnds) {
    SETTINGS.set("RETRY_TOTAL", 0);
    live.set("/Games/list", FakeReply::with_status(503));
    ZaroduzodAro& w = open_window();
    BackgroundDeps d;
    d.health_period = std::chrono::hours(1);
    w.background = std::make_shared<BackgroundArea>(w, d);
    ASSERT_TRUE(pump_until(*ip, [&] { return ip->call({w.conn_lbl, "cget", "-text"}).rfind("🟢", 0) == 0; }, 20000));
    click_widget(*ip, w.btn_update);
    watch_run(w);
    EXPECT_EQ(ip->call({w.conn_lbl, "cget", "-text"}), "🔴 Ошибка сети");
    EXPECT_TRUE(w.offline_banner.has_value());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].message.rfind("Не удалось загрузить матчи: ", 0), 0u) << notices[0].message;
    EXPECT_NE(notices[0].message.find("HTTP 503"), std::string::npos) << notices[0].message;
    SETTINGS.set("RETRY_TOTAL", 2);
    w.background->stop();
}

// A cancel before any match was finished: the rows of the previous run stay, the log has
// no error, and the next run asks for its day list at once (the cancelled requests' places
// in the request spacing are given back).
TEST_F(CollectionWindowTest, CancelKeepsThePreviousRowsLogsNoErrorAndTheNextRunStartsAtOnce) {
    SETTINGS.set("MAX_WORKERS", 5);
    serve_day(3, 0ms, 0ms, 0);
    ZaroduzodAro& w = open_window();
    click_widget(*ip, w.btn_update);
    watch_run(w);
    ASSERT_EQ(ip->call_list({w.tree_football, "children", ""}).size(), 3u);
    const auto before = column_texts(*ip, w.tree_football, 2);

    // Slow documents: every collector is waiting with its requests queued when it is cancelled.
    serve_day(10, 20000ms, 0ms, 0);
    LevelledLog log;
    click_widget(*ip, w.btn_update);
    ASSERT_TRUE(pump_until(*ip, [&] {
        const auto docs = live.requests();
        return std::count_if(docs.begin(), docs.end(), [](const LoggedRequest& r) {
                   return r.path.rfind("/Games/", 0) == 0 && r.path.find_first_of("0123456789") == 7;
               }) >= 3;
    }, 20000)) << "the run did not ask for the match documents";
    click_widget(*ip, w.btn_cancel);
    const Observed stopping = watch_run(w);
    EXPECT_EQ(ip->call({w.btn_update, "cget", "-state"}), "normal");
    EXPECT_EQ(column_texts(*ip, w.tree_football, 2), before);
    EXPECT_EQ(w.matches->size(), 3u);
    // The line ends with the cancel and what came back, not with "Отмена..." for good.
    EXPECT_TRUE(std::find(stopping.statuses.begin(), stopping.statuses.end(), "Отмена...") != stopping.statuses.end())
        << testing::PrintToString(stopping.statuses);
    EXPECT_EQ(ip->call({w.status_lbl, "cget", "-text"}), "Загрузка отменена · показан прежний список: 3 матчей");
    EXPECT_EQ(log.count("[error]"), 0) << log.text();
    EXPECT_EQ(log.count("[info] Сбор отменён"), 1) << log.text();
    ip->update();
    screenshot_root(kept_screenshot("after-cancel.png"));

    serve_day(1, 0ms, 0ms, 0);
    live.clear_log();
    const auto started = std::chrono::steady_clock::now();
    click_widget(*ip, w.btn_update);
    ASSERT_TRUE(pump_until(*ip, [&] { return !live.requests_for("/Games/list").empty(); }, 20000))
        << "the next run sent no request";
    EXPECT_LT(live.requests_for("/Games/list").front().at - started, 1000ms);
    watch_run(w);
}

// The next morning: the window starts on a new day over yesterday's cached list with rows
// that were live when it was written. No row reads live, the date field and the refresh
// are the new day's, and the table's title names the rows' day until the new day is loaded.
TEST_F(CollectionWindowTest, TheNextMorningShowsNoLiveRowAndTheRefreshLoadsTheNewDay) {
    const auto now = std::chrono::system_clock::now();
    const std::string cached_day = run_day(now);
    std::vector<MatchFull> cached;
    const char* statuses[] = {"live", "live", "finished", "scheduled"};
    for (int i = 0; i < 4; ++i) {
        MatchFull m;
        m.basic.id = "y" + std::to_string(i);
        m.basic.home = "Вчера " + std::to_string(i);
        m.basic.away = "Гости";
        m.basic.league = "Премьер-лига";
        m.basic.status = statuses[i];
        m.basic.score = "1-0";
        m.basic.time = "1" + std::to_string(i) + ":00";
        m.basic.start_dt = parse_datetime(cached_day + "T1" + std::to_string(i) + ":00:00Z");
        m.prob_tb15 = 0.7;
        cached.push_back(m);
    }
    ASSERT_TRUE(_save_matches_to_cache(cached));
    // The clock a day ahead of the list.
    const auto next_morning = now + std::chrono::hours(24);
    set_window_clock([next_morning] { return next_morning; });
    served_day = run_day(next_morning);
    serve_day(2, 0ms, 0ms, 0);

    ZaroduzodAro& w = open_window(false);
    ASSERT_TRUE(wait_for(*ip, [&] {
        return !w.cache_load_pending() && w.matches->size() == 4u && !w.tables().pending(w.tree_football) &&
               ip->call_list({w.tree_football, "children", ""}).size() == 4u;
    }, "yesterday's cached rows in the table"));
    for (const std::string& item : ip->call_list({w.tree_football, "children", ""})) {
        EXPECT_NE(ip->call_list({w.tree_football, "item", item, "-values"}).at(0), "● LIVE") << item;
        const auto tags = ip->call_list({w.tree_football, "item", item, "-tags"});
        EXPECT_EQ(std::count(tags.begin(), tags.end(), "row_live"), 0) << item;
    }
    EXPECT_EQ(column_texts(*ip, w.tree_football, 0), (std::vector<std::string>{"○", "○", "○", "◌"}));
    EXPECT_EQ(ip->get_var(w.date_var), format_day(next_morning));
    EXPECT_EQ(ip->call({w.tree_caption_lbl, "cget", "-text"}), "📋 Матчи · Футбол · " + format_day(now));
    // The status filter agrees with what the rows read.
    click_widget(*ip, ".top.row2.status_frame.rb_live");
    ASSERT_TRUE(wait_for(*ip, [&] { return ip->call_list({w.tree_football, "children", ""}).empty(); },
                         "no row under the live filter"));
    click_widget(*ip, ".top.row2.status_frame.rb_all");
    ASSERT_TRUE(wait_for(*ip, [&] { return ip->call_list({w.tree_football, "children", ""}).size() == 4u; },
                         "every row back"));
    ip->update();
    screenshot_root(*ip, kept_screenshot("next-morning-cached.png"));

    // "⟳ Обновить" loads the new day.
    live.clear_log();
    click_widget(*ip, w.btn_update);
    watch_run(w);
    auto asked = live.requests_for("/Games/list");
    asked.erase(std::remove_if(asked.begin(), asked.end(), [](const LoggedRequest& r) { return !r.has_param("Date"); }),
                asked.end());
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front().param("Date"), run_day(next_morning));
    EXPECT_EQ(ip->call({w.status_lbl, "cget", "-text"}), "Готово: 2 матчей");
    EXPECT_EQ(ip->call_list({w.tree_football, "children", ""}).size(), 2u);
    EXPECT_EQ(ip->call({w.tree_caption_lbl, "cget", "-text"}), "📋 Матчи · Футбол");
    EXPECT_EQ(ip->get_var(w.date_var), format_day(next_morning));
    ip->update();
    screenshot_root(*ip, kept_screenshot("next-morning-loaded.png"));
}

// With the history locked, the run ends with the records it could not store named in the
// status line and in a notice, as the headless road fails for them.
TEST_F(CollectionWindowTest, ARunWhosePredictionsWereNotStoredSaysSo) {
    serve_day(3, 0ms, 0ms, 0);
    ZaroduzodAro& w = open_window();
    set_db_busy_timeout_for_test(100);
    SQLite::Database holder(DB_PATH().string(), SQLite::OPEN_READWRITE);
    holder.exec("BEGIN EXCLUSIVE");
    click_widget(*ip, w.btn_update);
    watch_run(w);
    holder.exec("ROLLBACK");
    EXPECT_EQ(ip->call({w.status_lbl, "cget", "-text"}), "Готово: 3 матчей · ⚠ 3 прогнозов не сохранено в истории");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], (Notice{"error", "Ошибка", "3 прогнозов не сохранено в истории (подробности в журнале)"}));
    EXPECT_TRUE(stored_ids().empty());
    ip->update();
    screenshot_root(*ip, kept_screenshot("unstored-predictions.png"));

    // The next run, with the history free again, reports plain success.
    notices.clear();
    click_widget(*ip, w.btn_update);
    watch_run(w);
    EXPECT_EQ(ip->call({w.status_lbl, "cget", "-text"}), "Готово: 3 матчей");
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(stored_ids().size(), 3u);
}

}  // namespace
}  // namespace tp::test
