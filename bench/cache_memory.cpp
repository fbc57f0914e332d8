// Memory the match cache load keeps: the heap in use and the resident size after loading a
// cached day of 500, 2,000 or 10,000 matches (the window's start-up read), per cached match.
// bench_ui's BM_StallAfterStart takes the same figure for the whole window from outside.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/paths.h"
#include "match_fixtures.h"
#include "services/match_cache.h"

namespace fs = std::filesystem;

namespace {

double heap_in_use() {
    const struct mallinfo2 mi = mallinfo2();
    return static_cast<double>(mi.uordblks + mi.hblkhd);
}

double rss_bytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024.0;
    return 0;
}

void BM_CacheLoadKeeps(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const fs::path root = fs::temp_directory_path() / ("tp-bench-cache-mem-" + std::to_string(std::random_device{}()));
    tp::set_paths_for_test(root);
    tp::_save_matches_to_cache(tp::bench::completed_cached_day(n));
    std::error_code ec;
    const double file = n > 0 ? static_cast<double>(fs::file_size(tp::paths().MATCHES_FILE, ec)) : 0.0;
    malloc_trim(0);
    double heap = 0, rss = 0;
    for (auto _ : state) {
        const double heap0 = heap_in_use(), rss0 = rss_bytes();
        tp::CacheLoadResult r = tp::_load_matches_from_cache();
        heap = heap_in_use() - heap0;
        rss = rss_bytes() - rss0;
        benchmark::DoNotOptimize(r);
        state.PauseTiming();
        r = {};
        malloc_trim(0);
        state.ResumeTiming();
    }
    fs::remove_all(root, ec);
    if (n == 0) return;
    const double per = 1024.0 * n;
    state.counters["heap_KiB_per_match"] = heap / per;
    state.counters["rss_KiB_per_match"] = rss / per;
    state.counters["file_KiB_per_match"] = file / per;
}

BENCHMARK(BM_CacheLoadKeeps)->Arg(500)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
