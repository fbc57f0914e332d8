// Market picks and half totals.

#include <cmath>

#include "football/markets.h"
#include "football_fixture.h"

namespace tp::test {
namespace {

// Starts from FootballTest's bare match and varies the predictions; the last test also sets
// meetings and standings to move the half weights and the overdispersion.
class MarketsTest : public FootballTest {
protected:
    // Takes the predictions by value, so a case table keeps its own Json and can still print it in
    // a failure message.
    static MatchFull with(Json predictions) {
        MatchFull m = bare_match();
        m.predictions = std::move(predictions);
        return m;
    }
};

// Ties go to the earlier of home, draw and away: 0.35/0.35/0.30 picks 1, and 0.30/0.35/0.35 picks
// X.
TEST_F(MarketsTest, OneXTwoPick) {
    struct Case {
        Json triple;
        const char* pick;
    } cases[] = {
        {Json::array({0.40, 0.35, 0.25}), "1"}, {Json::array({0.30, 0.40, 0.30}), "X"},
        {Json::array({0.30, 0.30, 0.40}), "2"}, {Json::array({0.35, 0.35, 0.30}), "1"},
        {Json::array({0.30, 0.35, 0.35}), "X"},
    };
    for (const auto& c : cases) {
        const Pick1x2 p = predict_1x2(with(Json{{"prob_1x2", c.triple}}));
        EXPECT_EQ(p.pick, c.pick) << c.triple.dump();
        // Exact equality holds because the triple is passed on as given, neither rescaled nor
        // rounded.
        EXPECT_EQ(Json::array({p.home, p.draw, p.away}), c.triple);
    }
    // Without a triple the fallback 0.33/0.34/0.33 applies; its largest share is the draw, hence
    // X. Absent goal rates print as 0.00.
    const Pick1x2 missing = predict_1x2(with(Json::object()));
    EXPECT_EQ(missing.pick, "X");
    EXPECT_EQ(to_json(missing), Json::array({"X", "Ож. голы: Х 0.00 | Г 0.00", 0.33, 0.34, 0.33}));

    EXPECT_EQ(predict_1x2(with(Json{{"lambda_home", 1.456}, {"lambda_away", 0.98}})).explanation,
              "Ож. голы: Х 1.46 | Г 0.98");
    // A rate that is present but is not a number prints a dash, unlike an absent key, which reads
    // as zero.
    EXPECT_EQ(predict_1x2(with(Json{{"lambda_home", "x"}, {"lambda_away", nullptr}})).explanation,
              "Ож. голы: Х — | Г —");
    // A triple of the wrong length is an error and does not fall back to the default one.
    EXPECT_THROW(predict_1x2(with(Json{{"prob_1x2", Json::array({0.5, 0.5})}})), std::invalid_argument);
}

TEST_F(MarketsTest, BothTeamsToScoreAndStrategy) {
    struct Case {
        Json predictions;
        bool flag;
        const char* text;
    } btts[] = {
        {Json{{"btts_prob", 0.55}}, false, "Вероятность ОЗ: 55.0%"},
        {Json{{"btts_prob", 0.5501}}, true, "Вероятность ОЗ: 55.0%"},
        {Json{{"btts_prob", 0.5627}}, true, "Вероятность ОЗ: 56.3%"},
        {Json::object(), false, "Вероятность ОЗ: 50.0%"},
        {Json{{"btts_prob", "bad"}}, false, "Вероятность ОЗ: 50.0%"},
    };
    for (const auto& c : btts) {
        EXPECT_EQ(predict_btts(with(c.predictions)), (std::pair<bool, std::string>{c.flag, c.text}));
    }
    // The strategy limit is strict too: 0.68 fails and 0.6801 passes.
    struct Strat {
        Json predictions;
        bool flag;
    } strat[] = {{Json{{"prob_tb15", 0.68}}, false}, {Json{{"prob_tb15", 0.6801}}, true}, {Json::object(), false}};
    for (const auto& c : strat) {
        const auto r = check_tb15_strategy(with(c.predictions));
        EXPECT_EQ(r.first, c.flag);
        EXPECT_EQ(r.second, c.flag ? "✓ Стратегия подтверждена моделью" : "✗ Низкая уверенность модели");
    }
}

TEST_F(MarketsTest, Handicap) {
    struct Case {
        Json predictions;
        const char* pick;
        const char* text;
    } cases[] = {
        {Json{{"lambda_home", 2.5}, {"lambda_away", 1.2}}, "Ф1(-1)", "Разница 1.30 гола"},
        {Json{{"lambda_home", 1.0}, {"lambda_away", 2.2}}, "Ф2(-1)", "Разница 1.20 гола"},
        {Json{{"lambda_home", 1.8}, {"lambda_away", 1.2}}, "Ф1(0)", "Небольшое преимущество хозяев"},
        {Json{{"lambda_home", 1.2}, {"lambda_away", 1.8}}, "Ф2(0)", "Небольшое преимущество гостей"},
        {Json{{"lambda_home", 2.0}, {"lambda_away", 1.0}}, "Ф1(0)", "Небольшое преимущество хозяев"},
        {Json{{"lambda_home", 1.0}, {"lambda_away", 2.0}}, "Ф2(0)", "Небольшое преимущество гостей"},
        {Json{{"lambda_home", 1.5}, {"lambda_away", 1.0}}, "Фора (0)", "Силы примерно равны"},
        {Json::object(), "Фора (0)", "Силы примерно равны"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(predict_handicap(with(c.predictions)), (std::pair<std::string, std::string>{c.pick, c.text}))
            << c.predictions.dump();
    }
}

TEST_F(MarketsTest, HalfTotalsWorkedExample) {
    const Json want = json_parse(R"({
        "1st": {"ТБ 0.5": 0.5771, "ТМ 0.5": 0.4229, "ТБ 1.0": 0.2416, "ТМ 1.0": 0.7584, "ТБ 1.5": 0.2416, "ТМ 1.5": 0.7584},
        "2nd": {"ТБ 0.5": 0.6578, "ТМ 0.5": 0.3422, "ТБ 1.0": 0.3271, "ТМ 1.0": 0.6729, "ТБ 1.5": 0.3271, "ТМ 1.5": 0.6729}})");
    // lambda_total 2.0, default half weights and the fall-back overdispersion 1.2.
    EXPECT_EQ(total_by_half(with(Json{{"lambda_total", 2.0}})), want);
    // Drops what the first call may have cached, so the second result is worked out afresh from
    // the default total.
    clear_model_caches();
    EXPECT_EQ(total_by_half(with(Json::object())), want);  // missing total reads as 2.0
}

TEST_F(MarketsTest, HalfTotalsFollowTheLeagueCaches) {
    MatchFull m = with(Json{{"lambda_total", 3.0}});
    m.h2h = {meeting("3-2"), meeting("2-2")};  // high scoring: (0.42, 0.58)
    // Scoring rates are 0, 0.5, 3.5 and 4 per game: mean 2.0, variance 3.125, and their ratio is
    // the 1.5625 below.
    m.standings = {row("a", 4, 0, 0), row("b", 4, 2, 0), row("c", 4, 14, 0), row("d", 4, 16, 0)};
    const Json got = total_by_half(m);
    const double od = 1.5625;
    // Three times the overdispersion, the same relation as 1.0 and 3.0 in the pipeline's golden
    // record.
    const double r = 4.6875;
    for (const auto& [half, lm] : {std::pair{"1st", 3.0 * 0.42}, std::pair{"2nd", 3.0 * 0.58}}) {
        for (const auto& [t, label] : {std::pair{0.5, "0.5"}, std::pair{1.0, "1.0"}, std::pair{1.5, "1.5"}}) {
            const double nb = ENGINE._negative_binomial_over(lm, t, r);
            const double po = ENGINE._poisson_over(lm, t, od);
            EXPECT_EQ(got[half][std::string("ТБ ") + label], round_half_even(0.7 * nb + 0.3 * po, 4));
            // The under side is blended from the complements and rounded by itself, not taken as
            // one minus the rounded over side.
            EXPECT_EQ(got[half][std::string("ТМ ") + label], round_half_even(0.7 * (1 - nb) + 0.3 * (1 - po), 4));
        }
        // Goals are whole numbers, so going over 1.0 and over 1.5 both need two goals.
        EXPECT_EQ(got[half]["ТБ 1.0"], got[half]["ТБ 1.5"]);
    }
    std::vector<std::string> keys;
    for (const auto& [k, v] : got["1st"].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"ТБ 0.5", "ТМ 0.5", "ТБ 1.0", "ТМ 1.0", "ТБ 1.5", "ТМ 1.5"}));
}

}  // namespace
}  // namespace tp::test
