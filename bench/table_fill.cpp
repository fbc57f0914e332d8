// The match table with 5,000 rows: the full fill from _update_tree to the last row on the
// window's Tk thread (and the longest single step of it, during which the window does not
// answer), and filtering plus sorting 5,000 records.
//
// The window benchmark runs on an Xvfb of its own.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "app/paths.h"
#include "bench_window.h"
#include "match_fixtures.h"
#include "support/test_support.h"
#include "ui/table/match_rows.h"
#include "ui/table/table_fill.h"
#include "ui/tk/interp.h"
#include "ui/window.h"
#include "ui_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Builds `n` football matches whose fields depend only on the index, so every run and every
// benchmark here works on the same data.
std::vector<tp::MatchFull> football_day(int n) {
    std::vector<tp::MatchFull> out;
    for (int i = 0; i < n; ++i) {
        tp::MatchFull m = tp::bench::football(i);
        // The test for 7 comes first, so an index divisible by both is live: 35 gives "live", 5
        // gives "finished", 1 gives "scheduled".
        m.basic.status = i % 7 == 0 ? "live" : i % 5 == 0 ? "finished" : "scheduled";
        m.basic.league = "Лига " + std::to_string(i % 30);
        // Runs through 17 values from -0.05 (i = 0) to 0.11 (i = 16) and then repeats, so sorting
        // by "kelly" meets negative values and many ties.
        m.value_1x2 = {{"kelly_home", (i % 17) / 100.0 - 0.05}};
        out.push_back(std::move(m));
    }
    return out;
}

void BM_TableFill5000(benchmark::State& state) {
    tp::bench::BenchWindow bw;
    tp::tk::Interp& ip = *bw.ip;
    auto& w = bw.w;
    // The list is set first, because the references on the next line are made from the window's
    // own shared list.
    w->matches = std::make_shared<const std::vector<tp::MatchFull>>(football_day(5000));
    w->filtered_matches = tp::match_refs(w->matches);
    double longest_step_ms = 0;
    double steps_ms = 0;
    int steps = 0;
    // Called with the duration of a fill step. It adds up over all iterations and writes to locals
    // of this function by reference, so it must not run after they are gone.
    w->tables().on_step = [&](std::chrono::nanoseconds d) {
        const double ms = std::chrono::duration<double, std::milli>(d).count();
        longest_step_ms = std::max(longest_step_ms, ms);
        steps_ms += ms;
        ++steps;
    };
    double total_ms = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // Rows may still be outstanding when this returns. The loop below handles Tk events until
        // nothing is pending, and only then is the clock read again.
        w->_update_tree();
        while (w->tables().pending()) ip.do_one_event(true);
        const auto t1 = Clock::now();
        total_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
        // Checked after the clock has stopped. It catches a fill that ended early, which would
        // otherwise look like a fast one.
        if (w->match_map->size() != 5000) state.SkipWithError("not every row arrived");
    }
    // The longest step is a maximum over all iterations, while the other counters are averages per
    // fill: 200 steps over 10 iterations give 20.
    state.counters["longest_step_ms"] = longest_step_ms;
    state.counters["steps_per_fill"] = static_cast<double>(steps) / static_cast<double>(state.iterations());
    state.counters["fill_ms"] = total_ms / static_cast<double>(state.iterations());
    // Time spent inside the steps alone. What fill_ms has beyond it went to the first call and to
    // event handling between steps.
    state.counters["in_steps_ms"] = steps_ms / static_cast<double>(state.iterations());
    // Drops the window while the locals that on_step refers to still exist. `bw` was declared
    // before them, so without this the window would outlive them.
    w.reset();
}
BENCHMARK(BM_TableFill5000)->Unit(benchmark::kMillisecond)->Iterations(10);

// The same fill at 1,000, 5,000 and 10,000 rows against bare Tk (wish, bench/peers/
// table_fill.tcl) inserting the rows the program showed, with the same columns and tags,
// into a treeview of the same size. Each iteration runs the program's fill and then the
// peer's; "ratio" is the product's time over the peer's.
void BM_TableFillVsWish(benchmark::State& state) {
    tp::bench::BenchWindow bw;
    tp::tk::Interp& ip = *bw.ip;
    auto& w = bw.w;
    const auto n = static_cast<std::size_t>(state.range(0));
    w->matches = std::make_shared<const std::vector<tp::MatchFull>>(football_day(static_cast<int>(n)));
    w->filtered_matches = tp::match_refs(w->matches);
    const auto files = bw.dir.path();
    // Writes one Tcl list per line. The stream closes when the lambda returns, so each file is
    // complete before wish is started to read it.
    auto write_lines = [&](const char* name, const std::vector<std::string>& lines) {
        std::ofstream out(files / name, std::ios::binary);
        for (const std::string& l : lines) out << l << '\n';
    };
    double product_ms = 0, peer_ms = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        w->_update_tree();
        while (w->tables().pending()) ip.do_one_event(true);
        // Tk redraws in idle callbacks, so this brings the drawing into the product's time.
        // BM_TableFill5000 stops its clock without it.
        ip.call({"update", "idletasks"});
        // Taken before the table is read back below, so preparing the peer's input costs the
        // product nothing.
        const double p = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (w->match_map->size() != n) state.SkipWithError("not every row arrived");
        // What the program drew, for the peer to draw.
        std::vector<std::string> rows, columns, tags;
        // Rows are read from the tree rather than from the records, so the peer inserts exactly
        // the texts and tags shown. Building each line with Tcl's own `list` keeps spaces, quotes
        // and braces in a value intact.
        for (const std::string& iid : ip.call_list({w->tree, "children", ""}))
            rows.push_back(ip.call({"list", ip.call({w->tree, "item", iid, "-values"}), ip.call({w->tree, "item", iid, "-tags"})}));
        for (const std::string& id : ip.call_list({w->tree, "cget", "-columns"}))
            columns.push_back(ip.call({"list", id, ip.call({w->tree, "column", id, "-width"}),
                                       ip.call({w->tree, "column", id, "-anchor"})}));
        for (const std::string& tag : ip.call_list({w->tree, "tag", "names"}))
            for (const char* opt : {"-background", "-foreground"}) {
                // An empty answer means the tag does not set this option, so no line is written
                // for it. A tag can thus give zero, one or two lines.
                const std::string v = ip.call({w->tree, "tag", "configure", tag, opt});
                if (!v.empty()) tags.push_back(ip.call({"list", tag, opt, v}));
            }
        write_lines("rows.txt", rows);
        write_lines("columns.txt", columns);
        write_lines("tags.txt", tags);
        // The tree's actual size in pixels after the fill, as "800x600" for a tree 800 wide and
        // 600 high.
        const std::string geometry = ip.call({"winfo", "width", w->tree}) + "x" + ip.call({"winfo", "height", w->tree});
        const tp::test::CommandResult r = tp::test::run_command(
            std::string("/usr/bin/wish ") + TABLORA_SOURCE_DIR + "/bench/peers/table_fill.tcl " + (files / "rows.txt").string() +
            " " + (files / "columns.txt").string() + " " + (files / "tags.txt").string() + " " + geometry);
        std::istringstream in(r.out);
        double q = 0;
        // The peer must exit with 0 and start its output with a number, its time in milliseconds.
        // SkipWithError does not leave the loop by itself, hence the break.
        if (r.exit_code != 0 || !(in >> q)) {
            state.SkipWithError(("the wish peer failed: " + r.out).c_str());
            break;
        }
        // Both sums grow only after the peer has succeeded, so they cover the same iterations and
        // the ratio compares like with like.
        product_ms += p;
        peer_ms += q;
        // Manual time is in seconds: 250 ms is passed as 0.25. The peer's run and the file writing
        // stay out of the reported time.
        state.SetIterationTime(p / 1000.0);
    }
    state.counters["product_ms"] = product_ms / state.iterations();
    state.counters["peer_ms"] = peer_ms / state.iterations();
    // A ratio of sums, so longer iterations weigh more: 300 ms against 150 ms in total gives 2,
    // the product taking twice as long.
    state.counters["ratio"] = product_ms / peer_ms;
    w.reset();
}
BENCHMARK(BM_TableFillVsWish)->Arg(1000)->Arg(5000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FilterAndSort5000(benchmark::State& state) {
    const auto list = std::make_shared<const std::vector<tp::MatchFull>>(football_day(5000));
    const std::vector<tp::MatchRef> refs = tp::match_refs(list);
    tp::FilterState f;
    f.search = "КОМАНДА";  // every record matches after folding: the whole search cost
    f.tb15_threshold = 60;
    for (auto _ : state) {
        // Every iteration filters into a new vector, because the sort reorders `rows` in place.
        // Reusing the vector would time the sorting of rows already in order.
        std::vector<tp::MatchRef> rows = tp::filter_matches(refs, f);
        tp::sort_matches(rows, "kelly", false);
        benchmark::DoNotOptimize(rows.data());
        if (rows.empty()) state.SkipWithError("the filter kept nothing");
    }
}
BENCHMARK(BM_FilterAndSort5000)->Unit(benchmark::kMillisecond);

void BM_FilterAndSortByTime5000(benchmark::State& state) {
    auto day = football_day(5000);
    // Spreads the starts over one day out of order. 37 and 1440 share no factor, so all 1,440
    // minutes come up before one repeats: i = 38 gives 23:26 and i = 39 gives 00:03. With 5,000
    // records each minute occurs three or four times, which gives the sort ties.
    for (std::size_t i = 0; i < day.size(); ++i)
        day[i].basic.start_dt = tp::DateTime{std::chrono::sys_days{std::chrono::year{2026} / 12 / 21} +
                                                 std::chrono::minutes{static_cast<int>((i * 37) % 1440)},
                                             std::nullopt};
    // The start times have to be set before this, since the shared list is const.
    const auto list = std::make_shared<const std::vector<tp::MatchFull>>(std::move(day));
    const std::vector<tp::MatchRef> refs = tp::match_refs(list);
    tp::FilterState f;
    for (auto _ : state) {
        std::vector<tp::MatchRef> rows = tp::filter_matches(refs, f);
        tp::sort_matches(rows, "time", false);
        // Sorts again the rows that the line above put in time order, so an iteration covers one
        // filter pass and two sorts.
        tp::sort_matches(rows, "home_away", true);
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(BM_FilterAndSortByTime5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
