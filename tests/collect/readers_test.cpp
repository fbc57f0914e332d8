/*
 * Checks the functions that turn API answers into odds, expected goals, injuries, averages,
 * standings, season ids, head-to-head and form rows, without any network. Most tests walk a table
 * of answer texts and compare the parsed result. They share one distinction: missing or null data
 * and a status other than ok give an empty result, while a member of the wrong type throws
 * CollectError. The collector relies on this, since an exception drops the whole match and an
 * empty result does not. The last test applies the same strictness to the predictions of a
 * finished record.
 */
#include "collect/readers.h"

#include <gtest/gtest.h>

namespace tp {
namespace {

// The optional is always filled: the text null gives a JSON null inside it, which is different
// from std::nullopt, the form used here for no answer at all.
std::optional<Json> J(const char* text) { return Json::parse(text); }

// Market 1 supplies the three outcome prices and market 2 the totals. The id is compared as a
// number, so 1.0 matches and the text "1" does not.
TEST(OddsReaderTest, Cases) {
    struct Case {
        std::string name;
        std::string answer;
        std::vector<std::string> odds;
        std::vector<std::string> totals;
    };
    // Prices from repeated markets are joined until there are three. In the second case 2.5 and
    // 3.0 come from the first market, its null is skipped, 2.2 fills the last place and 9 is
    // dropped. Totals stop at two. Numbers become text without losing the difference between 2 and
    // 2.0, though 1.850 is shortened to 1.85.
    const std::vector<Case> cases = {
        {"plain",
         R"({"status":"OK","data":{"game":{"odds":[{"marketId":1,"odds":[{"value":2.5},{"value":3.1},{"value":2.9}]},
            {"marketId":2,"odds":[{"value":1.4},{"value":2.8}]}]}}})",
         {"2.5", "3.1", "2.9"}, {"1.4", "2.8"}},
        {"two 1x2 markets",
         R"({"status":"ok","data":{"game":{"odds":[{"marketId":1,"odds":[{"value":2.5},{"value":null},{"value":3.0}]},
            {"marketId":1,"odds":[{"value":"2.2"},{"value":9}]}]}}})",
         {"2.5", "3.0", "2.2"}, {}},
        {"id 1.0 counts, text 1 does not",
         R"({"status":"ok","data":{"game":{"odds":[{"marketId":"1","odds":[{"value":9.9}]},
            {"marketId":1.0,"odds":[{"value":2},{"value":2.0},{"value":1.850}]}]}}})",
         {"2", "2.0", "1.85"}, {}},
        {"more than two totals", R"({"status":"ok","data":{"game":{"odds":[{"marketId":2,"odds":[{"value":1},{"value":2},{"value":3}]}]}}})",
         {}, {"1", "2"}},
        {"other markets and no id", R"({"status":"ok","data":{"game":{"odds":[{"marketId":3,"odds":[{"value":1}]},{"odds":[{"value":2}]}]}}})",
         {}, {}},
        {"null members", R"({"status":"ok","data":{"game":{"odds":null}}})", {}, {}},
        {"null data", R"({"status":"ok","data":null})", {}, {}},
        {"not ok", R"({"status":"error","data":{"game":{"odds":[{"marketId":1,"odds":[{"value":2}]}]}}})", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OddsPrices p = parse_odds(Json::parse(c.answer));
        EXPECT_EQ(p.odds, c.odds);
        EXPECT_EQ(p.odds_totals, c.totals);
    }
    EXPECT_TRUE(parse_odds(std::nullopt).odds.empty());
    // Here the answer is ok but some level has the wrong type: text for an object, an object for
    // an array, a bare number for a price entry. Null at such a level would be accepted as empty.
    for (const char* bad : {R"({"status":"ok","data":"x"})", R"({"status":"ok","data":{"game":[1]}})",
                            R"({"status":"ok","data":{"game":{"odds":{"marketId":1}}}})",
                            R"({"status":"ok","data":{"game":{"odds":["m"]}}})",
                            R"({"status":"ok","data":{"game":{"odds":[{"marketId":1,"odds":[2.5]}]}}})"}) {
        EXPECT_THROW(parse_odds(Json::parse(bad)), CollectError) << bad;
    }
}

TEST(XgReaderTest, Cases) {
    struct Case {
        std::string answer;
        std::optional<double> home, away;
    };
    // A null or absent value on one side empties both sides, but text that is not a number empties
    // only its own: "abc" with 0.9 gives nothing and 0.9. Numeric text such as "1.25" is
    // converted.
    const std::vector<Case> cases = {
        {R"({"status":"ok","data":{"glicko":{"homeXg":1.4,"awayXg":0.9}}})", 1.4, 0.9},
        {R"({"status":"ok","data":{"glicko":{"homeXg":1.4,"awayXg":null}}})", std::nullopt, std::nullopt},
        {R"({"status":"ok","data":{"glicko":{"homeXg":"abc","awayXg":0.9}}})", std::nullopt, 0.9},
        {R"({"status":"ok","data":{"glicko":{"homeXg":"1.25","awayXg":2}}})", 1.25, 2.0},
        {R"({"status":"ok","data":{"glicko":{"awayXg":2}}})", std::nullopt, std::nullopt},
        {R"({"status":"ok","data":{"glicko":null}})", std::nullopt, std::nullopt},
        {R"({"status":"no","data":{"glicko":{"homeXg":1,"awayXg":2}}})", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto [h, a] = parse_xg(Json::parse(c.answer));
        EXPECT_EQ(h, c.home) << c.answer;
        EXPECT_EQ(a, c.away) << c.answer;
    }
    EXPECT_THROW(parse_xg(J(R"({"status":"ok","data":{"glicko":"x"}})")), CollectError);
}

// This answer is a bare array with no status envelope, so the usual object with status and data
// counts as no injuries. Entries are passed on unchanged, and other JSON types give an empty list
// instead of an exception.
TEST(InjuriesReaderTest, OnlyANonEmptyArrayPassesWhole) {
    const auto items = parse_injuries(J(R"([{"teamId":5,"player":"А"},{"teamId":6}])"));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["player"], "А");
    for (const char* other : {R"([])", R"({"status":"ok","data":[{"teamId":5}]})", "3", R"("x")", "null"}) {
        EXPECT_TRUE(parse_injuries(Json::parse(other)).empty()) << other;
    }
    EXPECT_TRUE(parse_injuries(std::nullopt).empty());
}

TEST(LastGamesReaderTest, Cases) {
    struct Case {
        std::string answer;
        std::optional<double> home, away;
    };
    // The home part decides first. If it is absent or null the result is empty even when the away
    // part has a number. An away object without the average is accepted and leaves that side
    // empty.
    const std::vector<Case> cases = {
        {R"({"home":{"avg_goals_scored":1.6},"away":{"avg_goals_scored":"1.2"}})", 1.6, 1.2},
        {R"({"home":{"avg_goals_scored":"x"},"away":{}})", std::nullopt, std::nullopt},
        {R"({"away":{"avg_goals_scored":1}})", std::nullopt, std::nullopt},
        {R"({"home":null,"away":{"avg_goals_scored":1}})", std::nullopt, std::nullopt},
        {R"({})", std::nullopt, std::nullopt},
        {R"([1,2])", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto [h, a] = parse_last_games(Json::parse(c.answer));
        EXPECT_EQ(h, c.home) << c.answer;
        EXPECT_EQ(a, c.away) << c.answer;
    }
    // Once a home part is present the away part is required and must be an object. This is the
    // failure that makes the collector drop a match.
    EXPECT_THROW(parse_last_games(J(R"({"home":{"avg_goals_scored":1}})")), CollectError);
    EXPECT_THROW(parse_last_games(J(R"({"home":{"avg_goals_scored":1},"away":"x"})")), CollectError);
}

TEST(StandingsReaderTest, RowsOfEveryTable) {
    // The name falls back from teamName to team, then to teamId written as text, then to an empty
    // string; an empty name counts as missing. Counts accept numeric text, so "12" is 12, and
    // become 0 when absent or not numeric, as with "x".
    const auto rows = parse_standings(J(R"({"status":"ok","data":{"tables":[
        {"rows":[{"teamName":"A","played":3,"goalsFor":4,"goalsAgainst":5},{"teamName":"","team":"B","played":"12"}]},
        {"rows":[{"teamName":"","teamId":77,"goalsFor":"x"},{}]},
        {"rows":null}]}})"));
    const std::vector<StandingRow> want = {
        {"A", 3, 4, 5}, {"B", 12, 0, 0}, {"77", 0, 0, 0}, {"", 0, 0, 0}};
    // Rows from the separate tables are joined in order. A table with null rows adds nothing, and
    // an empty row object still yields a row, so the row count follows the input.
    EXPECT_EQ(rows, want);
    EXPECT_TRUE(parse_standings(J(R"({"status":"ok","data":{}})")).empty());
    EXPECT_THROW(parse_standings(J(R"({"status":"ok","data":{"tables":[{"rows":"x"}]}})")), CollectError);
    EXPECT_THROW(parse_standings(J(R"({"status":"ok","data":{"tables":["t"]}})")), CollectError);
}

// The uid is returned as text because it goes into a query: 42 becomes "42". Both 0 and an empty
// string mean no season, which lets the caller skip the standings request.
TEST(SeasonUidTest, Cases) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {R"({"status":"ok","data":{"game":{"season":{"uid":"s-1"}}}})", "s-1"},
        {R"({"status":"ok","data":{"game":{"season":{"uid":42}}}})", "42"},
        {R"({"status":"ok","data":{"game":{"season":{"uid":0}}}})", std::nullopt},
        {R"({"status":"ok","data":{"game":{"season":{"uid":""}}}})", std::nullopt},
        {R"({"status":"ok","data":{"game":{"season":null}}})", std::nullopt},
        {R"({"status":"ok","data":{"game":null}})", std::nullopt},
        {R"({"status":"bad","data":{"game":{"season":{"uid":1}}}})", std::nullopt},
    };
    for (const auto& [answer, want] : cases) EXPECT_EQ(season_uid(Json::parse(answer)), want) << answer;
    EXPECT_THROW(season_uid(J(R"({"status":"ok","data":{"game":{"season":"s"}}})")), CollectError);
}

TEST(HeadToHeadReaderTest, Cases) {
    // A game without a home result is taken as not played and left out, so four entries give three
    // rows. The test is for presence and not for a nonzero value: 0 is kept. A missing or null
    // away result leaves its side blank, as in "2-" and "0-". A null team gives an empty name.
    const auto h2h = parse_h2h(J(R"({"status":"ok","data":[
        {"date":"2023-01-15T17:00:00Z","homeTeam":{"name":"A"},"awayTeam":{"name":"B"},"homeFTResult":2,"awayFTResult":1},
        {"date":"2023-02-15","homeTeam":{"name":"B"},"awayTeam":{"name":"A"}},
        {"homeTeam":null,"awayTeam":{"name":"A"},"homeFTResult":2},
        {"date":"d","homeTeam":{"name":"B"},"awayTeam":{"name":"A"},"homeFTResult":0,"awayFTResult":null}]})"));
    const std::vector<H2HMatch> want = {
        {"2023-01-15T17:00:00Z", "A", "B", "2-1"}, {"", "", "A", "2-"}, {"d", "B", "A", "0-"}};
    EXPECT_EQ(h2h, want);
    EXPECT_THROW(parse_h2h(J(R"({"status":"ok","data":[{"homeTeam":"A"}]})")), CollectError);
    EXPECT_THROW(parse_h2h(J(R"({"status":"ok","data":{"a":1}})")), CollectError);
}

TEST(FormReaderTest, Cases) {
    struct Case {
        std::string name;
        std::string answer;
        std::vector<FormMatch> want;
    };
    // The score is turned to the view of team 42. A 2-1 home win stays "2-1" with H, while the
    // same result with 42 away becomes "1-2" with A. Missing goals count as 0 here, unlike in
    // head-to-head, where they stay blank. Status 3 is skipped as running; 8, 9, 10, 17 and 18 are
    // kept.
    const std::vector<Case> cases = {
        {"home win", R"({"status":"ok","data":[{"date":"d1","homeTeam":{"id":42,"name":"We"},"awayTeam":{"id":1,"name":"They"},"homeFTResult":2,"awayFTResult":1,"status":8}]})",
         {{"d1", "They", "2-1", "H"}}},
        {"away loss", R"({"status":"ok","data":[{"date":"d2","homeTeam":{"id":1,"name":"They"},"awayTeam":{"id":42,"name":"We"},"homeFTResult":2,"awayFTResult":1,"status":9}]})",
         {{"d2", "They", "1-2", "A"}}},
        {"missing goal counts 0", R"({"status":"ok","data":[{"homeTeam":{"id":42},"awayTeam":{"id":1},"homeFTResult":1,"status":10}]})",
         {{"", "", "1-0", "H"}}},
        {"running skipped, 18 kept", R"({"status":"OK","data":[
            {"homeTeam":{"id":42},"awayTeam":{"id":1,"name":"X"},"status":3},
            {"homeTeam":{"id":42},"awayTeam":{"id":1,"name":"Y"},"status":18}]})",
         {{"", "Y", "0-0", "H"}}},
        {"other clubs and text ids", R"({"status":"ok","data":[
            {"homeTeam":{"id":1},"awayTeam":{"id":2},"status":8},
            {"homeTeam":{"id":"42"},"awayTeam":{"id":2},"status":8}]})", {}},
        {"null team", R"({"status":"ok","data":[{"homeTeam":null,"awayTeam":{"id":42},"status":17}]})",
         {{"", "", "0-0", "A"}}},
        {"not ok", R"({"status":"fail","data":[{"homeTeam":{"id":42},"status":8}]})", {}},
    };
    // The id passed in is a number, so a team whose id is the text "42" does not match, and games
    // between other clubs are left out.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_form(Json::parse(c.answer), 42), c.want);
    }
    EXPECT_TRUE(parse_form(std::nullopt, 42).empty());
    EXPECT_TRUE(parse_form(J("{}"), 42).empty());
    // The shape of an entry is checked even though it has no status and could not match the team,
    // so one malformed game fails the whole answer.
    EXPECT_THROW(parse_form(J(R"({"status":"ok","data":[{"homeTeam":"x"}]})"), 42), CollectError);
    EXPECT_THROW(parse_form(J(R"({"status":"ok","data":[5]})"), 42), CollectError);
}

// Valid predictions keep their content, here the three-part prob_1x2. An array in place of the map
// throws, even when it is empty.
TEST(PostprocessTest, PredictionsMustBeAMap) {
    MatchFull m;
    m.predictions = Json::parse(R"({"prob_1x2":[0.5,0.3,0.2]})");
    EXPECT_NO_THROW(_postprocess_match_types(m));
    EXPECT_EQ(m.predictions["prob_1x2"].size(), 3u);
    m.predictions = Json::array();
    EXPECT_THROW(_postprocess_match_types(m), CollectError);
}

}  // namespace
}  // namespace tp
