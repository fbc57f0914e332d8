/*
 * Checks the path from goal distributions to market probabilities: two vectors per half become a
 * joint score matrix with a low-score correction, the two halves are convolved into full time, and
 * markets are sums over matrix cells. The main test recomputes this by brute force with the local
 * helpers tau and direct_half, so it shares no matrix code with the functions under test. Smaller
 * tests pin down edge cases with hand-made matrices, where rows are home goals and columns are
 * away goals. The last test covers the choice of an expected goal range.
 */
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ensemble/v10_joint.h"
#include "ensemble/v10_markets.h"
#include "v10_fixture.h"

namespace tp {
namespace {

using test::poisson;

// The first row fixes the column count, so no later row may be longer: m(i, j) would then be
// written outside the matrix.
ScoreMatrix from_rows(const std::vector<std::vector<double>>& rows) {
    ScoreMatrix m(rows.size(), rows.empty() ? 0 : rows[0].size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t j = 0; j < rows[i].size(); ++j) m(i, j) = rows[i][j];
    return m;
}

// Lookup by name loses the order of the markets; tests about order must read the vector itself.
std::map<std::string, double> as_map(const V10_MarketProbs& p) { return {p.begin(), p.end()}; }

// Dixon and Coles (1997): P(i, j) = tau(i, j) * p_h(i) * p_a(j) / Z, with tau differing from 1
// only at 0-0, 0-1, 1-0 and 1-1; lam and mu the means of the two goal distributions.
double tau(int i, int j, double lam, double mu, double rho) {
    // The floor keeps the weight positive when lam * mu * rho reaches 1 or more. In the ordinary
    // range it has no effect: lam 1.2, mu 0.9 and rho 0.15 give 1 - 0.162 = 0.838.
    if (i == 0 && j == 0) return std::max(1e-12, 1 - lam * mu * rho);
    if (i == 0 && j == 1) return std::max(1e-12, 1 + lam * rho);
    if (i == 1 && j == 0) return std::max(1e-12, 1 + mu * rho);
    if (i == 1 && j == 1) return std::max(1e-12, 1 - rho);
    return 1.0;
}

struct Half {
    std::vector<std::vector<double>> p;  // direct Dixon-Coles probabilities
};

// The vectors are taken by value because they are normalised in place. The means must be computed
// after that step, or the scale of the input would leak into tau. Neither vector may sum to 0,
// since both sums are divisors.
Half direct_half(std::vector<double> h, std::vector<double> a, double rho) {
    double sh = 0, sa = 0;
    for (double v : h) sh += v;
    for (double v : a) sa += v;
    for (double& v : h) v /= sh;
    for (double& v : a) v /= sa;
    double lam = 0, mu = 0;
    for (std::size_t i = 0; i < h.size(); ++i) lam += static_cast<double>(i) * h[i];
    for (std::size_t j = 0; j < a.size(); ++j) mu += static_cast<double>(j) * a[j];
    Half out;
    out.p.assign(h.size(), std::vector<double>(a.size()));
    double z = 0;
    for (std::size_t i = 0; i < h.size(); ++i)
        for (std::size_t j = 0; j < a.size(); ++j) {
            out.p[i][j] = tau(static_cast<int>(i), static_cast<int>(j), lam, mu, rho) * h[i] * a[j];
            z += out.p[i][j];
        }
    // The correction changes the total weight, so the whole grid is divided by z to make it sum to
    // 1 again.
    for (auto& row : out.p)
        for (double& v : row) v /= z;
    return out;
}

TEST(V10Joint, MatchesDirectDixonColesSummationOverAGrid) {
    for (double lh : {0.3, 0.7, 1.2}) {
        for (double la : {0.25, 0.9}) {
            for (double rho : {-0.2, -0.06, 0.0, 0.05, 0.15}) {
                SCOPED_TRACE(testing::Message() << lh << " " << la << " " << rho);
                const auto ph1 = poisson(lh, 5), pa1 = poisson(la, 5);
                const auto ph2 = poisson(lh * 1.3, 6), pa2 = poisson(la * 1.2, 6);
                const auto m = V10_build_matrices(ph1, pa1, ph2, pa2, rho);
                EXPECT_NEAR(m.first_half.sum(), 1.0, 1e-12);
                EXPECT_NEAR(m.second_half.sum(), 1.0, 1e-12);
                EXPECT_NEAR(m.full_time.sum(), 1.0, 1e-12);
                // Goals run from 0 to 4 in the first half and 0 to 5 in the second, so full time
                // runs from 0 to 9: 5 + 6 - 1 = 10 rows.
                ASSERT_EQ(m.full_time.rows(), 10u);
                ASSERT_EQ(m.full_time.cols(), 10u);

                const Half h1 = direct_half(ph1, pa1, rho), h2 = direct_half(ph2, pa2, rho);
                for (std::size_t i = 0; i < 5; ++i)
                    for (std::size_t j = 0; j < 5; ++j)
                        ASSERT_NEAR(m.first_half(i, j), h1.p[i][j], 1e-12);
                // Full time by summing over the four goal counts of both halves.
                double home = 0, draw = 0, away = 0, btts = 0;
                std::map<int, double> total;
                // The halves are independent, so each of the 5 * 5 * 6 * 6 = 900 combinations
                // weighs the product of its two half probabilities. A 1-0 half followed by 1-1
                // adds its product to the home wins, to both teams scoring and to total 3.
                for (int a = 0; a < 5; ++a)
                    for (int b = 0; b < 5; ++b)
                        for (int c = 0; c < 6; ++c)
                            for (int d = 0; d < 6; ++d) {
                                const double p = h1.p[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)] *
                                                 h2.p[static_cast<std::size_t>(c)][static_cast<std::size_t>(d)];
                                const int hg = a + c, ag = b + d;
                                (hg > ag ? home : hg < ag ? away : draw) += p;
                                if (hg > 0 && ag > 0) btts += p;
                                total[hg + ag] += p;
                            }
                const auto mk = as_map(V10_derive_all_markets(ph1, pa1, ph2, pa2, rho));
                EXPECT_NEAR(mk.at("MS_1"), home, 1e-12);
                EXPECT_NEAR(mk.at("MS_X"), draw, 1e-12);
                EXPECT_NEAR(mk.at("MS_2"), away, 1e-12);
                EXPECT_NEAR(mk.at("MS_KG_VAR"), btts, 1e-12);
                for (double line : V10_MS_TOTAL_LINES) {
                    double over = 0;
                    for (const auto& [g, p] : total)
                        if (g > line) over += p;
                    // std::to_string(2.5) gives "2.500000", and its first 3 characters form the
                    // key ending "2.5". This works only for lines below 10.
                    EXPECT_NEAR(mk.at("MS_TOT_OVER_" + std::to_string(line).substr(0, 3)), over,
                                1e-12);
                }
                // The first half's own markets, summed straight from the direct matrix.
                double iy_kg = 0;
                for (std::size_t i = 1; i < 5; ++i)
                    for (std::size_t j = 1; j < 5; ++j) iy_kg += h1.p[i][j];
                EXPECT_NEAR(mk.at("IY_KG_VAR"), iy_kg, 1e-12);
            }
        }
    }
}

TEST(V10Joint, RhoZeroIsThePlainOuterProduct) {
    const std::vector<double> h = {0.5, 0.3, 0.2}, a = {0.6, 0.4};
    const auto m = V10_make_joint(h, a, 0.0);
    // The comparison is exact: with rho 0, neither normalising nor the correction may disturb a
    // single bit of the product.
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 2; ++j) EXPECT_EQ(m(i, j), h[i] * a[j]);
}

TEST(V10Joint, UnnormalisedVectorsGiveTheSameMatrix) {
    // h has mean 0.3 + 2 * 0.2 = 0.7. Taken from the doubled vector without normalising, the mean
    // would be 1.4 and the corrected cells would differ.
    const std::vector<double> h = {0.5, 0.3, 0.2}, a = {0.6, 0.3, 0.1};
    std::vector<double> h2, a3;
    for (double v : h) h2.push_back(2 * v);
    for (double v : a) a3.push_back(3 * v);
    const auto m1 = V10_make_joint(h, a, -0.06), m2 = V10_make_joint(h2, a3, -0.06);
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(m1(i, j), m2(i, j), 1e-15);
}

TEST(V10Joint, SingleElementVectorGetsNoCorrection) {
    const auto m = V10_make_joint({1.0}, {0.5, 0.5}, -0.06);
    ASSERT_EQ(m.rows(), 1u);
    // With one row the home mean is 0, so the formula itself gives a factor of 1 at 0-0 and 0-1,
    // and the 1-0 and 1-1 cells do not exist.
    EXPECT_EQ(m(0, 0), 0.5);
    EXPECT_EQ(m(0, 1), 0.5);
}

TEST(V10Joint, AllZeroVectorGivesAllZeroMatrices) {
    const std::vector<double> z = {0, 0, 0}, p = {0.5, 0.3, 0.2};
    // Only the first-half home vector is zero. Its sum cannot be a divisor, and a NaN from 0 / 0
    // would fail the comparisons below. The zero first half also wipes out full time, although the
    // second half is a proper distribution.
    const auto m = V10_build_matrices(z, p, p, p, -0.06);
    EXPECT_EQ(m.first_half.sum(), 0.0);
    EXPECT_EQ(m.full_time.sum(), 0.0);
}

TEST(V10Joint, LargeRhoFloorsTheGoallessCell) {
    const auto m = V10_make_joint({0.2, 0.3, 0.5}, {0.2, 0.3, 0.5}, 2.0);
    // lam = mu = 1.3: 1 - 1.69 * 2 < 0, so 0-0 keeps only 1e-12 of its weight.
    EXPECT_GT(m(0, 0), 0.0);
    // The goalless cell starts at 0.2 * 0.2 = 0.04, so after the floor and the division by the
    // total it is of the order of 1e-14.
    EXPECT_LT(m(0, 0), 1e-11);
    EXPECT_NEAR(m.sum(), 1.0, 1e-12);
}

TEST(V10Joint, CorrectionTouchesOnlyTheLowScoreBlock) {
    const std::vector<double> h = {0.4, 0.3, 0.2, 0.1}, a = {0.3, 0.3, 0.4};
    const auto plain = V10_make_joint(h, a, 0.0);
    const auto dc = V10_make_joint(h, a, -0.06);
    // Outside the 2 x 2 block every cell changes by one common factor.
    const double k = dc(3, 2) / plain(3, 2);
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = 0; j < 3; ++j)
            if (i > 1 || j > 1) {
                EXPECT_NEAR(dc(i, j) / plain(i, j), k, 1e-12);
            }
    // With means 1.0 and 1.1 the factors before rescaling are 1.066 at 0-0, 1.06 at 1-1, 0.94 at
    // 0-1 and 0.934 at 1-0. Cells outside the block have factor 1, which rescaling turns into k.
    EXPECT_GT(dc(0, 0) / plain(0, 0), k);  // rho < 0: 0-0 and 1-1 grow
    EXPECT_GT(dc(1, 1) / plain(1, 1), k);
    EXPECT_LT(dc(0, 1) / plain(0, 1), k);
    EXPECT_LT(dc(1, 0) / plain(1, 0), k);
}

TEST(V10Joint, DcAdjustLeavesItsArgumentAlone) {
    const ScoreMatrix m = from_rows({{0.25, 0.25}, {0.25, 0.25}});
    const auto adj = V10_dc_adjust(m, -0.3);
    EXPECT_EQ(m(0, 0), 0.25);
    // Both means are 0.5, so the 0-0 factor is 1 + 0.25 * 0.3 = 1.075 and the result must differ
    // from the input.
    EXPECT_NE(adj(0, 0), 0.25);
}

TEST(V10Conv2d, ShapesTotalsAndIdentity) {
    const ScoreMatrix one = from_rows({{1.0}});
    const ScoreMatrix b = from_rows({{0.1, 0.2}, {0.3, 0.4}});
    const auto c = V10_conv2d(one, b);
    ASSERT_EQ(c.rows(), 2u);
    EXPECT_EQ(c.cells(), b.cells());
    // Sizes add up to 5 + 6 - 1 = 10 and totals multiply, here 12.5 * 9 = 112.5. Convolution does
    // not normalise.
    const auto big = V10_conv2d(ScoreMatrix(5, 5, 0.5), ScoreMatrix(6, 6, 0.25));
    EXPECT_EQ(big.rows(), 10u);
    EXPECT_EQ(big.cols(), 10u);
    EXPECT_NEAR(big.sum(), (25 * 0.5) * (36 * 0.25), 1e-9);
    // One cell of the full-time matrix by its definition.
    const ScoreMatrix a = from_rows({{0.2, 0.1}, {0.3, 0.4}});
    const auto ab = V10_conv2d(a, b);
    // The four ways to split a 1-1 score between the halves: 0.08 + 0.03 + 0.06 + 0.04 = 0.21.
    EXPECT_DOUBLE_EQ(ab(1, 1), a(0, 0) * b(1, 1) + a(0, 1) * b(1, 0) + a(1, 0) * b(0, 1) +
                                   a(1, 1) * b(0, 0));
    // The size rule would give 0 + 2 - 1 = 1 row without any product to fill it, so an empty
    // operand is refused.
    EXPECT_THROW(V10_conv2d(ScoreMatrix(), b), std::invalid_argument);
}

TEST(V10Markets, DegenerateScores) {
    V10_MarketProbs out;
    ScoreMatrix nil(4, 4);
    nil(0, 0) = 1.0;
    V10_markets_from_joint(nil, "MS", V10_MS_TOTAL_LINES.data(), V10_MS_TOTAL_LINES.size(),
                           V10_MS_TEAM_LINES.data(), V10_MS_TEAM_LINES.size(), out);
    // 8 result, double-chance and both-score keys, 7 total lines times 2, and 4 team lines times 2
    // sides times 2: 8 + 14 + 16 = 38.
    ASSERT_EQ(out.size(), 38u);
    auto m = as_map(out);
    EXPECT_EQ(m["MS_X"], 1.0);
    EXPECT_EQ(m["MS_1"], 0.0);
    EXPECT_EQ(m["MS_2"], 0.0);
    EXPECT_EQ(m["MS_KG_VAR"], 0.0);
    EXPECT_EQ(m["MS_KG_YOK"], 1.0);
    for (const auto& [k, v] : m) {
        if (k.find("TOT_OVER") != std::string::npos) {
            EXPECT_EQ(v, 0.0) << k;
        }
        if (k.find("TOT_UNDER") != std::string::npos) {
            EXPECT_EQ(v, 1.0) << k;
        }
    }

    // Goalless entries left in out would clash with the new ones, as the map holds one value per
    // key.
    out.clear();
    ScoreMatrix one_one(4, 4);
    one_one(1, 1) = 1.0;
    V10_markets_from_joint(one_one, "MS", V10_MS_TOTAL_LINES.data(), V10_MS_TOTAL_LINES.size(),
                           V10_MS_TEAM_LINES.data(), V10_MS_TEAM_LINES.size(), out);
    m = as_map(out);
    EXPECT_EQ(m["MS_KG_VAR"], 1.0);
    EXPECT_EQ(m["MS_TOT_OVER_1.5"], 1.0);
    EXPECT_EQ(m["MS_TOT_OVER_2.5"], 0.0);
    EXPECT_EQ(m["MS_EV_OVER_0.5"], 1.0);
    EXPECT_EQ(m["MS_DEP_OVER_0.5"], 1.0);
    EXPECT_EQ(m["MS_X"], 1.0);
    // Team line 3.5 on a matrix with 4 rows lies beyond it.
    EXPECT_EQ(m["MS_EV_OVER_3.5"], 0.0);
    EXPECT_EQ(m["MS_EV_UNDER_3.5"], 1.0);
}

TEST(V10Markets, NonSquareMatrixDraws) {
    ScoreMatrix m(5, 6, 1.0 / 30);
    const auto r = V10_result(m);
    // The diagonal ends with the shorter side, giving 5 draw cells. Below it lie 1 + 2 + 3 + 4 =
    // 10 home wins, above it 5 + 4 + 3 + 2 + 1 = 15 away wins.
    EXPECT_NEAR(r.draw, 5.0 / 30, 1e-15);
    EXPECT_NEAR(r.away, 15.0 / 30, 1e-15);  // the sixth column is all away wins
    EXPECT_NEAR(r.home, 10.0 / 30, 1e-15);
}

TEST(V10Markets, AllMarketsComplementsAndOrder) {
    const auto probs = V10_derive_all_markets({0.5, 0.3, 0.15, 0.05}, {0.6, 0.3, 0.1},
                                              {0.4, 0.3, 0.2, 0.1}, {0.5, 0.3, 0.15, 0.05});
    ASSERT_EQ(probs.size(), V10_MARKET_COUNT);
    // Here the markets come period by period: 38 for MS, then 24 for IY, then 2Y from index 62.
    // v10_market_keys has a different order, with IY_1 at index 8, so the names are sorted on both
    // sides before they are compared.
    EXPECT_EQ(probs[0].first, "MS_1");
    EXPECT_EQ(probs[8].first, "MS_TOT_OVER_0.5");
    EXPECT_EQ(probs[38].first, "IY_1");
    EXPECT_EQ(probs[62].first, "2Y_1");
    auto m = as_map(probs);
    std::vector<std::string> sorted_keys = v10_market_keys();
    std::sort(sorted_keys.begin(), sorted_keys.end());
    std::vector<std::string> got;
    for (const auto& [k, v] : probs) got.push_back(k);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, sorted_keys);
    for (const char* per : {"MS", "IY", "2Y"}) {
        const std::string p(per);
        EXPECT_DOUBLE_EQ(m[p + "_1X"] + m[p + "_2"], 1.0);
        EXPECT_DOUBLE_EQ(m[p + "_12"] + m[p + "_X"], 1.0);
        EXPECT_DOUBLE_EQ(m[p + "_X2"] + m[p + "_1"], 1.0);
    }
    for (const auto& [k, v] : m) {
        const auto pos = k.find("_OVER_");
        if (pos == std::string::npos) continue;
        // "_OVER_" is 6 characters long, so MS_TOT_OVER_2.5 splits into MS_TOT and 2.5. The sum
        // must be exactly 1; an under summed separately from its cells could miss that by
        // rounding.
        EXPECT_EQ(v + m[k.substr(0, pos) + "_UNDER_" + k.substr(pos + 6)], 1.0) << k;
    }
    ASSERT_TRUE(V10_market_prob(probs, "2Y_DEP_UNDER_1.5"));
    EXPECT_FALSE(V10_market_prob(probs, "MS_AH_0.5"));
}

TEST(V10Markets, TeamAndHalfMarketsComeFromTheirOwnSideAndHalf) {
    // Four distinct, lopsided head outputs and no low-score correction: every team line and
    // every half total has a value known by hand. Swapping home and away (EV / DEP) or
    // reading the second half from the first-half matrix changes these numbers.
    const std::vector<double> ht_h = {0.2, 0.5, 0.3}, ht_a = {0.7, 0.2, 0.1};
    const std::vector<double> sh_h = {0.1, 0.3, 0.4, 0.2}, sh_a = {0.8, 0.15, 0.05};
    auto m = as_map(V10_derive_all_markets(ht_h, ht_a, sh_h, sh_a, 0.0));
    // EV is the home side and DEP the away side. IY_EV_OVER_0.5 is 0.5 + 0.3 = 0.8. For
    // MS_EV_OVER_1.5 the home totals 0 and 1 are removed: 1 - (0.02 + 0.06 + 0.05) = 0.87.
    const std::vector<std::pair<std::string, double>> want = {
        {"IY_EV_OVER_0.5", 0.8},          {"IY_DEP_OVER_0.5", 0.3},
        {"IY_EV_OVER_1.5", 0.3},          {"IY_DEP_OVER_1.5", 0.1},
        {"2Y_EV_OVER_0.5", 0.9},          {"2Y_DEP_OVER_0.5", 0.2},
        {"2Y_EV_OVER_1.5", 0.6},          {"2Y_DEP_OVER_1.5", 0.05},
        {"IY_TOT_OVER_0.5", 1 - 0.2 * 0.7}, {"2Y_TOT_OVER_0.5", 1 - 0.1 * 0.8},
        // Full time: each side's goals are the sum of its two halves.
        {"MS_EV_OVER_0.5", 1 - 0.2 * 0.1},  {"MS_DEP_OVER_0.5", 1 - 0.7 * 0.8},
        {"MS_EV_OVER_1.5", 1 - (0.2 * 0.1 + 0.2 * 0.3 + 0.5 * 0.1)},
        {"MS_DEP_OVER_1.5", 1 - (0.7 * 0.8 + 0.7 * 0.15 + 0.2 * 0.8)},
    };
    for (const auto& [key, p] : want) {
        // The key must be checked first, because m[key] would insert a missing one with value 0.
        ASSERT_TRUE(m.count(key)) << key;
        EXPECT_NEAR(m[key], p, 1e-12) << key;
    }
}

TEST(V10GoalRange, Cases) {
    struct Case {
        std::vector<double> p;
        double coverage;
        V10_GoalRange want;
    };
    // The shortest range whose share of the total reaches the coverage wins, and among equally
    // short ones the earliest: (0.25, 0.375, 0.375) gives 0-1 with 0.625, although 1-2 holds 0.75.
    // By default a range spans at most three goal counts. If none of those reaches the coverage,
    // the heaviest is taken, as for (0.05, 0.05, 0.3, 0.3, 0.3), where 2-4 holds 0.9 of the wanted
    // 0.95.
    const std::vector<Case> cases = {
        {{0.125, 0.75, 0.125}, 0.6, {1, 1}},
        {{0.375, 0.25, 0.25, 0.125}, 0.6, {0, 1}},
        {{0.25, 0.375, 0.375}, 0.6, {0, 1}},
        {{0.25, 0.25, 0.25, 0.25}, 0.6, {0, 2}},
        {{1, 1, 1, 1, 1, 1}, 0.6, {0, 2}},
        {{0.75, 0.5, 0.5, 0.25}, 0.6, {0, 1}},  // doubled (0.375, 0.25, 0.25, 0.125)
        {{0, 0, 0, 0}, 0.6, {0, 0}},
        {{0.7}, 0.6, {0, 0}},
        {{0.1, 0.2, 0.7}, 0.0, {0, 0}},
        {{0.1, 0.2, 0.7}, -1.0, {0, 0}},
        {{0.1, 0.5, 0.1, 0.1, 0.1, 0.1}, 0.99, {0, 2}},  // fallback: most mass, earliest
        {{0.05, 0.05, 0.3, 0.3, 0.3}, 0.95, {2, 4}},
    };
    for (const auto& c : cases) {
        const auto r = V10_expected_goal_range(c.p, c.coverage);
        EXPECT_EQ(r, c.want) << c.p.size() << " elements, first " << c.p[0];
    }
    // The third argument limits last minus first, so 0 allows single goal counts only. In the
    // second call none reaches 0.9 and the heaviest, 2 goals with 0.5, is the fallback.
    EXPECT_EQ(V10_expected_goal_range({0.1, 0.6, 0.3}, 0.6, 0), (V10_GoalRange{1, 1}));
    EXPECT_EQ(V10_expected_goal_range({0.3, 0.2, 0.5}, 0.9, 0), (V10_GoalRange{2, 2}));
}

}  // namespace
}  // namespace tp
