/*
 * Tests how a day's list of football games becomes match records, from the inside out: kickoff
 * times, the mapping of one game object, status codes, and then the whole request against a fake
 * HTTP server. The first tests call the parsing functions directly with tables of inputs, and the
 * last ones use a session and check the query sent, the records returned and the log line. Tests
 * that look at kickoff times fix the local time zone first, because the displayed time and the
 * zone in the request depend on it.
 */
#include "net/day_list.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "fakes/fake_live_score.h"
#include "net/api_config.h"
#include "net_test_util.h"
#include "support/test_support.h"

namespace tp {
namespace {

using test::FakeLiveScore;
using test::LocalZone;
using test::FakeReply;
using test::LogCapture;

TEST(DayListTest, KickoffTimes) {
    // POSIX zone strings count hours west of Greenwich, so "UTC-3" means three hours ahead of UTC,
    // and 18:00 UTC is shown as 21:00.
    LocalZone zone("UTC-3");
    struct Case {
        std::string text;
        std::string time;
        std::string utc;  // "" when absent
        // Seconds east of UTC as written in the text, with 0 when the text names no zone.
        std::optional<int> offset;
    };
    // A text without a zone is read as UTC, and missing time parts count as zero. For "+05:30:15"
    // the offset is 5*3600 + 30*60 + 15 = 19815 seconds, so 18:00:00 becomes 12:29:45 UTC and
    // 15:29 local, with the seconds cut off. A day such as 30 February is refused, not rolled over
    // into March, and a fraction of four digits is refused where three are accepted.
    const std::vector<Case> cases = {
        {"2024-05-01T18:00:00Z", "21:00", "2024-05-01T18:00:00Z", 0},
        {"2024-05-01T18:00:00", "21:00", "2024-05-01T18:00:00Z", 0},
        {"2024-05-01T18:00:00+02:00", "19:00", "2024-05-01T16:00:00Z", 7200},
        {"2024-05-01 18:30", "21:30", "2024-05-01T18:30:00Z", 0},
        {"2024-05-01T18", "21:00", "2024-05-01T18:00:00Z", 0},
        {"2024-05-01T18:00:00.123Z", "21:00", "2024-05-01T18:00:00Z", 0},
        {"2024-05-01", "03:00", "2024-05-01T00:00:00Z", 0},
        {"2024-05-01T23:30:00-01:00", "03:30", "2024-05-02T00:30:00Z", -3600},
        // Offsets with seconds, as some feeds write them.
        {"2024-05-01T18:00:00+03:00:00", "18:00", "2024-05-01T15:00:00Z", 10800},
        {"2024-05-01T18:00:00-02:30:00", "23:30", "2024-05-01T20:30:00Z", -9000},
        {"2024-05-01T18:00:00+05:30:15", "15:29", "2024-05-01T12:29:45Z", 19815},
        {"not a date", "", "", std::nullopt},
        {"2024-02-30T10:00:00Z", "", "", std::nullopt},
        {"2024-05-01T25:00:00Z", "", "", std::nullopt},
        {"2024-05-01T18:00:00.1234Z", "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto dt = parse_kickoff(c.text);
        if (c.utc.empty()) {
            EXPECT_FALSE(dt);
            continue;
        }
        // Stops the test when there is no value, because the lines below dereference it.
        ASSERT_TRUE(dt);
        EXPECT_EQ(local_hhmm(*dt), c.time);
        // The instant can carry a fraction of a second, as in the ".123" case; rounding down gives
        // the whole seconds that time_t needs.
        const auto secs = std::chrono::floor<std::chrono::seconds>(dt->instant);
        const std::time_t t = secs.time_since_epoch().count();
        std::tm tm{};
        // gmtime_r ignores the local zone set above, so this checks the instant independently of
        // local_hhmm().
        gmtime_r(&t, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
        EXPECT_EQ(buf, c.utc);
        EXPECT_EQ(dt->offset_seconds, c.offset);
    }
}

TEST(DayListTest, GameMapping) {
    LocalZone zone("UTC-3");
    struct Case {
        std::string name;
        std::string game;
        // nullopt means that the game must yield no record at all.
        std::optional<MatchBasic> want;  // only the fields checked below
    };
    auto basic = [](std::string id, std::string home, std::string away,
                    std::optional<std::int64_t> hid, std::optional<std::int64_t> aid,
                    std::string score, std::string time, std::string status, std::string league) {
        MatchBasic m;
        m.id = std::move(id);
        m.home = std::move(home);
        m.away = std::move(away);
        m.home_id = hid;
        m.away_id = aid;
        m.score = std::move(score);
        m.time = std::move(time);
        m.status = std::move(status);
        m.league = std::move(league);
        return m;
    };
    // Ids may arrive as numbers or as text: the game's 101 becomes "101" and the team's "2"
    // becomes 2. A score needs both results, so 0 and 0 give "0-0" while 1 and null give "vs",
    // even for a finished game. Members that are null or of the wrong type count as absent.
    // Without a usable game id there is no record, since the id identifies the match and forms its
    // link.
    const std::vector<Case> cases = {
        {"full",
         R"({"id":101,"homeTeam":{"id":1,"name":"Спартак"},"awayTeam":{"id":"2","name":"[exit] {x} $y"},
             "homeFTResult":2,"awayFTResult":1,"date":"2024-05-01T18:00:00Z","status":8,
             "season":{"league":{"name":"Премьер-лига"}}})",
         basic("101", "Спартак", "[exit] {x} $y", 1, 2, "2-1", "21:00", "finished", "Премьер-лига")},
        {"zero zero", R"({"id":"7","homeFTResult":0,"awayFTResult":0,"status":18})",
         basic("7", "", "", std::nullopt, std::nullopt, "0-0", "", "live", "Неизвестно")},
        {"one result null", R"({"id":8,"homeFTResult":1,"awayFTResult":null,"status":17})",
         basic("8", "", "", std::nullopt, std::nullopt, "vs", "", "finished", "Неизвестно")},
        {"null members",
         R"({"id":9,"homeTeam":null,"awayTeam":"oops","season":null,"date":null,"status":null})",
         basic("9", "", "", std::nullopt, std::nullopt, "vs", "", "scheduled", "Неизвестно")},
        {"league without name", R"({"id":10,"season":{"league":{"id":3}},"status":1})",
         basic("10", "", "", std::nullopt, std::nullopt, "vs", "", "scheduled", "Неизвестно")},
        {"empty league name", R"({"id":11,"season":{"league":{"name":""}}})",
         basic("11", "", "", std::nullopt, std::nullopt, "vs", "", "scheduled", "Неизвестно")},
        {"team without id", R"({"id":12,"homeTeam":{"name":"A"},"awayTeam":{"id":null,"name":"B"}})",
         basic("12", "A", "B", std::nullopt, std::nullopt, "vs", "", "scheduled", "Неизвестно")},
        {"no id", R"({"homeTeam":{"id":1,"name":"A"}})", std::nullopt},
        {"empty id", R"({"id":""})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = parse_day_list_game(Json::parse(c.game), "http://svc");
        // Compares presence first and stops on a mismatch; after that, got having a value means
        // that want has one too.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!got) continue;
        EXPECT_EQ(got->id, c.want->id);
        EXPECT_EQ(got->home, c.want->home);
        EXPECT_EQ(got->away, c.want->away);
        EXPECT_EQ(got->home_id, c.want->home_id);
        EXPECT_EQ(got->away_id, c.want->away_id);
        EXPECT_EQ(got->score, c.want->score);
        EXPECT_EQ(got->time, c.want->time);
        EXPECT_EQ(got->status, c.want->status);
        EXPECT_EQ(got->league, c.want->league);
        // The link is the base address passed in plus the game's id, so it does not depend on the
        // global configuration.
        EXPECT_EQ(got->url, "http://svc/Games/" + c.want->id);
        EXPECT_EQ(got->sport, "football");
        EXPECT_FALSE(got->_notified);
    }
}

TEST(DayListTest, StatusTable) {
    for (int code : {3, 4, 5, 6, 7, 11, 18, 19}) EXPECT_EQ(game_status_text(code), "live") << code;
    for (int code : {8, 9, 10, 17}) EXPECT_EQ(game_status_text(code), "finished") << code;
    // Codes outside the two lists above fall back to "scheduled", and so do null and the text "8",
    // although the number 8 means finished: a status is not converted from text.
    for (const Json& v : {Json(1), Json(), Json("8"), Json(0), Json(100)}) {
        EXPECT_EQ(game_status_text(v), "scheduled") << v.dump();
    }
}

// Points the global API configuration at a fake server for the length of a test. The server is a
// member, so it exists before SetUp() asks for its address.
class SyncDayListTest : public ::testing::Test {
protected:
    void SetUp() override { set_api_config({fake.base_url(), "day-key"}); }
    void TearDown() override { set_api_config({}); }
    std::vector<MatchBasic> list(const std::string& body, int status = 200) {
        // The reply is registered before the request is made. A later call for the same path sets
        // a new one, which lets one test go through several bodies.
        fake.set("/Games/list", FakeReply::json(body, status));
        // The session is given a pointer to this clock, so the clock is declared first and is
        // destroyed after the session.
        test::VirtualSleeper clock;
        auto session = create_session(&clock);
        return get_today_matches(session.get(), "2024-05-01");
    }
    FakeLiveScore fake;
};

TEST_F(SyncDayListTest, RequestAndRecords) {
    LocalZone zone("UTC-3");
    LogCapture logs;
    // Of the four elements, the one without an id and the one that is not an object are dropped
    // without affecting the others. The upper-case "OK" is accepted as a good status.
    const auto matches = list(R"({"status":"OK","data":[
        {"id":1,"homeTeam":{"id":5,"name":"Зенит"},"awayTeam":{"id":6,"name":"ЦСКА"},
         "date":"2024-05-01T18:00:00Z","status":1,"season":{"league":{"name":"РПЛ"}}},
        {"homeTeam":{"id":7}},
        "not a game",
        {"id":2,"homeFTResult":0,"awayFTResult":0,"status":18}]})");
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].home, "Зенит");
    EXPECT_EQ(matches[0].time, "21:00");
    EXPECT_EQ(matches[0].url, fake.base_url() + "/Games/1");
    EXPECT_EQ(matches[1].id, "2");
    EXPECT_EQ(matches[1].status, "live");
    const auto logged = fake.requests_for("/Games/list");
    ASSERT_EQ(logged.size(), 1u);
    // TimeZone=3 follows from the zone set at the top of the test, so the service is asked for the
    // local day. The key comes from the configuration made in SetUp().
    EXPECT_EQ(logged[0].query, "Date=2024-05-01&TimeZone=3&limit=1000&apikey=day-key");
    // The number logged is that of the records kept, 2, not of the four elements received.
    EXPECT_EQ(logs.count_containing("Синхронный API загрузил 2 матчей за 2024-05-01"), 1u);
}

TEST_F(SyncDayListTest, UnusableAnswersGiveAnEmptyList) {
    // Several bodies hold a game that would be valid by itself, so what rejects them is the status
    // member, its absence, the shape of "data" or the HTTP code.
    const std::vector<std::pair<std::string, int>> cases = {
        {R"({"status":"error","data":[{"id":1}]})", 200},
        {R"({"data":[{"id":1}]})", 200},
        {R"({"status":"ok","data":[]})", 200},
        {R"({"status":"ok"})", 200},
        {R"({"status":"ok","data":{"id":1}})", 200},
        {R"([1,2,3])", 200},
        {R"({})", 200},
        {R"({"status":"ok","data":[{"id":1}]})", 404},
        {"not json", 200},
    };
    for (const auto& [body, status] : cases) {
        SCOPED_TRACE(body);
        // A new capture for each answer keeps the count at one; a shared one would add up over the
        // cases.
        LogCapture logs;
        EXPECT_TRUE(list(body, status).empty());
        EXPECT_EQ(logs.count_containing("API не вернул данные о матчах"), 1u);
    }
}

}  // namespace
}  // namespace tp
