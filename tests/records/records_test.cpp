/*
 * Rebuilds match records from JSON and writes them back, checking that both directions agree.
 * from_dict fills in defaults for many unusable fields, but throws RecordError when required data
 * is missing and usually reports that as a line to an error sink. The fixture points the sink at
 * one list shared by the tests and empties it before each, so the number and order of the lines
 * can be checked. Other tests cover start times, the readable text form, the lenient rebuild with
 * its own warning sink, and the sharing of equal tables and texts while a RecordSharing object
 * exists.
 */
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "records/json.h"
#include "records/records.h"

namespace tp {
namespace {

// The sink is a plain function with no state of its own, so it reaches the collected lines through
// this function-local static.
std::vector<std::string>& lines() {
    static std::vector<std::string> v;
    return v;
}
void capture(const std::string& line) { lines().push_back(line); }

// Routes the rebuild's error lines into lines() for the test's lifetime.
class RecordsTest : public ::testing::Test {
protected:
    // The list outlives a single test, and the tests compare exact line counts, so lines left by
    // an earlier one must go first.
    void SetUp() override {
        lines().clear();
        set_record_error_sink(&capture);
    }
    // Taking the sink back keeps code that runs after the test from adding to the list.
    void TearDown() override { set_record_error_sink(nullptr); }
};

// Names come in iteration order, so a comparison checks the order of the members as well as their
// presence.
std::vector<std::string> keys_of(const Json& obj) {
    std::vector<std::string> k;
    for (auto it = obj.begin(); it != obj.end(); ++it) k.push_back(it.key());
    return k;
}

// Holds just the three members that a MatchBasic cannot be built without. Tests add members to it
// or take one away.
Json basic_json(const char* id = "1") {
    return Json{{"id", id}, {"home", "Спартак"}, {"away", "ЦСКА"}};
}

// Builds the instant from a UTC calendar date and time. offset_seconds is left as DateTime sets
// it, so a test that needs an offset must assign it.
DateTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int us = 0) {
    using namespace std::chrono;
    DateTime dt;
    dt.instant = sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} +
                 microseconds{us};
    return dt;
}

// The values set here differ from the defaults, so a field forgotten by the writer or the reader
// shows up as a difference. sport is left at its default. A 0.0 in last_away_avg_goals must stay
// distinct from the null that stands for no value.
MatchFull full_match() {
    MatchFull m;
    m.basic.id = "4711";
    m.basic.home = "Зенит";
    m.basic.away = "Локомотив \"М\"";
    m.basic.home_id = 17;
    m.basic.away_id = -3;
    m.basic.score = "2-1";
    m.basic.time = "18:30";
    m.basic.status = "finished";
    m.basic.league = "Премьер-лига ⚽";
    m.basic.url = "http://127.0.0.1/Games/4711";
    // A whole second with offset 0, because the written UTC form drops fractions and a text ending
    // in Z reads back with offset 0.
    m.basic.start_dt = utc(2024, 5, 1, 18, 30, 0);
    m.basic.start_dt->offset_seconds = 0;
    m.basic._notified = true;
    m.h2h = {{"2023-10-01", "Зенит", "Локомотив", "1-1"}, {"", "Локомотив", "Зенит", "0-3"}};
    m.standings = {{"Зенит", 10, 25, 7}, {"Локомотив", 10, 12, 14}};
    m.home_form = {{"2024-04-20", "Урал", "2-0", "H"}};
    m.away_form = {{"2024-04-21", "Сочи", "0-2", "A"}, {"2024-04-14", "Факел", "1-1", "H"}};
    m.odds = {"1.85", "3.40", "4.20"};
    m.odds_totals = {"1.30", "3.10"};
    m.prob_tb15 = 0.7321;
    m.value_1x2 = Json{{"home", 0.05}, {"margin", 1.0}};
    m.value_totals = Json{{"value_tb15", -0.02}};
    m.value_handicap = Json{{"recommendation", "Ф1(-1)"}, {"value", 0.1}};
    // The NaN among the predictions checks that a value JSON proper has no token for also survives
    // the round trip.
    m.predictions = Json{{"lambda_home", 1.6}, {"prob_1x2", Json::array({0.5, 0.3, 0.2})},
                         {"ai_priority", "HIGH"}, {"nb_tb15", std::nan("")}};
    m._cached_lmbda = 2.5;
    m._xg = std::make_pair(1.4, 0.9);
    m.injuries = {Json{{"teamId", 17}, {"name", "Иванов"}}};
    m.last_home_avg_goals = 1.75;
    m.last_away_avg_goals = 0.0;
    m.prob_bb_total = 0.25;
    m.prob_bb_winner = 0.5;
    m.prob_bb_handicap = 0.125;
    m.bb_kelly = 0.03;
    m.bb_predictions = Json{{"pick", "П1"}, {"reasoning", Json::array({"a", "b"})}};
    return m;
}

// Fields are compared one at a time so that a failure names the field. A field added to MatchFull
// needs a line here, or a difference in it goes unnoticed by this function.
void expect_same(const MatchFull& a, const MatchFull& b) {
    EXPECT_EQ(a.basic, b.basic);
    EXPECT_EQ(a.h2h, b.h2h);
    EXPECT_EQ(a.standings, b.standings);
    EXPECT_EQ(a.home_form, b.home_form);
    EXPECT_EQ(a.away_form, b.away_form);
    EXPECT_EQ(a.odds, b.odds);
    EXPECT_EQ(a.odds_totals, b.odds_totals);
    EXPECT_EQ(a.prob_tb15, b.prob_tb15);
    EXPECT_EQ(a.value_1x2, b.value_1x2);
    EXPECT_EQ(a.value_totals, b.value_totals);
    EXPECT_EQ(a.value_handicap, b.value_handicap);
    // NaN != NaN, so compare the written form of the model output.
    EXPECT_EQ(json_dump(a.predictions), json_dump(b.predictions));
    EXPECT_EQ(a._cached_lmbda, b._cached_lmbda);
    EXPECT_EQ(a._xg, b._xg);
    EXPECT_EQ(a.injuries, b.injuries);
    EXPECT_EQ(a.last_home_avg_goals, b.last_home_avg_goals);
    EXPECT_EQ(a.last_away_avg_goals, b.last_away_avg_goals);
    EXPECT_EQ(a.sport, b.sport);
    EXPECT_EQ(a.prob_bb_total, b.prob_bb_total);
    EXPECT_EQ(a.prob_bb_winner, b.prob_bb_winner);
    EXPECT_EQ(a.prob_bb_handicap, b.prob_bb_handicap);
    EXPECT_EQ(a.bb_kelly, b.bb_kelly);
    EXPECT_EQ(a.bb_predictions, b.bb_predictions);
}

// Fixes the names, the order and the defaults of the written form. Absent values are written as
// null and empty lists as [], not left out, and sport appears twice: once inside basic and once in
// the match itself.
TEST_F(RecordsTest, DefaultMatchFullCompactForm) {
    MatchFull m;
    m.basic.id = "1";
    m.basic.home = "A";
    m.basic.away = "B";
    EXPECT_EQ(json_dump(to_json(m)),
              R"({"basic": {"id": "1", "home": "A", "away": "B", "home_id": null, "away_id": null, )"
              R"("score": "", "time": "", "status": "", "league": "", "url": "", "start_dt": null, )"
              R"("_notified": false, "sport": "football"}, "h2h": [], "standings": [], )"
              R"("home_form": [], "away_form": [], "odds": [], "odds_totals": [], "prob_tb15": 0.0, )"
              R"("value_1x2": {}, "value_totals": {}, "value_handicap": {}, "predictions": {}, )"
              R"("_cached_lmbda": null, "_xg": null, "injuries": [], "last_home_avg_goals": null, )"
              R"("last_away_avg_goals": null, "sport": "football", "prob_bb_total": 0.0, )"
              R"("prob_bb_winner": 0.0, "prob_bb_handicap": 0.0, "bb_kelly": 0.0, "bb_predictions": {}})");
    EXPECT_EQ(json_dump(to_json(H2HMatch{"d", "h", "a", "1-0"})),
              R"({"date": "d", "home": "h", "away": "a", "score": "1-0"})");
    // For these two types only the names and their order are checked, so default-built rows are
    // enough.
    EXPECT_EQ(keys_of(to_json(StandingRow{})),
              (std::vector<std::string>{"team", "played", "goals_for", "goals_against"}));
    EXPECT_EQ(keys_of(to_json(FormMatch{})),
              (std::vector<std::string>{"date", "opponent", "score", "location"}));
}

TEST_F(RecordsTest, WriteThenReadRoundTripsEveryField) {
    const MatchFull m = full_match();
    // Four ways of writing are tried: two indents, each with and without ASCII escapes. The layout
    // must not affect what is read back.
    for (int indent : {-1, 2}) {
        for (bool ascii : {false, true}) {
            JsonWriteOptions o;
            o.indent = indent;
            o.ensure_ascii = ascii;
            const std::string text = json_dump(to_json(m), o);
            const MatchFull back = from_dict<MatchFull>(json_parse(text));
            expect_same(m, back);
            // Writing the rebuilt record again must give the same bytes, which also covers written
            // members that expect_same might leave out.
            EXPECT_EQ(json_dump(to_json(back), o), text);
        }
    }
    EXPECT_TRUE(lines().empty());
}

TEST_F(RecordsTest, MatchBasicWithoutAwayFailsWithErrorLine) {
    Json d = basic_json();
    d.erase("away");
    EXPECT_THROW(from_dict<MatchBasic>(d), RecordError);
    ASSERT_EQ(lines().size(), 1u);
    // rfind with position 0 can match only at the very start of the line, so a result of 0 means
    // "starts with".
    EXPECT_EQ(lines()[0].rfind("Ошибка создания MatchBasic: ", 0), 0u) << lines()[0];
    EXPECT_NE(lines()[0].find("'away'"), std::string::npos);

    // Nested in a MatchFull: both lines, and the whole rebuild fails.
    lines().clear();
    EXPECT_THROW(from_dict<MatchFull>(Json{{"basic", d}}), RecordError);
    ASSERT_EQ(lines().size(), 2u);
    // The order matters: the inner rebuild reports first, then the code converting the member. No
    // third line for MatchFull itself follows.
    EXPECT_EQ(lines()[0].rfind("Ошибка создания MatchBasic: ", 0), 0u);
    EXPECT_EQ(lines()[1].rfind("Ошибка преобразования в MatchBasic: ", 0), 0u);
}

TEST_F(RecordsTest, EmptyObjectFailsForEveryRecordType) {
    const Json empty = Json::object();
    EXPECT_THROW(from_dict<MatchBasic>(empty), RecordError);
    EXPECT_THROW(from_dict<H2HMatch>(empty), RecordError);
    EXPECT_THROW(from_dict<StandingRow>(empty), RecordError);
    EXPECT_THROW(from_dict<FormMatch>(empty), RecordError);
    EXPECT_THROW(from_dict<MatchFull>(empty), RecordError);
    ASSERT_EQ(lines().size(), 5u);
    EXPECT_NE(lines()[0].find("'id', 'home', 'away'"), std::string::npos) << lines()[0];
    EXPECT_NE(lines()[4].find("'basic'"), std::string::npos) << lines()[4];
}

// Data that is not an object throws before anything is reported, unlike an object with missing
// members, which leaves a line in the sink.
TEST_F(RecordsTest, NonObjectDataFailsWithoutLine) {
    EXPECT_THROW(from_dict<MatchFull>(Json::array({1})), RecordError);
    EXPECT_THROW(from_dict<MatchBasic>(Json("text")), RecordError);
    EXPECT_TRUE(lines().empty());
    // A type that is not a record takes the data as it is.
    const Json arr = Json::array({1, "x"});
    EXPECT_EQ(from_dict<Json>(arr), arr);
}

TEST_F(RecordsTest, UnknownMembersDroppedDefaultsKept) {
    Json d = basic_json();
    d["no_such_field"] = 5;
    const MatchBasic b = from_dict<MatchBasic>(d);
    EXPECT_EQ(b.home, "Спартак");
    // The expected record sets only the three required fields, so equality also shows that the
    // remaining fields of MatchBasic kept their defaults.
    MatchBasic expected;
    expected.id = "1";
    expected.home = "Спартак";
    expected.away = "ЦСКА";
    EXPECT_EQ(b, expected);
    EXPECT_TRUE(lines().empty());
}

// Covers conversions that must neither throw nor report. In the inner object the text "17" becomes
// the number 17, "x17" gives no id, the number 3 becomes the text "3", a null text becomes empty
// and 1 becomes true.
TEST_F(RecordsTest, TypedFieldsConvertOrFallBack) {
    Json d = basic_json();
    d["home_id"] = "17";
    d["away_id"] = "x17";
    d["score"] = 3;
    d["league"] = nullptr;
    d["_notified"] = 1;
    Json full{{"basic", d},
              {"prob_tb15", 1},
              {"prob_bb_total", "0.25"},
              {"prob_bb_winner", "abc"},
              {"bb_kelly", true},
              {"last_home_avg_goals", "1.5"},
              {"last_away_avg_goals", "n/a"},
              {"_cached_lmbda", 2.5},
              {"odds", Json::array({1.85, "3.4", nullptr})},
              {"h2h", nullptr},
              {"value_1x2", nullptr},
              {"standings", Json{{"team", "x"}}},
              {"injuries", Json::array({nullptr, Json{{"teamId", 1}}, "junk"})}};
    // The fallback depends on the field: "abc" in the plain number prob_bb_winner gives 0.0, while
    // "n/a" in the optional last_away_avg_goals gives no value. true counts as 1.0, and an object
    // where the standings list belongs gives an empty list.
    const MatchFull m = from_dict<MatchFull>(full);
    EXPECT_EQ(m.basic.home_id, 17);
    EXPECT_EQ(m.basic.away_id, std::nullopt);
    EXPECT_EQ(m.basic.score, "3");
    EXPECT_EQ(m.basic.league, "");
    EXPECT_TRUE(m.basic._notified);
    EXPECT_EQ(m.prob_tb15, 1.0);
    EXPECT_EQ(m.prob_bb_total, 0.25);
    EXPECT_EQ(m.prob_bb_winner, 0.0);
    EXPECT_EQ(m.bb_kelly, 1.0);
    EXPECT_EQ(m.last_home_avg_goals, 1.5);
    EXPECT_EQ(m.last_away_avg_goals, std::nullopt);
    EXPECT_EQ(m._cached_lmbda, 2.5);
    EXPECT_EQ(m.odds, (std::vector<std::string>{"1.85", "3.4", ""}));
    EXPECT_TRUE(m.h2h.empty());
    EXPECT_TRUE(m.value_1x2.is_object() && m.value_1x2.empty());
    EXPECT_TRUE(m.standings.empty());
    // Of the three injuries the null becomes an empty object, the object is kept and the text is
    // dropped, which leaves two.
    ASSERT_EQ(m.injuries.size(), 2u);
    EXPECT_EQ(m.injuries[0], Json::object());
    EXPECT_EQ(m.injuries[1]["teamId"], 1);
    EXPECT_TRUE(lines().empty());

    // Integer fields of a standings row.
    const StandingRow r = from_dict<StandingRow>(
        Json{{"team", "x"}, {"played", 3.9}, {"goals_for", " 12 "}, {"goals_against", "1.5"}});
    // A real is cut, not rounded, so 3.9 gives 3. Spaces around the digits in " 12 " are accepted,
    // but the text "1.5" is not a whole number and falls back to 0.
    EXPECT_EQ(r.played, 3);
    EXPECT_EQ(r.goals_for, 12);
    EXPECT_EQ(r.goals_against, 0);
}

// A bad list element costs only itself: the good row survives and the match is still built.
// Contrast this with a bad basic, which fails the whole match.
TEST_F(RecordsTest, ListElementsThatFailAreDroppedWithLines) {
    const Json h2h_ok{{"date", "d"}, {"home", "h"}, {"away", "a"}, {"score", "1-0"}};
    Json full{{"basic", basic_json()},
              {"h2h", Json::array({h2h_ok, Json{{"date", "d"}}, "text", nullptr})}};
    const MatchFull m = from_dict<MatchFull>(full);
    ASSERT_EQ(m.h2h.size(), 1u);
    EXPECT_EQ(m.h2h[0].score, "1-0");
    // The row with only a date accounts for two lines, one from its own rebuild and one from the
    // list. That leaves a single line for the text and the null together.
    ASSERT_EQ(lines().size(), 3u);
    EXPECT_EQ(lines()[0].rfind("Ошибка создания H2HMatch: ", 0), 0u);
    EXPECT_EQ(lines()[1].rfind("Ошибка преобразования в H2HMatch: ", 0), 0u);
    EXPECT_EQ(lines()[2].rfind("Ошибка преобразования в H2HMatch: ", 0), 0u);
}

// Unlike a null map, which is read as empty, a list or number in the place of a map fails the
// match. So does a basic that is null or a text.
TEST_F(RecordsTest, BadBasicOrMapFailsTheWholeRebuild) {
    const Json bad[] = {
        Json{{"basic", nullptr}},
        Json{{"basic", "text"}},
        Json{{"basic", basic_json()}, {"predictions", Json::array()}},
        Json{{"basic", basic_json()}, {"value_totals", 1.5}},
    };
    for (const auto& d : bad) {
        lines().clear();
        EXPECT_THROW(from_dict<MatchFull>(d), RecordError) << d.dump();
        // One line, naming MatchFull. A basic that is an object but lacks a member gives two lines
        // instead, both naming MatchBasic.
        ASSERT_EQ(lines().size(), 1u) << d.dump();
        EXPECT_EQ(lines()[0].rfind("Ошибка создания MatchFull: ", 0), 0u);
    }
}

// A pair comes only from an array of exactly two numbers, and whole numbers are widened to reals.
// Three elements are not cut to two, and one bad element drops the pair, yet the match itself is
// still built.
TEST_F(RecordsTest, XgPairFromArrays) {
    struct Case {
        Json xg;
        std::optional<std::pair<double, double>> expected;
    } cases[] = {
        {Json::array({1.4, 0.9}), std::make_pair(1.4, 0.9)},
        {Json::array({1, 2}), std::make_pair(1.0, 2.0)},
        {Json::array({1, 2, 3}), std::nullopt},
        {nullptr, std::nullopt},
        {"1.4,0.9", std::nullopt},
        {Json::array({"x", 1}), std::nullopt},
    };
    for (const auto& c : cases) {
        const MatchFull m = from_dict<MatchFull>(Json{{"basic", basic_json()}, {"_xg", c.xg}});
        EXPECT_EQ(m._xg, c.expected) << c.xg.dump();
    }
}

TEST_F(RecordsTest, StartTimeTexts) {
    // Without utc_text the text must be refused. Without only the offset, it must be read but
    // leave offset_seconds unset, as for the bare date.
    struct Case {
        const char* text;
        // The instant in UTC: 21:30 at +03:00 is three hours earlier, 18:30Z, and 18:30 at -03:30
        // is three and a half hours later, 22:00Z. A date and time without a zone is taken as UTC.
        std::optional<std::string> utc_text;
        std::optional<int> offset;
    } cases[] = {
        {"2024-05-01T18:30:00Z", "2024-05-01T18:30:00Z", 0},
        {"2024-05-01 18:30", "2024-05-01T18:30:00Z", 0},
        {"2024-05-01T21:30:00+03:00", "2024-05-01T18:30:00Z", 3 * 3600},
        {"2024-05-01T18:30:00-03:30", "2024-05-01T22:00:00Z", -(3 * 3600 + 1800)},
        {"2024-05-01", "2024-05-01T00:00:00Z", std::nullopt},  // read as date, "+", 00:00
        {"2024-05-01T18:30:00-0300", std::nullopt, std::nullopt},
        {"2024-13-01T18:30:00Z", std::nullopt, std::nullopt},
        {"2024-02-30", std::nullopt, std::nullopt},
        {"2024-05-01T25:00:00Z", std::nullopt, std::nullopt},
        {"2024-05-01T18:30:00.12Z", std::nullopt, std::nullopt},
        {"soon", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto dt = parse_datetime(c.text);
        ASSERT_EQ(dt.has_value(), c.utc_text.has_value()) << c.text;
        // Refused texts stop here. The assertion above has shown that both sides agree, so
        // utc_text holds a value from this point on.
        if (!dt) continue;
        EXPECT_EQ(format_datetime_utc(*dt), *c.utc_text) << c.text;
        EXPECT_EQ(dt->offset_seconds, c.offset) << c.text;
    }
    // Milliseconds are kept on reading and dropped (not rounded) on writing.
    const auto ms = parse_datetime("2024-05-01T18:30:45.999Z");
    ASSERT_TRUE(ms);
    // The last argument counts microseconds, so the fraction .999 is 999000. Three digits are
    // accepted here, while the two of ".12" are refused in the table above.
    EXPECT_EQ(ms->instant, utc(2024, 5, 1, 18, 30, 45, 999000).instant);
    EXPECT_EQ(format_datetime_utc(*ms), "2024-05-01T18:30:45Z");

    Json d = basic_json();
    d["start_dt"] = 1714588200;  // not a text: absent
    // A start time of the wrong kind does not fail the record; it is built without one.
    EXPECT_FALSE(from_dict<MatchBasic>(d).start_dt);
    d["start_dt"] = "2024-05-01T18:30:00.250Z";
    const auto b = from_dict<MatchBasic>(d);
    ASSERT_TRUE(b.start_dt);
    EXPECT_EQ(b.start_dt->instant, utc(2024, 5, 1, 18, 30, 0, 250000).instant);
}

TEST_F(RecordsTest, BasketballRecordFields) {
    const MatchFull bb = make_basketball_match("bb_http://x/m/1", "A", "B", "20:00", "upcoming",
                                               "NBA", "http://x/m/1", "88:79");
    EXPECT_EQ(bb.sport, "basketball");
    EXPECT_EQ(bb.basic.sport, "basketball");
    EXPECT_TRUE(bb.is_basketball());
    EXPECT_EQ(bb.basic.score, "88:79");
    // Ids and start time are not among the arguments, so they must stay unset.
    EXPECT_FALSE(bb.basic.home_id || bb.basic.away_id || bb.basic.start_dt);
    EXPECT_TRUE(bb.h2h.empty() && bb.bb_predictions.empty());
    // Comparing the texts side by side, with a different value for each, reveals any two arguments
    // that end up in each other's field.
    EXPECT_EQ(std::make_tuple(bb.basic.id, bb.basic.home, bb.basic.away, bb.basic.time, bb.basic.status,
                              bb.basic.league, bb.basic.url),
              std::make_tuple(std::string("bb_http://x/m/1"), std::string("A"), std::string("B"),
                              std::string("20:00"), std::string("upcoming"), std::string("NBA"),
                              std::string("http://x/m/1")));
}

// A record can hold bytes that are not UTF-8. The failure comes only when it is turned into JSON
// text.
TEST_F(RecordsTest, TextThatIsNotUtf8FailsTheWrite) {
    MatchFull m;
    m.basic.id = "1";
    m.basic.home = "bad \xff name";
    EXPECT_THROW(json_dump(to_json(m)), JsonError);
}

TEST_F(RecordsTest, TextFormShowsEveryFieldButTheTwoInternalOnes) {
    MatchFull m;
    m.basic.id = "7";
    m.basic.home = "Зенит";
    // The name contains the same brackets and braces that the text form uses for lists and maps.
    // It must come through unchanged between its quotes.
    m.basic.away = "[exec x] {y}";
    m.h2h.push_back({"2024-05-01", "Зенит", "Спартак", "2-1"});
    m.home_form.push_back({"d", "ЦСКА", "0-2", "A"});
    m.prob_tb15 = 0.75;
    m._cached_lmbda = 2.9;
    m._xg = std::make_pair(1.25, 0.75);
    const std::string text = record_text(m);
    EXPECT_EQ(text.rfind("MatchFull(basic=MatchBasic(id=\"7\", home=\"Зенит\", away=\"[exec x] {y}\", ", 0), 0u)
        << text;
    EXPECT_NE(text.find("h2h=[H2HMatch(date=\"2024-05-01\", home=\"Зенит\", away=\"Спартак\", score=\"2-1\")]"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("home_form=[FormMatch(date=\"d\", opponent=\"ЦСКА\", score=\"0-2\", location=\"A\")]"),
              std::string::npos);
    EXPECT_NE(text.find("standings=[], "), std::string::npos);
    EXPECT_NE(text.find("prob_tb15=0.75"), std::string::npos);
    EXPECT_NE(text.find("bb_predictions={})"), std::string::npos);
    // The internal fields stay out, set or not; the JSON form still carries them.
    EXPECT_EQ(text.find("_cached_lmbda"), std::string::npos);
    EXPECT_EQ(text.find("_xg"), std::string::npos);
    // Looking for the value as well as the name catches the field being printed under another
    // label. Nothing else in this record contains "2.9".
    EXPECT_EQ(text.find("2.9"), std::string::npos);
    EXPECT_TRUE(to_json(m).contains("_xg"));
    EXPECT_EQ(record_text(StandingRow{"T", 3, 5, 2}), "StandingRow(team=\"T\", played=3, goals_for=5, goals_against=2)");
}

// Kept apart from lines() so that a test can tell a warning from an error line.
std::vector<std::string>& warnings() {
    static std::vector<std::string> v;
    return v;
}
void capture_warning(const std::string& line) { warnings().push_back(line); }

TEST_F(RecordsTest, LenientRebuildMakesTheTargetOrFallsBackToTheValueWithAWarning) {
    warnings().clear();
    // The fixture looks after the error sink only, so this test sets the warning sink itself and
    // takes it back at the end.
    set_record_warning_sink(&capture_warning);
    // A usable object with a target: the record.
    auto ok = _deep_convert_to_dataclass(basic_json("5"), RecordType::MatchBasic);
    // The result is a variant, and the alternative it holds tells success from fallback: the
    // record type when the rebuild worked, Json when it did not.
    ASSERT_TRUE(std::holds_alternative<MatchBasic>(ok));
    EXPECT_EQ(std::get<MatchBasic>(ok).id, "5");
    auto full = _deep_convert_to_dataclass(Json{{"basic", basic_json("6")}, {"prob_tb15", 0.5}}, RecordType::MatchFull);
    ASSERT_TRUE(std::holds_alternative<MatchFull>(full));
    EXPECT_EQ(std::get<MatchFull>(full).prob_tb15, 0.5);
    EXPECT_TRUE(warnings().empty());

    // A rebuild that fails: one warning naming the type, and the map rebuilt without target.
    const Json broken = {{"id", "9"}, {"home", "A"}, {"nested", {{"k", Json::array({1, 2})}}}};
    auto fell = _deep_convert_to_dataclass(broken, RecordType::MatchBasic);
    ASSERT_TRUE(std::holds_alternative<Json>(fell));
    // The object has no "away", so no MatchBasic can be made. The caller gets all of its data
    // back, nested list included, and not a half-filled record.
    EXPECT_EQ(std::get<Json>(fell), broken);
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_EQ(warnings()[0].rfind("Не удалось создать MatchBasic из {\"id\": \"9\"", 0), 0u) << warnings()[0];
    EXPECT_NE(warnings()[0].find(": "), std::string::npos);

    // Without a target, and for every other kind: the value as it is, nothing logged.
    warnings().clear();
    // The last value would make a valid MatchBasic, but without a target type it must stay plain
    // Json.
    const std::vector<Json> plain = {Json(), Json(3), Json("x"), Json::array({basic_json(), 2}), basic_json()};
    for (const Json& v : plain) {
        auto r = _deep_convert_to_dataclass(v);
        ASSERT_TRUE(std::holds_alternative<Json>(r)) << json_dump(v);
        EXPECT_EQ(std::get<Json>(r), v);
    }
    // A list with a target is no map: returned as a copy, no record built, no warning.
    auto list = _deep_convert_to_dataclass(Json::array({basic_json()}), RecordType::MatchBasic);
    ASSERT_TRUE(std::holds_alternative<Json>(list));
    EXPECT_TRUE(warnings().empty());
    set_record_warning_sink(nullptr);
}

// The id goes into both team names, so these differ from match to match. The dates, the opponent
// and the score are the same in all matches, which gives the sharing test equal texts to find.
Json match_json(const std::string& id, const std::string& league, const Json& standings) {
    return Json{{"basic", {{"id", id}, {"home", "Команда хозяев " + id}, {"away", "Команда гостей " + id},
                           {"league", league}}},
                {"h2h", Json::array({{{"date", "2024-05-01"}, {"home", "Команда хозяев " + id},
                                      {"away", "Команда гостей " + id}, {"score", "2-1"}}})},
                {"home_form", Json::array({{{"date", "2024-04-10"}, {"opponent", "Соперник из другой лиги"},
                                            {"score", "1-0"}, {"location", "H"}}})},
                {"standings", standings}};
}

// Tables made with different played values are unequal but still contain the same three team
// names, so sharing of texts can be checked apart from sharing of tables.
Json table(int played) {
    Json rows = Json::array();
    for (int k = 0; k < 3; ++k)
        rows.push_back({{"team", "Команда " + std::to_string(k)}, {"played", played}, {"goals_for", 25}, {"goals_against", 22}});
    return rows;
}

TEST_F(RecordsTest, InsideASharingScopeEqualTablesAndTextsAreHeldOnce) {
    // This table and the next differ only in 5.0 against 5, which Json compares as equal. Matching
    // tables by plain equality would hand one match the other's team text.
    Json with_float_team = table(19);
    with_float_team[0]["team"] = 5.0;
    Json with_int_team = table(19);
    with_int_team[0]["team"] = 5;
    Json with_bad_row = table(19);
    with_bad_row.push_back({{"played", 1}});  // no team: dropped with an error line

    // Declared outside the block, so the checks run after the sharing scope has ended; what the
    // records share must outlive it.
    std::vector<MatchFull> m;
    {
        // from_dict is not given this object. Its existence alone turns sharing on for the
        // rebuilds below, and the end of the block turns it off.
        RecordSharing sharing;
        for (const Json& j : {match_json("1", "Лига 1", table(19)), match_json("2", "Лига 1", table(19)),
                              match_json("3", "Лига 2", table(20)), match_json("4", "Лига 3", with_float_team),
                              match_json("5", "Лига 3", with_int_team), match_json("6", "Лига 4", with_bad_row),
                              match_json("7", "Лига 4", with_bad_row)})
            m.push_back(from_dict<MatchFull>(j));
    }
    // m[0] to m[6] are matches 1 to 7. The first two have equal tables, while the third has 20
    // played instead of 19 and must get a table of its own.
    EXPECT_TRUE(m[0].standings.shares_with(m[1].standings));
    EXPECT_FALSE(m[0].standings.shares_with(m[2].standings));
    EXPECT_EQ(m[2].standings[0].played, 20);
    // 5.0 and 5 are equal numbers but rebuild to the texts "5.0" and "5".
    EXPECT_FALSE(m[3].standings.shares_with(m[4].standings));
    EXPECT_EQ(m[3].standings[0].team, "5.0");
    EXPECT_EQ(m[4].standings[0].team, "5");
    // A table whose rebuild reported an error is rebuilt (and reported) for every match.
    EXPECT_FALSE(m[5].standings.shares_with(m[6].standings));
    // The tables are separate but equal in content: the bad row is left out of both.
    EXPECT_EQ(m[5].standings, m[6].standings);
    ASSERT_EQ(lines().size(), 4u);  // two lines for the row, for each of the two matches

    // Texts: the same team names across the lists and the rows, one buffer each.
    EXPECT_TRUE(m[0].standings[1].team.shares_with(m[2].standings[1].team));
    // Matches 1 and 7 have different leagues and tables, so texts are shared on their own account
    // and not only as part of a shared table.
    EXPECT_TRUE(m[0].home_form[0].opponent.shares_with(m[6].home_form[0].opponent));
    EXPECT_TRUE(m[0].h2h[0].date.shares_with(m[5].h2h[0].date));
    // Home names contain the match id, so there is nothing equal to share. The next line confirms
    // that the second match kept its own name.
    EXPECT_FALSE(m[0].h2h[0].home.shares_with(m[1].h2h[0].home));
    EXPECT_EQ(m[1].h2h[0].home, "Команда хозяев 2");

    // A changed copy of a shared table leaves the other matches' table as it was.
    MatchFull changed = m[1];
    // edit() must give the changed match a table of its own before the row is written. Otherwise
    // the new name would appear in m[0] and m[1], which hold one table between them.
    changed.standings.edit()[0].team = "Новая";
    EXPECT_EQ(m[0].standings[0].team, "Команда 0");
    EXPECT_EQ(m[1].standings[0].team, "Команда 0");
    // The edit must not break the link between the two untouched matches either.
    EXPECT_TRUE(m[0].standings.shares_with(m[1].standings));

    // Outside a scope nothing is shared, and the records are the same.
    const MatchFull a = from_dict<MatchFull>(match_json("1", "Лига 1", table(19)));
    const MatchFull b = from_dict<MatchFull>(match_json("2", "Лига 1", table(19)));
    EXPECT_FALSE(a.standings.shares_with(b.standings));
    EXPECT_FALSE(a.standings[0].team.shares_with(b.standings[0].team));
    // Sharing saves memory but must not show in the result. a and b are built from the same data
    // as m[0] and m[1], so both the JSON and the readable text have to match.
    EXPECT_EQ(json_dump(to_json(a)), json_dump(to_json(m[0])));
    EXPECT_EQ(record_text(b), record_text(m[1]));
}

}  // namespace
}  // namespace tp
