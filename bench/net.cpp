// Network layer costs: one API-cache store with 1,000 entries in the file, and the request
// spacing actually achieved over 60 paced fetches against the local fake service.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <vector>

#include "app/paths.h"
#include "fakes/fake_live_score.h"
#include "net/api_cache.h"
#include "net/api_config.h"
#include "net/fetch.h"
#include "net/health.h"
#include "net/pacing.h"

namespace {

// The folder has a fixed name and is not removed afterwards, so a caller must delete any file it
// needs to be absent.
std::filesystem::path bench_dir() {
    auto dir = std::filesystem::temp_directory_path() / "tp_bench_net";
    std::filesystem::create_directories(dir);
    tp::set_paths_for_test(dir);
    return dir;
}

// A match record's JSON text is a few kilobytes; use a text of that size per entry.
void BM_CacheStoreWith1000Entries(benchmark::State& state) {
    const auto dir = bench_dir();
    const auto file = dir / "bench_cache.dat";
    // Both the file and its backup go before the cache is constructed, so entries from an earlier
    // run cannot add to the 1,000. Removing a file that does not exist is not an error.
    std::filesystem::remove(file);
    std::filesystem::remove(std::filesystem::path(file.string() + ".bak"));
    tp::Cache cache(3600, file);
    const std::string record(4000, 'x');
    for (int i = 0; i < 1000; ++i) {
        cache.set("match_full_football_" + std::to_string(i) + "_v23", record + std::to_string(i));
    }
    int n = 0;
    for (auto _ : state) {
        // The counter wraps over keys stored above, so each timed call replaces an entry and the
        // count stays at 1,000: pass 1,000 writes key 0 again.
        cache.set("match_full_football_" + std::to_string(n++ % 1000) + "_v23", record);
    }
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(file));
}
BENCHMARK(BM_CacheStoreWith1000Entries)->Unit(benchmark::kMillisecond);

void BM_SpacingOver60Requests(benchmark::State& state) {
    tp::test::FakeLiveScore fake;
    fake.set("/Games/list", tp::test::FakeReply::json(R"({"status":"ok","data":[]})"));
    tp::set_api_config({fake.base_url(), "bench-key-0000"});
    for (auto _ : state) {
        fake.clear_log();
        // The pacing and health objects are new for each pass, so nothing learned in one carries
        // into the next. The session gets their addresses, so they are declared before it and
        // outlive it.
        tp::AsyncRateLimiter limiter(3.0);
        tp::ServerHealth health;
        tp::CircuitBreaker breaker;
        tp::ResponseTimes times;
        tp::AsyncSession::Options options;
        options.env.limiter = &limiter;
        options.env.health = &health;
        options.env.breaker = &breaker;
        options.env.times = &times;
        tp::AsyncSession session(options);
        std::vector<std::future<std::optional<tp::Json>>> futures;
        for (int i = 0; i < 60; ++i) {
            futures.push_back(tp::fetch_json_async(session, fake.base_url() + "/Games/list", {{"n", std::to_string(i)}}));
        }
        // Waits for all fetches to end before the log is read; the replies themselves are not
        // needed.
        for (auto& f : futures) f.get();
        auto log = fake.requests();
        // Requests can overlap, so the log is put in order of arrival before neighbours are
        // compared.
        std::sort(log.begin(), log.end(), [](auto& a, auto& b) { return a.at < b.at; });
        double min_gap = 1e9;
        double max_gap = 0;
        for (std::size_t i = 1; i < log.size(); ++i) {
            const double gap = std::chrono::duration<double, std::milli>(log[i].at - log[i - 1].at).count();
            min_gap = std::min(min_gap, gap);
            max_gap = std::max(max_gap, gap);
        }
        const double span =
            std::chrono::duration<double, std::milli>(log.back().at - log.front().at).count();
        state.counters["requests"] = static_cast<double>(log.size());
        // 60 requests have 59 gaps between them: a span of 20,000 ms would give a mean of about
        // 339 ms.
        state.counters["mean_gap_ms"] = span / static_cast<double>(log.size() - 1);
        state.counters["min_gap_ms"] = min_gap;
        state.counters["max_gap_ms"] = max_gap;
    }
    // Replaces the settings that point at the local fake, which is destroyed when this function
    // returns.
    tp::set_api_config({});
}
BENCHMARK(BM_SpacingOver60Requests)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
