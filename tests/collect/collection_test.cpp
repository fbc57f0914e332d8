/*
 * Runs the match collection code against a fake HTTP service and checks what it sends, returns,
 * stores and logs. A test loads the fake with a football day, lists the fixtures through a
 * session, then collects one match or a batch with the shared options. The request log is the main
 * evidence: it is cleared between steps, so the counts cover just the step under test. Two layers
 * can save a request, the answers held by a session and the records in the Cache, so tests that
 * expect fresh requests start with a new session or a new cache. The network settings are global
 * and are set and reset around each fixture test.
 */
#include "collect/collection.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <set>

#include <map>

#include <gtest/gtest.h>

#include "app/paths.h"
#include "app/settings.h"
#include "collect/fetchers.h"
#include "fakes/fake_live_score.h"
#include "net/api_cache.h"
#include "net/api_config.h"
#include "net/day_list.h"
#include "net/health.h"
#include "net/net_test_util.h"
#include "net/pacing.h"
#include "support/test_support.h"

namespace tp {
namespace {

using test::FakeFixture;
using test::FakeLiveScore;
using test::FakeReply;
using test::LocalZone;
using test::LogCapture;

// Expected as the last query parameter of the requests, so tests that compare whole queries append
// it to what they want.
const std::string kKey = "collect-key-123";

// Sets just the ids and names. League and season keep the defaults of FakeFixture unless the
// caller changes them, as the 30-fixture test does.
FakeFixture fixture(std::string id, std::int64_t home_id, std::int64_t away_id, std::string home,
                    std::string away) {
    FakeFixture f;
    f.id = std::move(id);
    f.home_id = home_id;
    f.away_id = away_id;
    f.home = std::move(home);
    f.away = std::move(away);
    return f;
}

// Gives a test its own temporary directory, fake server, cache and pacing objects. A session gets
// pointers to these members, so it must not outlive the fixture; the tests keep sessions as locals
// for that reason.
class CollectTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The paths point into the temporary directory before the Cache is created there, so the
        // test leaves the user's own files alone.
        set_paths_for_test(dir.path());
        set_api_config({fake.base_url(), kKey});
        store = std::make_unique<Cache>(3600, dir / "api_cache.dat");
        options.cache = store.get();
        // The real model still runs, so predictions are filled in. The wrapper adds a count that
        // shows whether a record restored from the cache went through the model again.
        options.model = [this](MatchFull& m) {
            ++model_runs;
            run_football_model(m);
        };
    }
    // The API settings are global and hold the address of this test's fake server, which is about
    // to be destroyed.
    void TearDown() override { set_api_config({}); }

    // Separate sessions share the limiter, health and breaker state but not their held answers,
    // which is why a test asks for a second session when it wants the requests repeated.
    std::unique_ptr<AsyncSession> session() {
        AsyncSession::Options o;
        o.env = {&limiter, &health, &breaker, &times, &clock, [] { return 0; }};
        return std::make_unique<AsyncSession>(o);
    }
    // Costs one request to /Games/list. Callers that count requests afterwards clear the log
    // first. A missing id is reported as a failure but does not stop the test, which goes on with
    // an empty record.
    MatchBasic listed(const std::string& id) {
        auto s = session();
        for (auto& m : get_today_matches_async(*s, "2024-05-01").get()) {
            if (m.id == id) return m;
        }
        ADD_FAILURE() << "fixture " << id << " not listed";
        return {};
    }

    test::TempDir dir;
    FakeLiveScore fake;
    // Must stay above the limiter, which takes it in its initialiser: members are constructed in
    // the order they are declared.
    test::VirtualSleeper clock;
    AsyncRateLimiter limiter{3.0, clock};
    ServerHealth health;
    CircuitBreaker breaker;
    ResponseTimes times;
    std::unique_ptr<Cache> store;
    CollectOptions options;
    // Atomic so that the callback can count from whichever thread runs it.
    std::atomic<int> model_runs{0};
};

TEST_F(CollectTest, DayListRequestRecordsAndLogLine) {
    // In POSIX zone notation the sign is reversed: UTC-3 is three hours ahead of UTC, hence
    // TimeZone=3 in the expected query below.
    LocalZone zone("UTC-3");
    test::serve_football_day(fake, "2024-05-01",
                             {fixture("815", 11, 12, "Спартак", "ЦСКА"),
                              fixture("816", 13, 14, "Зенит", "Динамо")});
    LogCapture logs;
    auto s = session();
    const auto matches = get_today_matches_async(*s, "2024-05-01").get();
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].id, "815");
    EXPECT_EQ(matches[0].home, "Спартак");
    EXPECT_EQ(matches[0].home_id, 11);
    EXPECT_EQ(matches[0].away_id, 12);
    EXPECT_EQ(matches[0].score, "vs");
    EXPECT_EQ(matches[0].time, "21:00");
    EXPECT_EQ(matches[0].status, "scheduled");
    EXPECT_EQ(matches[0].league, "Премьер-лига");
    EXPECT_EQ(matches[0].url, fake.base_url() + "/Games/815");
    ASSERT_TRUE(matches[0].start_dt);
    // The start is kept with a zero offset even though the local zone is three hours ahead, so
    // code that uses start_dt must not take it for local time.
    EXPECT_EQ(matches[0].start_dt->offset_seconds, 0);
    const auto logged = fake.requests();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].path, "/Games/list");
    EXPECT_EQ(logged[0].query, "Date=2024-05-01&TimeZone=3&limit=1000&apikey=" + kKey);
    EXPECT_EQ(logs.texts(spdlog::level::info),
              (std::vector<std::string>{"API загрузил 2 матчей за 2024-05-01"}));
}

// The default date is the local day, the same one local_day_text gives. The answer holds nothing
// but an id, which shows that an entry without teams, score or start still becomes a record.
TEST_F(CollectTest, DayListWithoutDateAsksForToday) {
    fake.set("/Games/list", FakeReply::json(R"({"status":"ok","data":[{"id":1}]})"));
    auto s = session();
    EXPECT_EQ(get_today_matches_async(*s).get().size(), 1u);
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests()[0].param("Date"), local_day_text());
}

TEST_F(CollectTest, UnusableDayListsAreEmpty) {
    // Two bodies have no usable data, two hold a valid match under an HTTP error status, and the
    // last is empty under 200. The valid bodies with 404 and 500 show that the status code alone
    // rules an answer out.
    const std::vector<std::pair<std::string, int>> cases = {
        {R"({"status":"ok","data":[]})", 200}, {R"({"status":"error"})", 200},
        {R"({"status":"ok","data":[{"id":1}]})", 404}, {R"({"status":"ok","data":[{"id":1}]})", 500},
        {"", 200}};
    for (const auto& [body, status] : cases) {
        SCOPED_TRACE(body + " " + std::to_string(status));
        fake.set("/Games/list", FakeReply::json(body, status));
        LogCapture logs;
        // A new session for each case, since a session keeps answers and could otherwise repeat
        // the previous case's result for the same request.
        auto s = session();
        EXPECT_TRUE(get_today_matches_async(*s, "2024-05-01").get().empty());
        // One warning per failed list and an empty result: the caller sees no exception.
        EXPECT_EQ(logs.texts(spdlog::level::warn),
                  (std::vector<std::string>{"API не вернул данные о матчах"}));
    }
}

TEST_F(CollectTest, OneNewMatchMakesExactlyTheListedRequests) {
    test::serve_football_day(fake, "2024-05-01", {fixture("815", 11, 12, "Спартак", "ЦСКА")});
    const MatchBasic basic = listed("815");
    // Drops the day list request made by listed(), leaving the eight that belong to the
    // collection.
    fake.clear_log();
    auto s = session();
    const MatchFull m = collect_match_full_async(*s, basic, options).get();

    // A multiset keeps duplicates, so a document asked for twice fails the comparison, while the
    // order, which varies between parallel fetchers, does not matter.
    std::multiset<std::string> got;
    for (const auto& r : fake.requests()) got.insert(r.path + "?" + r.query);
    const std::string k = "apikey=" + kKey;
    // The standings and the odds read one match document: it is asked for once.
    const std::multiset<std::string> want = {
        "/Games/815?" + k,
        "/Seasons/standings?uid=s1&" + k,
        "/Games/list?BothTeams=11%2C12&Ended=true&limit=10&Order=-1&" + k,
        "/Games/list?Team=11&Ended=true&limit=10&Order=-1&" + k,
        "/Games/list?Team=12&Ended=true&limit=10&Order=-1&" + k,
        "/Games/glicko/815?" + k,
        "/Games/injuries?gameId=815&" + k,
        "/Games/last-games-stats?gameId=815&limit=10&" + k,
    };
    EXPECT_EQ(got, want);

    EXPECT_EQ(m.basic, basic);
    const std::vector<StandingRow> standings = {{"Спартак", 10, 15, 9}, {"ЦСКА", 10, 11, 12}};
    EXPECT_EQ(m.standings, standings);
    ASSERT_EQ(m.h2h.size(), 3u);
    // Head-to-head scores stay in home-away order of that game, whichever club is at home.
    EXPECT_EQ(m.h2h[0], (H2HMatch{"2023-01-15T17:00:00Z", "Спартак", "ЦСКА", "2-0"}));
    EXPECT_EQ(m.h2h[1], (H2HMatch{"2023-02-15T17:00:00Z", "ЦСКА", "Спартак", "1-1"}));
    ASSERT_EQ(m.home_form.size(), 4u);  // the running fifth game is left out
    // Form scores put the collected team's own goals first, and H or A tells where it played. The
    // name is the opponent's.
    EXPECT_EQ(m.home_form[0], (FormMatch{"2024-04-01T16:00:00Z", "Соперник 0", "0-1", "H"}));
    EXPECT_EQ(m.home_form[1], (FormMatch{"2024-04-02T16:00:00Z", "Соперник 1", "1-1", "A"}));
    EXPECT_EQ(m.away_form.size(), 4u);
    EXPECT_EQ(m.odds, (std::vector<std::string>{"2.5", "3.1", "2.9"}));
    EXPECT_EQ(m.odds_totals, (std::vector<std::string>{"1.4", "2.8"}));
    ASSERT_TRUE(m._xg);
    EXPECT_DOUBLE_EQ(m._xg->first, 1.4);
    EXPECT_DOUBLE_EQ(m._xg->second, 1.1);
    ASSERT_EQ(m.injuries.size(), 1u);
    EXPECT_EQ(m.injuries[0]["teamId"], 11);
    EXPECT_EQ(m.last_home_avg_goals, 1.6);
    EXPECT_EQ(m.last_away_avg_goals, 1.2);
    EXPECT_EQ(model_runs, 1);
    EXPECT_GT(m.prob_tb15, 0.0);
    EXPECT_TRUE(m.predictions.contains("ai_comment"));

    // The standings request needs the season id from the match document.
    auto order = fake.requests();
    // Sorted by arrival time because the two positions compared below have to reflect when the
    // server got the requests.
    std::sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.at < b.at; });
    // Gives the index of the first request for a path, or the number of requests if there is none.
    // The multiset check above is what proves that both paths are there.
    const auto pos = [&](const std::string& path) {
        return std::find_if(order.begin(), order.end(), [&](auto& r) { return r.path == path; }) -
               order.begin();
    };
    EXPECT_LT(pos("/Games/815"), pos("/Seasons/standings"));
}

// Status, score and time are not part of the cache key, so a changed fixture still finds its
// stored record. The stored part supplies odds, form and the like, the caller's basic record
// replaces the stored one, and the predictions are computed anew.
TEST_F(CollectTest, SecondCollectionWithinTheLifetimeMakesNoRequest) {
    test::serve_football_day(fake, "2024-05-01", {fixture("815", 11, 12, "Спартак", "ЦСКА")});
    MatchBasic basic = listed("815");
    auto s = session();
    const MatchFull first = collect_match_full(*s, basic, options);
    fake.clear_log();
    // The fixture changed since: live now, with a score.
    basic.status = "live";
    basic.score = "1-0";
    basic.time = "21:05";
    const MatchFull second = collect_match_full(*s, basic, options);
    EXPECT_EQ(fake.request_count(), 0u);
    EXPECT_EQ(second.basic, basic);  // the fresh fixture, not the stored one
    EXPECT_EQ(model_runs, 2);        // the model ran again on the restored data
    EXPECT_EQ(second.odds, first.odds);
    EXPECT_EQ(second.h2h, first.h2h);
    EXPECT_EQ(second._xg, first._xg);
    EXPECT_EQ(second.predictions["lambda_total"], first.predictions["lambda_total"]);

    // A new Cache on the same file (a restart) still serves it.
    Cache reopened(3600, dir / "api_cache.dat");
    // The copy keeps the model callback and changes only the cache pointer, so the counter goes on
    // working.
    CollectOptions again = options;
    again.cache = &reopened;
    collect_match_full(*s, basic, again);
    EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(CollectTest, ADayAsksOnceForEachDocumentAndEachLeagueTable) {
    // 30 fixtures in 8 leagues (one season each), collected 5 at a time in one run.
    std::vector<FakeFixture> day;
    for (int i = 0; i < 30; ++i) {
        // Ids run 100/101, 102/103 up to 158/159, so no two fixtures share a team and their
        // head-to-head and form requests are all distinct. Any repeated request must then come
        // from the collector.
        FakeFixture f = fixture(std::to_string(900 + i), 100 + 2 * i, 101 + 2 * i,
                                "Home " + std::to_string(i), "Away " + std::to_string(i));
        f.league = "League " + std::to_string(i % 8);
        f.season_uid = "season-" + std::to_string(i % 8);
        day.push_back(f);
    }
    test::serve_football_day(fake, "2024-05-01", day);
    fake.clear_log();
    // The listing and the whole batch use one session. Its held answers are what let fixtures of
    // the same league share a standings request, even when several are collected at once.
    auto s = session();
    const auto basics = get_today_matches_async(*s, "2024-05-01").get();
    ASSERT_EQ(basics.size(), 30u);
    const auto records = async_collect_all_matches(*s, basics, 5, options);
    ASSERT_EQ(records.size(), 30u);
    std::map<std::string, int> by_request;
    for (const auto& r : fake.requests()) ++by_request[r.path + "?" + r.query];
    std::map<std::string, int> by_path;
    for (const auto& [request, n] : by_request) {
        EXPECT_EQ(n, 1) << request;
        ++by_path[request.substr(0, request.find('?'))];
    }
    EXPECT_EQ(by_path["/Seasons/standings"], 8);
    EXPECT_EQ(by_path["/Games/list"], 1 + 30 * 3);  // the day, then head-to-head and two forms
    EXPECT_EQ(by_path["/Games/glicko/900"], 1);
    // One day list, seven requests for each match (its document, head-to-head, two forms, glicko,
    // injuries, last games) and one table for each league: 1 + 210 + 8 = 219.
    EXPECT_EQ(fake.requests().size(), 1u + 30 * 7 + 8);
    // Every record still has its own league's table.
    for (const MatchFull& m : records) {
        const bool has_home = std::any_of(m.standings.begin(), m.standings.end(),
                                          [&](const StandingRow& r) { return r.team == m.basic.home; });
        EXPECT_TRUE(has_home) << m.basic.id;
        const int first = std::stoi(m.basic.id) - 900;
        // 30 fixtures over 8 leagues leave a remainder of 6, so leagues 0 to 5 have four fixtures
        // and leagues 6 and 7 have three, with two table rows for each. Id 905 gives 5, below 6,
        // so 8 rows; id 906 gives 6, so 6 rows.
        EXPECT_EQ(m.standings.size(), first % 8 < 6 ? 8u : 6u) << m.basic.id;  // 4 or 3 fixtures per league
    }
}

TEST_F(CollectTest, SixFetchersRunTogether) {
    test::serve_football_day(fake, "2024-05-01", {fixture("815", 11, 12, "A", "B")});
    const MatchBasic basic = listed("815");
    fake.clear_log();
    // Every answer takes 150 ms: one after another the eight would take 1.2 s; together only
    // the match document and then the standings are in a row.
    fake.set_answer_delay(std::chrono::milliseconds(150));
    auto s = session();
    const auto t0 = SteadyClock::now();
    collect_match_full(*s, basic, options);
    const double elapsed = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    // The longest chain is two answers, about 0.3 s. The bound leaves room for a slow machine yet
    // stays under the 1.2 s of a sequential run.
    EXPECT_LT(elapsed, 0.9);
    auto order = fake.requests();
    ASSERT_EQ(order.size(), 8u);
    std::sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.at < b.at; });
    // Seven requests are in flight at once; the standings follow the match document.
    EXPECT_LT(order[6].at - order[0].at, std::chrono::milliseconds(100));
    EXPECT_EQ(order[7].path, "/Seasons/standings");
}

// Brackets, braces, a dollar sign, quotes, a backslash, a semicolon and characters outside ASCII
// must survive the JSON answer, the record and the cache file byte for byte. The doubled backslash
// in the literal is one backslash followed by the letter n, not a line break.
TEST_F(CollectTest, TclSpecialAndCyrillicNamesRoundTrip) {
    const std::string home = "[exit] {x} $y \"q\" \\n; Спартак";
    const std::string away = "Локомотив «Москва» — ⚽ 🏀";
    test::serve_football_day(fake, "2024-05-01", {fixture("900", 21, 22, home, away)});
    const MatchBasic basic = listed("900");
    EXPECT_EQ(basic.home, home);
    EXPECT_EQ(basic.away, away);
    auto s = session();
    const MatchFull m = collect_match_full(*s, basic, options);
    EXPECT_EQ(m.basic.home, home);
    EXPECT_EQ(m.standings.at(0).team, home);
    EXPECT_EQ(m.h2h.at(0).home, home);
    EXPECT_EQ(m.h2h.at(0).away, away);
    // And unchanged through the stored form.
    const MatchFull again = collect_match_full(*s, basic, options);
    EXPECT_EQ(again.standings.at(1).team, away);
    EXPECT_EQ(again.h2h, m.h2h);
}

TEST_F(CollectTest, DamagedCachedRecordIsLoggedAndCollectedAfresh) {
    test::serve_football_day(fake, "2024-05-01", {fixture("815", 11, 12, "A", "B")});
    const MatchBasic basic = listed("815");
    // Planted under the key the collector itself looks up, so the collection meets the broken text
    // first and must fall back to the network.
    store->set(match_cache_key(basic), "{not json");
    fake.clear_log();
    LogCapture logs;
    auto s = session();
    const MatchFull m = collect_match_full(*s, basic, options);
    EXPECT_EQ(m.odds.size(), 3u);
    EXPECT_EQ(fake.request_count(), 8u);
    const auto errors = logs.texts(spdlog::level::err);
    ASSERT_EQ(errors.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The parser's own message follows and is left unchecked.
    EXPECT_EQ(errors[0].rfind("Ошибка десериализации кэша матча 815: ", 0), 0u) << errors[0];
    // The entry was replaced by the fresh record.
    EXPECT_NE(store->get(match_cache_key(basic)), "{not json");

    // An empty stored text is a plain miss.
    store->set(match_cache_key(basic), "");
    fake.clear_log();
    LogCapture quiet;
    auto next_run = session();  // a session of its own holds no answers yet
    collect_match_full(*next_run, basic, options);
    EXPECT_EQ(fake.request_count(), 8u);
    EXPECT_TRUE(quiet.texts(spdlog::level::err).empty());
}

// The key is made of sport, id and a version suffix, with an empty sport read as football.
TEST_F(CollectTest, KeysAndOneSidedExpectedGoals) {
    MatchBasic b;
    b.id = "815";
    EXPECT_EQ(match_cache_key(b), "match_full_football_815_v23");
    b.sport = "basketball";
    EXPECT_EQ(match_cache_key(b), "match_full_basketball_815_v23");
    b.sport = "";
    EXPECT_EQ(match_cache_key(b), "match_full_football_815_v23");

    test::serve_football_day(fake, "2024-05-01", {fixture("815", 11, 12, "A", "B")});
    // Set after the day is served, so it replaces the glicko answer for this match. The home value
    // is not a number while the away value is valid; the record keeps expected goals only as a
    // pair, so _xg stays empty.
    fake.set("/Games/glicko/815",
             FakeReply::json(R"({"status":"ok","data":{"glicko":{"homeXg":"x","awayXg":1.0}}})"));
    const MatchBasic basic = listed("815");
    auto s = session();
    EXPECT_FALSE(collect_match_full(*s, basic, options)._xg);
}

TEST_F(CollectTest, BatchKeepsOrderAndDropsAFailedMatch) {
    test::serve_football_day(fake, "2024-05-01",
                             {fixture("1", 11, 12, "A", "B"), fixture("2", 13, 14, "C", "D"),
                              fixture("3", 15, 16, "E", "F")});
    // The second match's last-games answer has "home" but no "away".
    fake.handle("/Games/last-games-stats", [](const test::LoggedRequest& r) {
        if (r.param("gameId") == "2") return FakeReply::json(R"({"home":{"avg_goals_scored":1}})");
        return FakeReply::json(R"({"home":{"avg_goals_scored":1},"away":{"avg_goals_scored":2}})");
    });
    auto s = session();
    const auto basics = get_today_matches_async(*s, "2024-05-01").get();
    ASSERT_EQ(basics.size(), 3u);
    // One worker and more workers than matches must give the same result: input order kept, the
    // failed match left out and no gap in its place.
    for (std::size_t concurrency : {std::size_t{1}, std::size_t{20}}) {
        SCOPED_TRACE(concurrency);
        // A cache file for each round, so the second round cannot restore matches 1 and 3 from the
        // first.
        Cache fresh(3600, dir / ("batch" + std::to_string(concurrency) + ".dat"));
        CollectOptions o = options;
        o.cache = &fresh;
        LogCapture logs;
        const auto records = async_collect_all_matches(*s, basics, concurrency, o);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].basic.id, "1");
        EXPECT_EQ(records[1].basic.id, "3");
        const auto errors = logs.texts(spdlog::level::err);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind("Ошибка сбора матча: ", 0), 0u) << errors[0];
        // Nothing stored for the failed match.
        EXPECT_FALSE(fresh.get(match_cache_key(basics[1])));
    }
    fake.clear_log();
    EXPECT_TRUE(async_collect_all_matches(*s, {}, 20, options).empty());
    EXPECT_EQ(fake.request_count(), 0u);
}

// A team id counts as known when the optional holds a value, so 0 is a real id and not a missing
// one. Head-to-head needs both ids; a form request needs just its own.
TEST_F(CollectTest, TeamIdsDecideTheFormRequests) {
    struct Case {
        std::optional<std::int64_t> home, away;
        std::vector<std::string> queries;
    };
    const std::vector<Case> cases = {
        {0, 5, {"BothTeams=0%2C5", "Team=0", "Team=5"}},
        {std::nullopt, 7, {"Team=7"}},
        {std::nullopt, std::nullopt, {}},
    };
    fake.handle("/Games/list", [](const test::LoggedRequest& r) {
        if (r.has_param("BothTeams")) {
            return FakeReply::json(R"({"status":"ok","data":[{"homeTeam":{"name":"H"},"awayTeam":{"name":"A"},"homeFTResult":1,"awayFTResult":1}]})");
        }
        // Both games have a finished status, since form skips running ones. Team 0 is away in
        // both, teams 7 and 5 are at home in one each, so the pair 0 and 5 yields two home form
        // rows and one away row.
        return FakeReply::json(R"({"status":"ok","data":[{"homeTeam":{"id":7},"awayTeam":{"id":0},"status":8},{"homeTeam":{"id":5},"awayTeam":{"id":0},"status":8}]})");
    });
    for (const auto& c : cases) {
        fake.clear_log();
        auto s = session();
        const H2HAndForms r = get_h2h_and_forms_async(*s, "x", c.home, c.away).get();
        std::vector<std::string> got;
        // Keeps only the first parameter, the one that depends on the team ids. %2C is the encoded
        // comma between them.
        for (const auto& req : fake.requests()) got.push_back(req.query.substr(0, req.query.find('&')));
        // The requests may arrive in any order, and the expected lists are written in sorted
        // order.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.queries);
        EXPECT_EQ(r.h2h.size(), c.home && c.away ? 1u : 0u);
        EXPECT_EQ(r.home_form.size(), c.home ? 2u : 0u);   // id 0 is away in both games
        EXPECT_EQ(r.away_form.size(), c.away ? 1u : 0u);
    }
}

// The stored number is clamped when read: 20 becomes 5, 3 stays, 0 and -4 become 1, so there is at
// least one worker.
TEST(CollectConcurrencyTest, WorkersSettingHeldToOneToFive) {
    const Json saved = SETTINGS.get("MAX_WORKERS");
    for (const auto& [stored, want] : std::vector<std::pair<int, std::size_t>>{
             {20, 5}, {3, 3}, {1, 1}, {0, 1}, {-4, 1}}) {
        SETTINGS.set("MAX_WORKERS", stored);
        EXPECT_EQ(football_concurrency(), want) << stored;
    }
    // SETTINGS is shared by the whole process, so the old value goes back; if there was none, 20
    // is stored rather than null.
    SETTINGS.set("MAX_WORKERS", saved.is_null() ? Json(20) : saved);
}

// Unlike a team id, a season uid of 0 means no season. The single request is the match document
// itself, and the fetcher returns an empty table instead of asking for a season that does not
// exist.
TEST_F(CollectTest, SeasonIdZeroSendsNoStandingsRequest) {
    fake.set("/Games/5", FakeReply::json(R"({"status":"ok","data":{"game":{"season":{"uid":0}}}})"));
    MatchBasic b;
    b.id = "5";
    auto s = session();
    EXPECT_TRUE(get_standings_from_match_async(*s, b).get().empty());
    EXPECT_EQ(fake.request_count(), 1u);
}

}  // namespace
}  // namespace tp
