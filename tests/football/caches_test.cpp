// Per-league overdispersion and half weights, and their bounded caches.

#include <thread>
#include <vector>

#include "football_fixture.h"

namespace tp::test {
namespace {

class CachesTest : public FootballTest {};

// The value is the population variance of goals per game divided by the mean. In the first table
// the rates are 0, 0.5, 3.5 and 4: mean 2, variance 12.5 / 4 = 3.125, result 1.5625. Rows with
// fewer than three games are skipped, and fewer than four rates, or a mean of zero, give the
// default 1.2.
TEST_F(CachesTest, OverdispersionOfATable) {
    struct Case {
        const char* what;
        std::vector<StandingRow> table;
        double want;
    } cases[] = {
        {"population variance", {row("a", 4, 0, 0), row("b", 4, 2, 0), row("c", 4, 14, 0), row("d", 4, 16, 0)}, 1.5625},
        {"three rates", {row("a", 10, 1, 0), row("b", 10, 30, 0), row("c", 10, 5, 0)}, 1.2},
        {"short rows skipped", {row("a", 2, 1, 0), row("b", 2, 30, 0), row("c", 1, 5, 0), row("d", 0, 0, 0), row("e", 2, 9, 0)}, 1.2},
        {"three games count", {row("a", 3, 0, 0), row("b", 3, 3, 0), row("c", 3, 6, 0), row("d", 3, 9, 0)}, 1.0},
        {"equal rates", {row("a", 5, 5, 0), row("b", 5, 5, 0), row("c", 5, 5, 0), row("d", 5, 5, 0)}, 1.0},
        {"nobody scored", {row("a", 5, 0, 0), row("b", 5, 0, 0), row("c", 5, 0, 0), row("d", 5, 0, 0)}, 1.2},
        {"held at the maximum", {row("a", 3, 0, 0), row("b", 3, 0, 0), row("c", 3, 0, 0), row("d", 3, 30, 0)}, 2.0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(compute_overdispersion_from_standings(c.table), c.want, 1e-12) << c.what;
    }

    // With the bounds crossed the minimum wins: 1.5625 is cut to 1.1 and then raised to 1.3. The
    // default for a table with too few rates is not held to the bounds, so it stays 1.2.
    SETTINGS.set("MIN_OVERDISPERSION", 1.3);
    SETTINGS.set("MAX_OVERDISPERSION", 1.1);
    EXPECT_DOUBLE_EQ(compute_overdispersion_from_standings(cases[0].table), 1.3);
    EXPECT_DOUBLE_EQ(compute_overdispersion_from_standings(cases[1].table), 1.2);
}

TEST_F(CachesTest, HalfWeightsOfMeetings) {
    struct Case {
        const char* what;
        std::vector<H2HMatch> h2h;
        HalfWeights want;
    } cases[] = {
        {"empty", {}, {0.44, 0.56}},
        {"high scoring", {meeting("2-1"), meeting("0-0"), meeting("3-3")}, {0.42, 0.58}},
        {"low scoring", {meeting("1-0"), meeting("0-0"), meeting("1-1")}, {0.48, 0.52}},
        {"exactly 2.5", {meeting("2-0"), meeting("3-0")}, {0.44, 0.56}},
        {"exactly 1.5", {meeting("1-0"), meeting("2-0")}, {0.44, 0.56}},
        {"unusable skipped", {meeting("2-1 (1-0)"), meeting(""), meeting("abc"), meeting("0-0")}, {0.48, 0.52}},
        {"all unusable", {meeting(""), meeting("7")}, {0.44, 0.56}},
        // Twelve meetings: the first two (goalless) are not among the last ten.
        {"last ten", {meeting("0-0"), meeting("0-0"), meeting("2-1"), meeting("2-1"), meeting("2-1"), meeting("2-1"), meeting("2-1"), meeting("2-1"), meeting("2-1"), meeting("2-1"), meeting("2-1"), meeting("2-1")}, {0.42, 0.58}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compute_half_weights_from_h2h(c.h2h), c.want) << c.what;
    }
}

TEST_F(CachesTest, FirstLookupFixesTheLeague) {
    const std::vector<StandingRow> full{row("a", 4, 0, 0), row("b", 4, 2, 0), row("c", 4, 14, 0), row("d", 4, 16, 0)};
    // The empty table stores the default under "L", so the full table passed next is not looked at
    // until the caches are cleared. The engine's method, with its arguments the other way round,
    // gives the same stored value.
    EXPECT_DOUBLE_EQ(get_overdispersion("L", {}), 1.2);
    EXPECT_DOUBLE_EQ(get_overdispersion("L", full), 1.2);
    EXPECT_DOUBLE_EQ(ENGINE._get_overdispersion(full, "L"), 1.2);
    EXPECT_DOUBLE_EQ(get_overdispersion("", full), 1.5625);  // an empty name is a key too

    EXPECT_EQ(get_half_weights("L", {meeting("3-3")}), (HalfWeights{0.42, 0.58}));
    EXPECT_EQ(get_half_weights("L", {meeting("0-0")}), (HalfWeights{0.42, 0.58}));

    // Empties both caches, so the same league names are computed afresh from the data of the next
    // call.
    clear_model_caches();
    EXPECT_DOUBLE_EQ(get_overdispersion("L", full), 1.5625);
    EXPECT_EQ(get_half_weights("L", {meeting("0-0")}), (HalfWeights{0.48, 0.52}));
}

TEST_F(CachesTest, BoundedStoreEmptiesAFullMap) {
    // Fills the cache exactly to its limit of 128, which needs it to be empty at the start. The
    // next new league empties the map before it is stored, leaving one entry.
    for (int i = 0; i < 128; ++i) get_overdispersion("league " + std::to_string(i), {});
    EXPECT_EQ(OVERDISPERSION_CACHE.size(), 128u);
    get_overdispersion("league 5", {});  // a hit stores nothing
    EXPECT_EQ(OVERDISPERSION_CACHE.size(), 128u);
    get_overdispersion("league 128", {});
    EXPECT_EQ(OVERDISPERSION_CACHE.size(), 1u);
    EXPECT_TRUE(OVERDISPERSION_CACHE.find("league 128"));

    LeagueCache<int> small;
    EXPECT_EQ(_bounded_cache_put(small, "a", 1, 2), 1);
    _bounded_cache_put(small, "b", 2, 2);
    // The map already holds two entries, its limit here, so "b" is lost although "a" would only
    // have been replaced.
    _bounded_cache_put(small, "a", 3, 2);  // full: emptied even for a known key
    EXPECT_EQ(small.size(), 1u);
    EXPECT_EQ(small.find("a"), 3);
}

TEST_F(CachesTest, ConcurrentLookupsAndClears) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value, since the loop goes on changing it while the
        // threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < 2000; ++i) {
#pragma GCC diagnostic push
                // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
                const std::string league = "L" + std::to_string((i * 7 + t) % 300);
#pragma GCC diagnostic pop
                // With empty input the answer is the same constant whether it is computed or
                // found, so other threads' stores and clears must not show. The 300 names exceed
                // the limit of 128, which keeps the maps being emptied during the run.
                const double od = get_overdispersion(league, {});
                const HalfWeights w = get_half_weights(league, {});
                if (od != 1.2 || w != DEFAULT_HALF_WEIGHTS) std::abort();
                if (t == 0 && i % 500 == 0) clear_model_caches();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_LE(OVERDISPERSION_CACHE.size(), 128u);
    EXPECT_LE(HALF_WEIGHTS_CACHE.size(), 128u);
}

}  // namespace
}  // namespace tp::test
