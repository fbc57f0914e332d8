#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basketball/bb_example_game.h"
#include "basketball/bb_model.h"

namespace tp {
namespace {

using test::example_game;

struct NumCase {
    const char* what;
    double got;
    double want;
    double tol;
};

TEST(BasketballPrimitives, TableOfValues) {
    const auto [s, w] = BB_wsum({1, 0, 1});
    const auto [s0, w0] = BB_wsum({});
    const BB_TotalProb t12 = BB_total_prob(160.0, 160.5, 12.0);
    const BB_HandicapProb h1 = BB_handicap_prob(5.3, -5.5, 10.0);
    const BB_HandicapProb h2 = BB_handicap_prob(-5.3, 5.5, 10.0);
    const BB_HandicapProb h0 = BB_handicap_prob(0.0, std::nullopt, 3.0);
    const std::vector<NumCase> cases = {
        {"wsum s", s, 1.6724, 1e-12},
        {"wsum w", w, 2.4924, 1e-12},
        {"wsum empty s", s0, 0.0, 0.0},
        {"wsum empty w", w0, 0.0, 0.0},
        {"wrate 1,0,1", BB_wrate({1, 0, 1}), 2.6724 / 4.4924, 1e-12},
        {"wrate 1,0,1 (5 places)", std::round(BB_wrate({1, 0, 1}) * 1e5) / 1e5, 0.59487, 1e-12},
        {"wrate empty", BB_wrate({}), 0.5, 0.0},
        {"wrate empty k=0 gives prior", BB_wrate({}, 0.3, 0.0), 0.3, 0.0},
        {"wmean empty", BB_wmean({}), 0.0, 0.0},
        {"wmean 100,90", BB_wmean({100, 90}), 173.8 / 1.82, 1e-12},
        {"wmean 100,90 (4 places)", std::round(BB_wmean({100, 90}) * 1e4) / 1e4, 95.4945, 1e-12},
        {"wmean 0,0", BB_wmean({0, 0}), 0.0, 0.0},
        {"logistic 0", BB_logistic(0), 0.5, 0.0},
        {"logistic 2", BB_logistic(2), 0.8808, 5e-5},
        {"std one", BB_std(std::vector<double>{5}), 0.0, 0.0},
        {"std none", BB_std(std::vector<double>{}), 0.0, 0.0},
        {"std 2,4", BB_std(std::vector<double>{2, 4}), std::sqrt(2.0), 1e-12},
        {"std skips text", BB_std(Json::array({2, "x", 4})), std::sqrt(2.0), 1e-12},
        {"std only text", BB_std(Json::array({"a", "b", nullptr})), 0.0, 0.0},
        {"cdf zero spread", BB_norm_cdf(0, 0, 0), 0.5, 0.0},
        {"cdf 1,0,1", BB_norm_cdf(1, 0, 1), 0.84134, 5e-6},
        {"total 160/160.5/12", t12.p_over, 0.48338, 5e-6},
        {"total spread raised to 6", BB_total_prob(160.0, 160.5, 3.0).p_over, 0.46679, 5e-6},
        {"total spread lowered to 22", BB_total_prob(160.0, 160.5, 40.0).p_over, 0.49093, 5e-6},
        {"total clamped to 0.98", BB_total_prob(200, 150, 0.0).p_over, 0.98, 0.0},
        {"total missing spread is 12", BB_total_prob(160.0, 160.5, std::nullopt).p_over, t12.p_over, 0.0},
        {"handicap P1", h1.p, 0.49202, 5e-6},
        {"handicap P1 line", h1.line, -5.5, 0.0},
        {"handicap P2", h2.p, 0.49202, 5e-6},
        {"handicap P2 line", h2.line, 5.5, 0.0},
        {"handicap level", h0.p, 0.5, 1e-15},
        {"handicap level line", h0.line, 0.0, 0.0},
        {"kelly 0.6 @1.9", BB_kelly_fraction(0.6, 1.9, 0.25), 0.0389, 0.0},
        {"kelly 0.55 @1.9", BB_kelly_fraction(0.55, 1.9, 0.25), 0.0125, 0.0},
        {"kelly at break-even", BB_kelly_fraction(1 / 1.9, 1.9, 0.25), 0.0, 0.0},
        {"kelly below break-even", BB_kelly_fraction(0.5, 1.9, 0.25), 0.0, 0.0},
        {"kelly defaults", BB_kelly_fraction(0.6), 0.05, 0.0},
        {"kelly odds raised to 1.01", BB_kelly_fraction(1.0, 1.0, 0.25), 0.25, 0.0},
        {"kelly prob above 1", BB_kelly_fraction(1.5, 1.9, 0.25), BB_kelly_fraction(1.0, 1.9, 0.25), 0.0},
    };
    for (const auto& c : cases) {
        if (c.tol == 0.0) EXPECT_EQ(c.got, c.want) << c.what;
        else EXPECT_NEAR(c.got, c.want, c.tol) << c.what;
    }
    EXPECT_EQ(t12.side, "БОЛЬШЕ");
    EXPECT_EQ(BB_total_prob(200, 150, 0.0).side, "БОЛЬШЕ");
    EXPECT_EQ(h1.side, "P1");
    EXPECT_EQ(h2.side, "P2");
    EXPECT_EQ(h0.side, "P1");
}

TEST(BasketballPrimitives, HalfPointsAndLabels) {
    struct HalfCase { double in; double want; };
    // 160.25 doubles to 320.5, a tie that goes to the even 320.
    for (const auto& c : std::vector<HalfCase>{{160.3, 160.5}, {160.2, 160.0}, {160.25, 160.0}, {160.75, 161.0},
                                               {-5.3, -5.5}, {-0.2, 0.0}, {0.3, 0.5}}) {
        EXPECT_EQ(bb_half_points(c.in), c.want) << c.in;
    }
    struct LabelCase { const char* name; const char* want; };
    for (const auto& c : std::vector<LabelCase>{{"Alpha (Kaz)", "Alpha"}, {"  Beta  ", "Beta"}, {"(2)", "K"},
                                                {"", "K"}, {"Team A (W) (x)", "Team A"}}) {
        EXPECT_EQ(bb_team_label(c.name, "K"), c.want) << c.name;
    }
}

TEST(BasketballModel, WorkedExample) {
    const BB_Prediction p = BB_predict(example_game());
    EXPECT_EQ(p.p1_win_prob, 0.629);
    EXPECT_EQ(p.p2_win_prob, 0.371);
    EXPECT_EQ(p.confidence, "Medium");
    EXPECT_EQ(p.pick, "P1");
    EXPECT_EQ(p.expected_total, 162.9);
    EXPECT_EQ(p.total_line, "Тотал очков БОЛЬШЕ 162.5");
    EXPECT_EQ(p.expected_margin, 4.1);
    EXPECT_EQ(p.total_sd, 2.9);
    EXPECT_EQ(p.margin_sd, 12.1);
    EXPECT_EQ(p.total_ci_low, 157.2);
    EXPECT_EQ(p.total_ci_high, 168.5);
    EXPECT_EQ(p.margin_ci_low, -19.6);
    EXPECT_EQ(p.margin_ci_high, 27.9);
    ASSERT_EQ(p.quarters.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        const bb_quarter& q = p.quarters[static_cast<std::size_t>(i)];
        const bool first_half = i < 2;
        EXPECT_EQ(q.quarter, i + 1);
        EXPECT_EQ(q.total, first_half ? 39.9 : 41.5) << i;
        EXPECT_EQ(q.line, first_half ? 39.5 : 42.0) << i;
        EXPECT_EQ(q.pick, first_half ? "БОЛЬШЕ 39.5" : "МЕНЬШЕ 42.0") << i;
        EXPECT_EQ(q.p1, first_half ? 20.5 : 21.3) << i;
        EXPECT_EQ(q.p2, first_half ? 19.4 : 20.3) << i;
        EXPECT_EQ(q.margin, 1.0) << i;
        EXPECT_EQ(q.winner, "Alpha") << i;
    }
    const std::vector<std::string> reasoning = {
        "H2H матчи: 2-1 (3 игр)",
        "Ср. очки H2H: Alpha 84.0 — Beta 78.0",
        "Форма (W%): Alpha 70% (5и)  vs  Beta 41% (5и)",
        "Атака/защита: Alpha 86.2/81.8  vs  Beta 76.9/80.7",
        "Ожид. счёт: Alpha 83.5 — Beta 79.4",
        "Edge: 12.9%   Уверенность: Medium",
    };
    EXPECT_EQ(p.reasoning, reasoning);
    EXPECT_EQ(to_json(p.quarters[0]).dump(),
              R"({"quarter":1,"p1":20.5,"p2":19.4,"total":39.9,"margin":1.0,"line":39.5,"pick":"БОЛЬШЕ 39.5","winner":"Alpha"})");
}

TEST(BasketballModel, EmptyRecord) {
    BB_Match m;
    m.url = "u";
    const BB_Prediction p = BB_predict(m);
    EXPECT_EQ(p.p1_win_prob, 0.5);
    EXPECT_EQ(p.p2_win_prob, 0.5);
    EXPECT_EQ(p.confidence, "Skip");
    EXPECT_EQ(p.pick, "SKIP");
    EXPECT_EQ(p.expected_total, 0.0);
    EXPECT_EQ(p.total_line, "Нет данных по тоталу");
    EXPECT_EQ(p.expected_margin, 0.0);
    EXPECT_EQ(p.total_sd, 12.0);
    EXPECT_EQ(p.margin_sd, 12.0);
    EXPECT_TRUE(p.quarters.empty());
    EXPECT_EQ(p.total_ci_low, 0.0);
    EXPECT_EQ(p.total_ci_high, 0.0);
    EXPECT_EQ(p.margin_ci_low, -23.5);
    EXPECT_EQ(p.margin_ci_high, 23.5);
    const std::vector<std::string> reasoning = {
        "H2H: нет очных встреч в последних играх — используется только форма",
        "Edge: 0.0%   Уверенность: Skip",
        "⚠ Сигнал слабый — рекомендуем ПРОПУСТИТЬ матч.",
    };
    EXPECT_EQ(p.reasoning, reasoning);
}

TEST(BasketballModel, HeadToHeadOnly) {
    BB_Match m;
    m.url = "u";
    m.p1 = "Alpha";
    m.p2 = "Beta";
    m.p1_last = {1, 1, 0};
    m.p1_pts = {81, 82, 78};
    m.p2_pts = {79, 78, 82};
    const BB_Prediction p = BB_predict(m);
    EXPECT_EQ(p.expected_total, 160.0);
    EXPECT_EQ(p.total_sd, 0.0);
    EXPECT_EQ(p.total_ci_low, 160.0);
    EXPECT_EQ(p.total_ci_high, 160.0);
    EXPECT_EQ(p.expected_margin, 1.0);
    EXPECT_EQ(p.margin_sd, 4.2);
    EXPECT_EQ(p.p1_win_prob, 0.526);
    EXPECT_EQ(p.confidence, "Skip");
    EXPECT_EQ(p.pick, "SKIP");
    EXPECT_EQ(p.total_line, "Тотал очков МЕНЬШЕ 160.5");
    for (const auto& line : p.reasoning) EXPECT_EQ(line.find("Форма"), std::string::npos) << line;
    EXPECT_EQ(p.reasoning.front(), "H2H матчи: 2-1 (3 игр)");
}

TEST(BasketballModel, BlendRowsAndTiers) {
    // No meetings and fewer than three games for one team: the neutral blend only.
    BB_Match few;
    few.p1_form_wins = {1, 1, 1};
    few.p2_form_wins = {0, 0};
    const BB_Prediction pf = BB_predict(few);
    EXPECT_EQ(pf.p1_win_prob, 0.5);
    EXPECT_EQ(pf.confidence, "Skip");

    // Three games each: the form blend applies, but 2.4 data points still give Skip.
    BB_Match three;
    three.p1_form_wins = {1, 1, 1};
    three.p2_form_wins = {0, 0, 0};
    const BB_Prediction p3 = BB_predict(three);
    EXPECT_GT(p3.p1_win_prob, 0.6);
    EXPECT_EQ(p3.confidence, "Skip");
    EXPECT_EQ(p3.reasoning.back(), "⚠ Сигнал слабый — рекомендуем ПРОПУСТИТЬ матч.");

    // Four games each (3.2 data points): the tier follows the edge.
    BB_Match four = three;
    four.p1_form_wins.push_back(1);
    four.p2_form_wins.push_back(0);
    const BB_Prediction p4 = BB_predict(four);
    EXPECT_NE(p4.confidence, "Skip");
    EXPECT_EQ(p4.pick, "P1");

    // The blend row changes between two and three meetings.
    BB_Match two;
    two.p1_last = {1, 1};
    two.p1_pts = {90, 90};
    two.p2_pts = {80, 80};
    BB_Match three_meet = two;
    three_meet.p1_last.push_back(1);
    three_meet.p1_pts.push_back(90);
    three_meet.p2_pts.push_back(80);
    // Two meetings: 0.15/0.1 on the meetings, the rest neutral at 0.5.
    const double share2 = BB_wrate({90.0 / 170, 90.0 / 170});
    const double rate2 = BB_wrate({1, 1});
    const double want2 = share2 * 0.15 + rate2 * 0.1 + 0.5 * 0.35 + 0.5 * 0.4;
    EXPECT_NEAR(BB_predict(two).p1_win_prob, std::round(want2 * 1000) / 1000, 1e-12);
    const double share3 = BB_wrate({90.0 / 170, 90.0 / 170, 90.0 / 170});
    const double rate3 = BB_wrate({1, 1, 1});
    const double want3 = share3 * 0.3 + rate3 * 0.2 + 0.5 * 0.25 + 0.5 * 0.25;
    EXPECT_NEAR(BB_predict(three_meet).p1_win_prob, std::round(want3 * 1000) / 1000, 1e-12);
}

TEST(BasketballModel, MarginFollowsWinProbabilitySign) {
    // Team 1 scores more in form, but the meetings make team 2 the favourite: the margin takes
    // the sign of the implied margin.
    BB_Match m;
    m.p1_last = {0, 0, 0, 0};
    m.p1_pts = {60, 60, 60, 60};
    m.p2_pts = {90, 90, 90, 90};
    m.p1_form_wins = {0, 0, 0};
    m.p1_form_pts = {90, 90, 90};
    m.p1_form_opp = {80, 80, 80};
    m.p2_form_wins = {1, 1, 1};
    m.p2_form_pts = {80, 80, 80};
    m.p2_form_opp = {80, 80, 80};
    const BB_Prediction p = BB_predict(m);
    ASSERT_LT(p.p1_win_prob, 0.5);
    EXPECT_LT(p.expected_margin, 0.0);
    const double implied = std::log(p.p1_win_prob / p.p2_win_prob) * 8.0;
    // Form margin is +5 ((90+80)/2 - (80+80)/2); the result is the mean of both magnitudes.
    EXPECT_NEAR(p.expected_margin, -(5.0 + std::fabs(implied)) / 2.0, 0.06);
    for (const auto& q : p.quarters) EXPECT_EQ(q.winner, "К2");
}

TEST(BasketballModel, NamesAndPartialForm) {
    BB_Match m = example_game();
    m.p2 = "(2)";
    m.p2_form_pts.clear();
    m.p2_form_opp.clear();
    const BB_Prediction p = BB_predict(m);
    // Without team 2's points the totals and margin come from the meetings.
    EXPECT_EQ(p.expected_total, std::round(BB_wmean({165, 160, 160}) * 10) / 10);
    for (const auto& line : p.reasoning) {
        EXPECT_EQ(line.find("Атака/защита"), std::string::npos);
        EXPECT_EQ(line.find("Ожид. счёт"), std::string::npos);
    }
    EXPECT_EQ(p.reasoning[1], "Ср. очки H2H: Alpha 84.0 — К2 78.0");
}

}  // namespace
}  // namespace tp
