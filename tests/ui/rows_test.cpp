// Match rows: cells, signal, tags, filters, sorting and the league list; and the window's
// table filled from the match cache.

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/paths.h"
#include "basketball/bb_engine.h"
#include "basketball/bb_games.h"
#include "basketball/bb_site.h"
#include "services/favorites.h"
#include "services/match_cache.h"
#include "ui/table/cache_load.h"
#include "ui/table/collection_texts.h"
#include "ui/table/match_rows.h"
#include "ui_support.h"

namespace tp::test {
namespace {

MatchFull football(std::string home, std::string away, std::string league, std::string status,
                   double tb15) {
    MatchFull m;
    m.basic.id = home + away;
    m.basic.home = std::move(home);
    m.basic.away = std::move(away);
    m.basic.league = std::move(league);
    m.basic.status = std::move(status);
    m.basic.time = "18:30";
    m.prob_tb15 = tb15;
    return m;
}

// `count` scheduled rows "<prefix>0 vs a", "<prefix>1 vs a", ... of one league.
std::vector<MatchFull> numbered_rows(const std::string& prefix, int count) {
    std::vector<MatchFull> out;
#pragma GCC diagnostic push
    // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
    for (int i = 0; i < count; ++i) out.push_back(football(prefix + std::to_string(i), "a", "L", "scheduled", 0.5));
#pragma GCC diagnostic pop
    return out;
}

MatchFull basketball(std::string home, std::string away, Json bb, double total, double winner,
                     double handicap) {
    MatchFull m = make_basketball_match(home + away, home, away, "20:00", "upcoming", "NBA", "", "");
    m.bb_predictions = std::move(bb);
    m.prob_bb_total = total;
    m.prob_bb_winner = winner;
    m.prob_bb_handicap = handicap;
    return m;
}

TEST(MatchRows, FootballCells) {
    MatchFull m = football("Зенит", "ЦСКА", "РПЛ", "live", 0.834);
    m.predictions["1x2"] = Json::array({"2", "text", 0.25, 0.3, 0.45});
    m.value_1x2["kelly_home"] = -0.02;
    EXPECT_EQ(_row_values(m, false), (std::vector<std::string>{"● LIVE", "18:30", "Зенит - ЦСКА", "РПЛ",
                                                               "83.4%", "2 25%", "-2.0%"}));
    MatchFull empty = football("A", "B", "L", "scheduled", 0.0);
    EXPECT_EQ(_row_values(empty, false),
              (std::vector<std::string>{"◌", "18:30", "A - B", "L", "—", "—", "—"}));
    empty.predictions["1x2"] = Json::array({"1", "t", 0.0, 0.5, 0.5});
    empty.basic.status = "finished";
    EXPECT_EQ(_row_values(empty, false)[5], "—");
    EXPECT_EQ(_row_values(empty, false)[0], "○");
}

TEST(MatchRows, BasketballCells) {
    struct Case {
        Json bb;
        double total, winner, handicap;
        std::vector<std::string> cells;
    };
    const Case cases[] = {
        {Json::object(), 0.7, 0.8, 0.6, {"—", "—", "—", "—"}},
        {{{"pick", "p2"}, {"confidence", "High"}, {"total_pick", "ТБ 210.5"}, {"handicap_pick", "Ф1 -4.5"}},
         0.61, 0.7, 0.0, {"ТБ 210.5 61%", "Химки 70%", "Ф1 -4.5", "Высокая"}},
        {{{"pick", "SKIP"}, {"confidence", "Skip"}}, 0.0, 0.0, 0.0, {"—", "Пропуск", "—", "Слабый сигнал"}},
        {{{"confidence", "Medium"}}, 0.0, 0.7, 0.0, {"—", "— 70%", "—", "Средняя"}},
        {{{"pick", "P1"}, {"confidence", "odd"}}, 0.0, 0.0, 0.0, {"—", "ЦСКА", "—", "odd"}},
    };
    for (const Case& c : cases) {
        MatchFull m = basketball("ЦСКА", "Химки", c.bb, c.total, c.winner, c.handicap);
        std::vector<std::string> row = _row_values(m, true);
        ASSERT_EQ(row.size(), 8u);
        EXPECT_EQ(row[0], "   ");
        EXPECT_EQ(std::vector<std::string>(row.begin() + 4, row.end()), c.cells) << c.bb.dump();
    }
}

TEST(MatchRows, BasketballTimeCellCarriesTheDayOfGamesAfterTheListsFirstDay) {
    using namespace std::chrono;
    auto game = [](std::optional<std::string> start, const char* time) {
        MatchFull m = make_basketball_match("bb", "ЦСКА", "Зенит", time, "upcoming", "ВТБ", "", "");
        if (start) m.basic.start_dt = bb_start_time(*start, time);
        return m;
    };
    const sys_days first{year{2026} / 12 / 27};
    const struct {
        std::optional<std::string> day;
        const char* time;
        std::optional<sys_days> first;
        const char* cell;
    } cases[] = {
        {"2026-12-27", "19:00", first, "19:00"},
        {"2026-12-28", "19:00", first, "28.12 19:00"},
        {"2027-01-02", "09:30", first, "02.01 09:30"},
        {"2026-12-28", "19:00", std::nullopt, "19:00"},  // no list day known
        {std::nullopt, "19:00", first, "19:00"},          // no start known
    };
    for (const auto& c : cases) {
        const MatchFull m = game(c.day, c.time);
        EXPECT_EQ(bb_time_cell(m.basic, c.first), c.cell) << c.day.value_or("-");
        EXPECT_EQ(_row_values(m, true, c.first).at(1), c.cell) << c.day.value_or("-");
    }
    // The football layout keeps the time as stored.
    EXPECT_EQ(_row_values(game("2026-12-28", "19:00"), false, first).at(1), "19:00");
    // A zone offset moves the clock time to its own day.
    MatchBasic late;
    late.time = "00:30";
    late.start_dt = parse_datetime("2026-12-28T00:30:00+03:00");  // 21:30 on the 27th in UTC
    EXPECT_EQ(bb_time_cell(late, first), "28.12 00:30");

    std::vector<MatchFull> list{game("2026-12-29", "10:00"), game(std::nullopt, "11:00"),
                                game("2026-12-28", "23:00")};
    std::vector<MatchRef> refs;
    for (const MatchFull& m : list) refs.push_back(MatchRef(std::make_shared<MatchFull>(m)));
    EXPECT_EQ(first_start_day(refs), sys_days{year{2026} / 12 / 28});
    EXPECT_EQ(first_start_day({}), std::nullopt);
    EXPECT_EQ(bb_start_time("2026-12-28", ""), std::nullopt);
    EXPECT_EQ(bb_start_time("", "19:00"), std::nullopt);
    EXPECT_EQ(bb_start_time("2026-12-28", "7 pm"), std::nullopt);
}

TEST(MatchRows, SignalAndTags) {
    const std::pair<double, const char*> tiers[] = {
        {0.75, "tier_high"}, {0.6, "tier_mid"}, {0.0001, "tier_low"}, {0.0, "tier_none"}, {-1, "tier_none"}};
    for (const auto& [signal, tier] : tiers)
        EXPECT_EQ(_row_tags(signal, 0, false), (std::vector<std::string>{"zebra_even", tier}));
    EXPECT_EQ(_row_tags(0.8, 3, true), (std::vector<std::string>{"zebra_odd", "tier_high", "row_live"}));
    MatchFull skip = basketball("A", "B", {{"confidence", "Skip"}}, 0.1, 0.9, 0.2);
    EXPECT_DOUBLE_EQ(_row_signal(skip), 0.5);
    MatchFull bare = basketball("A", "B", Json::object(), 0.1, 0.62, 0.2);
    EXPECT_DOUBLE_EQ(_row_signal(bare), 0.62);
    EXPECT_DOUBLE_EQ(_row_signal(football("A", "B", "L", "live", 0.81)), 0.81);
}

std::vector<std::string> homes(const std::vector<MatchRef>& rows) {
    std::vector<std::string> out;
    for (const MatchRef& m : rows) out.push_back(m->basic.home);
    return out;
}

std::vector<MatchRef> refs(std::vector<MatchFull> rows) {
    return match_refs(std::make_shared<const std::vector<MatchFull>>(std::move(rows)));
}

TEST(MatchRows, Filters) {
    const std::vector<MatchFull> all{
        football("Арсенал Тула", "Зенит", "РПЛ", "scheduled", 0.8),
        football("Bayern", "Dortmund", "Bundesliga", "live", 0.7999),
        football("Spartak", "CSKA", "РПЛ", "finished", 0.0),
        basketball("Lakers", "Celtics", {{"confidence", "High"}}, 0.6, 0.5, 0.1),
        basketball("Heat", "Nets", {{"confidence", "Low"}}, 0.9, 0.9, 0.9),
        basketball("Bulls", "Knicks", {{"confidence", "Medium"}}, 0.2, 0.56, 0.1),
        // Over 50 % but under the strong view's 55 % floor.
        basketball("Magic", "Hawks", {{"confidence", "High"}}, 0.52, 0.54, 0.1),
    };
    struct Case {
        FilterState f;
        std::vector<std::string> expected;
    };
    auto fs = [](auto change) {
        FilterState f;
        change(f);
        return f;
    };
    const Case cases[] = {
        {FilterState{}, {"Арсенал Тула", "Bayern", "Spartak"}},
        {fs([](FilterState& f) { f.search = "  АРСЕНАЛ "; }), {"Арсенал Тула"}},
        {fs([](FilterState& f) { f.search = "   "; }), {"Арсенал Тула", "Bayern", "Spartak"}},
        {fs([](FilterState& f) { f.search = "рпл"; }), {"Арсенал Тула", "Spartak"}},
        {fs([](FilterState& f) { f.status = "live"; }), {"Bayern"}},
        {fs([](FilterState& f) { f.league = "Bundesliga"; }), {"Bayern"}},
        {fs([](FilterState& f) { f.league = "bundesliga"; }), {}},
        {fs([](FilterState& f) { f.tb15_threshold = 80; }), {"Арсенал Тула"}},
        {fs([](FilterState& f) { f.tb15_threshold = 80; f.bb_threshold = 99; }), {"Арсенал Тула"}},
        {fs([](FilterState& f) { f.sport = "basketball"; }), {"Lakers", "Heat", "Bulls", "Magic"}},
        {fs([](FilterState& f) { f.sport = "basketball"; f.status = "scheduled"; }), {}},
        {fs([](FilterState& f) { f.sport = "basketball"; f.bb_only_high = true; }), {"Lakers", "Bulls"}},
        {fs([](FilterState& f) { f.sport = "basketball"; f.bb_only_high = true; f.bb_threshold = 60; }), {"Lakers"}},
        {fs([](FilterState& f) { f.sport = "basketball"; f.tb15_threshold = 95; }), {"Lakers", "Heat", "Bulls", "Magic"}},
    };
    // Each case on rows of its own, and all of them in turn on one index of the list, as the
    // window filters keystroke after keystroke.
    const MatchIndex index(std::make_shared<const std::vector<MatchFull>>(all));
    for (const Case& c : cases) {
        EXPECT_EQ(homes(filter_matches(refs(all), c.f)), c.expected)
            << c.f.sport << " '" << c.f.search << "' " << c.f.status << " " << c.f.league;
        EXPECT_EQ(homes(filter_matches(index, c.f)), c.expected) << "one index: '" << c.f.search << "'";
    }
    EXPECT_TRUE(filter_matches({}, FilterState{}).empty());
}

// "⚡ Все надёжные ББ" on a day the engine predicted: it lists the games whose confidence is
// High or Medium and whose best market reaches 55 %; the engine's total never does.
TEST(MatchRows, TheReliableButtonListsTheStrongGamesOfAnEngineDay) {
    std::vector<MatchFull> day;
    for (int i = 0; i < 12; ++i) {
        // From an even game to a clear home favourite, and a few away favourites.
        BB_Match g = test::game_of("http://bb.test/g/" + std::to_string(i), "Дома " + std::to_string(i), "Гости");
        g.p1_form_wins = {i % 2, i > 3 ? 1 : 0, i > 6 ? 1 : 0, 1};
        g.p2_form_wins = {1, i < 9 ? 1 : 0, 0, i % 3 == 0 ? 1 : 0};
        g.p1_form_pts = {80 + i, 82 + i, 79 + i, 81 + i};
        g.h2h_p1 = i / 3;
        g.h2h_p2 = 2;
        if (i >= 10) std::swap(g.p1_form_pts, g.p2_form_pts);
        MatchFull m = make_basketball_match("bb_" + g.url, g.p1, g.p2, "20:00", "upcoming", "ВТБ", g.url, "");
        calculate_basketball_predictions(m, &g);
        day.push_back(std::move(m));
    }
    std::vector<std::string> strong;
    for (const MatchFull& m : day) {
        EXPECT_LT(m.prob_bb_total, 0.55) << m.basic.home;
        const std::string conf = m.bb_predictions.value("confidence", "");
        const double best = std::max({m.prob_bb_winner, m.prob_bb_total, m.prob_bb_handicap});
        if ((conf == "High" || conf == "Medium") && best >= 0.55) strong.push_back(m.basic.home);
    }
    ASSERT_FALSE(strong.empty());
    ASSERT_LT(strong.size(), day.size());

    FilterState before;  // whatever the user had set
    before.search = "дома";
    before.status = "live";
    before.bb_threshold = 30;
    const FilterState f = reliable_bb_filters(before);
    EXPECT_EQ(f.sport, "basketball");
    EXPECT_EQ(f.bb_threshold, 0.0);
    EXPECT_TRUE(f.bb_only_high);
    EXPECT_EQ(f.status, "all");
    EXPECT_EQ(f.search, "");
    EXPECT_EQ(homes(filter_matches(refs(day), f)), strong);
    EXPECT_EQ(bb_only_high_caption(), "Только ББ ≥ 55%");
}

// The index searches one buffer of every row's folded texts: a hit belongs to the row and
// the text it lies in, never to two texts or two rows, whatever the texts hold.
TEST(MatchRows, TheIndexFindsWhatEachTextHolds) {
    // Names of a few letters (Cyrillic capitals, ASCII, empty, a NUL) give every kind of
    // neighbour: a hit at a text's start or end, in the league only, in two rows running.
    const std::vector<std::string> names = {"", "А", "Аб", "бА", "аБв", "x", "xy", std::string("x\0y", 3), "ВА"};
    std::vector<MatchFull> all;
    for (std::size_t i = 0; i < names.size(); ++i)
        for (std::size_t j = 0; j < names.size(); j += 2)
            all.push_back(football(names[i], names[j], names[(i + j) % names.size()], "scheduled", 0.5));
    const auto list = std::make_shared<const std::vector<MatchFull>>(all);
    const MatchIndex index(list);
    const std::vector<std::string> queries = {"а", "б", "аб", "ба", "в", "ав", "ва", "абв", "x", "y", "xy", "yx",
                                              std::string("x\0", 2), std::string("\0y", 2), std::string("x\0y", 3),
                                              "ба аб"};
    for (const std::string& q : queries) {
        std::vector<std::string> expected;
        for (const MatchFull& m : all)
            for (const std::string* t : {&m.basic.home, &m.basic.away, &m.basic.league})
                if (lower_utf8(*t).find(q) != std::string::npos) {
                    expected.push_back(m.basic.home + "|" + m.basic.away + "|" + m.basic.league);
                    break;
                }
        FilterState f;
        f.search = q;
        std::vector<std::string> got;
        for (const MatchRef& r : filter_matches(index, f)) got.push_back(r->basic.home + "|" + r->basic.away + "|" + r->basic.league);
        EXPECT_EQ(got, expected) << "'" << q << "'";
    }
    const auto [home, away, league] = index.folded(all.size() - 1);
    EXPECT_EQ(home, "ва");
    EXPECT_EQ(away, "ва");
    EXPECT_EQ(league, std::string_view("x\0y", 3));
}

// The sort keys an index read once give the order the records' own keys give, ties in
// row order, in both directions; rows not of the index's list are keyed from the record.
TEST(MatchRows, SortingWithAnIndexKeepsTheOrderAndItsTies) {
    std::vector<MatchFull> all;
    for (int i = 0; i < 40; ++i) {
        MatchFull m = i % 4 == 3 ? basketball("b" + std::to_string(i), "x", Json::object(), 0, 0, 0)
                                 : football("f" + std::to_string(i), "x", "L", "scheduled", 0.5);
        if (i % 5) m.value_1x2 = {{"kelly_home", (i % 3) / 100.0}};
        if (i % 3) m.predictions = {{"1x2", {"1", "t", (i % 4) / 10.0, 0.2, 0.1}}};
        const char* conf[] = {"High", "Medium", "Low", "Skip"};
        if (m.is_basketball()) m.bb_predictions = {{"confidence", conf[i % 4]}};
        all.push_back(std::move(m));
    }
    const auto list = std::make_shared<const std::vector<MatchFull>>(all);
    const MatchIndex index(list);
    std::vector<MatchRef> mixed = index.refs();
    const auto stranger = refs({football("s", "x", "L", "scheduled", 0.5)});
    mixed.insert(mixed.begin() + 7, stranger[0]);
    for (const char* col : {"kelly", "out_1x2", "bb_conf", "prob_tb15"})
        for (const bool reverse : {false, true}) {
            std::vector<MatchRef> plain = mixed, keyed = mixed;
            sort_matches(plain, col, reverse);
            sort_matches(keyed, col, reverse, &index);
            EXPECT_EQ(homes(keyed), homes(plain)) << col << " " << reverse;
        }
    std::vector<MatchRef> by_kelly = index.refs();
    sort_matches(by_kelly, "kelly", false, &index);
    // 0.02 first (rows 2, 8, 11, ...), then 0.01, then 0 and none alike, each in row order.
    const std::vector<std::string> order = homes(by_kelly);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 3), (std::vector<std::string>{"f2", "f8", "b11"}));
    EXPECT_EQ(order.back(), "b39");
}

// A record without a sport (kept from before the field) is a football record in the counts
// and in the table alike; one of another sport is in neither.
TEST(MatchRows, ARecordWithoutASportIsCountedAndShownAsFootball) {
    MatchFull unnamed = football("Без вида", "спорта", "РПЛ", "scheduled", 0.7);
    unnamed.sport = "";
    MatchFull hockey = football("Хоккей", "Клуб", "КХЛ", "scheduled", 0.7);
    hockey.sport = "hockey";
    const std::vector<MatchFull> all{football("Зенит", "ЦСКА", "РПЛ", "scheduled", 0.8), unnamed, hockey,
                                     basketball("Lakers", "Celtics", Json::object(), 0.6, 0.5, 0.1)};
    const auto shown = homes(filter_matches(refs(all), FilterState{}));
    EXPECT_EQ(shown, (std::vector<std::string>{"Зенит", "Без вида"}));
    EXPECT_EQ(sport_counts_text(all), "Футбол: " + std::to_string(shown.size()) + "   ·   Баскетбол: 1 (с прогнозом: 0)");
    EXPECT_EQ(table_sport(unnamed), "football");
    EXPECT_EQ(table_sport(hockey), "hockey");
    // Through an index as well, and a table of the other sport shows only its own.
    const MatchIndex index(std::make_shared<const std::vector<MatchFull>>(all));
    EXPECT_EQ(homes(filter_matches(index, FilterState{})), shown);
    FilterState other;
    other.sport = "hockey";
    EXPECT_EQ(homes(filter_matches(index, other)), (std::vector<std::string>{"Хоккей"}));
    other.sport = "basketball";
    EXPECT_EQ(homes(filter_matches(index, other)), (std::vector<std::string>{"Lakers"}));
}

// The focus follows the table that is shown when it was in the one hidden.
TEST(MatchRows, TheFocusFollowsTheShownTable) {
    EXPECT_EQ(focus_after_switch(".f", ".f", ".b"), std::optional<std::string>(".b"));
    EXPECT_EQ(focus_after_switch(".search", ".f", ".b"), std::nullopt);
    EXPECT_EQ(focus_after_switch("", ".f", ".b"), std::nullopt);
    EXPECT_EQ(focus_after_switch(".f", ".f", ".f"), std::nullopt);
}

TEST(MatchRows, SortingByColumnsBothDirections) {
    auto timed = [](std::string home, std::string status, std::optional<int> hour) {
        MatchFull m = football(home, "x", "L", status, 0.0);
        if (hour) m.basic.start_dt = DateTime{std::chrono::sys_days{std::chrono::year{2026} / 3 / 5} +
                                              std::chrono::hours{*hour}, std::nullopt};
        return m;
    };
    const std::vector<MatchFull> base{timed("a", "finished", 10), timed("b", "scheduled", 20),
                                      timed("c", "live", 9),      timed("d", "scheduled", std::nullopt),
                                      timed("e", "scheduled", 12), timed("f", "weird", 8)};
    struct Case {
        const char* col;
        bool reverse;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"status", false, {"c", "b", "d", "e", "a", "f"}},
        {"status", true, {"f", "a", "b", "d", "e", "c"}},
        {"time", false, {"c", "f", "e", "b", "d", "a"}},
        {"time", true, {"a", "d", "b", "e", "f", "c"}},
        {"home_away", true, {"f", "e", "d", "c", "b", "a"}},
        {"nonsense", true, {"a", "b", "c", "d", "e", "f"}},
    };
    for (const Case& c : cases) {
        std::vector<MatchRef> rows = refs(base);
        sort_matches(rows, c.col, c.reverse);
        EXPECT_EQ(homes(rows), c.expected) << c.col << " " << c.reverse;
    }
    std::vector<MatchRef> values = refs({football("lo", "x", "L", "s", 0.2), football("hi", "x", "L", "s", 0.9),
                                         football("mid", "x", "L", "s", 0.5)});
    sort_matches(values, "prob_tb15", false);
    EXPECT_EQ(homes(values), (std::vector<std::string>{"hi", "mid", "lo"}));
    sort_matches(values, "prob_tb15", true);
    EXPECT_EQ(homes(values), (std::vector<std::string>{"lo", "mid", "hi"}));

    // Keys read from the records' JSON, ties in row order, a row without the key counted as 0.
    auto kelly = [](std::string home, Json value) {
        MatchFull m = football(home, "x", "L", "s", 0.0);
        m.value_1x2 = std::move(value);
        return m;
    };
    const std::vector<MatchFull> k{kelly("none", Json::object()), kelly("two", {{"kelly_home", 0.02}}),
                                   kelly("neg", {{"kelly_home", -0.01}}), kelly("two-b", {{"kelly_home", 0.02}}),
                                   kelly("text", {{"kelly_home", "0.05"}})};
    std::vector<MatchRef> by_kelly = refs(k);
    sort_matches(by_kelly, "kelly", false);
    EXPECT_EQ(homes(by_kelly), (std::vector<std::string>{"text", "two", "two-b", "none", "neg"}));
    sort_matches(by_kelly, "kelly", true);
    EXPECT_EQ(homes(by_kelly), (std::vector<std::string>{"neg", "none", "two", "two-b", "text"}));
    std::vector<MatchRef> by_conf = refs({basketball("low", "x", {{"confidence", "Low"}}, 0, 0, 0),
                                          basketball("high", "x", {{"confidence", "High"}}, 0, 0, 0),
                                          basketball("plain", "x", Json::object(), 0, 0, 0),
                                          basketball("medium", "x", {{"confidence", "Medium"}}, 0, 0, 0)});
    sort_matches(by_conf, "bb_conf", false);
    EXPECT_EQ(homes(by_conf), (std::vector<std::string>{"high", "medium", "low", "plain"}));
}

// A heading click is the table's order from then on: a refilter (search, status, league) and
// a new list (a live cycle, a run's stage) come back in that order, not in list order.
TEST(MatchRows, TheChosenSortStaysThroughARefilterAndANewList) {
    const std::vector<MatchFull> first{football("a", "x", "L1", "live", 0.61), football("b", "x", "L2", "scheduled", 0.92),
                                       football("c", "x", "L1", "scheduled", 0.75), football("d", "x", "L2", "finished", 0.83)};
    std::vector<MatchFull> second = first;  // the next live cycle: new records, one more row
    second.push_back(football("e", "x", "L1", "scheduled", 0.99));
    second[0].prob_tb15 = 0.95;
    const MatchIndex one(std::make_shared<const std::vector<MatchFull>>(first));
    const MatchIndex two(std::make_shared<const std::vector<MatchFull>>(second));
    FilterState in_l1;
    in_l1.league = "L1";
    const struct {
        const MatchIndex* index;
        FilterState f;
        std::optional<std::string> col;
        bool reverse;
        std::vector<std::string> expected;
    } cases[] = {
        {&one, {}, std::nullopt, false, {"a", "b", "c", "d"}},
        {&one, {}, "prob_tb15", false, {"b", "d", "c", "a"}},
        {&one, {}, "prob_tb15", true, {"a", "c", "d", "b"}},
        {&one, in_l1, "prob_tb15", false, {"c", "a"}},
        {&two, {}, "prob_tb15", false, {"e", "a", "b", "d", "c"}},
        {&two, in_l1, "prob_tb15", true, {"c", "a", "e"}},
        {&two, {}, "status", false, {"a", "b", "c", "e", "d"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(homes(table_rows(*c.index, c.f, c.col, c.reverse)), c.expected)
            << c.col.value_or("no sort") << " " << c.reverse << " " << c.f.league;
}

// On a new day the rows of an earlier day are over: none of them reads or filters as live.
TEST(MatchRows, ALiveRowOfAnEarlierDayShowsAsFinished) {
    using namespace std::chrono;
    const sys_days today{year{2026} / 12 / 27};
    auto row = [](std::string home, std::string status, std::optional<sys_days> day) {
        MatchFull m = football(std::move(home), "x", "L", std::move(status), 0.7);
        if (day) m.basic.start_dt = DateTime{*day + hours{19}, std::nullopt};
        return m;
    };
    const struct {
        MatchFull m;
        std::optional<sys_days> today;
        const char* shown;
        const char* cell;
    } cases[] = {
        {row("yesterday live", "live", today - days{1}), today, "finished", "○"},
        {row("last week live", "live", today - days{7}), today, "finished", "○"},
        {row("today live", "live", today), today, "live", "● LIVE"},
        {row("undated live", "live", std::nullopt), today, "live", "● LIVE"},
        {row("yesterday scheduled", "scheduled", today - days{1}), today, "scheduled", "◌"},
        {row("no today given", "live", today - days{1}), std::nullopt, "live", "● LIVE"},
    };
    std::vector<MatchFull> all;
    for (const auto& c : cases) {
        EXPECT_EQ(shown_status(c.m.basic, c.today), c.shown) << c.m.basic.home;
        EXPECT_EQ(_row_values(c.m, false, std::nullopt, c.today)[0], c.cell) << c.m.basic.home;
        EXPECT_EQ(_row_values(c.m, true, std::nullopt, c.today)[0], c.cell) << c.m.basic.home;
        all.push_back(c.m);
    }
    FilterState live;
    live.status = "live";
    live.today = today;
    EXPECT_EQ(homes(filter_matches(refs(all), live)), (std::vector<std::string>{"today live", "undated live"}));
    live.status = "finished";
    EXPECT_EQ(homes(filter_matches(refs(all), live)),
              (std::vector<std::string>{"yesterday live", "last week live", "no today given"}));
}

TEST(MatchRows, LeagueListAndLowerCase) {
    const std::vector<MatchFull> all{football("a", "b", "Premier League", "s", 0), football("c", "d", "Bundesliga", "s", 0),
                                     football("e", "f", "Premier League", "s", 0), football("g", "h", "", "s", 0)};
    EXPECT_EQ(league_list(all), (std::vector<std::string>{"Все лиги", "", "Bundesliga", "Premier League"}));
    EXPECT_EQ(lower_utf8("ЁЛКА Ärger ZEBRA 🏀"), "ёлка ärger zebra 🏀");
    EXPECT_EQ(lower_utf8("ЀЏАПРЯЖ ѐџапряж ѢÆ"), "ѐџапряж ѐџапряж ѣæ");
    EXPECT_EQ(lower_utf8("Ж\xD0"), "ж\xD0");  // a cut-off sequence stays as it is
}

// ---- the window's table ----

using TableWindowTest = WindowTest;

TEST_F(TableWindowTest, CachedMatchesAreOnScreenAtStartWithTagsAndLeagues) {
    std::vector<MatchFull> cached{
        basketball("ЦСКА", "[exec touch x] {x \"y", {{"pick", "P2"}, {"confidence", "High"}}, 0.8, 0.7, 0.6),
        basketball("Химки", "Зенит", Json::object(), 0.0, 0.0, 0.0),
    };
    ASSERT_TRUE(_save_matches_to_cache(cached));
    ZaroduzodAro& w = make_window();
    // The cache is read on a worker; the tables fill when it is done.
    ASSERT_TRUE(pump_until(*ip, [&] { return !w.cache_load_pending(); }));
    EXPECT_EQ(call({w.status_lbl, "cget", "-text"}), "✅ Загружено 2 матчей из кэша");
    EXPECT_EQ(w.matches->size(), 2u);
    EXPECT_EQ(ip->call_list({w.league_menu, "cget", "-values"}), (std::vector<std::string>{"Все лиги", "NBA"}));
    // The window opens on football: the basketball rows wait in their own table.
    EXPECT_EQ(call({w.tree_football, "children", ""}), "");
    w._switch_sport("basketball");
    std::vector<std::string> items = ip->call_list({w.tree, "children", ""});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(ip->call_list({w.tree, "item", items[0], "-values"}),
              (std::vector<std::string>{"   ", "20:00", "ЦСКА - [exec touch x] {x \"y", "NBA", "— 80%",
                                        "[exec touch x] {x \"y 70%", "— 60%", "Высокая"}));
    EXPECT_EQ(ip->call_list({w.tree, "item", items[0], "-tags"}),
              (std::vector<std::string>{"zebra_even", "tier_high"}));
    EXPECT_EQ(ip->call_list({w.tree, "item", items[1], "-tags"}),
              (std::vector<std::string>{"zebra_odd", "tier_none"}));
    EXPECT_EQ(w.match_map->at(items[0])->basic.home, "ЦСКА");
    EXPECT_FALSE(std::filesystem::exists("x"));
    // A heading click sorts; the same heading again reverses.
    w.sort_by_column("bb_total");
    items = ip->call_list({w.tree, "children", ""});
    EXPECT_EQ(w.match_map->at(items[0])->basic.home, "ЦСКА");
    w.sort_by_column("bb_total");
    items = ip->call_list({w.tree, "children", ""});
    EXPECT_EQ(w.match_map->at(items[0])->basic.home, "Химки");
    EXPECT_EQ(w._last_sort_reverse, true);
    // Typing into the search field refilters through the variable trace.
    call({w.search_entry, "insert", "end", "хим"});
    items = ip->call_list({w.tree, "children", ""});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(w.match_map->at(items[0])->basic.home, "Химки");
    w.reset_filters();
    EXPECT_EQ(ip->call_list({w.tree, "children", ""}).size(), 2u);
}

// After a restart on another day (no --date) the rows are the cached day's: the date field
// keeps the day the refresh loads, today, and the table's title names the rows' day.
TEST_F(TableWindowTest, AfterARestartTheDateFieldShowsTodayAndTheTitleTheCachedDay) {
    std::vector<MatchFull> cached;
    for (int i = 0; i < 3; ++i) {
        cached.push_back(football("d" + std::to_string(i), "a", "L", "scheduled", 0.5));
        cached.back().basic.start_dt = parse_datetime("2026-12-19T1" + std::to_string(i) + ":00:00Z");
    }
    ASSERT_TRUE(_save_matches_to_cache(cached));
    ZaroduzodAro& w = make_window();
    ASSERT_TRUE(pump_until(*ip, [&] { return !w.cache_load_pending() && w.matches->size() == 3u; }, 20000))
        << "the cached list did not arrive";
    const std::string today = format_day(std::chrono::system_clock::now());
    EXPECT_EQ(ip->get_var(w.date_var), today);
    EXPECT_EQ(call({".top.row3.date_entry", "get"}), today);
    EXPECT_EQ(run_day(w.selected_date), run_day(std::chrono::system_clock::now()));
    EXPECT_EQ(call({w.tree_caption_lbl, "cget", "-text"}), "📋 Матчи · Футбол · 19.12.2026");
}

// Saved entries drawn before the cached list arrived are drawn again with it: each gets its
// jump button and a basketball entry its own icon.
TEST_F(TableWindowTest, TheSavedTabFollowsTheCachedListThatArrivesAfterIt) {
    {
        FavoritesStore store(paths().FAVORITES_FILE);
        store.add("Зенит vs ЦСКА");
        store.add("Химки vs Локомотив");
        store.add("Нет vs Такого");
        ASSERT_TRUE(store.save().ok);
    }
    ASSERT_TRUE(_save_matches_to_cache({football("Зенит", "ЦСКА", "РПЛ", "scheduled", 0.6),
                                        basketball("Химки", "Локомотив", Json::object(), 0.0, 0.0, 0.0)}));
    ZaroduzodAro& w = make_window();
    ASSERT_TRUE(pump_until(*ip, [&] { return !w.cache_load_pending() && w.matches->size() == 2u; }, 20000))
        << "the cached list did not arrive";
    ASSERT_EQ(w.saved_tab->rows.size(), 3u);
    const auto& rows = w.saved_tab->rows;
    EXPECT_EQ(call({rows[0].label, "cget", "-text"}), "⚽ Зенит vs ЦСКА");
    EXPECT_EQ(call({rows[1].label, "cget", "-text"}), "🏀 Химки vs Локомотив");
    EXPECT_EQ(call({rows[2].label, "cget", "-text"}), "⚽ Нет vs Такого");
    for (int i : {0, 1}) {
        ASSERT_FALSE(rows[i].btn_details.empty()) << i;
        EXPECT_EQ(call({"winfo", "exists", rows[i].btn_details}), "1") << i;
        EXPECT_EQ(call({rows[i].btn_details, "cget", "-text"}), "🔍 Детали") << i;
    }
    EXPECT_TRUE(rows[2].btn_details.empty());
}

// A jump from the saved tab to a row far past the first chunk of the table fill selects it,
// shows it and opens its panel.
TEST_F(TableWindowTest, AJumpFromTheSavedTabReachesRow450Of500) {
    shared_private_xvfb();
    const std::vector<MatchFull> many = numbered_rows("j", 500);
    ASSERT_TRUE(_save_matches_to_cache(many));
    {
        FavoritesStore store(paths().FAVORITES_FILE);
        store.add("j450 vs a");
        ASSERT_TRUE(store.save().ok);
    }
    ZaroduzodAro& w = make_window();
    ASSERT_TRUE(pump_until(*ip, [&] {
        return !w.cache_load_pending() && ip->call_list({w.tree, "children", ""}).size() == 500u;
    }, 20000)) << "the cached rows did not arrive";
    // Basketball first: the jump switches back, and the football table is filled again.
    w._switch_sport("basketball");
    call({w.notebook, "select", w.tab_saved});
    ASSERT_EQ(w.saved_tab->rows.size(), 1u);
    const std::string button = w.saved_tab->rows[0].btn_details;
    ASSERT_FALSE(button.empty());
    ASSERT_TRUE(pump_until(*ip, [&] { return call({"winfo", "viewable", button}) == "1"; }, 20000))
        << "the saved tab's button is not on screen";
    click_widget(*ip, button);
    ASSERT_TRUE(pump_until(*ip, [&] { return w._current_match && w._current_match->basic.home == "j450"; }, 20000))
        << "the panel did not show the match";
    EXPECT_EQ(w.tree, w.tree_football);
    const auto selection = ip->call_list({w.tree, "selection"});
    ASSERT_EQ(selection.size(), 1u);
    EXPECT_EQ(w.match_map->at(selection[0])->basic.home, "j450");
    const auto items = ip->call_list({w.tree, "children", ""});
    EXPECT_EQ(std::find(items.begin(), items.end(), selection[0]) - items.begin(), 450);
    EXPECT_EQ(call({w.notebook, "select"}), w.tab_main);
}

// The search reads the list in view: a new list, published or put in place directly, is
// searched with its own names.
TEST_F(TableWindowTest, TheSearchReadsTheListInView) {
    ZaroduzodAro& w = make_window();
    auto rows_of = [](std::vector<MatchFull> v) { return std::make_shared<const std::vector<MatchFull>>(std::move(v)); };
    w._replace_matches(rows_of({football("Зенит", "a", "L", "scheduled", 0.5), football("Урал", "a", "L", "scheduled", 0.5)}));
    call({w.search_entry, "insert", "end", "ЗЕН"});
    EXPECT_EQ(homes(w.filtered_matches), (std::vector<std::string>{"Зенит"}));
    w._replace_matches(rows_of({football("Ростов", "a", "L", "scheduled", 0.5), football("Зенит-2", "a", "L", "scheduled", 0.5)}));
    EXPECT_EQ(homes(w.filtered_matches), (std::vector<std::string>{"Зенит-2"}));
    w.matches = rows_of({football("Арсенал", "Зенитка", "L", "scheduled", 0.5)});
    w.apply_filters();
    EXPECT_EQ(homes(w.filtered_matches), (std::vector<std::string>{"Арсенал"}));
    EXPECT_EQ(ip->call_list({w.tree, "children", ""}).size(), 1u);

    // The Kelly heading sorts the rows shown by the keys of their own records.
    std::vector<MatchFull> staked;
    for (double k : {0.01, 0.04, -0.02, 0.03}) {
        staked.push_back(football("Зенит " + std::to_string(k), "a", "L", "scheduled", 0.5));
        staked.back().value_1x2 = {{"kelly_home", k}};
    }
    staked.push_back(football("Урал", "a", "L", "scheduled", 0.5));
    staked.back().value_1x2 = {{"kelly_home", 0.09}};
    w._replace_matches(rows_of(staked));
    w.sort_by_column("kelly");
    EXPECT_EQ(homes(w.filtered_matches), (std::vector<std::string>{"Зенит 0.040000", "Зенит 0.030000",
                                                                   "Зенит 0.010000", "Зенит -0.020000"}));
}

TEST_F(TableWindowTest, TheCacheLoadYieldsToANewerList) {
    const std::vector<MatchFull> cached = numbered_rows("c", 300);
    ASSERT_TRUE(_save_matches_to_cache(cached));
    ZaroduzodAro& w = make_window();
    ASSERT_TRUE(pump_until(*ip, [&] { return !w.cache_load_pending(); }));
    EXPECT_EQ(w.matches->size(), 300u);
    EXPECT_EQ(call({w.status_lbl, "cget", "-text"}), "✅ Загружено 300 матчей из кэша");
    // A list published while a load runs (a run that finished first) is newer: it stays.
    w._load_matches_from_cache();
    EXPECT_EQ(call({w.status_lbl, "cget", "-text"}), "⏳ Загрузка матчей из кэша...");
    auto fresh = std::make_shared<const std::vector<MatchFull>>(
        std::vector<MatchFull>{football("fresh", "x", "L", "scheduled", 0.9)});
    w._replace_matches(fresh);
    ASSERT_TRUE(pump_until(*ip, [&] { return !w.cache_load_pending(); }));
    EXPECT_EQ(w.matches, fresh);
    // Closing while a load runs waits for it; nothing runs afterwards.
    w._load_matches_from_cache();
    win.reset();
    ASSERT_TRUE(pass_delay(*ip, 100));
}

TEST(CacheLoader, LoadsOnAWorkerAndHandsOverThroughTheQueue) {
    GuiQueue queue;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> loading_thread_is_caller{true};
    const auto caller = std::this_thread::get_id();
    std::optional<CacheLoadResult> got;
    {
        CacheLoader loader(queue);
        loader.start(
            [&] {
                loading_thread_is_caller = std::this_thread::get_id() == caller;
                released.wait();
                CacheLoadResult r;
                r.status = "done";
                return r;
            },
            [&](CacheLoadResult r) { got = std::move(r); });
        // The caller is not held while the reader works.
        EXPECT_TRUE(loader.pending());
        EXPECT_TRUE(queue.empty());
        release.set_value();
        ASSERT_TRUE(wait_for([&] { return !queue.empty(); }, "the loader's result on the queue"));
        EXPECT_FALSE(got);  // only the queue's pump hands it over
        auto cb = queue.get_nowait();
        ASSERT_TRUE(cb);
        (*cb)();
        EXPECT_FALSE(loader.pending());
    }
    EXPECT_FALSE(loading_thread_is_caller);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, "done");
}

TEST_F(TableWindowTest, LargeFillsKeepEveryRowInOrder) {
    const std::vector<MatchFull> many = numbered_rows("h", 450);
    ASSERT_TRUE(_save_matches_to_cache(many));
    ZaroduzodAro& w = make_window();
    // The load runs on a worker and the rows go in by idle steps.
    ASSERT_TRUE(pump_until(*ip, [&] {
        return !w.cache_load_pending() && ip->call_list({w.tree, "children", ""}).size() == 450u;
    }));
    std::vector<std::string> items = ip->call_list({w.tree, "children", ""});
    ASSERT_EQ(items.size(), 450u);
    EXPECT_EQ(w.match_map->at(items[449])->basic.home, "h449");
    EXPECT_EQ(w.match_map->size(), 450u);
}

}  // namespace
}  // namespace tp::test
