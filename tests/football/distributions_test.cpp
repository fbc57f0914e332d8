// Goal-total and result probabilities against independent reference sums.

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "football_fixture.h"

namespace tp::test {
namespace {

// Reference pmfs from the log-gamma function, summed directly.
double ref_poisson_pmf(int k, double mu) {
    // At mu 0 the log form would multiply 0 by log(0) for k = 0 and give NaN, so the whole mass is
    // put on zero goals directly. The Skellam grid relies on this, as it includes means of 0.0.
    if (mu == 0.0) return k == 0 ? 1.0 : 0.0;
    return std::exp(-mu + k * std::log(mu) - std::lgamma(k + 1.0));
}

double ref_nb_pmf(int k, double mean, double r) {
    // Success probability chosen so that the distribution has the requested mean: r 3 and mean 2.4
    // give p = 3 / 5.4 = 0.5556. The mean must be above 0 here, since p = 1 would make log1p(-p)
    // infinite and the k = 0 term NaN.
    const double p = r / (r + mean);
    return std::exp(std::lgamma(k + r) - std::lgamma(r) - std::lgamma(k + 1.0) + r * std::log(p) +
                    k * std::log1p(-p));
}

// The same 0.02 to 0.98 limits as the engine's over probabilities. Without them the reference
// would disagree at the ends of the grid, e.g. mean 0.05 over 1.5 is about 0.0012 before it is
// held.
double ref_clamp(double x) { return x < 0.02 ? 0.02 : (x > 0.98 ? 0.98 : x); }

double ref_over(double thr, const std::function<double(int)>& pmf) {
    double under = 0.0;
    for (int k = 0; k <= static_cast<int>(thr); ++k) under += pmf(k);
    return ref_clamp(1.0 - under);
}

class DistributionsTest : public FootballTest {};

TEST_F(DistributionsTest, PoissonAndNegativeBinomialMatchDirectSums) {
    const std::vector<double> means{0.05, 0.3, 0.88, 1.12, 1.5, 2.0, 2.45, 2.6, 3.1, 4.2, 5.5, 7.6};
    const std::vector<double> lines{0.5, 1.0, 1.5, 2.5, 3.5, 4.5};
    const std::vector<double> ods{1.0, 1.2, 1.5625, 2.0};
    const std::vector<double> sizes{1.5, 3.0, 3.6, 4.6875, 5.0};
    for (double mean : means) {
        for (double thr : lines) {
            for (double od : ods) {
                // The third argument of _poisson_over scales the mean before the sum; it does not
                // widen the distribution.
                const double want = ref_over(thr, [&](int k) { return ref_poisson_pmf(k, mean * od); });
                EXPECT_NEAR(ENGINE._poisson_over(mean, thr, od), want, 1e-12)
                    << mean << " " << thr << " " << od;
            }
            for (double r : sizes) {
                const double want = ref_over(thr, [&](int k) { return ref_nb_pmf(k, mean, r); });
                EXPECT_NEAR(ENGINE._negative_binomial_over(mean, thr, r), want, 1e-12)
                    << mean << " " << thr << " " << r;
            }
        }
    }
}

TEST_F(DistributionsTest, SkellamMatchesDirectGridSum) {
    const std::vector<double> means{0.0, 0.45, 0.9, 1.372, 1.5, 2.2, 3.0, 3.8};
    for (double lh : means) {
        for (double la : means) {
            double home = 0.0;
            double draw = 0.0;
            for (int k = 0; k < 12; ++k) {
                // Only the home-win and draw half of the 12 by 12 grid is summed; the away side
                // follows as the complement.
                for (int j = 0; j <= k; ++j) {
                    const double cell = ref_poisson_pmf(k, lh) * ref_poisson_pmf(j, la);
                    (k == j ? draw : home) += cell;
                }
            }
            // The complement takes the away wins and also whatever lies outside the grid. The
            // floor of 0.01 can lift the three parts above 1 in total, which is why they are
            // divided by their sum below.
            double away = std::max(0.01, 1.0 - home - draw);
            const double s = home + draw + away;
            const auto [h, d, a] = ENGINE._skellam_1x2(lh, la);
            EXPECT_NEAR(h, home / s, 1e-12) << lh << " " << la;
            EXPECT_NEAR(d, draw / s, 1e-12) << lh << " " << la;
            EXPECT_NEAR(a, away / s, 1e-12) << lh << " " << la;
            EXPECT_NEAR(h + d + a, 1.0, 1e-15);
        }
    }
}

// One named comparison. A tolerance of 0 asks for the identical double, used where a limit or a
// fallback must return exactly the same value. A NaN in got fails at whatever tolerance, because
// comparisons with NaN are false.
struct OverCase {
    const char* what;
    double got;
    double want;
    double tol;
};

TEST_F(DistributionsTest, WorkedNumbers) {
    // The closed forms add the chances of 0 and 1 goals. Poisson 2.0 scaled by 1.2 has mean 2.4,
    // so under is (1 + 2.4) * exp(-2.4). The negative binomial has p = 3 / 5.4, so under is p^3 *
    // (1 + 3 * 0.4444) = 0.4001. A shape of 0 or below, or a negative mean, must fall back to the
    // unscaled Poisson, and a NaN mean ends at the upper limit.
    const OverCase cases[] = {
        {"poisson 2.0", ENGINE._poisson_over(2.0, 1.5, 1.0), 1 - 3 * std::exp(-2.0), 1e-15},
        {"poisson od 1.2", ENGINE._poisson_over(2.0, 1.5, 1.2), 1 - 3.4 * std::exp(-2.4), 1e-15},
        {"poisson 2.0 rounded", ENGINE._poisson_over(2.0, 1.5, 1.0), 0.5940, 5e-5},
        {"poisson od 1.2 rounded", ENGINE._poisson_over(2.0, 1.5, 1.2), 0.6916, 5e-5},
        {"zero mean", ENGINE._poisson_over(0.0, 1.5, 1.3), 0.02, 0},
        {"held at the top", ENGINE._poisson_over(10.0, 1.5, 1.0), 0.98, 0},
        {"line 1.0 as 1.5", ENGINE._poisson_over(2.3, 1.0, 1.1), ENGINE._poisson_over(2.3, 1.5, 1.1), 0},
        {"line 0.5", ENGINE._poisson_over(1.3, 0.5, 1.0), 1 - std::exp(-1.3), 1e-15},
        {"nb 2.4 r 3", ENGINE._negative_binomial_over(2.4, 1.5, 3.0), 0.5999, 5e-5},
        {"nb closed form", ENGINE._negative_binomial_over(2.4, 1.5, 3.0),
         1 - std::pow(3.0 / 5.4, 3) * (1 + 3 * (2.4 / 5.4)), 1e-14},
        {"nb r 0", ENGINE._negative_binomial_over(2.4, 1.5, 0.0), ENGINE._poisson_over(2.4, 1.5, 1.0), 0},
        {"nb r negative", ENGINE._negative_binomial_over(2.4, 2.5, -1.0), ENGINE._poisson_over(2.4, 2.5, 1.0), 0},
        {"nb mean 0", ENGINE._negative_binomial_over(0.0, 1.5, 3.0), 0.02, 0},
        {"nb mean negative", ENGINE._negative_binomial_over(-1.0, 1.5, 3.0), ENGINE._poisson_over(-1.0, 1.5, 1.0), 0},
        {"nb NaN", ENGINE._negative_binomial_over(std::nan(""), 1.5, 3.0), 0.98, 0},
        {"poisson NaN", ENGINE._poisson_over(std::nan(""), 1.5, 1.0), 0.98, 0},
        // A vanishing mean puts the whole mass on no goals; it must not read as NaN.
        {"nb tiny mean", ENGINE._negative_binomial_over(1e-300, 1.5, 3.0), 0.02, 0},
    };
    for (const auto& c : cases) EXPECT_NEAR(c.got, c.want, c.tol) << c.what;
    // Both sides have mean 2.4, but the negative binomial spreads wider and leaves more mass on 0
    // and 1 goals: 0.5999 against 0.6916.
    EXPECT_LT(ENGINE._negative_binomial_over(2.4, 1.5, 3.0), ENGINE._poisson_over(2.0, 1.5, 1.2));
}

TEST_F(DistributionsTest, SkellamWorkedNumbers) {
    auto [h, d, a] = ENGINE._skellam_1x2(1.5, 1.5);
    EXPECT_NEAR(h, 0.378500, 5e-7);
    EXPECT_NEAR(d, 0.243000, 5e-7);
    // Equal means would give equal sides on an unlimited grid. Home counts above 11, about 7e-8 of
    // the mass, are missing from home and added to away, so the gap is twice that.
    EXPECT_NEAR(a - h, 1.4e-7, 0.5e-7);

    std::tie(h, d, a) = ENGINE._skellam_1x2(0.0, 0.0);
    EXPECT_DOUBLE_EQ(h, 0.0);
    // Only the 0-0 cell has mass, so home is 0 and draw is 1. Away is lifted from 0 to 0.01, and
    // the division by 1.01 follows.
    EXPECT_DOUBLE_EQ(d, 1.0 / 1.01);
    EXPECT_DOUBLE_EQ(a, 0.01 / 1.01);

    // Home counts above 11 fall outside the grid and go to the away side.
    std::tie(h, d, a) = ENGINE._skellam_1x2(3.8, 0.45);
    EXPECT_NEAR(h + d + a, 1.0, 1e-15);
    double inside_home = 0.0;
    for (int k = 0; k < 12; ++k)
        for (int j = 0; j < k; ++j) inside_home += ref_poisson_pmf(k, 3.8) * ref_poisson_pmf(j, 0.45);
    // The raw sum needs no division here: away is above the 0.01 floor, so the three parts already
    // add up to 1.
    EXPECT_NEAR(h, inside_home, 1e-12);
    double true_away = 0.0;
    for (int j = 1; j < 40; ++j)
        for (int k = 0; k < j; ++k) true_away += ref_poisson_pmf(k, 3.8) * ref_poisson_pmf(j, 0.45);
    // Roughly 0.0006 of the home mass lies above 11 goals, so the engine's away share must exceed
    // the directly summed one.
    EXPECT_GT(a, true_away);
}

struct CiCase {
    double lh, la, od;
};

TEST_F(DistributionsTest, IntervalBracketsTheBlendedEstimate) {
    const CiCase cases[] = {{1.372, 1.225, 1.2}, {0.45, 0.45, 1.0}, {0.6, 0.5, 2.0},
                            {1.0, 0.8, 1.5625}, {2.2, 1.4, 1.2},   {3.8, 3.8, 2.0},
                            {1.8, 0.45, 1.0},   {0.9, 1.1, 1.3}};
    for (const auto& c : cases) {
        const double total = c.lh + c.la;
        // The over probability does not fall as the total grows, and the factors are centred on 1,
        // so the value at the unscaled total should lie between the two quantiles.
        const double estimate = ENGINE.blended_over(total, 1.5, c.od);
        const ProbInterval ci = ENGINE._calc_ci(c.lh, c.la, c.od);
        EXPECT_LE(ci.low, estimate) << c.lh << " " << c.la << " " << c.od;
        EXPECT_GE(ci.high, estimate) << c.lh << " " << c.la << " " << c.od;
        EXPECT_LE(ci.low, ci.high);
        // The spread is a quarter of the interval's width, so it must be recomputed whenever a
        // bound changes.
        EXPECT_DOUBLE_EQ(ci.std, (ci.high - ci.low) / 4);
        // The interval is the blend at the extremes of the +-12 % factors or inside them.
        EXPECT_GE(ci.low, ENGINE.blended_over(total * 0.88, 1.5, c.od) - 1e-15);
        // Each side's factor is at most 1.12, so the scaled total is too. For 1.372 + 1.225 =
        // 2.597 the totals stay between about 2.285 and 2.909.
        EXPECT_LE(ci.high, ENGINE.blended_over(total * 1.12, 1.5, c.od) + 1e-15);
    }
}

TEST_F(DistributionsTest, IntervalEdges) {
    const ProbInterval zero = ENGINE._calc_ci(0.0, 0.0, 1.2);
    EXPECT_NEAR(zero.low, 0.02, 1e-15);
    EXPECT_NEAR(zero.high, 0.02, 1e-15);
    EXPECT_DOUBLE_EQ(zero.std, 0.0);

    // One draw: both quantiles are that draw.
    const ProbInterval one = ENGINE._calc_ci(1.3, 1.1, 1.2, 1);
    EXPECT_EQ(one.low, one.high);

    // Seeded runs repeat; unseeded successive runs differ.
    seed_random(7);
    const ProbInterval a = ENGINE._calc_ci(1.3, 1.1, 1.2);
    // No new seed here: this call continues the generator where the previous one stopped, which is
    // what makes it differ.
    const ProbInterval b = ENGINE._calc_ci(1.3, 1.1, 1.2);
    seed_random(7);
    const ProbInterval a2 = ENGINE._calc_ci(1.3, 1.1, 1.2);
    EXPECT_EQ(a.low, a2.low);
    EXPECT_EQ(a.high, a2.high);
    EXPECT_TRUE(a.low != b.low || a.high != b.high);
}

TEST_F(DistributionsTest, IntervalQuantilesAreSortedPositions) {
    // The same draws, sorted by hand, give positions 20 and 780.
    seed_random(99);
    // Two factors for each of the 800 default draws, laid out as home, away, home, away. The
    // pairing must match the order in which _calc_ci uses the random numbers.
    std::vector<double> u(1600);
    random_uniform_fill(u, 0.88, 1.12);
    std::vector<double> sims;
    for (int i = 0; i < 800; ++i) sims.push_back(ENGINE.blended_over(1.4 * u[2 * i] + 1.1 * u[2 * i + 1], 1.5, 1.2));
    std::sort(sims.begin(), sims.end());
    // The fill above has advanced the generator, so it is seeded again to hand _calc_ci the same
    // numbers.
    seed_random(99);
    const ProbInterval ci = ENGINE._calc_ci(1.4, 1.1, 1.2);
    // Zero-based positions 0.025 * 800 = 20 and 0.975 * 800 = 780, taken as they are without
    // interpolation.
    EXPECT_NEAR(ci.low, sims[20], 1e-15);
    EXPECT_NEAR(ci.high, sims[780], 1e-15);
}

}  // namespace
}  // namespace tp::test
