// The panels' texts and colours as plain functions of a record (no window needed).

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/detail/basketball_view.h"
#include "ui/detail/football_view.h"
#include "ui/theme.h"

namespace tp::test {
namespace {

std::string s(std::string_view v) { return std::string(v); }

// Returns a reference into the vector it was given, so the view must outlive the result. With
// duplicate keys the first one wins. A missing key throws, which fails the test with the key's
// name and spares callers a check of their own.
const PanelLine& line(const std::vector<PanelLine>& lines, const std::string& key) {
    for (const PanelLine& l : lines)
        if (l.key == key) return l;
    throw std::runtime_error("no line " + key);
}

TEST(FootballView, HalfColoursAtTheirBounds) {
    // The bounds belong to the lower band: 0.65 is still a warning and 0.651 a success, 0.45 is
    // danger and 0.451 a warning. Changing a comparison from > to >= would break the 0.65 or the
    // 0.45 case.
    const std::pair<double, std::string_view> cases[] = {
        {0.651, THEME.accent_success}, {0.65, THEME.accent_warning}, {0.451, THEME.accent_warning},
        {0.45, THEME.accent_danger},   {0.0, THEME.accent_danger},   {1.0, THEME.accent_success}};
    for (const auto& [p, c] : cases) EXPECT_EQ(half_colour(p), c) << p;
}

TEST(FootballView, RegistryKeysAreTheTwentyOneInOrder) {
    const std::vector<std::string> keys = football_registry_keys();
    // Must be an ASSERT: the checks below index up to 20, which would read past the end of a
    // shorter vector.
    ASSERT_EQ(keys.size(), 21u);
    EXPECT_EQ(keys[0], "ai_text");
    // The ТБ and ТМ in these keys are Cyrillic. Latin look-alikes would look the same here and
    // fail the comparison.
    EXPECT_EQ(keys[1], "1st_ТБ 0.5_pct");
    EXPECT_EQ(keys[2], "1st_ТМ 0.5_pct");
    // Positions 12 and 13 are the seam between the half percentages and the match labels, so a key
    // added or lost before it shows up here as a shift.
    EXPECT_EQ(keys[12], "2nd_ТМ 1.5_pct");
    EXPECT_EQ(keys[13], "lbl_1x2_rec");
    EXPECT_EQ(keys[20], "btn_save");
}

TEST(FootballView, EnsembleLineVariants) {
    struct Case {
        const char* name;
        Json predictions;
        std::string text;
    };
    // Two fallbacks are told apart. A v10 that is absent or empty shows the status passed in,
    // while a non-empty v10 without a usable first pick says that a forecast was received. In a
    // usable pick, missing fields fall back one by one: a dash for label and tier, 0.0% for the
    // rates. The full pick shows the scaling, 0.7 to 70.0% and -0.031 to -3.1%, and its second
    // entry "x" must not appear. A prob that is not a number gives a dash, not 0.0%.
    const Case cases[] = {
        {"empty predictions", Json::object(), "🤖 V10: статус"},
        {"no v10", Json::parse(R"({"prob_tb15": 0.7})"), "🤖 V10: статус"},
        {"empty v10", Json::parse(R"({"v10": {}})"), "🤖 V10: статус"},
        {"no picks", Json::parse(R"({"v10": {"best_picks": []}})"), "🤖 V10: прогноз получен"},
        {"picks missing", Json::parse(R"({"v10": {"x": 1}})"), "🤖 V10: прогноз получен"},
        {"first pick empty", Json::parse(R"({"v10": {"best_picks": [{}]}})"), "🤖 V10: прогноз получен"},
        {"bare pick", Json::parse(R"({"v10": {"best_picks": [{"prob": 0.5}]}})"),
         "🤖 V10: — — 50.0%  (честн. 0.0%, edge 0.0%, tier —)"},
        {"full pick",
         Json::parse(R"({"v10": {"best_picks": [{"label": "1X", "prob": 0.7, "honest_rate": 0.65,
                                                 "edge": -0.031, "tier": "B"}, {"label": "x"}]}})"),
         "🤖 V10: 1X — 70.0%  (честн. 65.0%, edge -3.1%, tier B)"},
        {"unformattable prob", Json::parse(R"({"v10": {"best_picks": [{"label": "1", "prob": "abc"}]}})"),
         "🤖 V10: 1 — —  (честн. 0.0%, edge 0.0%, tier —)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MatchFull m;
        m.predictions = c.predictions;
        const FootballDetailView v = football_detail_view(m, "статус", "");
        EXPECT_EQ(line(v.lines, "lbl_v10").text, c.text);
        EXPECT_EQ(line(v.lines, "lbl_v10").colour, "");  // keeps its violet
    }
}

TEST(FootballView, TheInfoLineShowsALiveGameOfAnEarlierDayAsFinished) {
    using namespace std::chrono;
    // The day is passed in, so the result does not hang on the date the test is run.
    const sys_days today{year{2026} / 12 / 28};
    MatchFull m;
    m.basic.league = "L";
    m.basic.time = "19:00";
    m.basic.status = "live";
    // The start is 19:00 on the day before `today`. The first check therefore sees a live game
    // from yesterday and expects "finished"; the second moves `today` back by one day, the game is
    // then of the same day, and "live" stays.
    m.basic.start_dt = DateTime{today - days{1} + hours{19}, std::nullopt};
    EXPECT_EQ(football_detail_view(m, "", "", today).info, "⚽ L | 19:00 | finished");
    EXPECT_EQ(football_detail_view(m, "", "", today - days{1}).info, "⚽ L | 19:00 | live");
    EXPECT_EQ(football_detail_view(m, "", "").info, "⚽ L | 19:00 | live");
}

TEST(FootballView, TuplesOfTheWrongSizeTakeTheirDefaults) {
    MatchFull m;
    // Three values have the wrong number of elements: four for 1x2, one for btts, three for
    // handicap. Each is dropped whole, not read as far as it goes, so the "1" and the 0.5 of 1x2
    // must not reach the text. The strategy has its proper two elements, and its 1 counts as true.
    m.predictions = Json::parse(R"({"1x2": ["1", "x", 0.5, 0.3], "btts": [true], "handicap": ["a", "b", "c"],
                                    "tb15_strategy": [1, "ok"]})");
    const FootballDetailView v = football_detail_view(m, "", "");
    EXPECT_EQ(line(v.lines, "lbl_1x2_rec").text, "Рекомендация: -");
    EXPECT_EQ(line(v.lines, "lbl_1x2_prob").text, "Вероятности: 1 0.0%, X 0.0%, 2 0.0%");
    EXPECT_EQ(line(v.lines, "lbl_btts").text, "ОЗ: ");
    // The dropped `true` must not colour the line either: the default is the negative colour.
    EXPECT_EQ(line(v.lines, "lbl_btts").colour, s(THEME.accent_danger));
    EXPECT_EQ(line(v.lines, "lbl_handicap").text, "Фора:  ()");
    // A two-element strategy with a truthy flag passes.
    EXPECT_EQ(line(v.lines, "lbl_tb15_strat").text, "ТБ1.5 стратегия: ok");
    EXPECT_EQ(line(v.lines, "lbl_tb15_strat").colour, s(THEME.accent_success));
}

TEST(FootballView, StoredCommentaryIsUsedOnlyWithItsConfidence) {
    MatchFull m;
#pragma GCC diagnostic push
    // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
    m.basic.home = "A";
#pragma GCC diagnostic pop
#pragma GCC diagnostic push
    // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
    m.basic.away = "B";
#pragma GCC diagnostic pop
    m.predictions["ai_comment"] = "сохранённый";
    m.predictions["ai_confidence"] = 0.6;
    EXPECT_EQ(football_commentary_text(m), "сохранённый");
    // A confidence of zero counts as none, so the stored text is passed over and a new one is
    // built.
    m.predictions["ai_confidence"] = 0;
    const std::string built = football_commentary_text(m);
    EXPECT_NE(built, "сохранённый");
    // Needed beside the inequality above, which an empty string would also satisfy.
    EXPECT_FALSE(built.empty());
    // The shared record is not written to.
    EXPECT_EQ(m.predictions["ai_comment"], "сохранённый");
}

// Sets the whole prediction value as given, so callers can also pass null, an array or a string.
// The two team names are the ones expected after П1 and П2 in the winner line.
MatchFull bb(Json pred) {
    MatchFull m = make_basketball_match("b", "Химки", "ЦСКА", "20:00", "upcoming", "ЕЛ", "", "");
    m.bb_predictions = std::move(pred);
    return m;
}

TEST(BasketballView, ConfidenceAndPickTables) {
    struct Case {
        Json pred;
        std::string title, winner_prefix;
        std::string_view conf_colour, winner_colour;
    };
    // The pick is matched without regard to case, as "P1" and "p2" show. Unknown words are shown
    // as they came: the confidence then gets the danger colour, but the pick keeps the success
    // colour, which only "skip" loses. The last case has neither field; its lone kelly is enough
    // to make the forecast available.
    const Case cases[] = {
        {Json::parse(R"({"confidence": "High", "pick": "P1"})"), "🏀 Прогноз · уверенность: высокая",
         "Победитель: П1 · Химки", THEME.accent_success, THEME.accent_success},
        {Json::parse(R"({"confidence": "Medium", "pick": "p2"})"), "🏀 Прогноз · уверенность: средняя",
         "Победитель: П2 · ЦСКА", THEME.accent_warning, THEME.accent_success},
        {Json::parse(R"({"confidence": "Skip", "pick": "skip"})"), "🏀 Прогноз · уверенность: слабый сигнал",
         "Победитель: ставку пропустить", THEME.accent_danger, THEME.accent_danger},
        {Json::parse(R"({"confidence": "Odd", "pick": "Ничья"})"), "🏀 Прогноз · уверенность: Odd",
         "Победитель: Ничья", THEME.accent_danger, THEME.accent_success},
        {Json::parse(R"({"kelly": 0.1})"), "🏀 Прогноз · уверенность: —", "Победитель: —",
         THEME.accent_danger, THEME.accent_success},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const BasketballDetailView v = basketball_detail_view(bb(c.pred), "");
        ASSERT_TRUE(v.available);
        EXPECT_EQ(line(v.main_lines, "bb_title").text, c.title);
        EXPECT_EQ(line(v.main_lines, "bb_title").colour, s(THEME.accent_bb));
        // rfind with position 0 is a starts-with test. The added "   П1 " makes sure the name ends
        // there and the probabilities follow, whose values this table leaves open.
        EXPECT_EQ(line(v.main_lines, "bb_winner").text.rfind(c.winner_prefix + "   П1 ", 0), 0u)
            << line(v.main_lines, "bb_winner").text;
        EXPECT_EQ(line(v.main_lines, "bb_winner").colour, s(c.winner_colour));
        EXPECT_EQ(line(v.main_lines, "bb_confidence").colour, s(c.conf_colour));
    }
}

TEST(BasketballView, MissingNumbersAndIntervals) {
    // The record has a margin interval but no total interval, and no numbers, so the lines below
    // show what stands in for each absent value.
    BasketballDetailView v = basketball_detail_view(bb(Json::parse(R"({"pick": "P1", "margin_ci": [1, 2]})")), "");
    EXPECT_EQ(line(v.main_lines, "bb_score").text, "Ожидаемый счёт: 0 : 0   (разница +0.0)");
    EXPECT_EQ(line(v.main_lines, "bb_total").text, "Тотал: —   P=0.0%   (ожид. 0.0)");
    EXPECT_EQ(line(v.main_lines, "bb_handicap").text, "Фора: —   P=0.0%");
    EXPECT_EQ(line(v.main_lines, "bb_kelly").text, "Kelly-ставка (1/4, коэф. 1.90): 0.00%");
    EXPECT_EQ(line(v.main_lines, "bb_winner").text, "Победитель: П1 · Химки   П1 0.0% / П2 0.0%");
    EXPECT_EQ(v.ci, "");  // no total interval: no line, whatever the margin says
    EXPECT_EQ(v.reasoning, "Обоснование:\n");
    EXPECT_EQ(v.quarters_summary, "Данные по четвертям недоступны");

    // An upper bound of 0 counts as no interval. The kelly is present but not a number and gives a
    // dash, where the absent one above gave 0.00%.
    v = basketball_detail_view(
        bb(Json::parse(R"({"pick": "P1", "total_ci": [140, 0], "expected_total": "abc", "kelly": "x"})")), "");
    EXPECT_EQ(v.ci, "");
    EXPECT_EQ(line(v.main_lines, "bb_kelly").text, "Kelly-ставка (1/4, коэф. 1.90): —");
    EXPECT_EQ(line(v.main_lines, "bb_score").text, "Ожидаемый счёт: 0 : 0   (разница +0.0)");

    v = basketball_detail_view(bb(Json::parse(R"({"pick": "P1", "total_ci": [150.2, 171.8],
                                                  "margin_ci": [-3.4, 15.6], "quarters": "bad",
                                                  "reasoning": {"a": 1}})")), "");
    // Bounds are rounded to whole points: 150.2 to 150, 171.8 to 172, -3.4 to -3 and 15.6 to 16.
    // The margin's bounds carry their sign, the total's do not.
    EXPECT_EQ(v.ci, "95% интервалы: тотал 150–172 очков, разница -3…+16");
    EXPECT_EQ(v.reasoning, "Обоснование:\n");
    EXPECT_TRUE(v.quarters.empty());
}

TEST(BasketballView, UnavailableAndSubtitle) {
    // Null, an empty object, a non-empty array and a string: having content is not enough, the
    // prediction must be an object with something in it.
    for (const Json& pred : {Json(nullptr), Json::object(), Json::array({1}), Json("x")}) {
        SCOPED_TRACE(pred.dump());
        MatchFull m = bb(pred);
        m.basic.score = "";
        const BasketballDetailView v = basketball_detail_view(m, "не используется");
        EXPECT_FALSE(v.available);
        EXPECT_EQ(v.subtitle, "🏀 ЕЛ | 20:00 | upcoming | счёт: —");
        EXPECT_EQ(line(v.main_lines, "bb_title").text, "🏀 Баскетбольный прогноз недоступен");
        // The rows stay in the list with empty texts. If the view left one out, `line` would
        // throw.
        for (const char* key : {"bb_winner", "bb_score", "bb_total", "bb_handicap", "bb_kelly", "bb_confidence"})
            EXPECT_EQ(line(v.main_lines, key).text, "") << key;
        EXPECT_EQ(line(v.main_lines, "bb_score").colour, s(THEME.accent_warning));
        // The view brings its own text here, and the commentary passed in is not shown.
        EXPECT_EQ(v.commentary, "Прогноз ещё рассчитывается. Нажмите ⟳ Обновить.");
    }
}

}  // namespace
}  // namespace tp::test
