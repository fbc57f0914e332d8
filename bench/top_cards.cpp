// The top-signals page with 250, 1,250 and 2,500 cards on the window's Tk thread, on an Xvfb
// of its own: the header and the first cards drawn, the longest single Tk event while the
// rest arrive, all cards drawn, and the Tk windows the program has once they are there (a
// count that grows with the cards makes each card dearer than the last: Xlib walks a filter
// list of every window).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench_window.h"
#include "match_fixtures.h"
#include "records/records.h"
#include "ui/tabs/top_tab.h"
#include "ui/tk/interp.h"
#include "ui/window.h"
#include "ui_support.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// `n` football matches that all qualify.
std::shared_ptr<const std::vector<tp::MatchFull>> signals_of(int n) {
    std::vector<tp::MatchFull> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(tp::bench::football(i));
        out.back().prob_tb15 = 0.81 + (i % 190) / 1000.0;
    }
    return std::make_shared<const std::vector<tp::MatchFull>>(std::move(out));
}

int windows_under(tp::tk::Interp& ip, const std::string& path) {
    int n = 1;
    for (const std::string& c : ip.call_list({"winfo", "children", path})) n += windows_under(ip, c);
    return n;
}

void BM_TopPageCards(benchmark::State& state) {
    tp::bench::BenchWindow bw;
    tp::tk::Interp& ip = *bw.ip;
    auto& w = bw.w;
    ip.call({"wm", "geometry", ".", "1600x950+0+0"});
    ip.update();
    const auto list = signals_of(static_cast<int>(state.range(0)));
    w->matches = list;
    ip.call({w->notebook, "select", w->tab_top});
    ip.update();
    const int windows_before = windows_under(ip, ".");
    double first_ms = 0, all_ms = 0, longest_step_ms = 0;
    int windows_with_cards = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        w->_refresh_top_matches();
        ip.call({"update", "idletasks"});  // the header and the first cards drawn
        first_ms += ms_since(t0);
        const auto s0 = Clock::now();
        ip.update();
        longest_step_ms = std::max(longest_step_ms, ms_since(s0));
        all_ms += ms_since(t0);
        state.SetIterationTime(ms_since(t0) / 1000.0);
        windows_with_cards = windows_under(ip, ".");
    }
    if (w->top_tab->cards.size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("cards missing");
    const double n = static_cast<double>(state.iterations());
    state.counters["first_ms"] = first_ms / n;
    state.counters["all_ms"] = all_ms / n;
    state.counters["longest_step_ms"] = longest_step_ms;
    state.counters["windows_added"] = windows_with_cards - windows_before;
    // Closing the window with the cards on it.
    const auto c0 = Clock::now();
    w.reset();
    ip.update();
    state.counters["teardown_ms"] = ms_since(c0);
}
BENCHMARK(BM_TopPageCards)->Arg(250)->Arg(1250)->Arg(2500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
