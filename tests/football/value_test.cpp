// Value, fair prices, margins and quarter-Kelly stakes.

#include "football/value.h"
#include "football_fixture.h"

namespace tp::test {
namespace {

// Prices come in as text and probabilities as a Json triple, so the tests can cover unreadable
// prices and absent probabilities separately.
class ValueTest : public FootballTest {
protected:
    // A null triple leaves the prob_1x2 key out altogether instead of storing null; the fallback
    // case relies on this.
    static MatchFull priced(std::vector<std::string> odds, Json triple = nullptr) {
        MatchFull m = bare_match();
        m.odds = std::move(odds);
        if (!triple.is_null()) m.predictions["prob_1x2"] = std::move(triple);
        return m;
    }
};

// The whole text, apart from outer spaces, must be one finite number. A sign or an exponent is
// accepted; a decimal comma, trailing letters, inf and nan give no price.
TEST_F(ValueTest, PriceTexts) {
    struct Case {
        const char* text;
        std::optional<double> want;
    } cases[] = {{"2", 2.0},       {"2.1", 2.1},        {" 2.10 ", 2.1},   {"+2.5", 2.5},
                 {"-1.5", -1.5},   {".5", 0.5},         {"3.", 3.0},       {"2e0", 2.0},
                 {"", std::nullopt}, {"-", std::nullopt}, {"2,10", std::nullopt},
                 {"inf", std::nullopt}, {"nan", std::nullopt}, {"2.1x", std::nullopt},
                 {".", std::nullopt}, {"1e", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(_parse_price(c.text), c.want) << c.text;
}

// Margin is 1/2 + 1/3.5 + 1/4 - 1 = 0.0357, so the fair home price is 1 / 0.55 * 0.9643 = 1.7532.
// Value uses that unrounded price: (2 - 1.7532) / 2 = 0.123, where the rounded 1.75 would give
// 0.125.
TEST_F(ValueTest, WorkedExample) {
    const MatchFull m = priced({"2.00", "3.50", "4.00"}, Json::array({0.55, 0.25, 0.20}));
    const Json v = compute_value_bet(m);
    const Json want = json_parse(R"({"home": 0.123, "draw": -0.102, "away": -0.205,
        "fair_home": 1.75, "fair_draw": 3.86, "fair_away": 4.82,
        "book_home": 2.0, "book_draw": 3.5, "book_away": 4.0, "margin": 0.036,
        "kelly_home": 0.025, "kelly_away": 0.0})");
    EXPECT_EQ(v, want);
    EXPECT_EQ(json_dump(v), json_dump(want));  // same keys, same order, reals stay reals

    const Json h = compute_value_handicap(m);
    EXPECT_EQ(h["recommendation"], "Ф1(0)");
    // No margin is taken off here, so the value is 0.091 and not the 0.123 of the 1x2 bet.
    EXPECT_NEAR(h["value"].get<double>(), (2.0 - 1 / 0.55) / 2.0, 1e-15);
    EXPECT_NEAR(h["fair"].get<double>(), 1 / 0.55, 1e-15);
    EXPECT_EQ(h["book"], 2.0);

    MatchFull t = bare_match();
    t.odds_totals = {"1.30", "3.40"};
    // Totals read this field of the record, not the predictions. The margin is 0.0633, so the fair
    // price is 1.25 * 0.9367 = 1.17.
    t.prob_tb15 = 0.80;
    EXPECT_EQ(json_dump(compute_value_totals(t)),
              R"({"value_tb15": 0.099, "value_tm15": -0.377, "fair_tb15": 1.17, "fair_tm15": 4.68, "book_tb15": 1.3, "book_tm15": 3.4})");
}

TEST_F(ValueTest, MissingAndUnreadablePrices) {
    const Json empty = Json::object();
    EXPECT_EQ(compute_value_bet(priced({"2.0", "3.0"})), empty);
    EXPECT_EQ(compute_value_handicap(priced({"2.0", "3.0"})), empty);
    EXPECT_EQ(compute_value_bet(priced({"2,10", "3.0", "4.0"})), empty);
    // The handicap needs the home and away prices only, so an unreadable draw price does no harm.
    // Away value is (4 - 1 / 0.6) / 4 = 0.583.
    EXPECT_EQ(compute_value_handicap(priced({"2.0", "x", "4.0"}, Json::array({0.2, 0.2, 0.6}))).value("recommendation", ""), "Ф2(0)");
    EXPECT_EQ(compute_value_handicap(priced({"2,10", "3.0", "4.0"})), empty);
    MatchFull t = bare_match();
    t.odds_totals = {"1.3"};
    EXPECT_EQ(compute_value_totals(t), empty);
    t.odds_totals = {"1.3", "3,4"};
    EXPECT_EQ(compute_value_totals(t), empty);
    // A zero price empties the whole totals result, whereas a zero draw price in the 1x2 bet still
    // leaves the other figures.
    t.odds_totals = {"0", "3.4"};
    EXPECT_EQ(compute_value_totals(t), empty);
}

TEST_F(ValueTest, EdgeRules) {
    // Home price 1.00: no home stake, the rest present.
    Json v = compute_value_bet(priced({"1.00", "3.0", "4.0"}, Json::array({0.5, 0.3, 0.2})));
    // At a price of 1.00 the net odds are zero and the Kelly formula would divide by them, so the
    // key is left out instead of being set to 0.
    EXPECT_FALSE(v.contains("kelly_home"));
    EXPECT_TRUE(v.contains("home") && v.contains("fair_home") && v.contains("book_home"));
    EXPECT_TRUE(v.contains("kelly_away"));

    // Draw price 0: margin 0, draw value 0 (whole numbers), fair prices 1 / p.
    v = compute_value_bet(priced({"2.0", "0", "4.0"}, Json::array({0.5, 0.3, 0.2})));
    // Comparing the dumped text tells a whole 0 from a real 0.0, which a numeric comparison would
    // treat as equal.
    EXPECT_EQ(json_dump(v["margin"]), "0");
    EXPECT_EQ(json_dump(v["draw"]), "0");
    EXPECT_EQ(v["fair_draw"], round_half_even(1 / 0.3, 2));
    EXPECT_EQ(v["fair_home"], 2.0);
    EXPECT_FALSE(v.contains("kelly_draw"));

    // Missing triple: (0.33, 0.34, 0.33); a zero probability gives the fair price 999.
    v = compute_value_bet(priced({"3.0", "3.0", "3.0"}));
    // Three prices of 3.0 carry no margin, so the fair draw price is simply 1 / 0.34, or 2.94.
    const double margin = 1.0 / 3 * 3 - 1;
    EXPECT_EQ(v["fair_draw"], round_half_even(1 / 0.34 * (1 - margin), 2));
    v = compute_value_bet(priced({"3.0", "3.0", "3.0"}, Json::array({0.0, 0.5, 0.5})));
    EXPECT_EQ(json_dump(v["fair_home"]), "999");
    EXPECT_EQ(v["kelly_home"], 0.0);

    // Handicap: equal values above 0.05 pick the away side; an edge must exceed 0.05.
    Json h = compute_value_handicap(priced({"2.5", "3.0", "2.5"}, Json::array({0.45, 0.1, 0.45})));
    EXPECT_EQ(h["recommendation"], "Ф2(0)");
    h = compute_value_handicap(priced({"2.0", "3.0", "2.0"}, Json::array({1 / 1.902, 0.0, 0.1})));
    EXPECT_EQ(h, Json::object()) << h.dump();  // value 0.049
    h = compute_value_handicap(priced({"2.0", "3.0", "2.0"}, Json::array({1 / 1.898, 0.0, 0.1})));
    EXPECT_EQ(h["recommendation"], "Ф1(0)");  // value 0.051

    // prob_tb15 of 1.0: the under side has fair price 999.
    MatchFull t = bare_match();
    t.odds_totals = {"1.10", "6.0"};
    // The under side's probability is then 1 - 1.0 = 0, and the fixed price stands in for a
    // division by zero.
    t.prob_tb15 = 1.0;
    EXPECT_EQ(json_dump(compute_value_totals(t)["fair_tm15"]), "999");
}

TEST_F(ValueTest, StakeNeverExceedsTheFractionOfTheProbability) {
    // These odds have at most two decimals, so writing them with two and reading them back gives
    // the same number.
    for (double odds : {1.01, 1.5, 2.0, 3.3, 7.0, 30.0}) {
        for (double p : {0.05, 0.3, 0.5, 0.8, 0.99}) {
#pragma GCC diagnostic push
            // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
            const Json v = compute_value_bet(priced({safe_format(odds, ".2f"), "3.0", safe_format(odds, ".2f")},
                                                    Json::array({p, 0.0, p})));
#pragma GCC diagnostic pop
            const double k = v["kelly_home"].get<double>();
            EXPECT_GE(k, 0.0);
            // The limit is rounded like the stake, since rounding can lift the stake slightly
            // above the exact quarter.
            EXPECT_LE(k, round_half_even(0.25 * p, 4) + 1e-12) << odds << " " << p;
            const double b = odds - 1;
            EXPECT_EQ(k, round_half_even(std::max(0.0, (b * p - (1 - p)) / b * 0.25), 4));
            // The separate stake function has to return the same value, including the rounding and
            // the floor at zero.
            EXPECT_EQ(kelly_stake(odds, p), k);
        }
    }
}

}  // namespace
}  // namespace tp::test
