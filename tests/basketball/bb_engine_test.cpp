/*
 * Pins what calculate_basketball_predictions produces for full, empty and head-to-head-only games,
 * then checks the total and handicap pick rules on their own. A test fills a BB_Match, derives a
 * MatchFull from it with bb_record and passes both to the engine. The engine returns a JSON object
 * and also stores it in the record, along with the winner, total, handicap and Kelly numbers. A
 * football record or a null game gives an empty object and leaves the record untouched. Russian
 * texts are compared literally, so a change of wording fails here.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basketball/bb_engine.h"
#include "basketball/bb_example_game.h"
#include "basketball/bb_model.h"

namespace tp {
namespace {

using test::example_game;

// Takes names, league and score from the same game the engine receives, so the two arguments
// agree.
MatchFull bb_record(const BB_Match& g) {
    return make_basketball_match("bb_" + g.url, g.p1, g.p2, g.time, "upcoming", g.league, g.url, g.score);
}

// Keeps iteration order. kKeys is not alphabetical, so comparing against it pins the order of the
// output as well as the names.
std::vector<std::string> keys_of(const Json& j) {
    std::vector<std::string> out;
    for (const auto& item : j.items()) out.push_back(item.key());
    return out;
}

// An empty game yields the same keys as a full one, so a reader of a computed prediction need not
// check for a missing field.
const std::vector<std::string> kKeys = {
    "pick",         "p1_win_prob", "p2_win_prob",   "confidence",    "expected_total", "expected_margin",
    "total_line",   "total_pick",  "total_prob",    "handicap_pick", "handicap_prob",  "reasoning",
    "kelly",        "quarters",    "total_ci",      "margin_ci",     "ai_summary"};

TEST(BasketballEngine, WorkedExample) {
    const BB_Match game = example_game();
    MatchFull rec = bb_record(game);
    const Json out = calculate_basketball_predictions(rec, &game);
    EXPECT_EQ(keys_of(out), kKeys);
    EXPECT_EQ(out, rec.bb_predictions);
    EXPECT_EQ(out["pick"], "P1");
    EXPECT_EQ(out["p1_win_prob"].get<double>(), 0.629);
    EXPECT_EQ(out["p2_win_prob"].get<double>(), 0.371);
    EXPECT_EQ(out["confidence"], "Medium");
    EXPECT_EQ(out["expected_total"].get<double>(), 162.9);
    EXPECT_EQ(out["expected_margin"].get<double>(), 4.1);
    EXPECT_EQ(out["total_line"], "Тотал очков БОЛЬШЕ 162.5");
    EXPECT_EQ(out["total_pick"], "БОЛЬШЕ 162.5");
    // The expected total clears the line by 162.9 - 162.5 = 0.4. The value matches a normal
    // distribution with deviation 6: 0.4 / 6 = 0.067 deviations, or 0.5266.
    EXPECT_NEAR(out["total_prob"].get<double>(), 0.526576, 1e-6);
    EXPECT_EQ(out["handicap_pick"], "P1 -4.0");
    // The margin clears the line by just 4.1 - 4.0 = 0.1, so the probability is barely above one
    // half.
    EXPECT_NEAR(out["handicap_prob"].get<double>(), 0.503297, 1e-6);
    // A quarter of the Kelly stake at odds 1.90: (0.9 * 0.629 - 0.371) / 0.9 = 0.2168, and a
    // quarter of that is 0.0542.
    EXPECT_EQ(out["kelly"].get<double>(), 0.0542);
    EXPECT_EQ(out["reasoning"].size(), 6u);
    // The edge is the distance from an even chance: 62.9% - 50% = 12.9%.
    EXPECT_EQ(out["reasoning"][5], "Edge: 12.9%   Уверенность: Medium");
    // Asserted before indexing, so a short list ends the test instead of being read past its end.
    ASSERT_EQ(out["quarters"].size(), 4u);
    EXPECT_EQ(out["quarters"][2]["pick"], "МЕНЬШЕ 42.0");
    EXPECT_EQ(out["total_ci"], Json::array({157.2, 168.5}));
    EXPECT_EQ(out["margin_ci"], Json::array({-19.6, 27.9}));
    // The score follows from total and margin: (162.9 + 4.1) / 2 = 83.5 shows as 84, and (162.9 -
    // 4.1) / 2 = 79.4 as 79.
    EXPECT_EQ(out["ai_summary"],
              "Фаворит — хозяева Alpha (63% против 37%).\n"
              "Ожидаемый счёт: Alpha 84 : 79 Beta (разница +4.1).\n"
              "Тотал: БОЛЬШЕ 162.5 — вероятность 53%, ожидается 162.9 очков.\n"
              "Фора: P1 -4.0 — вероятность 50%.\n"
              "Рекомендуемая доля банка (1/4 Келли, коэф. 1.90): 5.4%.\n"
              "95% интервал тотала: 157–168 очков (разброс ±2.9).\n"
              "Уверенность модели: средняя.");
    // Holds the probability of the picked side, here team 1.
    EXPECT_EQ(rec.prob_bb_winner, 0.629);
    EXPECT_EQ(rec.prob_bb_total, out["total_prob"].get<double>());
    EXPECT_EQ(rec.prob_bb_handicap, out["handicap_prob"].get<double>());
    EXPECT_EQ(rec.bb_kelly, 0.0542);
}

TEST(BasketballEngine, EmptyRecord) {
    BB_Match game;
    game.url = "http://127.0.0.1/game/2";
    MatchFull rec = bb_record(game);
    const Json out = calculate_basketball_predictions(rec, &game);
    EXPECT_EQ(keys_of(out), kKeys);
    EXPECT_EQ(out["pick"], "SKIP");
    EXPECT_EQ(out["total_pick"], "—");
    EXPECT_EQ(out["total_prob"].get<double>(), 0.0);
    EXPECT_EQ(out["handicap_pick"], "—");
    EXPECT_EQ(out["handicap_prob"].get<double>(), 0.0);
    EXPECT_EQ(out["kelly"].get<double>(), 0.0);
    EXPECT_EQ(out["quarters"], Json::array());
    EXPECT_EQ(out["total_ci"], Json::array({0.0, 0.0}));
    // The margin keeps a spread even without games: 1.96 * 12 = 23.52, rounded to 23.5. The
    // total's interval collapses to zero instead.
    EXPECT_EQ(out["margin_ci"], Json::array({-23.5, 23.5}));
    EXPECT_EQ(out["ai_summary"],
              "Явного фаворита нет — ставку на победителя лучше пропустить.\n"
              "Ожидаемый счёт: Хозяева 0 : 0 Гости (разница +0.0).\n"
              "Тотал: недостаточно данных для прогноза.\n"
              "Фора: недостаточно данных.\n"
              "Ставка не рекомендуется — нет перевеса над линией.\n"
              "Уверенность модели: слабый сигнал.");
    EXPECT_EQ(rec.prob_bb_winner, 0.5);  // a SKIP pick stores team 1's probability
}

TEST(BasketballEngine, HeadToHeadOnlyRecord) {
    BB_Match game;
    game.url = "http://127.0.0.1/game/3";
    game.p1 = "Alpha";
    game.p2 = "Beta";
    game.p1_last = {1, 1, 0};
    // Each pair of scores adds up to 160 (81 + 79, 82 + 78, 78 + 82), so the total has no spread
    // and its interval is 160–160. The wins in p1_last agree with these scores.
    game.p1_pts = {81, 82, 78};
    game.p2_pts = {79, 78, 82};
    MatchFull rec = bb_record(game);
    const Json out = calculate_basketball_predictions(rec, &game);
    // A Skip confidence with a non-zero margin still gets a handicap pick.
    EXPECT_EQ(out["handicap_pick"], "P1 -1.0");
    EXPECT_EQ(out["total_pick"], "МЕНЬШЕ 160.5");
    // The score looks level despite the +1.0 margin, because (160 + 1) / 2 = 80.5 and (160 - 1) /
    // 2 = 79.5 both show as 80.
    EXPECT_EQ(out["ai_summary"],
              "Явного фаворита нет — ставку на победителя лучше пропустить.\n"
              "Ожидаемый счёт: Alpha 80 : 80 Beta (разница +1.0).\n"
              "Тотал: МЕНЬШЕ 160.5 — вероятность 52%, ожидается 160.0 очков.\n"
              "Фора: P1 -1.0 — вероятность 50%.\n"
              "Ставка не рекомендуется — нет перевеса над линией.\n"
              "95% интервал тотала: 160–160 очков (разброс ±0.0).\n"
              "Уверенность модели: слабый сигнал.");
    EXPECT_EQ(rec.bb_kelly, 0.0);
}

TEST(BasketballEngine, SkippedCallsLeaveTheRecordAlone) {
    const BB_Match game = example_game();
    MatchFull football;  // sport "football" by default
    // A non-zero value, so that a reset to zero would be noticed.
    football.prob_bb_total = 0.25;
    EXPECT_EQ(calculate_basketball_predictions(football, &game), Json::object());
    EXPECT_EQ(football.prob_bb_total, 0.25);
    EXPECT_EQ(football.bb_predictions, Json::object());

    MatchFull rec = bb_record(game);
    EXPECT_EQ(calculate_basketball_predictions(rec, nullptr), Json::object());
    EXPECT_EQ(rec.prob_bb_winner, 0.0);
    EXPECT_EQ(rec.bb_predictions, Json::object());
}

TEST(BasketballEngine, AwayFavouriteStoresTeamTwoProbability) {
    BB_Match game = example_game();
    std::swap(game.p1_form_wins, game.p2_form_wins);
    std::swap(game.p1_form_pts, game.p2_form_pts);
    std::swap(game.p1_form_opp, game.p2_form_opp);
    std::swap(game.p1_pts, game.p2_pts);
    // Written out to match the weaker side: 1 marks a win for team 1, so it won one of three.
    game.p1_last = {0, 1, 0};
    MatchFull rec = bb_record(game);
    const Json out = calculate_basketball_predictions(rec, &game);
    ASSERT_EQ(out["pick"], "P2");
    EXPECT_EQ(rec.prob_bb_winner, out["p2_win_prob"].get<double>());
    EXPECT_GT(rec.prob_bb_winner, 0.5);
    // Counts bytes, not characters: Cyrillic letters take two bytes in UTF-8 and the dash three,
    // so the 36-byte prefix checked below fits into 40.
    const std::string first = out["ai_summary"].get<std::string>().substr(0, 40);
    EXPECT_EQ(first.rfind("Фаворит — гости Beta (", 0), 0u) << first;
    EXPECT_EQ(out["handicap_pick"].get<std::string>().substr(0, 4), "P2 +");
}

TEST(BasketballEngine, LineAndHandicapTextRules) {
    // The model's text works on the unrounded total, the engine's pick on the total rounded to
    // one place (`engine_e`).
    struct TotalCase { double e; const char* model_text; double engine_e; const char* pick; };
    // The rows follow one rule: round to the nearest half point, then pick over the line half a
    // point below if the total is under that value, otherwise under the line half a point above.
    // 160.3 rounds to 160.5 and gives over 160.0; 160.2 rounds to 160.0 and gives under 160.5.
    // Rounding first can change sides, as 159.96 shows.
    const std::vector<TotalCase> totals = {
        {160.3, "Тотал очков БОЛЬШЕ 160.0", 160.3, "БОЛЬШЕ 160.0"},
        {160.4, "Тотал очков БОЛЬШЕ 160.0", 160.4, "БОЛЬШЕ 160.0"},
        {160.2, "Тотал очков МЕНЬШЕ 160.5", 160.2, "МЕНЬШЕ 160.5"},
        {160.0, "Тотал очков МЕНЬШЕ 160.5", 160.0, "МЕНЬШЕ 160.5"},
        {160.25, "Тотал очков МЕНЬШЕ 160.5", 160.2, "МЕНЬШЕ 160.5"},
        {160.6, "Тотал очков МЕНЬШЕ 161.0", 160.6, "МЕНЬШЕ 161.0"},
        {160.75, "Тотал очков БОЛЬШЕ 160.5", 160.8, "БОЛЬШЕ 160.5"},
        {159.96, "Тотал очков БОЛЬШЕ 159.5", 160.0, "МЕНЬШЕ 160.5"},
        {0.0, "Нет данных по тоталу", 0.0, "—"},
    };
    for (const auto& c : totals) {
        EXPECT_EQ(bb_total_line_text(c.e), c.model_text) << c.e;
        const BB_Pick pick = bb_total_pick(c.engine_e, 12.0);
        EXPECT_EQ(pick.text, c.pick) << c.engine_e;
        if (c.engine_e > 0) {
            EXPECT_GT(pick.prob, 0.5045) << c.engine_e;
            EXPECT_LT(pick.prob, 0.5332) << c.engine_e;
        } else {
            EXPECT_EQ(pick.prob, 0.0);
        }
    }
    struct HcapCase { double m; const char* conf; const char* pick; };
    // The line is the margin cut down to a half point towards zero, with the sign reversed, so
    // -4.9 gives P2 +4.5. A zero margin of either sign goes to P1, and Skip drops the pick only
    // when the margin is zero.
    const std::vector<HcapCase> handicaps = {
        {5.3, "Medium", "P1 -5.0"}, {-5.3, "Medium", "P2 +5.0"}, {0.3, "Low", "P1 +0.0"},
        {4.1, "Medium", "P1 -4.0"}, {-4.9, "High", "P2 +4.5"},   {5.75, "High", "P1 -5.5"},
        {0.0, "High", "P1 +0.0"},   {-0.0, "Low", "P1 +0.0"},    {0.0, "Skip", "—"},
        {-2.0, "Skip", "P2 +2.0"},  {-0.2, "Low", "P2 +0.0"},
    };
    for (const auto& c : handicaps) {
        const BB_Pick pick = bb_handicap_pick(c.m, 12.0, c.conf);
        EXPECT_EQ(pick.text, c.pick) << c.m << " " << c.conf;
        // The std::string makes this compare text; two bare char pointers would compare addresses.
        if (std::string(c.pick) == "—") {
            EXPECT_EQ(pick.prob, 0.0);
        } else {
            // The margin clears its line by less than half a point, and 0.5 / 12 deviations give
            // 0.5166; the lower bound mirrors it.
            EXPECT_GT(pick.prob, 0.4834) << c.m;
            EXPECT_LT(pick.prob, 0.5166) << c.m;
        }
    }
    EXPECT_EQ(bb_handicap_pick(0.0, 12.0, "High").prob, 0.5);

    // Every margin from -30 to +30: the pick names the side the margin favours, with a line
    // the expected margin clears, so it covers with a probability of at least one half.
    for (int tenth = -300; tenth <= 300; ++tenth) {
        // Dividing an integer avoids the drift of repeatedly adding 0.1, so whole and half margins
        // are hit exactly.
        const double m = tenth / 10.0;
        for (double sd : {6.0, 12.0, 22.0}) {
            const BB_Pick pick = bb_handicap_pick(m, sd, "Medium");
            EXPECT_EQ(pick.text.substr(0, 2), m >= 0 ? "P1" : "P2") << m;
            // Skips the side and the space, so "P1 -4.0" is read as -4.0 with its sign.
            const double line = std::stod(pick.text.substr(3));
            EXPECT_LE(std::fabs(line), std::fabs(m)) << pick.text << " for " << m;
            // Line and margin have opposite signs, so their sum is the distance between them: -4.0
            // + 4.1 = 0.1. The 1e-9 absorbs floating-point error.
            EXPECT_LT(std::fabs(line + m), 0.5 + 1e-9) << pick.text << " for " << m;
            EXPECT_GE(pick.prob, 0.5) << pick.text << " for " << m << " sd " << sd;
        }
    }
}

}  // namespace
}  // namespace tp
