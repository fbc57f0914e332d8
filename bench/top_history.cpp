// The top-signals page over 5,000 matches (the choice alone, and the whole page rebuild on
// the window's Tk thread), the basketball history page's load of 10,000 entries, and one
// verification of 200 pending rows against the fake results site on 127.0.0.1 (no latency):
// wall time and requests made.
//
// The window benchmarks run on an Xvfb of their own.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>

#include "app/paths.h"
#include "basketball/bb_history.h"
#include "basketball/bb_scores.h"
#include "basketball/bb_site.h"
#include "fakes/fake_bb_site.h"
#include "history/prediction_store.h"
#include "match_fixtures.h"
#include "support/test_support.h"
#include "ui/detail/basketball_panel.h"
#include "ui/tabs/bb_history_view.h"
#include "ui/tabs/top_signals.h"
#include "ui/tabs/top_tab.h"
#include "ui/tk/interp.h"
#include "ui/window.h"
#include "ui_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads the clock anew on each call, so several calls with the same `t0` give running marks from
// one start, not separate spans.
double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

void BM_TopSignalsChoice5000(benchmark::State& state) {
    const auto list = std::make_shared<const std::vector<tp::MatchFull>>(tp::bench::list_of(5000));
    std::size_t n = 0;
    for (auto _ : state) {
        const auto top = tp::select_top_signals(list, "football");
        // Keeps the number of signals chosen for the counter after the loop. The input never
        // changes, so the last iteration stands for them all.
        n = top.size();
        benchmark::DoNotOptimize(top.data());
    }
    state.counters["signals"] = static_cast<double>(n);
}
BENCHMARK(BM_TopSignalsChoice5000)->Unit(benchmark::kMillisecond);

void BM_TopPageRebuild5000(benchmark::State& state) {
    tp::test::shared_private_xvfb();
    // The order of these locals matters: they are destroyed in reverse, so the folder outlives the
    // interpreter and the window that use it.
    tp::test::TempDir dir;
    tp::set_paths_for_test(dir.path());
    tp::tk::Interp ip(nullptr, true);
    auto w = std::make_unique<tp::ZaroduzodAro>(ip, tp::WindowOptions{});
    // Handles the events left from building the window, so they do not fall into the first
    // iteration.
    ip.update();
    w->matches = std::make_shared<const std::vector<tp::MatchFull>>(tp::bench::list_of(5000));
    // The notebook shows only the selected tab, so without this the cards would be built on a
    // hidden page and their drawing not measured.
    ip.call({w->notebook, "select", w->tab_top});
    double first_ms = 0;
    double all_ms = 0;
    double longest_step_ms = 0;
    double cards_at_once = 0;
    double call_ms = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        w->_refresh_top_matches();
        // Read before any Tk event is handled, so it counts only the cards that the call itself
        // made. The rest arrive through events.
        cards_at_once = static_cast<double>(w->top_tab->cards.size());
        // call_ms, first_ms and all_ms all count from `t0`, so each includes the one before.
        // Subtract them to get the cost of a phase.
        call_ms += ms_since(t0);
        ip.call({"update", "idletasks"});  // the header and the first cards drawn (no timers)
        first_ms += ms_since(t0);
        const auto s0 = Clock::now();
        ip.update();
        // One update() goes on until no event is ready, so this span can hold many events. The
        // counter is the longest such span over the iterations, not an average.
        longest_step_ms = std::max(longest_step_ms, ms_since(s0));
        all_ms += ms_since(t0);
    }
    state.counters["cards"] = static_cast<double>(w->top_tab->cards.size());
    state.counters["first_page_ms"] = first_ms / static_cast<double>(state.iterations());
    state.counters["all_cards_ms"] = all_ms / static_cast<double>(state.iterations());
    state.counters["longest_step_ms"] = longest_step_ms;
    state.counters["cards_at_once"] = cards_at_once;
    state.counters["call_ms"] = call_ms / static_cast<double>(state.iterations());
    w.reset();
}
BENCHMARK(BM_TopPageRebuild5000)->Unit(benchmark::kMillisecond)->Iterations(5);

std::vector<tp::BB_HistoryEntry> history_of(int n) {
    std::vector<tp::BB_HistoryEntry> out;
    for (int i = 0; i < n; ++i) {
        tp::BB_HistoryEntry e;
        // Odd indexes fall in month 11, even ones in 12. The day runs from 10 to 27 and so needs
        // no zero padding: i = 0 gives 2026-12-10, i = 17 gives 2026-11-27.
        e.created_at = "2026-" + std::string(i % 2 ? "11" : "12") + "-" + std::to_string(10 + i % 18) + " 18:00";
        e.url = "http://bb.test/g/" + std::to_string(i);
        e.p1 = "Команда хозяев " + std::to_string(i);
        e.p2 = "Команда гостей " + std::to_string(i);
        e.pick = i % 3 ? "P1" : "P2";
        // Runs from 0.40 to 0.69 in 30 steps, with the other side taking the rest: i = 29 gives
        // 0.69 and 0.31.
        e.p1_prob = 0.4 + (i % 30) / 100.0;
        e.p2_prob = 1 - e.p1_prob;
        e.total_line = "Тотал очков БОЛЬШЕ 162.5";
        e.expected_total = 163.4;
        e.confidence = "Medium";
        // Out of every four entries one is pending, one is won and two are lost.
        e.status = i % 4 == 0 ? "pending" : i % 4 == 1 ? "won" : "lost";
        out.push_back(e);
    }
    return out;
}

void BM_HistoryPageLoad10000(benchmark::State& state) {
    tp::test::shared_private_xvfb();
    tp::test::TempDir dir;
    tp::set_paths_for_test(dir.path());
    // Written once, before the window exists. Each iteration then reads the same 10,000 entries
    // back from this file.
    tp::BB_save_history(history_of(10000));
    tp::tk::Interp ip(nullptr, true);
    auto w = std::make_unique<tp::ZaroduzodAro>(ip, tp::WindowOptions{});
    ip.update();
    double total_ms = 0;
    double texts_ms = 0;
    for (auto _ : state) {
        // Times loading the file and making the row texts without Tk. The clock restarts before
        // the refresh, so the two counters are separate spans and refresh_ms does not contain this
        // one.
        auto t0 = Clock::now();
        const auto entries = tp::BB_load_history();
        const auto rows = tp::bb_history_rows(entries);
        benchmark::DoNotOptimize(rows.data());
        texts_ms += ms_since(t0);
        t0 = Clock::now();
        w->_refresh_bb_history();
        total_ms += ms_since(t0);
    }
    // No events are handled between the last refresh and this count, so the refresh must have
    // inserted every row by the time it returns.
    const auto n = ip.call_list({w->basketball_panel->bb_hist_tree, "children", ""}).size();
    if (n != 10000) state.SkipWithError("not every row arrived");
    state.counters["load_and_texts_ms"] = texts_ms / static_cast<double>(state.iterations());
    state.counters["refresh_ms"] = total_ms / static_cast<double>(state.iterations());
    w.reset();
}
BENCHMARK(BM_HistoryPageLoad10000)->Unit(benchmark::kMillisecond)->Iterations(5);

// 100 pending history entries and 100 pending store rows of other games, spread over the
// five days the look-up reads; three games in four are on their day's list with a score,
// the rest only on their own page.
void BM_Verify200Pending(benchmark::State& state) {
    tp::test::TempDir dir;
    tp::set_paths_for_test(dir.path());
    tp::test::FakeBbSite site;
    // Points the program at the fake site. The waiting function does nothing, so pauses between
    // requests cost no time, and the current day is fixed at 2026-12-21, so the dates below fit
    // whatever day the benchmark runs.
    tp::set_bb_scraper(std::make_shared<const tp::BbScraper>(
        site.base_url(), tp::bb_default_transport(), [](std::chrono::milliseconds) {},
        [] { return std::chrono::year_month_day{std::chrono::year{2026}, std::chrono::month{12}, std::chrono::day{21}}; }));
    // Six entries, one for each list in `per_day`; the two are paired by index when the site is
    // filled.
    const char* days[] = {"", "2026-12-21", "2026-12-20", "2026-12-19", "2026-12-18", "2026-12-17"};
    double wall_ms = 0;
    std::size_t requests = 0, lists = 0, pages = 0, page_games = 0;
    int settled = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The previous iteration settled its rows. Both stores are deleted and the database
        // created again, so that every iteration starts with 200 pending rows.
        std::filesystem::remove(tp::paths().BB_HISTORY_FILE);
        std::filesystem::remove(tp::DB_PATH());
        tp::init_db();
        std::vector<std::vector<tp::test::FakeBbGame>> per_day(6);
        std::vector<tp::BB_HistoryEntry> entries;
        page_games = 0;
        for (int i = 0; i < 200; ++i) {
            const std::string href = "/ru/basketball/game/g" + std::to_string(i) + "/";
            const std::string url = site.base_url() + href;
            // Indexes 3, 7, 11 and so on get only a page of their own: 50 of the 200 games. The
            // other 150 go on the list numbered i % 6.
            if (i % 4 == 3) {
                tp::test::FakeBbMatchPage page;
                page.head_score = std::pair{std::to_string(80 + i % 20), std::to_string(70 + i % 25)};
                site.set_match(href, page);
                ++page_games;
            } else {
                tp::test::FakeBbGame g;
                g.href = href;
                g.p1 = "Х" + std::to_string(i);
                g.p2 = "Г" + std::to_string(i);
                // The first side scores 80 to 99 and the second 70 to 94, so either can win: i = 0
                // gives 80:70, i = 24 gives 84:94.
                g.score = std::pair{std::to_string(80 + i % 20), std::to_string(70 + i % 25)};
                g.data_type = "ended";
                per_day[static_cast<std::size_t>(i % 6)].push_back(g);
            }
            // The first 100 games go to the history file and the other 100 to the database. No
            // game is in both, so the two settled counts can be added.
            if (i < 100) {
                tp::BB_HistoryEntry e;
                e.created_at = "2026-12-19 18:00";
                e.url = url;
                e.p1 = "Х";
                e.p2 = "Г";
                e.pick = "P1";
                entries.push_back(e);
            } else {
                tp::MatchFull m = tp::bench::basketball(i);
                // Replaces the fixture's id with one carrying the game's address on the fake site,
                // which ties the stored row to the game set up above.
                m.basic.id = "bb_" + url;
                tp::save_prediction_sql(m);
            }
        }
        for (std::size_t d = 0; d < 6; ++d) site.set_day(days[d], {{"Лига", per_day[d]}});
        tp::BB_save_history(entries);
        {
            // Dates all stored rows two days before the fixed current day, like the history
            // entries. The inner scope closes this connection before the timed verification
            // starts.
            SQLite::Database db(tp::DB_PATH().string(), SQLite::OPEN_READWRITE);
            db.exec("UPDATE predictions SET timestamp = '2026-12-19 12:00:00'");
        }
        // A day list kept from the previous iteration would save requests and hide new results.
        // The site's log is cleared too, so it holds the requests of one verification only.
        tp::BB_LIST_CACHE.clear();
        site.clear_log();
        state.ResumeTiming();
        const auto t0 = Clock::now();
        const tp::BbVerifyResult r = tp::BB_verify_all();
        wall_ms += ms_since(t0);
        // Adds the results of both stores; a full run gives 100 + 100 = 200, which the check after
        // the loop requires of the last iteration.
        settled = r.updated + r.store_settled;
        const auto log = site.requests();
        requests = log.size();
        lists = pages = 0;
        // The conditional picks the counter to raise: a path containing "/game/" is a game's page,
        // any other request counts as a list. Both start from zero in each iteration, so the
        // counters describe the last one.
        for (const auto& q : log) (q.path.find("/game/") != std::string::npos ? pages : lists) += 1;
    }
    // The scraper installed above uses the address of `site`, which ends with this function, so it
    // must not stay in place for later code.
    tp::set_bb_scraper(nullptr);
    if (settled != 200) state.SkipWithError("not every row was settled");
    state.counters["wall_ms"] = wall_ms / static_cast<double>(state.iterations());
    state.counters["requests"] = static_cast<double>(requests);
    state.counters["list_requests"] = static_cast<double>(lists);
    state.counters["page_requests"] = static_cast<double>(pages);
    // 50 by the rule above. Set beside page_requests, it shows whether more pages were fetched
    // than there are games missing from the lists.
    state.counters["games_off_the_lists"] = static_cast<double>(page_games);
    state.counters["settled"] = settled;
}
BENCHMARK(BM_Verify200Pending)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
