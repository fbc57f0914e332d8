// The demo services read by the program's own readers, without a window: what a collected
// demo day stores and settles, the signals it gives, the accuracy over two demo days, live
// scores that move with the clock and the reminder of the game about to start.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <signal.h>
#include <sys/wait.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "basketball/bb_history.h"
#include "basketball/bb_scores.h"
#include "basketball/bb_site.h"
#include "demo/demo_services.h"
#include "history/metrics.h"
#include "history/prediction_store.h"
#include "net/api_config.h"
#include "net/day_list.h"
#include "services/background.h"
#include "services/collection_run.h"
#include "services/default_services.h"
#include "support/test_support.h"
#include "ui/tabs/top_signals.h"

namespace tp {
namespace {

using namespace std::chrono_literals;
using demo::DemoClock;
using demo::DemoServices;
using demo::Instant;

// The demo at 15:00 of the machine's today, so every state of a day is on the list.
Instant today_at_three() { return *demo::local_time_of_day("15:00", std::chrono::system_clock::now()); }

// The program's readers pointed at the services; the site's "today" follows the demo clock.
void point_program_at(const DemoServices& s, const DemoClock& clock) {
    set_api_config({s.football_url(), "demo"});
    set_bb_scraper(std::make_shared<BbScraper>(
        s.basketball_url(), bb_default_transport(), [](std::chrono::milliseconds) {},
        [clock] {
            // The local calendar day of the demo clock.
            const std::string d = demo::local_day(clock.now());
            return std::chrono::year_month_day{std::chrono::year{std::stoi(d.substr(0, 4))},
                                               std::chrono::month{static_cast<unsigned>(std::stoi(d.substr(5, 2)))},
                                               std::chrono::day{static_cast<unsigned>(std::stoi(d.substr(8, 2)))}};
        }));
    BB_LIST_CACHE.clear();
}

MatchListPtr collect_day(const std::string& day) {
    CollectionRun run(default_collection_services(), std::make_shared<CollectionSink>());
    EXPECT_TRUE(run.start(day));
    EXPECT_TRUE(run.wait_for(240000)) << "the collection of " << day << " did not end";
    EXPECT_EQ(run.unstored_predictions(), 0);
    return run.matches();
}

struct StoredRow {
    std::string score;
    bool settled = false;  // football: result set; basketball: the winner hit set
};
std::map<std::string, StoredRow> stored_rows() {
    SQLite::Database db(DB_PATH().string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, "SELECT match_id, COALESCE(actual_score, ''), result IS NOT NULL, "
                            "bb_winner_hit IS NOT NULL FROM predictions");
    std::map<std::string, StoredRow> out;
    while (q.executeStep()) {
        const std::string id = q.getColumn(0).getString();
        const bool bb = id.rfind("bb_", 0) == 0;
        out[id] = {q.getColumn(1).getString(), bb ? q.getColumn(3).getInt() != 0 : q.getColumn(2).getInt() != 0};
    }
    return out;
}

const MarketAccuracy& market(const AccuracyMetrics& m, const std::string& key) {
    for (const auto& [k, v] : m)
        if (k == key) return v;
    throw std::runtime_error("no market " + key);
}

class DemoServicesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(init_db()); }
    void TearDown() override {
        set_bb_scraper(nullptr);
        BB_LIST_CACHE.clear();
    }
};

TEST_F(DemoServicesTest, TwoDemoDaysSettleFootballAndBasketballAndGiveSignalsAndAReminder) {
    DemoClock clock(today_at_three());
    DemoServices services(clock);
    point_program_at(services, clock);
    const std::string day1 = demo::local_day(clock.now());

    // Day one: the finished games of the day list are stored settled with their score.
    const MatchListPtr first = collect_day(day1);
    ASSERT_TRUE(first && !first->empty());
    std::set<std::string> statuses;
    std::size_t finished = 0;
    for (const MatchFull& m : *first) {
        if (m.is_basketball()) continue;
        statuses.insert(m.basic.status);
        finished += m.basic.status == "finished";
    }
    EXPECT_EQ(statuses, (std::set<std::string>{"finished", "live", "scheduled"}));
    ASSERT_GE(finished, 2u);
    auto rows = stored_rows();
    for (const MatchFull& m : *first) {
        if (m.is_basketball() || m.basic.status != "finished") continue;
        ASSERT_TRUE(rows.count(m.basic.id)) << m.basic.id;
        EXPECT_EQ(rows[m.basic.id].score, m.basic.score) << m.basic.id;
        EXPECT_TRUE(rows[m.basic.id].settled) << m.basic.id << " is finished but not settled";
        EXPECT_NE(m.basic.score, "vs");
    }

    // Each league table holds every team once, both sides of the match among them, and its
    // goals add up (every goal scored is one conceded).
    for (const MatchFull& m : *first) {
        if (m.is_basketball()) continue;
        std::set<std::string> teams;
        long scored = 0, conceded = 0;
        for (const StandingRow& r : m.standings) {
            EXPECT_TRUE(teams.insert(r.team).second) << r.team << " twice in the table of " << m.basic.league;
            EXPECT_EQ(r.played, m.standings.front().played) << r.team;
            scored += r.goals_for;
            conceded += r.goals_against;
        }
        EXPECT_GE(teams.size(), 10u) << m.basic.league;
        EXPECT_TRUE(teams.count(m.basic.home) && teams.count(m.basic.away)) << m.basic.id;
        EXPECT_EQ(scored, conceded) << m.basic.league;
    }

    // The top-signals page has something to show in both sports.
    const auto football = select_top_signals(first, "football");
    const auto basketball = select_top_signals(first, "basketball");
    EXPECT_GE(football.size(), 2u);
    EXPECT_LE(football.size(), 4u);
    EXPECT_GE(basketball.size(), 2u);

    // The game about to start has a reminder due, with its over-1.5 above 80 %.
    const auto due = due_reminders(*first, clock.now());
    ASSERT_EQ(due.size(), 1u);
    EXPECT_GT((*first)[due[0].index].prob_tb15, 0.8);
    EXPECT_NE(due[0].text.find("начинается через"), std::string::npos) << due[0].text;

    // Day two: the clock moves on a day; yesterday's football comes back finished, and the
    // basketball verification finds yesterday's final scores on the site.
    clock.advance(24h);
    BB_LIST_CACHE.clear();
    const MatchListPtr again = collect_day(day1);
    ASSERT_TRUE(again);
    for (const MatchFull& m : *again) {
        if (!m.is_basketball()) {
            EXPECT_EQ(m.basic.status, "finished") << m.basic.id << " of a past day";
        }
    }
    collect_day(demo::local_day(clock.now()));
    const BbVerifyResult verified = BB_verify_all();
    EXPECT_GE(verified.store_settled, 2);

    rows = stored_rows();
    std::size_t bb_settled = 0;
    for (const auto& [id, row] : rows) {
        if (id.rfind("bb_", 0) != 0 && id.substr(0, 8) == day1.substr(0, 4) + day1.substr(5, 2) + day1.substr(8, 2)) {
            EXPECT_TRUE(row.settled) << id << " of day one is not settled on day two";
        }
        if (id.rfind("bb_", 0) == 0 && row.settled) {
            ++bb_settled;
            EXPECT_NE(row.score.find(':'), std::string::npos) << id << ": " << row.score;
            // Only games already played have a result: today's and later ones stay pending.
            const auto at = id.find("/game/demo-");
            ASSERT_NE(at, std::string::npos) << id;
            EXPECT_LT(id.substr(at + 11, 10), demo::local_day(clock.now())) << id << " settled before it was played";
        }
    }
    EXPECT_GE(bb_settled, 2u);

    // What the accuracy tab reads is there for both sports.
    const MarketAccuracy tb15 = market(compute_accuracy_metrics("football"), "football_tb15");
    EXPECT_GE(tb15.n, 8);
    EXPECT_TRUE(tb15.accuracy.has_value());
    const AccuracyMetrics bb = compute_accuracy_metrics("basketball");
    EXPECT_GE(market(bb, "bb_winner").n, 2);
    EXPECT_TRUE(market(bb, "bb_winner").accuracy.has_value());
    EXPECT_GE(market(bb, "bb_total").n, 2);
}

TEST_F(DemoServicesTest, ALiveScoreMovesBetweenTwoDayListReadsOnAFastClock) {
    // A demo minute every second of the test.
    DemoClock clock(today_at_three(), 60.0);
    DemoServices services(clock);
    point_program_at(services, clock);
    const std::string day = demo::local_day(clock.now());

    auto live_scores = [&] {
        std::map<std::string, std::string> out;
        for (const MatchBasic& m : get_today_matches(nullptr, day))
            if (m.status == "live") out[m.id] = m.score;
        return out;
    };
    const auto before = live_scores();
    ASSERT_GE(before.size(), 2u) << "the demo day has games under way";
    // Bounded: the first new goal is due a few demo minutes after the start (each read is
    // spaced by the program's own request pacing).
    // (A game that starts or ends meanwhile changes the list, not a score: only the games
    // live in both reads count.)
    auto a_score_moved = [&](const std::map<std::string, std::string>& after) {
        for (const auto& [id, score] : before)
            if (auto it = after.find(id); it != after.end() && it->second != score) return true;
        return false;
    };
    bool moved = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    do moved = a_score_moved(live_scores());
    while (!moved && std::chrono::steady_clock::now() < deadline);
    EXPECT_TRUE(moved) << "no live score changed within a demo hour";

    // The live refresh stores the changed score.
    std::vector<LiveCopy> copies;
    std::size_t i = 0;
    for (const auto& [id, score] : before) {
        MatchFull m;
        m.basic.id = id;
        m.basic.score = score;
        m.basic.status = "live";
        copies.push_back({i++, m});
    }
    std::vector<std::string> saved;
    LiveStore store;
    store.save = [&](const MatchFull& m, std::string_view) {
        saved.push_back(m.basic.id);
        return true;
    };
    apply_day_list(copies, get_today_matches(nullptr, day), store);
    EXPECT_FALSE(saved.empty()) << "the refresh found no changed score to store";
}

TEST(DemoServe, PrintsLinesAShellTakesAndServesUntilStopped) {
    test::TempDir dir;
    const auto out = dir / "serve.txt";
    const long pid = test::start_process(TABLORA_DEMO_EXE, {"--serve", "--port", "0"}, out, true);
    ASSERT_GT(pid, 0);
    // Bounded: the lines are written once both services listen.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (test::read_file(out).find("Ctrl+C") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    }
    const std::string printed = test::read_file(out);
    EXPECT_NE(printed.find("Ctrl+C"), std::string::npos) << printed;

    // Sourced by a shell, the lines export the three variables (a program started from that
    // shell sees them) and none of them fails.
    const test::CommandResult shell = test::run_command("set -e; . '" + out.string() + "'; env");
    EXPECT_EQ(shell.exit_code, 0) << shell.out;
    std::map<std::string, std::string> vars;
    std::istringstream lines(shell.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("KQ9_", 0) == 0) vars[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    const std::string api = vars["KQ9_API_BASE_URL"];
    EXPECT_EQ(vars["KQ9_API_KEY"], "demo");
    EXPECT_EQ(api.rfind("http://127.0.0.1:", 0), 0u) << shell.out;
    EXPECT_EQ(vars["KQ9_BB_BASE_URL"].rfind("http://127.0.0.1:", 0), 0u) << shell.out;

    // The address it printed answers with a day of games.
    set_api_config({api, "demo"});
    EXPECT_FALSE(get_today_matches(nullptr, local_day_text()).empty());

    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(static_cast<pid_t>(pid), &status, 0), static_cast<pid_t>(pid));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace tp
