// Per-match cost of the football model: the goal model alone (expected goals, totals, 1X2
// and the 800-draw interval) and the whole pipeline with values, picks, halves and texts.
// A typical record: a 20-row table whose league average is already stored, five form games
// a side, five meetings, injuries, an xG pair and prices.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "app/paths.h"
#include "app/settings.h"
#include "football/engine.h"
#include "football/league_caches.h"
#include "football/pipeline.h"

namespace fs = std::filesystem;

namespace {

struct BenchRoot {
    fs::path path = fs::temp_directory_path() / ("tp-bench-fb-" + std::to_string(std::random_device{}()));
    BenchRoot() {
        tp::set_paths_for_test(path);
        tp::SETTINGS.replace(tp::DEFAULT_SETTINGS());
    }
    ~BenchRoot() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void bench_root() { static BenchRoot root; }

tp::MatchFull typical_record() {
    tp::MatchFull m;
    m.basic.id = "4242";
    m.basic.home = "Team 3";
    m.basic.away = "Team 11";
    m.basic.home_id = 3;
    m.basic.away_id = 11;
    m.basic.league = "Bench League";
    for (int i = 0; i < 20; ++i) {
        m.standings.push_back({"Team " + std::to_string(i), 19, 18 + (i * 7) % 23, 15 + (i * 5) % 19});
    }
    const char* scores[] = {"2-1", "0-0", "3-1", "1-2", "1-1"};
    for (int i = 0; i < 5; ++i) {
        m.home_form.push_back({"2024-03-0" + std::to_string(i + 1), "X", scores[i], i % 2 ? "A" : "H"});
        m.away_form.push_back({"2024-03-0" + std::to_string(i + 1), "Y", scores[4 - i], i % 2 ? "H" : "A"});
        m.h2h.push_back({"2023-0" + std::to_string(i + 1) + "-01", "Team 3", "Team 11", scores[(i + 2) % 5]});
    }
    m.injuries = {tp::Json{{"teamId", 3}}, tp::Json{{"teamId", 11}}, tp::Json{{"teamId", 3}}};
    m._xg = std::pair{1.55, 1.2};
    m.last_home_avg_goals = 1.6;
    m.last_away_avg_goals = 1.3;
    m.odds = {"2.05", "3.40", "3.70"};
    m.odds_totals = {"1.33", "3.30"};
    return m;
}

void BM_GoalModel(benchmark::State& state) {
    bench_root();
    const tp::MatchFull proto = typical_record();
    tp::MatchFull warm = proto;
    tp::expected_goals_match(warm);  // stores the league average once
    for (auto _ : state) {
        tp::MatchFull m = proto;
        benchmark::DoNotOptimize(tp::expected_goals_match(m));
    }
}
BENCHMARK(BM_GoalModel)->Unit(benchmark::kMicrosecond);

void BM_FullPipeline(benchmark::State& state) {
    bench_root();
    const tp::MatchFull proto = typical_record();
    tp::MatchFull warm = proto;
    tp::run_match_pipeline(warm);
    for (auto _ : state) {
        tp::MatchFull m = proto;
        tp::run_match_pipeline(m);
        benchmark::DoNotOptimize(m.predictions);
    }
}
BENCHMARK(BM_FullPipeline)->Unit(benchmark::kMicrosecond);

void BM_Interval800(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tp::ENGINE._calc_ci(1.55, 1.2, 1.2));
}
BENCHMARK(BM_Interval800)->Unit(benchmark::kMicrosecond);

void BM_GoalModelNoTable(benchmark::State& state) {
    // No table: the league average comes from a store lookup instead of a store.
    bench_root();
    tp::MatchFull proto = typical_record();
    proto.standings.clear();
    for (auto _ : state) {
        tp::MatchFull m = proto;
        benchmark::DoNotOptimize(tp::expected_goals_match(m));
    }
}
BENCHMARK(BM_GoalModelNoTable)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
