// Team strength, Bayesian strength, form, head-to-head and xG factors.

#include <cmath>
#include <vector>

#include "football_fixture.h"

namespace tp::test {
namespace {

class FactorsTest : public FootballTest {};

TEST_F(FactorsTest, TeamStrength) {
    struct Case {
        const char* what;
        std::vector<StandingRow> table;
        double league_avg;
        // Both are ratios to the per-side mean, 2.5 / 2 = 1.25 here. Defence counts goals
        // conceded, so above 1 means a weaker defence: 6 against in 3 games is 2 / 1.25 = 1.6.
        // Attack from 30 goals in 10 games is 3 / 1.25 = 2.4, held at 1.9. Below three games a row
        // is passed over and the search goes on to a later one of the same name.
        double attack, defence;
    } cases[] = {
        {"two games is too few", {row("A", 2, 6, 2)}, 2.5, 1.0, 1.0},
        {"three games count", {row("A", 3, 3, 6)}, 2.5, 0.8, 1.6},
        {"a later row of the name qualifies", {row("A", 2, 9, 0), row("A", 10, 15, 10)}, 2.5, 1.2, 0.8},
        {"held at 1.9 and 0.8", {row("A", 10, 30, 10)}, 2.5, 1.9, 0.8},
        {"held at 0.6", {row("A", 10, 1, 1)}, 2.5, 0.6, 0.6},
        {"case-sensitive name", {row("a", 10, 30, 10)}, 2.5, 1.0, 1.0},
        {"no rows", {}, 2.5, 1.0, 1.0},
    };
    for (const auto& c : cases) {
        const auto [att, def] = ENGINE._team_strength(c.table, "A", c.league_avg);
        EXPECT_NEAR(att, c.attack, 1e-12) << c.what;
        EXPECT_NEAR(def, c.defence, 1e-12) << c.what;
    }
}

TEST_F(FactorsTest, BayesianStrengthUsesThePerSideMean) {
    // Per-side mean m = league_avg / 2 in the prior and in the ratio.
    struct Case {
        const char* what;
        std::vector<StandingRow> table;
        // The prior adds three games at the per-side mean: 3 * 1.25 = 3.75 goals. Four goals in
        // two games give 7.75 / 5 / 1.25 = 1.24, and 25 in ten give 1.77, held at 1.4. Unlike
        // _team_strength, a first row with too few games ends the search with 1.0.
        double want;
    } cases[] = {
        {"empty table", {}, 1.0},
        {"no row of the name", {row("B", 10, 20, 10)}, 1.0},
        {"no games", {row("A", 0, 0, 0)}, 1.0},
        {"one game", {row("A", 1, 5, 0)}, 1.0},
        {"two games count", {row("A", 2, 4, 1)}, (3.75 + 4) / 5 / 1.25},
        {"25 goals in 10: held at 1.4", {row("A", 10, 25, 5)}, 1.4},
        {"12 goals in 10", {row("A", 10, 12, 5)}, (3.75 + 12) / 13 / 1.25},
        {"only the first row counts", {row("A", 1, 0, 0), row("A", 10, 25, 5)}, 1.0},
        {"a weak side is held at 0.7", {row("A", 20, 2, 30)}, 0.7},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(ENGINE._bayesian_strength(c.table, "A", 2.5), c.want, 1e-12) << c.what;
    }
    // A side scoring exactly the per-side mean stays neutral however many games it played.
    for (int played : {2, 3, 5, 10, 38}) {
        // With a league average of 4.0 the per-side mean is 2, so the prior and the played games
        // have the same rate: (6 + 2n) / (n + 3) / 2 is 1 for each n.
        std::vector<StandingRow> t{row("A", played, 2 * played, 0)};
        EXPECT_NEAR(ENGINE._bayesian_strength(t, "A", 4.0), 1.0, 1e-12) << played;
    }
}

TEST_F(FactorsTest, FormCountsOwnGoalsFirstAtEitherVenue) {
    struct Case {
        const char* what;
        std::vector<FormMatch> form;
        // Must not change the sign of a result: the same two wins are checked with both values.
        bool is_home;
        // One plus 0.15 times the weighted average goal difference, held between 0.65 and 1.45.
        // For a 2-0 win followed by 0-1, the average is (2 - 0.82) / 1.82 = 0.648, which gives
        // 1.097. A score with a trailing half-time part is not usable and is left out of both the
        // sum and the weights.
        double want;
    } cases[] = {
        {"empty", {}, true, 1.0},
        // 3-0 at home and 3-0 away are both wins by three: avg 3, held at 1.45.
        {"two wins, home side", {form("3-0", "H"), form("3-0", "A")}, true, 1.45},
        {"two wins, away side", {form("3-0", "H"), form("3-0", "A")}, false, 1.45},
        {"win then loss", {form("2-0", "A"), form("0-1", "H")}, true, 1.0 + 0.15 * (2 - 0.82) / 1.82},
        {"heavy losses held at 0.65", {form("0-4", "H"), form("1-5", "A")}, false, 0.65},
        {"all unusable", {form("", "H"), form("x", "A"), form("1-2 (0-1)", "H"), form("3", "A"), form("-", "H")}, true, 1.0},
        // A skipped entry keeps its position: the usable one at position 2 weighs 0.6724
        // but alone it is the whole average.
        {"position kept", {form("", "H"), form("?", "H"), form("2-1", "A")}, true, 1.15},
        {"sixth entry never read", {form("1-1", "H"), form("1-1", "H"), form("1-1", "H"), form("1-1", "H"), form("1-1", "H"), form("9-0", "H")}, true, 1.0},
        {"separators", {form("2 : 1", "H"), form("2 - 1", "A")}, true, 1.15},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(ENGINE._form_weight(c.form, c.is_home), c.want, 1e-12) << c.what;
    }
    // Recency weights 1, 0.82, 0.6724, 0.5514, 0.4521.
    std::vector<FormMatch> f{form("1-0", "H"), form("0-0", "A"), form("0-0", "H"), form("0-0", "A"), form("0-1", "H")};
    // Powers of 0.82 by list position, so the first entry weighs most.
    const double w[] = {1, 0.82, 0.6724, 0.551368, 0.45212176};
    const double sum = w[0] + w[1] + w[2] + w[3] + w[4];
    // The three draws add nothing to the numerator but stay in the divisor: 0.5479 / 3.4959 * 0.15
    // gives about 1.0235.
    EXPECT_NEAR(ENGINE._form_weight(f, true), 1 + 0.15 * (w[0] - w[4]) / sum, 1e-12);
}

TEST_F(FactorsTest, HeadToHead) {
    struct Case {
        const char* what;
        std::vector<H2HMatch> h2h;
        // One plus 0.08 for each goal the average total lies above 2.45, held between 0.85 and
        // 1.15. The first example has 5 goals in 3 meetings, as the empty score still counts as a
        // meeting: 1 - 0.7833 * 0.08 = 0.9373. The last five entries of the list are used, while
        // form reads the first five.
        double want;
    } cases[] = {
        {"empty", {}, 1.0},
        {"unusable counts as goalless", {meeting("1-0"), meeting(""), meeting("2-2")}, 1 + (5.0 / 3 - 2.45) * 0.08},
        {"rounded example", {meeting("1-0"), meeting(""), meeting("2-2")}, 0.9373},
        {"all goalless", {meeting("0-0"), meeting("0-0")}, 0.85},
        {"eight goals each", {meeting("4-4"), meeting("5-3")}, 1.15},
        {"last five of seven", {meeting("9-9"), meeting("9-9"), meeting("1-1"), meeting("1-1"), meeting("1-1"), meeting("1-1"), meeting("1-1")}, 1 + (2 - 2.45) * 0.08},
    };
    for (const auto& c : cases) {
        // The looser tolerance is chosen by the label, so renaming that case would also tighten
        // its check. The std::string makes this a comparison of text and not of pointers.
        EXPECT_NEAR(ENGINE._h2h_factor(c.h2h), c.want, std::string(c.what) == "rounded example" ? 5e-5 : 1e-12) << c.what;
    }
}

TEST_F(FactorsTest, XgAdjustment) {
    // Marks one absent rating inside a present pair; nullopt means there is no pair at all.
    const double nan = std::nan("");
    struct Case {
        const char* what;
        double base_h, base_a;
        std::optional<std::pair<double, double>> xg;
        // With both ratings present the result is 60 % base and 40 % rating: 0.6 * 1.5 + 0.4 * 2.0
        // = 1.7. Only this path is held to 0.45 and 3.8, e.g. 0.6 * 3.8 + 0.4 * 4.5 = 4.08 becomes
        // 3.8. If a rating is missing, the base values come back untouched, even 5.0 and 0.1.
        double want_h, want_a;
    } cases[] = {
        {"no xg keeps even out-of-range values", 5.0, 0.1, std::nullopt, 5.0, 0.1},
        {"one rating missing", 5.0, 0.1, std::pair{1.8, nan}, 5.0, 0.1},
        {"blend", 1.5, 1.0, std::pair{2.0, 0.2}, 1.7, 0.68},
        {"clamped", 3.8, 0.4, std::pair{4.5, 0.3}, 3.8, 0.45},
    };
    for (const auto& c : cases) {
        MatchFull m;
        // The base values are read from the record's predictions, so they must be stored before
        // the call.
        m.predictions["lambda_home"] = c.base_h;
        m.predictions["lambda_away"] = c.base_a;
        m._xg = c.xg;
        const auto [h, a] = ENGINE._xg_plus_adjustment(m);
        EXPECT_NEAR(h, c.want_h, 1e-12) << c.what;
        EXPECT_NEAR(a, c.want_a, 1e-12) << c.what;
    }
    MatchFull empty;
    const auto [h, a] = ENGINE._xg_plus_adjustment(empty);
    // Without stored predictions the base counts as 0, and with no ratings it is not raised to the
    // lower limit of 0.45.
    EXPECT_EQ(h, 0.0);
    EXPECT_EQ(a, 0.0);
}

}  // namespace
}  // namespace tp::test
