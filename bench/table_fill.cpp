// The match table with 5,000 rows: the full fill from _update_tree to the last row on the
// window's Tk thread (and the longest single step of it, during which the window does not
// answer), and filtering plus sorting 5,000 records.
//
// The window benchmark runs on an Xvfb of its own.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/paths.h"
#include "match_fixtures.h"
#include "support/test_support.h"
#include "ui/table/match_rows.h"
#include "ui/table/table_fill.h"
#include "ui/tk/interp.h"
#include "ui/window.h"
#include "ui_support.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<tp::MatchFull> football_day(int n) {
    std::vector<tp::MatchFull> out;
    for (int i = 0; i < n; ++i) {
        tp::MatchFull m = tp::bench::football(i);
        m.basic.status = i % 7 == 0 ? "live" : i % 5 == 0 ? "finished" : "scheduled";
        m.basic.league = "Лига " + std::to_string(i % 30);
        m.value_1x2 = {{"kelly_home", (i % 17) / 100.0 - 0.05}};
        out.push_back(std::move(m));
    }
    return out;
}

void BM_TableFill5000(benchmark::State& state) {
    tp::test::shared_private_xvfb();
    tp::test::TempDir dir;
    tp::set_paths_for_test(dir.path());
    tp::tk::Interp ip(nullptr, true);
    auto w = std::make_unique<tp::ZaroduzodAro>(ip, tp::WindowOptions{});
    ip.update();
    w->matches = std::make_shared<const std::vector<tp::MatchFull>>(football_day(5000));
    w->filtered_matches = tp::match_refs(w->matches);
    double longest_step_ms = 0;
    double steps_ms = 0;
    int steps = 0;
    w->tables().on_step = [&](std::chrono::nanoseconds d) {
        const double ms = std::chrono::duration<double, std::milli>(d).count();
        longest_step_ms = std::max(longest_step_ms, ms);
        steps_ms += ms;
        ++steps;
    };
    double total_ms = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        w->_update_tree();
        while (w->tables().pending()) ip.do_one_event(true);
        const auto t1 = Clock::now();
        total_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
        if (w->match_map->size() != 5000) state.SkipWithError("not every row arrived");
    }
    state.counters["longest_step_ms"] = longest_step_ms;
    state.counters["steps_per_fill"] = static_cast<double>(steps) / static_cast<double>(state.iterations());
    state.counters["fill_ms"] = total_ms / static_cast<double>(state.iterations());
    state.counters["in_steps_ms"] = steps_ms / static_cast<double>(state.iterations());
    w.reset();
}
BENCHMARK(BM_TableFill5000)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_FilterAndSort5000(benchmark::State& state) {
    const auto list = std::make_shared<const std::vector<tp::MatchFull>>(football_day(5000));
    const std::vector<tp::MatchRef> refs = tp::match_refs(list);
    tp::FilterState f;
    f.search = "КОМАНДА";  // every record matches after folding: the whole search cost
    f.tb15_threshold = 60;
    for (auto _ : state) {
        std::vector<tp::MatchRef> rows = tp::filter_matches(refs, f);
        tp::sort_matches(rows, "kelly", false);
        benchmark::DoNotOptimize(rows.data());
        if (rows.empty()) state.SkipWithError("the filter kept nothing");
    }
}
BENCHMARK(BM_FilterAndSort5000)->Unit(benchmark::kMillisecond);

void BM_FilterAndSortByTime5000(benchmark::State& state) {
    auto day = football_day(5000);
    for (std::size_t i = 0; i < day.size(); ++i)
        day[i].basic.start_dt = tp::DateTime{std::chrono::sys_days{std::chrono::year{2026} / 12 / 21} +
                                                 std::chrono::minutes{static_cast<int>((i * 37) % 1440)},
                                             std::nullopt};
    const auto list = std::make_shared<const std::vector<tp::MatchFull>>(std::move(day));
    const std::vector<tp::MatchRef> refs = tp::match_refs(list);
    tp::FilterState f;
    for (auto _ : state) {
        std::vector<tp::MatchRef> rows = tp::filter_matches(refs, f);
        tp::sort_matches(rows, "time", false);
        tp::sort_matches(rows, "home_away", true);
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(BM_FilterAndSortByTime5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
