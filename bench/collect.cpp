// A day of fixtures collected against the local fake service with no latency: requests
// made, wall time and its ratio to the spacing floor (requests / 3 per second); then a
// second collection within the cache lifetime, which should make no request. Arguments:
// fixtures, leagues, and whether the run's session shares identical requests (0 = one
// request per ask, as before).

#include <benchmark/benchmark.h>

#include <filesystem>

#include "app/paths.h"
#include "collect/collection.h"
#include "collect/fetchers.h"
#include "fakes/fake_live_score.h"
#include "net/api_cache.h"
#include "net/api_config.h"
#include "net/health.h"
#include "net/pacing.h"

namespace {

void BM_CollectDay(benchmark::State& state) {
    const auto fixtures = static_cast<int>(state.range(0));
    const auto leagues = static_cast<int>(state.range(1));
    auto dir = std::filesystem::temp_directory_path() / "tp_bench_collect";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    tp::set_paths_for_test(dir);

    tp::test::FakeLiveScore fake;
    std::vector<tp::test::FakeFixture> day;
    for (int i = 0; i < fixtures; ++i) {
        tp::test::FakeFixture f;
        f.id = std::to_string(100000 + i);
        f.home_id = 2 * i + 1;
        f.away_id = 2 * i + 2;
        f.home = "Хозяева " + std::to_string(i);
        f.away = "Гости " + std::to_string(i);
        f.league = "Лига " + std::to_string(i % leagues);
        f.season_uid = "s" + std::to_string(i % leagues);
        day.push_back(f);
    }
    tp::test::serve_football_day(fake, "2024-05-01", day);
    tp::set_api_config({fake.base_url(), "bench-key-0000"});
    tp::Cache cache(3600, dir / "api_cache.dat");
    tp::CollectOptions options;
    options.cache = &cache;

    for (auto _ : state) {
        tp::AsyncRateLimiter limiter(3.0);
        tp::ServerHealth health;
        tp::CircuitBreaker breaker;
        tp::ResponseTimes times;
        tp::AsyncSession::Options o;
        o.env.limiter = &limiter;
        o.env.health = &health;
        o.env.breaker = &breaker;
        o.env.times = &times;
        o.share_answers = state.range(2) != 0;
        tp::AsyncSession session(o);
        const auto basics = tp::get_today_matches_async(session, "2024-05-01").get();

        fake.clear_log();
        auto t0 = std::chrono::steady_clock::now();
        auto records = tp::async_collect_all_matches(session, basics, 5, options);
        const double first_s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const auto requests = static_cast<double>(fake.request_count());

        fake.clear_log();
        t0 = std::chrono::steady_clock::now();
        auto again = tp::async_collect_all_matches(session, basics, 5, options);
        const double second_s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

        state.counters["records"] = static_cast<double>(records.size());
        state.counters["requests"] = requests;
        state.counters["wall_s"] = first_s;
        // The day-list request before the run took the limiter's first free slot.
        state.counters["floor_s"] = requests / 3.0;
        state.counters["ratio_to_floor"] = first_s / (requests / 3.0);
        state.counters["second_run_s"] = second_s;
        state.counters["second_run_requests"] = static_cast<double>(fake.request_count());
        state.counters["second_run_records"] = static_cast<double>(again.size());
    }
    tp::set_api_config({});
}
BENCHMARK(BM_CollectDay)
    ->Args({200, 20, 1})
    ->Args({30, 8, 1})
    ->Args({30, 8, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
