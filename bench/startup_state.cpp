// Costs of the start-up services that run per match or per record: a league-average lookup
// reads, verifies, inflates and parses the whole state file; a settings save is a
// read-merge-write with fsync; a structured event goes to both log files.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "app/logging.h"
#include "app/paths.h"
#include "app/settings.h"
#include "app/state_file.h"

namespace fs = std::filesystem;

namespace {

struct BenchRoot {
    fs::path path = fs::temp_directory_path() / ("tp-bench-" + std::to_string(std::random_device{}()));
    BenchRoot() {
        tp::set_paths_for_test(path);
        tp::setup_logging();
    }
    ~BenchRoot() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void bench_root() { static BenchRoot root; }

void fill_leagues(int n) {
    tp::update_persistent_config([n](tp::Json& s) {
        s["league_avg_cache"] = tp::Json::object();
        for (int i = 0; i < n; ++i) s["league_avg_cache"]["Лига " + std::to_string(i)] = 2.5 + i / 1000.0;
    });
}

void BM_StateLookup(benchmark::State& state) {
    bench_root();
    fill_leagues(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        tp::Json s = tp::load_persistent_config();
        benchmark::DoNotOptimize(s["league_avg_cache"].find("Лига 7"));
    }
}
BENCHMARK(BM_StateLookup)->Arg(10)->Arg(100)->Arg(1000);

void BM_StateStore(benchmark::State& state) {
    bench_root();
    fill_leagues(static_cast<int>(state.range(0)));
    int i = 0;
    for (auto _ : state)
        tp::update_persistent_config([&](tp::Json& s) { s["league_avg_cache"]["Лига 7"] = 2.0 + (++i % 10); });
}
BENCHMARK(BM_StateStore)->Arg(100);

void BM_SettingsSave(benchmark::State& state) {
    bench_root();
    tp::SETTINGS.replace(tp::load_settings());
    int i = 0;
    for (auto _ : state) {
        tp::SETTINGS.set("LAST_UPDATE_CHECK", ++i);
        tp::save_settings();
    }
}
BENCHMARK(BM_SettingsSave);

void BM_LogEvent(benchmark::State& state) {
    bench_root();
    for (auto _ : state) tp::log_event("tick", tp::Json{{"league", "Премьер-лига"}, {"n", 3}});
}
BENCHMARK(BM_LogEvent);

}  // namespace

BENCHMARK_MAIN();
