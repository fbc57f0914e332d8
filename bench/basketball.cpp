// Cost of predicting one basketball game (model, picks, texts and the 17-key dict).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "basketball/bb_engine.h"
#include "basketball/bb_test_site.h"
#include "support/test_support.h"

namespace {

// Each side's form lists run in parallel, one index per game: p1's index 0 reads win, 88 points
// for and 80 against. Keep the lengths equal and the win flags true to the scores when editing, or
// the model is fed games that contradict themselves.
tp::BB_Match bench_game() {
    tp::BB_Match m;
    m.url = "http://127.0.0.1/game/1";
    m.p1 = "Alpha (Kaz)";
    m.p2 = "Beta";
    m.p1_last = {1, 0, 1, 1, 0};
    m.p1_pts = {85, 78, 90, 88, 77};
    m.p2_pts = {80, 82, 70, 84, 79};
    m.p1_form_wins = {1, 1, 0, 1, 1, 0, 1, 1, 0, 1};
    m.p1_form_pts = {88, 92, 75, 81, 95, 80, 85, 90, 78, 99};
    m.p1_form_opp = {80, 85, 79, 77, 90, 84, 80, 82, 83, 90};
    m.p2_form_wins = {0, 1, 0, 0, 1, 1, 0, 1, 0, 0};
    m.p2_form_pts = {70, 84, 72, 76, 88, 90, 75, 86, 70, 72};
    m.p2_form_opp = {78, 80, 81, 83, 85, 80, 79, 84, 88, 80};
    return m;
}

void BM_calculate_basketball_predictions(benchmark::State& state) {
    const tp::BB_Match game = bench_game();
    // The record is built once, before the loop, so the timing covers the prediction and not the
    // setup.
    tp::MatchFull rec = tp::make_basketball_match("bb_" + game.url, game.p1, game.p2, "19:00", "upcoming",
                                                  "League", game.url, "");
    for (auto _ : state) {
        // Without DoNotOptimize the compiler could drop a call whose result nobody reads.
        benchmark::DoNotOptimize(tp::calculate_basketball_predictions(rec, &game));
    }
}
BENCHMARK(BM_calculate_basketball_predictions)->Unit(benchmark::kMicrosecond);

// Reading a hostile day page: 120 nested league blocks and lines (27 KB). Each line once.
void BM_nested_day_page(benchmark::State& state) {
    // The page is stored under the list URL before the loop, so the disk read stays out of the
    // timing and the fetch is answered from memory.
    tp::test::TestSite site;
    site.transport->pages[site.list_url()] =
        tp::test::read_file(std::filesystem::path(TABLORA_SOURCE_DIR) / "tests/data/hostile/bb-day-page-nested-blocks.html");
    for (auto _ : state) benchmark::DoNotOptimize(tp::BB_fetch_match_list());
}
BENCHMARK(BM_nested_day_page)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
