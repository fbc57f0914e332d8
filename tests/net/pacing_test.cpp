/*
 * Checks how requests are spaced, how pauses are cut short, and the figures that steer the load.
 * Spacing is measured on a virtual clock, where each pause can be compared with an exact number.
 * The tests that stop a wait midway use the real clock and a second thread, and accept up to two
 * seconds. The settings and server health tests change objects shared by the whole process, so
 * they finish by putting a value back or recording a quick response.
 */
#include "net/pacing.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/settings.h"
#include "fakes/fake_live_score.h"
#include "net/health.h"
#include "net_test_util.h"

namespace tp {
namespace {

using test::VirtualSleeper;

// The argument is a rate per second and the stored interval its inverse: 3.0 gives a third of a
// second, and the default of 0.05 s means 20 a second. The shared limiter runs at 3.
TEST(AsyncRateLimiterTest, IntervalFromRate) {
    EXPECT_NEAR(AsyncRateLimiter(3.0).min_interval, 1.0 / 3.0, 1e-12);
    EXPECT_NEAR(AsyncRateLimiter().min_interval, 0.05, 1e-12);
    EXPECT_NEAR(async_rate_limiter().min_interval, 1.0 / 3.0, 1e-12);
}

TEST(AsyncRateLimiterTest, TicketsOnTheMonotonicClock) {
    VirtualSleeper clock;
    AsyncRateLimiter limiter(3.0, clock);
    const auto t0 = clock.now();
    // Ten callers at once: the first passes, each further one a third of a second later.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(limiter.wait());
    const double elapsed = std::chrono::duration<double>(clock.now() - t0).count();
    // Ten calls have nine gaps between them: 9 times 1/3 s is 3 s. The first call does not pause,
    // hence nine recorded pauses.
    EXPECT_NEAR(elapsed, 9.0 / 3.0, 1e-6);
    const auto pauses = clock.pauses();
    ASSERT_EQ(pauses.size(), 9u);
    for (double p : pauses) EXPECT_NEAR(p, 1.0 / 3.0, 1e-6);

    // A quiet spell earns no credit: one passes at once, the next waits the full interval.
    clock.sleep_for(Seconds(5.0), {});
    // Counted after the quiet spell, because that sleep is itself recorded as a pause.
    const std::size_t before = clock.pauses().size();
    ASSERT_TRUE(limiter.wait());
    EXPECT_EQ(clock.pauses().size(), before);
    ASSERT_TRUE(limiter.wait());
    ASSERT_EQ(clock.pauses().size(), before + 1);
    EXPECT_NEAR(clock.pauses().back(), 1.0 / 3.0, 1e-6);
}

TEST(AsyncRateLimiterTest, CancelledWaitsGiveTheirTicketsBack) {
    VirtualSleeper clock;
    AsyncRateLimiter limiter(3.0, clock);
    ASSERT_TRUE(limiter.wait());
    // A cancelled run: thirty requests took tickets and none was sent.
    std::stop_source cancelled;
    cancelled.request_stop();
    for (int i = 0; i < 30; ++i) EXPECT_FALSE(limiter.wait(cancelled.get_token()));
    // The next run's first request keeps only the spacing after the last one sent.
    const auto t0 = clock.now();
    ASSERT_TRUE(limiter.wait());
    // With the thirty tickets kept, this call would wait for 31 intervals, about 10.3 s, instead
    // of one at most.
    EXPECT_LE(std::chrono::duration<double>(clock.now() - t0).count(), 1.0 / 3.0 + 1e-6);
    ASSERT_TRUE(limiter.wait());
    EXPECT_NEAR(clock.pauses().back(), 1.0 / 3.0, 1e-6);
}

TEST(AsyncRateLimiterTest, StopEndsTheWait) {
    AsyncRateLimiter limiter(0.01);  // 100 s apart on the real clock
    // Uses up the free first pass, so that the next call has 1 / 0.01 = 100 s to wait and can only
    // end early through the stop.
    ASSERT_TRUE(limiter.wait());
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        stop.request_stop();
    });
    const auto t0 = SteadyClock::now();
    EXPECT_FALSE(limiter.wait(stop.get_token()));
    EXPECT_LT(SteadyClock::now() - t0, std::chrono::seconds(2));
    // A thread that is still joinable when destroyed ends the program. The checks above are
    // therefore EXPECT, which carries on to this line, and not ASSERT, which would return before
    // it.
    stopper.join();
}

TEST(SleeperTest, StopTokenEndsAPauseAtOnce) {
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        stop.request_stop();
    });
    const auto t0 = SteadyClock::now();
    EXPECT_FALSE(real_sleeper().sleep_for(Seconds(30.0), stop.get_token()));
    EXPECT_LT(SteadyClock::now() - t0, std::chrono::seconds(2));
    stopper.join();
    // A default token can never be stopped, so this pause runs its full length and reports true.
    EXPECT_TRUE(real_sleeper().sleep_for(Seconds(0.01), {}));
}

// The program stop cannot be undone, so it is tried in a child process.
TEST(SleeperDeathTest, ProgramStopEndsEveryPause) {
    // In this style the child starts the test binary afresh instead of going on from a plain fork,
    // which matters in a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code carries three results to the parent: the running pause was cut, it ended
    // within two seconds, and a pause begun after the stop was refused as well. Code 0 means all
    // three held.
    EXPECT_EXIT(
        {
            std::thread closer([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                request_program_stop();
            });
            const auto t0 = SteadyClock::now();
            const bool slept = real_sleeper().sleep_for(Seconds(30.0), {});
            closer.join();
            const bool quick = SteadyClock::now() - t0 < std::chrono::seconds(2);
            const bool later = real_sleeper().sleep_for(Seconds(30.0), {});
            std::exit(!slept && quick && !later ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ResponseTimesTest, BoundedAverage) {
    ResponseTimes times;
    EXPECT_DOUBLE_EQ(times.average(), 0.0);
    times.append(100);
    times.append(300);
    EXPECT_DOUBLE_EQ(times.average(), 200.0);
    ResponseTimes many;
    // Only the newest 20 values are kept: of 1 to 25 the first five drop out, leaving 6 to 25 with
    // an average of 15.5.
    for (int i = 1; i <= 25; ++i) many.append(i);
    const auto v = many.values();
    ASSERT_EQ(v.size(), 20u);
    EXPECT_DOUBLE_EQ(v.front(), 6.0);
    EXPECT_DOUBLE_EQ(many.average(), (6.0 + 25.0) / 2.0);
}

TEST(PacingTest, AdaptiveWorkersReadsTheSettingAsStored) {
    const Json saved = SETTINGS.get("MAX_WORKERS");
    // Only a missing entry gives the default of 20. Zero and negative numbers come back as stored,
    // so a caller must not assume a positive count.
    for (const auto& [stored, expected] :
         std::vector<std::pair<Json, long long>>{{Json(), 20}, {7, 7}, {0, 0}, {-3, -3}}) {
        // Null stands for no entry at all: the key is taken out of a copy of the settings, and the
        // copy then replaces them.
        if (stored.is_null()) {
            Json all = SETTINGS.snapshot();
            all.erase("MAX_WORKERS");
            SETTINGS.replace(all);
        } else {
            SETTINGS.set("MAX_WORKERS", stored);
        }
        EXPECT_EQ(adaptive_workers(), expected) << stored.dump();
    }
    if (!saved.is_null()) SETTINGS.set("MAX_WORKERS", saved);
}

TEST(PacingTest, ConnectProbeAgainstLocalPorts) {
    test::FakeLiveScore open_port;
    EXPECT_TRUE(_tcp_connects("127.0.0.1", static_cast<unsigned short>(open_port.port()), 1.0));
    int closed = 0;
    {
        // The port is noted while the fake still listens. Leaving the block destroys the fake,
        // which gives a port number that was just in use and no longer answers.
        test::FakeLiveScore gone;
        closed = gone.port();
    }
    EXPECT_FALSE(_tcp_connects("127.0.0.1", static_cast<unsigned short>(closed), 1.0));
}

TEST(PacingTest, RateLimitedFollowsTheHealthState) {
    SERVER_HEALTH().record_response(10);
    EXPECT_FALSE(is_rate_limited());
    SERVER_HEALTH().record_response(3000);
    EXPECT_TRUE(is_rate_limited());
    // An error after the slow response does not clear the state.
    SERVER_HEALTH().record_error("x");
    EXPECT_TRUE(is_rate_limited());
    SERVER_HEALTH().record_response(10);
}

}  // namespace
}  // namespace tp
