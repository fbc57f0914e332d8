// The football analysis text and the betting recommendations block, byte for byte.

#include "football/commentary.h"
#include "football_fixture.h"

namespace tp::test {
namespace {

class CommentaryTest : public FootballTest {};

// The block for a match without predictions. A probability of 0 for over 1.5 reads as 100% for
// under, and the missing both-score reason leaves two spaces before the dash. There is no newline
// at the end.
const std::string kEmptyRecs =
    "\n📌 РЕКОМЕНДАЦИИ ПО СТАВКАМ:\n"
    "• Исход матча: - (вероятность 0.0%)\n"
    "• Тотал МЕНЬШЕ 1.5: 100.0% – возможен низовой матч\n"
    "• Обе забьют:  – лучше воздержаться";

TEST_F(CommentaryTest, EmptyRecord) {
    MatchFull m = bare_match();
    EXPECT_EQ(generate_betting_recommendations(m), kEmptyRecs);

    const FootballCommentary c = generate_ai_commentary_v3(m);
    EXPECT_EQ(c.text,
              "🎯 ПРОГНОЗ: ТМ 1.5 | Уверенность: 45% | Приоритет: LOW\n"
              "📊 Ожидаемый тотал: 2.40 | Вероятность ТБ 1.5: 0.0% (CI: -10.0%-10.0%)\n"
              "\n🔹 Ключевые факторы:\n"
              "\n⚠️ Риски (1):\n"
              "  • Мало данных по лиге (<10 команд)" +
                  kEmptyRecs);
    EXPECT_EQ(c.confidence, 0.45);
    EXPECT_EQ(c.recommendation, "ТМ 1.5");
    EXPECT_EQ(c.priority, "LOW");
    EXPECT_TRUE(c.factors.empty());
    EXPECT_EQ(c.risks, std::vector<std::string>{"Мало данных по лиге (<10 команд)"});
    EXPECT_FALSE(c.value_bet);
    // With no stored band and a probability of 0, the band reaches 0.1 to either side and its
    // lower end is not held at zero.
    EXPECT_NEAR(c.prob_ci["low"].get<double>(), -0.1, 1e-15);
    EXPECT_NEAR(c.prob_ci["high"].get<double>(), 0.1, 1e-15);
}

TEST_F(CommentaryTest, FactorsRisksAndValue) {
    MatchFull m = bare_match();
    // The away team's row comes first on purpose: the attack factors follow the order of the
    // table, not home before away. Goals are divided by games, so 18 and 9 in 10 games read 1.80
    // and 0.90. Three rows are also too few for the league-data check, which wants ten.
    m.standings = {row("Away", 10, 12, 15), row("Home", 10, 18, 9), row("C", 0, 5, 5)};
    // The scores 2-1, 1-1 and 3-0 count as matches with goals; the goalless one and the empty one
    // do not.
    m.home_form = {form("2-1", "H"), form("0-0", "A"), form("1-1", "H"), form("3-0", "A"), form("", "H")};
    // A single match still reads 0/5, because the denominator is fixed at five and not the number
    // of matches given.
    m.away_form = {form("0-0", "A")};
    // These meetings would make a factor of their own, but the four factors from the table and the
    // forms leave no room for it.
    m.h2h = {meeting("1-0"), meeting("2-2"), meeting("0-0")};
    m.prob_tb15 = 0.72;
    // Together 1.4, which is under 1.5 and so raises the low-total risk.
    m.predictions["lambda_home"] = 0.7;
    m.predictions["lambda_away"] = 0.7;
    // A width of 0.3 is over the 0.25 limit and raises the uncertainty risk.
    m.predictions["prob_ci"] = Json{{"low", 0.5}, {"high", 0.8}};
    m.value_1x2 = Json{{"home", 0.08}, {"draw", 0.02}, {"away", -0.1}, {"kelly_home", 0.031}};

    const FootballCommentary c = generate_ai_commentary_v3(m);
    EXPECT_EQ(c.factors, (std::vector<std::string>{
                             "Атака гостей: 1.20 г/м, пропускают 1.50",
                             "Атака хозяев: 1.80 г/м, пропускают 0.90",
                             "Форма хозяев: 3/5 матчей с голами",
                             "Форма гостей: 0/5 матчей с голами"}));
    EXPECT_EQ(c.risks, (std::vector<std::string>{"Мало данных по лиге (<10 команд)",
                                                 "Низкий ожидаемый тотал",
                                                 "Высокая неопределённость (CI: 50.0%-80.0%)"}));
    // The probability 0.72 plus 0.10 for the value bet. The three risks take nothing off.
    EXPECT_NEAR(c.confidence, 0.82, 1e-15);
    EXPECT_EQ(c.recommendation, "ТБ 1.5");
    EXPECT_EQ(c.priority, "HIGH");
    ASSERT_TRUE(c.value_bet);
    EXPECT_EQ(c.value_bet->first, "home");
    const std::string head =
        "🎯 ПРОГНОЗ: ТБ 1.5 | Уверенность: 82% | Приоритет: HIGH\n"
        "📊 Ожидаемый тотал: 1.40 | Вероятность ТБ 1.5: 72.0% (CI: 50.0%-80.0%)\n"
        "\n🔹 Ключевые факторы:\n"
        "  1. Атака гостей: 1.20 г/м, пропускают 1.50\n"
        "  2. Атака хозяев: 1.80 г/м, пропускают 0.90\n"
        "  3. Форма хозяев: 3/5 матчей с голами\n"
        "  4. Форма гостей: 0/5 матчей с голами\n"
        "\n⚠️ Риски (3):\n"
        "  • Мало данных по лиге (<10 команд)\n"
        "  • Низкий ожидаемый тотал\n"
        "  • Высокая неопределённость (CI: 50.0%-80.0%)\n"
        "\n💰 Value: HOME +8.0% над линией\n"
        "   Kelly-ставка: 3.1% банка (макс. 25%)\n"
        "📌 РЕКОМЕНДАЦИИ ПО СТАВКАМ:";
    // Only the beginning is compared, up to the header of the recommendations, whose lines have
    // their own test.
    EXPECT_EQ(c.text.substr(0, head.size()), head);

    // Without the value: confidence 0.72, MEDIUM.
    m.value_1x2 = Json::object();
    const FootballCommentary plain = generate_ai_commentary_v3(m);
    EXPECT_NEAR(plain.confidence, 0.72, 1e-15);
    EXPECT_EQ(plain.priority, "MEDIUM");
}

TEST_F(CommentaryTest, HeadToHeadLineOnlyWithRoom) {
    MatchFull m = bare_match();
    m.h2h = {meeting("1-0"), meeting("2-2"), meeting("0-0")};
    // Of 1, 4 and 0 goals only the 4 is over 1.5, hence 1/3.
    EXPECT_EQ(generate_ai_commentary_v3(m).factors,
              std::vector<std::string>{"H2H: ТБ 1.5 в 1/3 последних встречах"});
    // The last five meetings are used, so the leading 3-3 is dropped. The empty score and the one
    // with a half-time part are not counted as over 1.5 but stay in the denominator, which leaves
    // 2-2 alone: 1/5.
    m.h2h = {meeting("3-3"), meeting("1-0"), meeting("2-2"), meeting("0-0"), meeting(""), meeting("2-1 (1-0)")};
    EXPECT_EQ(generate_ai_commentary_v3(m).factors,
              std::vector<std::string>{"H2H: ТБ 1.5 в 1/5 последних встречах"});
}

TEST_F(CommentaryTest, Boundaries) {
    struct Case {
        const char* what;
        double tb15;
        // The two expected goals, of which the sum matters: 0.75 + 0.75 is exactly 1.5 and raises
        // no low-total risk.
        double lh, la;
        Json band;
        // The number of table rows: ten clear the league-data risk, nine raise it.
        int rows;
        Json values;
        const char* pick;
        const char* priority;
        double confidence;
        std::size_t risks;
        bool value_bet;
    } cases[] = {
        {"0.68 avoids", 0.68, 1, 1, Json{{"low", 0.6}, {"high", 0.7}}, 10, Json::object(), "Избегать", "MEDIUM", 0.68, 0, false},
        {"0.45 avoids", 0.45, 1, 1, Json{{"low", 0.4}, {"high", 0.5}}, 10, Json::object(), "Избегать", "LOW", 0.45, 0, false},
        {"total exactly 1.5", 0.5, 0.75, 0.75, Json{{"low", 0.4}, {"high", 0.5}}, 10, Json::object(), "Избегать", "LOW", 0.5, 0, false},
        {"width exactly 0.25", 0.6, 1, 1, Json{{"low", 0.5}, {"high", 0.75}}, 10, Json::object(), "Избегать", "LOW", 0.6, 0, false},
        {"home value exactly 0.05", 0.6, 1, 1, Json{{"low", 0.5}, {"high", 0.7}}, 10, Json{{"home", 0.05}}, "Избегать", "LOW", 0.6, 0, false},
        {"0.75 is MEDIUM", 0.75, 1, 1, Json{{"low", 0.7}, {"high", 0.8}}, 10, Json::object(), "ТБ 1.5", "MEDIUM", 0.75, 0, false},
        {"nine rows", 0.75, 1, 1, Json{{"low", 0.7}, {"high", 0.8}}, 9, Json::object(), "ТБ 1.5", "MEDIUM", 0.75, 1, false},
        {"held at 0.95", 0.97, 1, 1, Json{{"low", 0.9}, {"high", 0.98}}, 10, Json{{"home", 0.3}}, "ТБ 1.5", "HIGH", 0.95, 0, true},
    };
    for (const auto& c : cases) {
        MatchFull m = bare_match();
#pragma GCC diagnostic push
        // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
        for (int i = 0; i < c.rows; ++i) m.standings.push_back(row("T" + std::to_string(i), 0, 0, 0));
#pragma GCC diagnostic pop
        m.prob_tb15 = c.tb15;
        m.predictions["lambda_home"] = c.lh;
        m.predictions["lambda_away"] = c.la;
        m.predictions["prob_ci"] = c.band;
        m.value_1x2 = c.values;
        const FootballCommentary r = generate_ai_commentary_v3(m);
        EXPECT_EQ(r.recommendation, c.pick) << c.what;
        EXPECT_EQ(r.priority, c.priority) << c.what;
        EXPECT_NEAR(r.confidence, c.confidence, 1e-15) << c.what;
        EXPECT_EQ(r.risks.size(), c.risks) << c.what;
        EXPECT_EQ(r.value_bet.has_value(), c.value_bet) << c.what;
    }
}

TEST_F(CommentaryTest, ValuePickAndKellyLine) {
    MatchFull m = bare_match();
    // Draw and away tie at 0.09, and the earlier one in the order home, draw, away is taken. The
    // stakes given belong to the other two outcomes, so no stake line may appear for the draw.
    m.value_1x2 = Json{{"home", 0.02}, {"draw", 0.09}, {"away", 0.09}, {"kelly_home", 0.1}, {"kelly_away", 0.1}};
    FootballCommentary c = generate_ai_commentary_v3(m);
    ASSERT_TRUE(c.value_bet);
    EXPECT_EQ(c.value_bet->first, "draw");
    // The recommendations follow the value line directly, without the blank line that opens them
    // when they are built on their own.
    EXPECT_NE(c.text.find("\n\n💰 Value: DRAW +9.0% над линией\n📌"), std::string::npos) << c.text;
    EXPECT_EQ(c.text.find("Kelly-ставка"), std::string::npos);

    // A stake of 0.4 is cut to the 25% maximum in this text.
    m.value_1x2 = Json{{"home", 0.2}, {"kelly_home", 0.4}};
    c = generate_ai_commentary_v3(m);
    EXPECT_NE(c.text.find("\n   Kelly-ставка: 25.0% банка (макс. 25%)\n"), std::string::npos) << c.text;

    // A value of the wrong JSON type throws and is not read as zero. The values are then reset so
    // that the next throw can only come from the band.
    m.value_1x2 = Json{{"home", "bad"}};
    EXPECT_THROW(generate_ai_commentary_v3(m), std::invalid_argument);
    m.value_1x2 = Json::object();
    // The band has to be an object with "low" and "high"; a pair in an array is refused.
    m.predictions["prob_ci"] = Json::array({0.1, 0.2});
    EXPECT_THROW(generate_ai_commentary_v3(m), std::invalid_argument);
}

// The wrapper works on the match's own predictions: a stored text with a non-zero confidence is
// returned as it is, otherwise the text is generated and written back together with its
// confidence.
TEST_F(CommentaryTest, WrapperReusesTheStoredComment) {
    MatchFull m = bare_match();
    m.predictions["ai_comment"] = "stored";
    m.predictions["ai_confidence"] = 0.7;
    FootballCommentary c = generate_football_ai_commentary(m);
    EXPECT_EQ(c.text, "stored");
    EXPECT_EQ(c.confidence, 0.7);

    // A confidence of 0 counts as nothing stored, so the text "stored" is replaced even though it
    // is present.
    m.predictions["ai_confidence"] = 0;
    c = generate_football_ai_commentary(m);
    EXPECT_NE(c.text, "stored");
    EXPECT_EQ(m.predictions["ai_comment"], c.text);
    EXPECT_EQ(m.predictions["ai_confidence"], 0.45);
    // The priority is not written back; only the text and the confidence are.
    EXPECT_FALSE(m.predictions.contains("ai_priority"));
}

// Over 1.5 is advised above 0.68 and under 1.5 below 0.45; both limits themselves fall into the
// careful wording. The under line shows the complement, so 0.3 reads 70.0%. A first-half goal line
// needs more than 0.7, and the even handicap gets no line.
TEST_F(CommentaryTest, RecommendationLines) {
    struct Case {
        const char* what;
        double tb15;
        Json predictions;
        // The value line shows the largest edge, 0.12 of -0.1, 0.03 and 0.12. A zero stake prints
        // nothing, and a stake of 0.4 prints as 40.0%: the 25% maximum of the analysis text does
        // not apply in this block.
        Json values;
        std::vector<std::string> want_lines;  // after the header and the outcome line
    } cases[] = {
        {"0.68 close", 0.68, Json::object(), Json::object(),
         {"• Тотал 1.5: 68.0% – осторожно, вероятности близки", "• Обе забьют:  – лучше воздержаться"}},
        {"0.45 close", 0.45, Json::object(), Json::object(),
         {"• Тотал 1.5: 45.0% – осторожно, вероятности близки", "• Обе забьют:  – лучше воздержаться"}},
        {"0.69 over", 0.69, Json::object(), Json::object(),
         {"• Тотал БОЛЬШЕ 1.5: 69.0% – рекомендуем ставку", "• Обе забьют:  – лучше воздержаться"}},
        {"0.3 under", 0.3, Json::object(), Json::object(),
         {"• Тотал МЕНЬШЕ 1.5: 70.0% – возможен низовой матч", "• Обе забьют:  – лучше воздержаться"}},
        {"picks", 0.5,
         Json{{"btts", Json::array({true, "Вероятность ОЗ: 61.0%"})},
              {"handicap", Json::array({"Ф1(-1)", "Разница 1.30 гола"})},
              {"half_probs", Json{{"1st", Json{{"ТБ 0.5", 0.75}}}}}},
         Json{{"home", -0.1}, {"draw", 0.03}, {"away", 0.12}, {"kelly_home", 0.0312}, {"kelly_away", 0}},
         {"• Тотал 1.5: 50.0% – осторожно, вероятности близки",
          "• Обе забьют: Вероятность ОЗ: 61.0% – стоит рассмотреть", "• Фора: Ф1(-1) – Разница 1.30 гола",
          "• Value bet: 12.0% перевес над букмекером", "• Kelly на П1: 3.1%",
          "• Гол в первом тайме: 75.0% вероятность"}},
        {"even handicap, no value entries, uncapped kelly, half at 0.7", 0.5,
         Json{{"handicap", Json::array({"Фора (0)", "Силы примерно равны"})},
              {"half_probs", Json{{"1st", Json{{"ТБ 0.5", 0.7}}}}}},
         Json{{"kelly_home", 0.4}, {"kelly_away", 0.02}},
         {"• Тотал 1.5: 50.0% – осторожно, вероятности близки", "• Обе забьют:  – лучше воздержаться",
          "• Kelly на П1: 40.0%", "• Kelly на П2: 2.0%"}},
    };
    for (const auto& c : cases) {
        MatchFull m = bare_match();
        m.prob_tb15 = c.tb15;
        m.predictions = c.predictions;
        // Must come after the assignment above, which replaces the whole object. The first element
        // is the pick and the last three are the probabilities of home, draw and away, so pick "2"
        // reads the final 0.5.
        m.predictions["1x2"] = Json::array({"2", "x", 0.2, 0.3, 0.5});
        m.value_1x2 = c.values;
        std::string want = "\n📌 РЕКОМЕНДАЦИИ ПО СТАВКАМ:\n• Исход матча: 2 (вероятность 50.0%)";
        for (const auto& l : c.want_lines) want += "\n" + l;
        EXPECT_EQ(generate_betting_recommendations(m), want) << c.what;
    }
    MatchFull bad = bare_match();
    // Three elements instead of five: a short outcome array throws.
    bad.predictions["1x2"] = Json::array({"1", "x", 0.5});
    EXPECT_THROW(generate_betting_recommendations(bad), std::invalid_argument);
    // The outcome is made complete again first, so that the second throw comes from the both-score
    // pair, which lacks its reason text.
    bad.predictions["1x2"] = Json::array({"1", "x", 0.5, 0.3, 0.2});
    bad.predictions["btts"] = Json::array({true});
    EXPECT_THROW(generate_betting_recommendations(bad), std::invalid_argument);
}

TEST_F(CommentaryTest, NamesGoInVerbatim) {
    MatchFull m = bare_match();
    // Quotes, brackets, braces and a dollar sign must pass as plain characters. The table row is
    // found by comparing its name with the match's home name, so any change to either would lose
    // the attack factor.
    m.basic.home = "Ünion \"[exec rm]\" {x} $y";
    m.standings = {row(m.basic.home, 2, 3, 1)};
    const FootballCommentary c = generate_ai_commentary_v3(m);
    // 3 goals scored and 1 conceded in 2 games. It is the only factor, as the match has no form or
    // earlier meetings.
    EXPECT_EQ(c.factors.front(), "Атака хозяев: " + std::string("1.50 г/м, пропускают 0.50"));
    EXPECT_EQ(c.factors.size(), 1u);
}

}  // namespace
}  // namespace tp::test
