#pragma once
// The generated world of the demo services: leagues with a played season (each team once in
// its table), a football day and a basketball day for any date, and how each game stands at
// a moment of the demo clock. The same date and the same start of the clock always give the
// same games and numbers.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_bb_site.h"

namespace tp::demo {

using Instant = std::chrono::system_clock::time_point;

/// The demo's clock: it shows `start` when it is made and then runs `speed` times as fast as
/// the real clock (a test runs a match day in minutes). Copies share one clock.
class DemoClock {
public:
    explicit DemoClock(Instant start, double speed = 1.0);
    Instant now() const;
    /// The moment the clock was started at; today's games are placed around it.
    Instant start() const { return start_; }
    /// Moves the clock (and every copy) forward by `by`: the next day, for a test.
    void advance(std::chrono::minutes by);

private:
    Instant start_;
    std::chrono::steady_clock::time_point real_start_;
    double speed_;
    std::shared_ptr<std::atomic<long long>> advanced_min_ = std::make_shared<std::atomic<long long>>(0);
};

/// "HH:MM" as that time of the local day of `day_of`; nullopt for any other text.
std::optional<Instant> local_time_of_day(const std::string& hhmm, Instant day_of);
/// The local day of `t` as "YYYY-MM-DD".
std::string local_day(Instant t);
/// `day` moved by `offset` days ("YYYY-MM-DD"), empty for a text that is no such day.
std::string shift_day(const std::string& day, int offset);

// ---- football ----

struct Goal {
    int minute = 0;
    int side = 1;  // 1 home, 2 away
};

struct DemoFixture {
    std::string id;  // "YYYYMMDD" and the fixture's number in the day
    std::int64_t home_id = 0;
    std::int64_t away_id = 0;
    std::string home;
    std::string away;
    std::string league;
    std::string season_uid;
    Instant kickoff;
    std::vector<Goal> goals;  // in minute order
    double home_xg = 0.0;
    double away_xg = 0.0;
    double home_avg = 0.0;
    double away_avg = 0.0;
    std::vector<std::string> prices_1x2;     // JSON number texts
    std::vector<std::string> prices_totals;  // over 1.5, under 1.5
    bool injury = false;                     // the home side has one player out
};

/// The live-score service's status codes the demo uses.
inline constexpr int kScheduled = 1;
inline constexpr int kLive = 3;
inline constexpr int kFinished = 8;

struct FixtureState {
    int status = kScheduled;
    std::optional<std::pair<int, int>> score;  // none before kick-off
};
/// Scheduled before kick-off, live for two hours with the goals scored so far, then
/// finished with the final score.
FixtureState fixture_state(const DemoFixture& f, Instant now);

/// The fixtures of `day` ("YYYY-MM-DD"; empty for any other text). On the local day of
/// `anchor` (the clock's start) they are placed around it: some played, some under way with
/// goals to come in the next minutes, one starting a quarter of an hour later with a high
/// over-1.5; other days have fixed afternoon and evening kick-offs.
std::vector<DemoFixture> football_day(const std::string& day, Instant anchor);

/// One finished game of a league's season (team numbers within the league).
struct SeasonGame {
    std::string date;  // ISO date-time, UTC
    int home = 0;
    int away = 0;
    int home_goals = 0;
    int away_goals = 0;
};
struct StandingsRow {
    std::int64_t team_id = 0;
    std::string team;
    int played = 0, won = 0, drawn = 0, lost = 0, goals_for = 0, goals_against = 0, points = 0;
};
struct LeagueSeason {
    std::string uid;
    std::string league;
    std::vector<std::string> teams;
    std::vector<std::int64_t> team_ids;
    std::vector<SeasonGame> games;  // oldest first
    std::vector<StandingsRow> table;  // points, goal difference, goals for
};
/// The season played so far of the league `uid` (a double round: every pair home and away),
/// the last round a week before `anchor`'s day; nullopt for an unknown league.
std::optional<LeagueSeason> league_season(const std::string& uid, Instant anchor);
/// The league and team number of a team id; nullopt for an unknown id.
std::optional<std::pair<std::string, int>> team_of(std::int64_t team_id);

// ---- basketball ----

struct BasketballGame {
    std::string league;
    std::string p1;
    std::string p2;
    std::string href;  // "/ru/basketball/game/demo-<day>-<league>-<n>/"
    Instant tip_off;
    int final1 = 0;
    int final2 = 0;
    test::FakeBbMatchPage page;  // the two sides' last games; the final score is added once played
};
struct BasketballLeague {
    std::string name;
    std::vector<BasketballGame> games;
};
/// The basketball games of `day`, placed around `anchor` on its local day like football.
std::vector<BasketballLeague> basketball_day(const std::string& day, Instant anchor);
/// The game's line on a day page at `now`: upcoming, live with the points so far, or ended
/// with the final score and the winner marked.
test::FakeBbGame basketball_line(const BasketballGame& g, Instant now);
/// The game's page at `now` (the final score in its head once the game has ended).
test::FakeBbMatchPage basketball_page(const BasketballGame& g, Instant now);

}  // namespace tp::demo
