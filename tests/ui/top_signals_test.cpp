// Which matches become top signals, in which order, and the page's texts.

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/utf8.h"
#include "ui/tabs/top_signals.h"

namespace tp {
namespace {

// The probability is a fraction of 1, so 0.853 here is the 85.3% of the page. The names, the
// league and the time are the ones the card texts are checked against in PageTexts; the status
// stays at its default unless a test sets it.
MatchFull football(std::string id, double tb15) {
    MatchFull m;
    m.basic.id = std::move(id);
    m.basic.home = "Зенит";
    m.basic.away = "Спартак";
    m.basic.league = "РПЛ";
    m.basic.time = "19:30";
    m.prob_tb15 = tb15;
    return m;
}

// The three picks become the market labels of the cards. With predicted false the JSON is left as
// make_basketball_match made it, and such a match gets no card even at 0.9 in all markets.
MatchFull basketball(std::string id, double winner, double total, double handicap, bool predicted = true) {
    MatchFull m = make_basketball_match(std::move(id), "Химки", "ЦСКА", "20:00", "upcoming", "Единая лига", "", "");
    m.prob_bb_winner = winner;
    m.prob_bb_total = total;
    m.prob_bb_handicap = handicap;
    if (predicted)
        m.bb_predictions = Json{{"pick", "P1"}, {"total_pick", "БОЛЬШЕ 165.5"}, {"handicap_pick", "P2 +4.5"}};
    return m;
}

// Reads each id through the card's match pointer, so one comparison of lists checks both the
// choice and the order.
std::vector<std::string> ids(const std::vector<TopSignal>& top) {
    std::vector<std::string> out;
    for (const auto& s : top) out.push_back(s.match->basic.id);
    return out;
}

// Several tests pass the result as a temporary and read the cards afterwards, so a card's match
// pointer must stay valid when the caller has let go of the list.
std::shared_ptr<const std::vector<MatchFull>> list_of(std::vector<MatchFull> v) {
    return std::make_shared<const std::vector<MatchFull>>(std::move(v));
}

// The limit itself gives no card: 0.8 is out and 0.8001 is in. NaN must end up on the no-card side
// too, like 0.0.
TEST(TopSignals, FootballThresholdIsStrictAndNonNumbersCountAsZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double p;
        bool card;
    };
    for (const Case c : {Case{0.8, false}, Case{0.8001, true}, Case{0.7999, false}, Case{1.0, true},
                         Case{0.0, false}, Case{nan, false}}) {
        const auto top = select_top_signals(list_of({football("f", c.p)}), "football");
        EXPECT_EQ(top.size(), c.card ? 1u : 0u) << c.p;
        if (c.card) {
            EXPECT_EQ(top[0].market, "ТБ 1.5");
            EXPECT_DOUBLE_EQ(top[0].prob, c.p);
        }
    }
}

// A match gives one card at most, for its best market. With 0.60, 0.75 and 0.71 both the total and
// the handicap pass 0.7, yet only the total at 0.75 is shown; at 0.72 for winner and total the
// winner is kept.
TEST(TopSignals, BasketballBestMarketThresholdAndTies) {
    struct Case {
        const char* name;
        MatchFull m;
        std::string market;  // empty: no card
        double prob;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // In the last row the NaN stands in the winner's place. A search for the maximum that started
    // from it would never leave it, because 0.8 > NaN is false, so the NaN has to be replaced or
    // skipped before comparing.
    const std::vector<Case> cases = {
        {"winner and total equal: the first wins", basketball("b", 0.72, 0.72, 0.60), "Победитель: P1", 0.72},
        {"total best", basketball("b", 0.60, 0.75, 0.71), "Тотал: БОЛЬШЕ 165.5", 0.75},
        {"handicap best", basketball("b", 0.50, 0.71, 0.90), "Фора: P2 +4.5", 0.90},
        {"best exactly 0.7", basketball("b", 0.70, 0.70, 0.70), "", 0},
        {"just above", basketball("b", 0.7001, 0.1, 0.1), "Победитель: P1", 0.7001},
        {"no prediction", basketball("b", 0.9, 0.9, 0.9, false), "", 0},
        {"a market that is no number", basketball("b", nan, 0.8, 0.1), "Тотал: БОЛЬШЕ 165.5", 0.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto top = select_top_signals(list_of({c.m}), "basketball");
        if (c.market.empty()) {
            EXPECT_TRUE(top.empty());
            continue;
        }
        // Stops this test when there is no card, as the lines below index the first one.
        ASSERT_EQ(top.size(), 1u);
        EXPECT_EQ(top[0].market, c.market);
        EXPECT_DOUBLE_EQ(top[0].prob, c.prob);
    }
    // A prediction without the pick key of its best market.
    MatchFull bare = basketball("b", 0.9, 0.1, 0.1);
    // The assignment replaces the whole object, so the winner is still the best market at 0.9 but
    // has no pick. The label then shows a dash and does not borrow the total's "x".
    bare.bb_predictions = Json{{"total_pick", "x"}};
    // at() throws on an empty result, so a lost card fails the test and nothing is read past the
    // end.
    EXPECT_EQ(select_top_signals(list_of({bare}), "basketball").at(0).market, "Победитель: —");
}

// Expected for football: the two at 0.9 in list order (b, done), then the three at 0.85 in list
// order (a, live, c). The one at 0.5 is dropped, and a live or finished status changes neither the
// choice nor the place. This needs a stable sort.
TEST(TopSignals, OrderIsStrongestFirstAndEqualsKeepListOrder) {
    MatchFull bb = basketball("bb", 0.95, 0, 0);
    MatchFull live = football("live", 0.85);
    live.basic.status = "live";
    MatchFull finished = football("done", 0.9);
    finished.basic.status = "finished";
    const auto list = list_of({football("a", 0.85), bb, football("b", 0.9), live, football("low", 0.5),
                               finished, football("c", 0.85)});
    EXPECT_EQ(ids(select_top_signals(list, "football")),
              (std::vector<std::string>{"b", "done", "a", "live", "c"}));
    EXPECT_EQ(ids(select_top_signals(list, "basketball")), (std::vector<std::string>{"bb"}));
    // Any other view is the football one; cards hold the list's own records.
    const auto other = select_top_signals(list, "hockey");
    EXPECT_EQ(ids(other), ids(select_top_signals(list, "football")));
    // The list is a, bb, b and so on, so index 2 is b, the strongest football match. Equal
    // addresses show that the card refers to the record in the list and not to a copy.
    EXPECT_EQ(other[0].match.get(), &(*list)[2]);
    // A null list counts as an empty one.
    EXPECT_TRUE(select_top_signals(nullptr, "football").empty());
}

// The thresholds are written out in these texts, so a change of a limit in the selection has to be
// made here as well. The noun keeps the same form for 1, 3 and 12.
TEST(TopSignals, PageTexts) {
    EXPECT_EQ(top_empty_text("football"), "Нет сигналов (ТБ 1.5 > 80%)");
    EXPECT_EQ(top_empty_text("basketball"), "Нет сигналов (вероятность > 70%)");
    struct Case {
        const char* view;
        std::size_t n;
        const char* text;
    };
    for (const Case c : {Case{"football", 1, "⚽ 1 сигналов · ТБ 1.5 > 80%"},
                         Case{"football", 12, "⚽ 12 сигналов · ТБ 1.5 > 80%"},
                         Case{"basketball", 3, "🏀 3 сигналов · вероятность > 70%"}})
        EXPECT_EQ(top_header_text(c.view, c.n), c.text);
    // 0.853 has a digit after the whole percent, which shows that the card keeps one decimal:
    // 85.3%.
    const auto top = select_top_signals(list_of({football("f", 0.853)}), "football");
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top_prob_text(top[0]), "85.3%");
    EXPECT_EQ(top_teams_text(top[0]), "Зенит vs Спартак");
    EXPECT_EQ(top_status_text(top[0]), "[ТБ 1.5] · РПЛ 19:30");
}

// Ten pixels a character, "…" included: widths that grow with the text, as a font's do.
int ten_per_char(const std::string& t) { return 10 * static_cast<int>(utf8_length(t)); }

// The text has 14 characters, so 140 pixels just hold it. At 139 the ellipsis needs its own 10,
// which leaves room for 12 letters and spaces: 130 in all. At 10 only the ellipsis fits, and below
// that, negative widths included, the result is empty.
TEST(TopCards, ATextIsCutAtTheEndToTheWidthItHas) {
    const struct {
        const char* text;
        int width;
        const char* fitted;
    } cases[] = {
        {"Рубин vs Зенит", 140, "Рубин vs Зенит"}, {"Рубин vs Зенит", 139, "Рубин vs Зен…"},
        {"Рубин vs Зенит", 60, "Рубин…"},          {"Рубин vs Зенит", 10, "…"},
        {"Рубин vs Зенит", 9, ""},                 {"Рубин vs Зенит", -5, ""},
        {"", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(elide_to_width(c.text, c.width, ten_per_char), c.fitted) << c.width;
}

// The percentage takes 5 x 15 = 75, the teams 140 and the status 200. The row just fits at 435, so
// the two gaps are 20 together. At 300 the status has 300 - 75 - 140 - 20 = 65 left, which holds
// five characters and the ellipsis.
TEST(TopCards, TheThreeTextsOfACardNeverRunIntoEachOther) {
    const std::string prob = "86.0%", teams = "Рубин vs Зенит", status = "[ТБ 1.5] · РПЛ 18:30";
    // At a zoom the percentage is wider than the 10 a character of the other texts.
    const TextWidth wide_prob = [](const std::string& t) { return 15 * static_cast<int>(utf8_length(t)); };
    const struct {
        int right;
        const char* teams;
        const char* status;
    } cases[] = {
        {600, "Рубин vs Зенит", "[ТБ 1.5] · РПЛ 18:30"},  // room for all
        {435, "Рубин vs Зенит", "[ТБ 1.5] · РПЛ 18:30"},  // just
        {434, "Рубин vs Зенит", "[ТБ 1.5] · РПЛ 18:…"},
        {300, "Рубин vs Зенит", "[ТБ 1…"},
        {228, "Рубин vs Зенит", ""},  // the status gives way first
        {150, "Рубин…", ""},
        {95, "", ""},
    };
    for (const auto& c : cases) {
        // Each text goes in with its own measure, since the percentage may be drawn in a wider
        // font than the other two.
        const TopCardRow row = fit_top_card_row(0, c.right, prob, wide_prob, teams, ten_per_char, status, ten_per_char);
        // The start of the teams depends on the percentage alone, so it is the same at each width,
        // even when no team text is left.
        EXPECT_EQ(row.teams_x, 75 + TOP_PROB_GAP) << c.right;
        EXPECT_EQ(row.teams, c.teams) << c.right;
        EXPECT_EQ(row.status, c.status) << c.right;
        const int teams_end = row.teams_x + ten_per_char(row.teams);
        EXPECT_LE(teams_end, c.right) << c.right;
        if (!row.status.empty()) {
            // The status ends at the right edge, so it starts at that edge less its own width. An
            // empty status needs no gap and is left out of this check.
            EXPECT_LE(teams_end + TOP_TEXT_GAP, c.right - ten_per_char(row.status)) << c.right;
        }
    }
}

}  // namespace
}  // namespace tp
