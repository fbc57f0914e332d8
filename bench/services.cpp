// Match cache and match-list exports: exporting 5,000 matches to XLSX and to split CSV, and
// saving and loading a cache of 2,000 matches.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/paths.h"
#include "services/export.h"
#include "services/match_cache.h"
#include "match_fixtures.h"

namespace {

namespace fs = std::filesystem;
using tp::bench::list_of;

// Empties and recreates a folder with a fixed name, so files left by a broken run cannot reach the
// next one, then points the program's paths at it. It must therefore run before anything that uses
// tp::paths(). The caller removes the folder when done.
fs::path root(const char* name) {
    auto r = fs::temp_directory_path() / (std::string("tp-bench-services-") + name);
    fs::remove_all(r);
    fs::create_directories(r);
    tp::set_paths_for_test(r);
    return r;
}

void BM_Export5000Xlsx(benchmark::State& state) {
    const auto dir = root("xlsx");
    const auto list = list_of(5000);
    for (auto _ : state) {
        // The list is built before the loop, so only the export is timed. From the second
        // iteration on, the target file already exists.
        auto out = tp::do_export((dir / "day.xlsx").string(), list);
        if (!out.ok) state.SkipWithError(out.error.c_str());
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_Export5000Xlsx)->Unit(benchmark::kMillisecond);

void BM_Export5000Csv(benchmark::State& state) {
    const auto dir = root("csv");
    const auto list = list_of(5000);
    for (auto _ : state) {
        // Only the ".csv" ending differs from the call in the XLSX benchmark; the format follows
        // from the name.
        auto out = tp::do_export((dir / "day.csv").string(), list);
        if (!out.ok) state.SkipWithError(out.error.c_str());
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_Export5000Csv)->Unit(benchmark::kMillisecond);

void BM_SaveCache2000(benchmark::State& state) {
    const auto dir = root("save");
    const auto list = list_of(2000);
    for (auto _ : state)
        if (!tp::_save_matches_to_cache(list)) state.SkipWithError("save failed");
    // Must come before remove_all: this form of file_size throws when the file is missing.
    state.counters["bytes"] = static_cast<double>(fs::file_size(tp::paths().MATCHES_FILE));
    fs::remove_all(dir);
}
BENCHMARK(BM_SaveCache2000)->Unit(benchmark::kMillisecond);

void BM_LoadCache2000(benchmark::State& state) {
    const auto dir = root("load");
    // Saved once, outside the timing. If this save fails, the size check in the loop reports it.
    tp::_save_matches_to_cache(list_of(2000));
    for (auto _ : state) {
        auto r = tp::_load_matches_from_cache();
        if (r.matches.size() != 2000) state.SkipWithError("load lost records");
        benchmark::DoNotOptimize(r);
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_LoadCache2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
