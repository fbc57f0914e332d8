// The accuracy tab in the real window: its no-data states, the figures of a store the tests
// fill compared with the metrics functions' own results, the sport switch by real clicks,
// the CSV export through the real file dialog, and a Tk thread that keeps answering while
// 100,000 rows are scored.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/paths.h"
#include "history/metrics.h"
#include "history/metrics_csv.h"
#include "history/prediction_store.h"
#include "support/settled_history.h"
#include "tabs_support.h"
#include "ui/tabs/accuracy_tab.h"
#include "ui/tabs/accuracy_view.h"
#include "ui_support.h"

namespace tp::test {
namespace {

namespace fs = std::filesystem;

// The formats as the tab is to show them, written out here rather than taken from the tab.
std::string pct(const std::optional<double>& v, bool sign = false) {
    if (!v) return "—";
    return sign ? fmt::format("{:+.1f}%", *v * 100) : fmt::format("{:.1f}%", *v * 100);
}
std::string fixed(const std::optional<double>& v, int digits) {
    return v ? fmt::format("{:.{}f}", *v, digits) : std::string("—");
}

std::string expected_card(const MarketAccuracy& m) {
    if (m.n == 0) return "нет данных\n(0 рассчитанных исходов)";
    return fmt::format(
        "ставок: {}\nточность: {}\nBrier: {}\nLogLoss: {}\nAUC: {}\nROI: {}\nср. вероятность: {}", m.n,
        pct(m.accuracy), fixed(m.brier, 4), fixed(m.logloss, 4), fixed(m.auc, 3), pct(m.roi, true),
        pct(m.avg_prob));
}

const char* const kLabels[] = {"⚽ ТБ 1.5", "🏀 Победитель", "🏀 Тотал", "🏀 Фора"};

std::vector<std::vector<std::string>> expected_calibration(const AccuracyMetrics& metrics) {
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0; i < metrics.size(); ++i)
        for (const AccuracyBin& b : metrics[i].second.bins)
            rows.push_back({kLabels[i], b.label, std::to_string(b.n), pct(b.avg_prob), pct(b.actual)});
    return rows;
}

std::vector<std::vector<std::string>> expected_advanced(const ExtendedMetrics& ext) {
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0; i < ext.markets.size(); ++i) {
        const MarketExtended& e = ext.markets[i].second;
        if (e.n == 0) continue;
        const ConfusionFigures& c = e.confusion.at(0).second;  // the 0.5 threshold
        rows.push_back({kLabels[i], std::to_string(e.n), fixed(e.auc, 3), pct(c.precision),
                        pct(c.recall), fixed(c.f1, 3), pct(c.specificity), fixed(c.mcc, 3)});
    }
    if (rows.empty())
        rows.push_back({"нет рассчитанных исходов", "—", "—", "—", "—", "—", "—", "—"});
    return rows;
}

class AccuracyTabTest : public ::testing::Test {
protected:
    void SetUp() override {
        shared_private_xvfb();
        set_paths_for_test(dir.path());
        // A returning user who has had today's tip: no tour window or toast over the tab.
        write_file(paths().SETTINGS_FILE,
                   "{\"onboarding\": {\"tour_done\": true, \"last_tip\": \"" + local_day(0) + "\"}}");
        ASSERT_TRUE(init_db());
    }
    void TearDown() override {
        win.reset();
        if (ip) ip->try_call({"destroy", "."});
        ip.reset();
    }

    /// Both sports, several markets: seven football samples, five basketball games settled
    /// in all three markets, one game marked "Skip" and one still open.
    void fill_small_store() {
        SQLite::Database d(DB_PATH().string(), SQLite::OPEN_READWRITE);
        d.exec("INSERT INTO predictions (match_id, sport, prob_tb15, result, timestamp) VALUES "
               "('f1','football',0.82,1.0,'2026-11-02 18:00:00'),"
               "('f2','football',0.74,1.0,'2026-11-03 18:00:00'),"
               "('f3','football',0.66,0.0,'2026-11-09 18:00:00'),"
               "('f4','football',0.58,1.0,'2026-11-10 18:00:00'),"
               "('f5','football',0.47,0.0,'2026-11-16 18:00:00'),"
               "('f6','football',0.31,0.0,'2026-11-17 18:00:00'),"
               "('f7','football',0.91,1.0,'2026-11-23 18:00:00'),"
               "('f8','football',0.88,NULL,'2026-11-24 18:00:00')");
        d.exec("INSERT INTO predictions (match_id, sport, prob_bb_winner, bb_winner_hit, "
               "prob_bb_total, bb_total_hit, prob_bb_handicap, bb_handicap_hit, bb_kelly, "
               "bb_confidence, timestamp) VALUES "
               "('b1','basketball',0.62,1,0.55,1,0.58,0,0.02,'Medium','2026-11-02 20:00:00'),"
               "('b2','basketball',0.71,1,0.52,0,0.61,1,0.03,'High','2026-11-04 20:00:00'),"
               "('b3','basketball',0.55,0,0.57,1,0.49,0,0.0,'Low','2026-11-11 20:00:00'),"
               "('b4','basketball',0.80,1,0.60,1,0.70,1,0.01,'High','2026-11-18 20:00:00'),"
               "('b5','basketball',0.58,0,0.51,0,0.56,1,0.02,'Medium','2026-11-25 20:00:00'),"
               "('b6','basketball',0.90,1,0.90,1,0.90,1,0.05,'Skip','2026-11-25 20:00:00'),"
               "('b7','basketball',0.66,NULL,0.5,NULL,0.5,NULL,0.02,'Medium','2026-11-26 20:00:00')");
    }

    /// The window as built, before any event (its first refresh waits on a timer).
    ZaroduzodAro& build_window() {
        ip = std::make_unique<tk::Interp>(nullptr, true);
        win = std::make_unique<ZaroduzodAro>(*ip, WindowOptions{});
        win->set_notice_presenter([this](const Notice& n) { notices.push_back(n); });
        win->_flush_notifies();
        tab().on_refreshed = [this](const AccuracyView&) { ++refreshes; };
        tab().on_exported = [this](bool ok) { exports.push_back(ok); };
        return *win;
    }
    ZaroduzodAro& open_window() {
        build_window();
        ip->call({win->notebook, "select", win->tab_accuracy});
        ip->update();
        return *win;
    }
    AccuracyTab& tab() { return *win->accuracy_tab; }
    void wait_for_refreshes(int n, int limit_ms = kWaitMs) {
        ASSERT_TRUE(wait_for(*ip, [&] { return refreshes >= n; },
                             "refresh " + std::to_string(n) + " of the tab", limit_ms))
            << "refreshes seen: " << refreshes;
    }
    std::string text(const std::string& w) { return ip->call({w, "cget", "-text"}); }
    std::vector<std::vector<std::string>> rows(const std::string& tree) {
        std::vector<std::vector<std::string>> out;
        for (const std::string& id : ip->call_list({tree, "children", ""}))
            out.push_back(ip->call_list({tree, "item", id, "-values"}));
        return out;
    }
    /// The tab against the metrics functions' own results for `sport`.
    void expect_figures_of(const std::string& sport) {
        const AccuracyMetrics metrics = compute_accuracy_metrics(sport);
        const ExtendedMetrics ext = compute_extended_metrics(sport);
        std::int64_t total = 0;
        for (std::size_t i = 0; i < metrics.size(); ++i) {
            total += metrics[i].second.n;
            EXPECT_EQ(text(tab().acc_metric_labels.at(metrics[i].first)), expected_card(metrics[i].second))
                << sport << " " << metrics[i].first;
        }
        EXPECT_EQ(text(tab().acc_summary_lbl),
                  "Источник: локальная история (SQLite). Рынок с разрешённым результатом: " +
                      std::to_string(total) + "   ·   коэффициентная база ROI: 1.90\n" +
                      (total == 0 ? std::string(ACC_PENDING_HINT) : std::string()));
        EXPECT_EQ(rows(tab().calib_tree), expected_calibration(metrics)) << sport;
        EXPECT_EQ(rows(tab().adv_tree), expected_advanced(ext)) << sport;
    }
    std::string sport_button(const std::string& value) {
        for (const std::string& b : tab().sport_buttons)
            if (ip->call({b, "cget", "-value"}) == value) return b;
        ADD_FAILURE() << "no sport button " << value;
        return {};
    }

    TempDir dir;
    std::unique_ptr<tk::Interp> ip;
    std::unique_ptr<ZaroduzodAro> win;
    std::vector<Notice> notices;
    std::vector<bool> exports;
    int refreshes = 0;
};

TEST_F(AccuracyTabTest, AnEmptyStoreShowsTheNoDataTextsEverywhere) {
    build_window();
    // The built state, before the first refresh (no event has run yet).
    for (const auto& [key, label] : tab().acc_metric_labels) EXPECT_EQ(text(label), "нет данных") << key;
    EXPECT_EQ(text(tab().adv_hint_lbl), "");
    EXPECT_EQ(refreshes, 0);
    ip->call({win->notebook, "select", win->tab_accuracy});
    wait_for_refreshes(1);
    for (const auto& [key, label] : tab().acc_metric_labels)
        EXPECT_EQ(text(label), "нет данных\n(0 рассчитанных исходов)") << key;
    EXPECT_EQ(text(tab().acc_summary_lbl),
              "Источник: локальная история (SQLite). Рынок с разрешённым результатом: 0   ·   "
              "коэффициентная база ROI: 1.90\nПока нет рассчитанных исходов — метрики появятся после "
              "матчей с финальным счётом.");
    EXPECT_TRUE(rows(tab().calib_tree).empty());
    EXPECT_EQ(rows(tab().adv_tree),
              (std::vector<std::vector<std::string>>{
                  {"нет рассчитанных исходов", "—", "—", "—", "—", "—", "—", "—"}}));
    EXPECT_EQ(text(tab().adv_hint_lbl),
              "Пока нет рассчитанных исходов — метрики появятся после матчей с финальным счётом.");
}

TEST_F(AccuracyTabTest, SettledRowsOfBothSportsShowTheMetricsFunctionsFigures) {
    fill_small_store();
    open_window();
    wait_for_refreshes(1);
    expect_figures_of("all");
    // The fixture is what it says: every market holds samples (the "Skip" game counts with
    // both sports, not with basketball alone), the open rows count nowhere, and the total
    // adds up the markets, not the matches.
    const AccuracyMetrics m = compute_accuracy_metrics("all");
    EXPECT_EQ(m[0].second.n, 7);
    EXPECT_EQ(m[1].second.n, 6);
    EXPECT_EQ(m[3].second.n, 6);
    EXPECT_EQ(compute_accuracy_metrics("basketball")[1].second.n, 5);
    EXPECT_NE(text(tab().acc_summary_lbl).find("результатом: 25   ·"), std::string::npos);
    EXPECT_EQ(text(tab().adv_hint_lbl), ACC_ADVANCED_HINT);
    EXPECT_EQ(rows(tab().calib_tree).front().front(), "⚽ ТБ 1.5");
    // A football card with no stake shows no ROI.
    EXPECT_NE(text(tab().acc_metric_labels.at("football_tb15")).find("\nROI: —\n"), std::string::npos);

    if (const char* keep = std::getenv("TP_KEEP_SCREENSHOTS"); keep && *keep) {
        screenshot_root(*ip, fs::path(keep) / "accuracy-tab.png");
    }
}

// Games settled while the page was away (a run, a live write-back, a verification) are on it
// as soon as it is shown again, with no press of its refresh button; shown again with the
// history unchanged, it computes nothing.
TEST_F(AccuracyTabTest, ThePageShowsGamesSettledWhileItWasAwayWhenItIsShownAgain) {
    ZaroduzodAro& w = open_window();
    wait_for_refreshes(1);
    const std::string football_card = tab().acc_metric_labels.at("football_tb15");
    ASSERT_EQ(text(football_card), "нет данных\n(0 рассчитанных исходов)");

    click_notebook_tab(*ip, w.notebook, w.tab_main);
    ASSERT_TRUE(wait_for(*ip, [&] { return ip->call({w.notebook, "select"}) == w.tab_main; }, "the main page"));
    // What a run's saving stage and the day list's final scores do to the history.
    for (int i = 0; i < 3; ++i) {
        MatchFull m;
        m.basic.id = "settled" + std::to_string(i);
        m.basic.status = "finished";
        m.prob_tb15 = 0.8;
        ASSERT_TRUE(save_prediction_sql(m));
        resolve_actual_result_sql(m, i == 0 ? "0-0" : "2-1");
    }
    const int before = refreshes;
    click_notebook_tab(*ip, w.notebook, w.tab_accuracy);
    ASSERT_TRUE(wait_for(*ip, [&] { return refreshes > before; }, "the page computed again when shown"));
    EXPECT_EQ(text(football_card), expected_card(compute_accuracy_metrics("all").at(0).second));
    EXPECT_EQ(text(football_card).rfind("ставок: 3\n", 0), 0u) << text(football_card);
    ip->update();
    if (const char* keep = std::getenv("TP_KEEP_SCREENSHOTS"); keep && *keep)
        screenshot_root(*ip, std::filesystem::path(keep) / "accuracy-after-settling.png");

    // Away and back with nothing new: no computation.
    const int settled = refreshes;
    click_notebook_tab(*ip, w.notebook, w.tab_main);
    click_notebook_tab(*ip, w.notebook, w.tab_accuracy);
    ASSERT_TRUE(wait_for(*ip, [&] { return ip->call({w.notebook, "select"}) == w.tab_accuracy; }, "the page back"));
    ASSERT_TRUE(pass_delay(*ip, 300));
    EXPECT_EQ(refreshes, settled);
    EXPECT_FALSE(tab().refreshing());
}

TEST_F(AccuracyTabTest, TheSportChoiceRecomputesForThatSport) {
    fill_small_store();
    open_window();
    wait_for_refreshes(1);
    click_widget(*ip, sport_button("football"));
    wait_for_refreshes(2);
    EXPECT_EQ(ip->get_var(tab().acc_sport_var), "football");
    expect_figures_of("football");
    for (const char* key : {"bb_winner", "bb_total", "bb_handicap"})
        EXPECT_EQ(text(tab().acc_metric_labels.at(key)), "нет данных\n(0 рассчитанных исходов)");
    EXPECT_EQ(rows(tab().adv_tree).size(), 1u);

    click_widget(*ip, sport_button("basketball"));
    wait_for_refreshes(3);
    expect_figures_of("basketball");
    EXPECT_EQ(text(tab().acc_metric_labels.at("football_tb15")), "нет данных\n(0 рассчитанных исходов)");
    EXPECT_EQ(rows(tab().calib_tree).front().front(), "🏀 Победитель");

    // Rows settled meanwhile appear at the next press of the refresh button.
    {
        SQLite::Database d(DB_PATH().string(), SQLite::OPEN_READWRITE);
        d.exec("UPDATE predictions SET bb_winner_hit = 1, bb_total_hit = 0, bb_handicap_hit = 1 "
               "WHERE match_id = 'b7'");
    }
    click_widget(*ip, tab().btn_refresh);
    wait_for_refreshes(4);
    expect_figures_of("basketball");
    EXPECT_EQ(text(tab().acc_metric_labels.at("bb_winner")).rfind("ставок: 6\n", 0), 0u);
}

TEST_F(AccuracyTabTest, TheExportWritesTheReportFileChosenInTheDialog) {
    fill_small_store();
    open_window();
    wait_for_refreshes(1);
    click_widget(*ip, sport_button("basketball"));
    wait_for_refreshes(2);
    const fs::path typed = dir.path() / "report";  // the dialog adds ".csv"
    const fs::path written = dir.path() / "report.csv";
    // The dialog is modal: another thread types into it once it is on screen. Should that
    // fail, a timer closes the dialog so that the test ends instead of hanging.
    std::thread typist([typed] {
        run_command("timeout 10 xdotool search --sync --onlyvisible --classname __tk_filedialog "
                    "windowfocus --sync");
        run_command("xdotool type --delay 10 '" + typed.string() + "'");
        run_command("xdotool key Return");
    });
    const tk::TimerId failsafe =
        ip->after(15000, [this] { ip->try_call({"destroy", ".__tk_filedialog"}); });
    click_widget(*ip, tab().btn_export);
    ip->after_cancel(failsafe);
    typist.join();
    ASSERT_TRUE(pump_until(*ip, [&] { return !exports.empty(); }, kWaitMs)) << "no export ended";
    EXPECT_TRUE(exports[0]);
    ASSERT_TRUE(fs::exists(written));
    EXPECT_EQ(read_file(written), metrics_csv_text(compute_accuracy_metrics("basketball"),
                                                   compute_extended_metrics("basketball")));
    EXPECT_NE(read_file(written), metrics_csv_text(compute_accuracy_metrics("all"),
                                                   compute_extended_metrics("all")))
        << "the chosen sport goes into the report";
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], (Notice{"success", "Метрики",
                                  "Выгружено в\n" + written.string() +
                                      "\nСводка, reliability, ROC/AUC, матрица ошибок и недельные срезы."}));
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(AccuracyTabTest, ACancelledOrFailedExportNeverReportsSuccess) {
    open_window();
    wait_for_refreshes(1);
    std::vector<std::string> answers = {"", (dir.path() / "missing" / "r.csv").string()};
    std::size_t asked = 0;
    tab().set_save_dialog([&] { return answers.at(asked++); });

    click_widget(*ip, tab().btn_export);
    ASSERT_EQ(asked, 1u);
    ASSERT_TRUE(pass_delay(*ip, 300));
    EXPECT_TRUE(notices.empty()) << "a cancelled dialog says nothing";
    EXPECT_TRUE(exports.empty());

    click_widget(*ip, tab().btn_export);
    ASSERT_EQ(asked, 2u);
    ASSERT_TRUE(pump_until(*ip, [&] { return !exports.empty(); }, kWaitMs));
    EXPECT_FALSE(exports[0]);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], (Notice{"error", "Метрики", "Не удалось записать CSV-файл."}));
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST_F(AccuracyTabTest, TheTkThreadAnswersWhileTheScoringWorkerIsHeld) {
    fill_small_store();
    open_window();
    wait_for_refreshes(1);
    // The test's own connection takes the database file exclusively: the refresh's worker
    // then waits in SQLite's busy handler while the test holds it (far longer than the test
    // needs; a Tk thread that did the work itself would be stuck that long, then fail).
    set_db_busy_timeout_for_test(30000);
    struct Restore {
        ~Restore() { set_db_busy_timeout_for_test(0); }
    } restore;
    auto lock = std::make_unique<SQLite::Database>(DB_PATH().string(), SQLite::OPEN_READWRITE);
    lock->exec("PRAGMA locking_mode=EXCLUSIVE");
    lock->exec("BEGIN EXCLUSIVE");
    lock->exec("UPDATE predictions SET bb_winner_hit = 1 WHERE match_id = 'b7'");

    click_widget(*ip, tab().btn_refresh);
    ASSERT_TRUE(tab().refreshing()) << "the click started a refresh";
    // A job posted from another thread runs on the Tk thread while the worker is held.
    bool ran = false;
    bool held_when_run = false;
    std::thread([&] {
        win->gui_queue.put([&] {
            ran = true;
            held_when_run = tab().refreshing();
        });
    }).join();
    ASSERT_TRUE(wait_for(*ip, [&] { return ran; }, "the posted job on the Tk thread"));
    EXPECT_TRUE(held_when_run) << "the Tk thread ran it only after the worker had finished";
    EXPECT_EQ(refreshes, 1);
    // The tab still takes input: the sport choice waits for the running refresh.
    click_widget(*ip, sport_button("basketball"));
    EXPECT_EQ(ip->get_var(tab().acc_sport_var), "basketball");

    lock->exec("COMMIT");
    lock.reset();
    ASSERT_TRUE(wait_for(*ip, [&] { return refreshes >= 2 && !tab().refreshing(); },
                         "the refreshes after the lock was released"));
    expect_figures_of("basketball");
    EXPECT_EQ(text(tab().acc_metric_labels.at("bb_winner")).rfind("ставок: 6\n", 0), 0u)
        << "the row settled under the lock counts";
}

}  // namespace
}  // namespace tp::test
