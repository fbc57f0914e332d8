// The basketball summary text, byte for byte.

#include "football/bb_commentary.h"
#include "football_fixture.h"

namespace tp::test {
namespace {

class BbCommentaryTest : public FootballTest {
protected:
    // Each match has the same two teams, so the expected texts can name Lakers and Celtics
    // outright and only the predictions differ.
    static MatchFull bb(Json predictions) {
        MatchFull m = make_basketball_match("1", "Lakers", "Celtics", "20:00", "scheduled", "NBA", "u", "");
        m.bb_predictions = std::move(predictions);
        return m;
    }
    // Splits on '\n' and keeps empty lines, which is why the wanted lists hold "" for the blank
    // line before the closing one. The loop runs up to and including text.size(), so the last
    // piece is pushed without a newline after it; an empty text gives one "".
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        std::size_t start = 0;
        for (std::size_t i = 0; i <= text.size(); ++i) {
            if (i == text.size() || text[i] == '\n') {
                out.push_back(text.substr(start, i - start));
                start = i + 1;
            }
        }
        return out;
    }
};

TEST_F(BbCommentaryTest, NotYetPredicted) {
    EXPECT_EQ(generate_basketball_ai_commentary(bb(Json::object())),
              "Прогноз по баскетболу ещё рассчитывается. Нажмите ⟳ Обновить.");
}

TEST_F(BbCommentaryTest, FullText) {
    // Halves round to the even neighbour: 240.5 prints as 240 and a margin of 1.25 as +1.2, while
    // 17.6 becomes +18. The second quarter, with margin -0.5, is absent from the wanted text, and
    // only six of the eight reasons are listed.
    MatchFull m = bb(json_parse(R"({
        "pick": "P1", "p1_win_prob": 0.634, "p2_win_prob": 0.366, "confidence": "High",
        "expected_total": 221.6, "total_pick": "БОЛЬШЕ 218.5", "handicap_pick": "P1 -4.5",
        "total_ci": [201.2, 240.5], "margin_ci": [-8.4, 17.6],
        "quarters": [{"quarter": 1, "winner": "Lakers", "margin": 1.25}, {"quarter": 2, "winner": "Celtics", "margin": -0.5}],
        "kelly": 0.0213,
        "reasoning": ["r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8"]})"));
    // These two probabilities are read from the match itself, not from the predictions: 0.58
    // prints as 58% and 0.555 as 56%.
    m.prob_bb_total = 0.58;
    m.prob_bb_handicap = 0.555;
    EXPECT_EQ(generate_basketball_ai_commentary(m),
              "🎯 Фаворит — хозяева Lakers, вероятность 63%.\n"
              "🔢 Тотал: БОЛЬШЕ 218.5 (вероятность 58%, ожидаемо 222 очков).\n"
              "⚖️ Фора: P1 -4.5 (вероятность 56%).\n"
              "📊 95% интервал: тотал 201–240 очков, разница -8…+18.\n"
              "⏱ По четвертям: Q1 лидер — Lakers (разница +1.2).\n"
              "💰 Рекомендуемый размер ставки: 2.13% банка (1/4 Келли, коэф. 1.90).\n"
              "\n"
              "Обоснование:\n"
              "  • r1\n  • r2\n  • r3\n  • r4\n  • r5\n  • r6\n"
              "\n"
              "Уверенность модели: высокая. Это не гарантия результата.");
}

TEST_F(BbCommentaryTest, LineByLineCases) {
    // Absent and null differ: a missing win probability prints 0%, a null one a dash. An interval
    // of 200 to 230 without margins prints +0…+0, while a total interval of 0 to 0 drops its line.
    // An unknown confidence word is passed through as it is.
    struct Case {
        const char* what;
        Json predictions;
        // The whole text split into lines, so an unexpected extra line fails the case just as a
        // wrong one does.
        std::vector<std::string> want;
    } cases[] = {
        {"lower-case p1, missing probability", Json{{"pick", "p1"}},
         {"🎯 Фаворит — хозяева Lakers, вероятность 0%.", "🔢 Тотал: недостаточно данных для линии.", "",
          "Уверенность модели: —. Это не гарантия результата."}},
        {"null probability", Json{{"pick", "P2"}, {"p2_win_prob", nullptr}, {"confidence", "Skip"}},
         {"🎯 Фаворит — гости Celtics, вероятность —.", "🔢 Тотал: недостаточно данных для линии.", "",
          "Уверенность модели: слабый сигнал. Это не гарантия результата."}},
        {"skip, unknown confidence", Json{{"pick", "SKIP"}, {"confidence", "Weird"}, {"total_pick", "—"}, {"handicap_pick", "—"}},
         {"⚠️ Явного фаворита нет — ставку на победителя лучше пропустить.", "🔢 Тотал: недостаточно данных для линии.", "",
          "Уверенность модели: Weird. Это не гарантия результата."}},
        {"missing pick, interval without margins", Json{{"confidence", "Low"}, {"total_ci", Json::array({200, 230})}, {"kelly", 0}},
         {"⚠️ Данных недостаточно для выбора победителя.", "🔢 Тотал: недостаточно данных для линии.",
          "📊 95% интервал: тотал 200–230 очков, разница +0…+0.", "", "Уверенность модели: низкая. Это не гарантия результата."}},
        {"zero interval, empty reasons", Json{{"pick", ""}, {"confidence", "Medium"}, {"total_ci", Json::array({0, 0})}, {"reasoning", Json::array()}},
         {"⚠️ Данных недостаточно для выбора победителя.", "🔢 Тотал: недостаточно данных для линии.", "",
          "Уверенность модели: средняя. Это не гарантия результата."}},
        {"non-numeric total", Json{{"pick", "P1"}, {"p1_win_prob", 0.5}, {"total_pick", "МЕНЬШЕ 210.0"}, {"expected_total", "x"}},
         {"🎯 Фаворит — хозяева Lakers, вероятность 50%.", "🔢 Тотал: МЕНЬШЕ 210.0 (вероятность 0%, ожидаемо 0 очков).", "",
          "Уверенность модели: —. Это не гарантия результата."}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lines(generate_basketball_ai_commentary(bb(c.predictions))), c.want) << c.what;
    }
}

}  // namespace
}  // namespace tp::test
