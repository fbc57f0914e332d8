/*
 * Checks how numeric features are derived from the odds of one match, held in a JSON object.
 * V10_num reads a key as a number or as nothing, V10_implied3 turns three prices or weights into
 * shares adding up to 1, and V10_engineer writes its f_ keys into the object it was given. Input
 * that cannot be used leaves the dependent keys unwritten instead of setting them to zero or null.
 * V10_fmt is checked separately, as the text form of a number.
 */
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ensemble/v10_features.h"

namespace tp {
namespace {

// Takes Json rather than double so that a case can put text, null or a boolean where a price
// belongs. Goal lines and opening odds are added by the tests that need them.
Json odds(Json a, Json x, Json b) {
    Json d = Json::object();
    d["oran_1x2_ev_guncel"] = std::move(a);
    d["oran_1x2_x_guncel"] = std::move(x);
    d["oran_1x2_dep_guncel"] = std::move(b);
    return d;
}

TEST(V10Num, AcceptsOnlyIntegersAndReals) {
    Json d = {{"i", 3}, {"u", 7u}, {"f", 1.85}, {"t", "1.85"}, {"b", true}, {"n", nullptr},
              {"l", Json::array({1})}};
    struct Case {
        const char* key;
        std::optional<double> want;
    };
    // An empty want means nullopt: the text "1.85" is not parsed and true does not count as 1.
    for (const Case& c : std::vector<Case>{{"i", 3.0}, {"u", 7.0}, {"f", 1.85}, {"t", {}},
                                           {"b", {}}, {"n", {}}, {"l", {}}, {"absent", {}}}) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(V10_num(d, c.key), c.want);
    }
    // A value that is not an object gives nullopt too, rather than an exception.
    EXPECT_EQ(V10_num(Json::array(), "i"), std::nullopt);
}

TEST(V10Implied3, CasesFromOddsAndWeights) {
    struct Case {
        std::optional<double> a, x, b;
        bool present;
        double home, draw, away;
    };
    // In the first row the inverses 0.5, 0.294118 and 0.263158 add up to 1.057276, so home is 0.5
    // / 1.057276 = 0.472914. One missing, zero or negative price leaves the whole result empty,
    // not just its own share.
    const std::vector<Case> cases = {
        {2.0, 3.4, 3.8, true, 0.472914, 0.278184, 0.248902},
        // 1.15 is not above 1.2, so the prices themselves are normalised.
        {1.15, 6.0, 15.0, true, 0.051919, 0.270880, 0.677201},
        {0.5, 0.3, 0.2, true, 0.5, 0.3, 0.2},
        {1.2, 1.2, 1.2, true, 1.0 / 3, 1.0 / 3, 1.0 / 3},  // exactly 1.2: weights
        {std::nullopt, 3.4, 3.8, false, 0, 0, 0},
        {2.0, 0.0, 3.8, false, 0, 0, 0},
        {2.0, 3.4, -1.0, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto r = V10_implied3(c.a, c.x, c.b);
        ASSERT_EQ(r.has_value(), c.present);
        if (!r) continue;
        EXPECT_NEAR(r->home, c.home, 5e-7);
        EXPECT_NEAR(r->draw, c.draw, 5e-7);
        EXPECT_NEAR(r->away, c.away, 5e-7);
        EXPECT_NEAR(r->home + r->draw + r->away, 1.0, 1e-15);
    }
}

TEST(V10Engineer, WorkedExampleWithLine) {
    Json d = odds(2.0, 3.4, 3.8);
    d["oran_ou_cizgi"] = 2.5;
    Json& back = V10_engineer(d);
    EXPECT_EQ(&back, &d);  // works in place
    struct Want {
        const char* key;
        double value;
    };
    // The margin is 0.472914 - 0.248902 = 0.224012, and f_sup is here 1.8 times that. The goals
    // split the line around it: (2.5 + 0.403221) / 2 = 1.451611 for home and (2.5 - 0.403221) / 2
    // = 1.048389 for away.
    for (const Want& w : std::vector<Want>{{"f_imp_1", 0.472914},
                                           {"f_imp_x", 0.278184},
                                           {"f_imp_2", 0.248902},
                                           {"f_fav_margin", 0.224012},
                                           {"f_sup", 0.403221},
                                           {"f_exp_home", 1.451611},
                                           {"f_exp_away", 1.048389},
                                           {"f_exp_total", 2.5},
                                           {"f_ou_line", 2.5}}) {
        SCOPED_TRACE(w.key);
        ASSERT_TRUE(d.contains(w.key));
        // The stored type is checked as well, because get<double> would also accept an integer.
        EXPECT_TRUE(d[w.key].is_number_float());
        EXPECT_NEAR(d[w.key].get<double>(), w.value, 5e-7);
    }
    for (const char* absent : {"f_imp_1_open", "f_imp_x_open", "f_imp_2_open", "f_drift_1",
                               "f_drift_2", "f_ah_line"})
        EXPECT_FALSE(d.contains(absent)) << absent;
    // The split of the line around the supremacy adds back up to the line.
    EXPECT_DOUBLE_EQ(d["f_exp_home"].get<double>() + d["f_exp_away"].get<double>(), 2.5);
}

TEST(V10Engineer, OpeningOddsGiveDriftButNoDrawDrift) {
    Json d = odds(2.0, 3.4, 3.8);
    d["oran_1x2_ev_acilis"] = 2.2;
    d["oran_1x2_x_acilis"] = 3.3;
    d["oran_1x2_dep_acilis"] = 3.4;
    V10_engineer(d);
    ASSERT_TRUE(d.contains("f_drift_1"));
    // Drift is the current share minus the opening one. The home price fell from 2.2 to 2.0, so
    // its share rose from about 0.4322 to 0.4729 and the drift is about +0.0407; the away drift is
    // negative.
    EXPECT_DOUBLE_EQ(d["f_drift_1"].get<double>(),
                     d["f_imp_1"].get<double>() - d["f_imp_1_open"].get<double>());
    EXPECT_DOUBLE_EQ(d["f_drift_2"].get<double>(),
                     d["f_imp_2"].get<double>() - d["f_imp_2_open"].get<double>());
    EXPECT_FALSE(d.contains("f_drift_x"));
    EXPECT_FALSE(d.contains("f_sup"));  // no goal line

    // Opening odds without current odds: the opening shares but no drift.
    Json only_open = {{"oran_1x2_ev_acilis", 2.2}, {"oran_1x2_x_acilis", 3.3},
                      {"oran_1x2_dep_acilis", 3.4}};
    V10_engineer(only_open);
    EXPECT_TRUE(only_open.contains("f_imp_1_open"));
    EXPECT_FALSE(only_open.contains("f_drift_1"));
}

TEST(V10Engineer, UnusableInputsLeaveKeysUnwritten) {
    struct Case {
        const char* name;
        Json input;
        std::vector<const char*> present;
        std::vector<const char*> absent;
    };
    Json text_odds = odds("2.10", "3.40", "3.60");
    // Without the third price there are no shares, and so no margin, supremacy or goal split. The
    // total needs only the goal line and is still written.
    Json missing = odds(2.0, 3.4, nullptr);
    missing["oran_ou_cizgi"] = 2.5;
    Json zero = odds(2.0, 0, 3.6);
    zero["oran_ou_cizgi"] = 3;  // an integer line counts
    Json boolean = odds(true, 3.4, 3.6);
    // Zero means different things for the two lines: a goal line must be above zero to count,
    // while a handicap line of 0 or below is a normal value and is kept.
    Json line0 = odds(2.0, 3.4, 3.6);
    line0["oran_ou_cizgi"] = 0.0;
    line0["oran_ah_cizgi"] = 0.0;
    Json neg = odds(2.0, 3.4, 3.6);
    neg["oran_ou_cizgi"] = -1.5;
    neg["oran_ah_cizgi"] = -0.5;
    std::vector<Case> cases = {
        {"text odds", text_odds, {}, {"f_imp_1", "f_imp_x", "f_imp_2", "f_fav_margin"}},
        {"missing price",
         missing,
         {"f_ou_line", "f_exp_total"},
         {"f_imp_1", "f_fav_margin", "f_sup", "f_exp_home", "f_exp_away"}},
        {"zero price", zero, {"f_ou_line", "f_exp_total"}, {"f_imp_x", "f_sup"}},
        {"boolean price", boolean, {}, {"f_imp_1"}},
        {"line zero",
         line0,
         {"f_imp_1", "f_ah_line"},
         {"f_ou_line", "f_exp_total", "f_sup", "f_exp_home", "f_exp_away"}},
        {"line negative", neg, {"f_ah_line"}, {"f_ou_line", "f_exp_total", "f_sup"}},
    };
    // Taken by reference, so the engineered objects stay in cases for the two checks after the
    // loop.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        V10_engineer(c.input);
        for (const char* k : c.present) EXPECT_TRUE(c.input.contains(k)) << k;
        for (const char* k : c.absent) EXPECT_FALSE(c.input.contains(k)) << k;
    }
    // These indexes follow the order of the table: 5 is "line negative" and 2 is "zero price". A
    // row inserted before them shifts both.
    EXPECT_EQ(cases[5].input["f_ah_line"].get<double>(), -0.5);
    EXPECT_EQ(cases[2].input["f_ou_line"].get<double>(), 3.0);
}

TEST(V10Engineer, KeepsUnrelatedKeysAndOldValuesOfUnwrittenKeys) {
    // There are no odds here, so nothing is written and nothing is erased. When an object is used
    // again, finding an f_ key in it does not prove that the last call computed it.
    Json d = {{"f_imp_1", "stale"}, {"other", 5}};
    V10_engineer(d);
    EXPECT_EQ(d["f_imp_1"], "stale");
    EXPECT_EQ(d["other"], 5);
}

TEST(V10Engineer, StrongFavouriteClipsAwayGoalsAtZero) {
    // The price 1.25 is still above 1.2, so the prices are inverted and home gets 0.8 / 1.009524 =
    // 0.792453.
    Json d = odds(1.25, 7.0, 15.0);
    d["oran_ou_cizgi"] = 0.5;
    V10_engineer(d);
    const double sup = d["f_sup"].get<double>();
    // Unless the supremacy exceeds the line, (0.5 - sup) / 2 is not negative and the clip is never
    // reached. Home keeps its unclipped half, so in this case the two sides add up to more than
    // the line.
    ASSERT_GT(sup, 0.5);
    EXPECT_EQ(d["f_exp_away"].get<double>(), 0.0);
    EXPECT_DOUBLE_EQ(d["f_exp_home"].get<double>(), (0.5 + sup) / 2.0);
}

TEST(V10Fmt, GeneralFormatSixDigits) {
    struct Case {
        double x;
        const char* want;
    };
    // Six significant digits with trailing zeros dropped, as with %g: the seven digits of 1234567
    // are rounded and move to an exponent, and so does 0.00001 for being below 0.0001.
    for (const Case& c : std::vector<Case>{{0.5, "0.5"},
                                           {2.5, "2.5"},
                                           {1.0, "1"},
                                           {6.5, "6.5"},
                                           {0.0, "0"},
                                           {-0.5, "-0.5"},
                                           {1234567.0, "1.23457e+06"},
                                           {0.00001, "1e-05"},
                                           {1.0 / 3, "0.333333"}})
        EXPECT_EQ(V10_fmt(c.x), c.want) << c.x;
}

}  // namespace
}  // namespace tp
