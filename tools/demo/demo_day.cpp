/*
 * Makes up a day of football and basketball from a day text and the instant the demo clock starts,
 * with seeded random numbers in place of stored data. football_day and basketball_day fix each
 * game's start and its whole course up front, so fixture_state, basketball_line and
 * basketball_page only uncover as much of it as `now` allows. Football strengths hang on the
 * league's uid alone, which keeps league_season's table in keeping with the fixtures of any day.
 * Each generator is seeded from a text, and its draws are taken in a set order: one more or one
 * fewer draw changes everything drawn after it.
 */
#include "demo/demo_day.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <numeric>

#include <fmt/format.h>

namespace tp::demo {
namespace {

using std::chrono::minutes;

struct League {
    const char* name;
    const char* uid;
    std::array<const char*, 10> teams;
};

// The order here is part of the team ids: league_season and football_day build them from a
// league's index and a team's place, and team_of takes them apart again. Moving an entry changes
// ids, while changing a uid changes the seeds for strengths, season and fixtures.
constexpr League kFootball[] = {
    {"Премьер-лига", "demo-rpl",
     {"Спартак", "ЦСКА", "Зенит", "Локомотив", "Динамо", "Краснодар", "Ростов", "Рубин", "Крылья Советов",
      "Ахмат"}},
    {"Английская Премьер-лига", "demo-epl",
     {"Арсенал", "Челси", "Ливерпуль", "Манчестер Сити", "Тоттенхэм", "Ньюкасл", "Астон Вилла",
      "Брайтон", "Вест Хэм", "Эвертон"}},
    {"Ла Лига", "demo-laliga",
     {"Реал Мадрид", "Барселона", "Атлетико", "Севилья", "Валенсия", "Бетис", "Вильярреал",
      "Реал Сосьедад", "Атлетик", "Жирона"}},
    {"Серия A", "demo-seriea",
     {"Интер", "Милан", "Ювентус", "Наполи", "Рома", "Лацио", "Аталанта", "Фиорентина", "Болонья",
      "Торино"}},
};

constexpr League kBasketball[] = {
    {"Единая лига ВТБ", "",
     {"ЦСКА", "Зенит", "УНИКС", "Локомотив-Кубань", "Химки", "Нижний Новгород", "Парма",
      "Автодор", "Енисей", "Самара"}},
    {"Евролига", "",
     {"Реал Мадрид", "Барселона", "Олимпиакос", "Панатинаикос", "Фенербахче", "Маккаби",
      "Монако", "Партизан", "Бавария", "Виртус"}},
};

constexpr int kTeams = 10;  // a league table of ten: enough for the model's league figures
constexpr std::int64_t kFirstTeamId = 1000;
// Must stay at least kTeams, or the ids of two leagues would overlap. Each league uses the first
// ten of its twenty ids; team_of refuses the rest.
constexpr std::int64_t kIdsPerLeague = 20;

// A small fixed generator (splitmix64): the same seed gives the same day on every machine.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : s_(seed) {}
    std::uint64_t next() {
        // The state only counts upwards by a fixed odd step and the lines below scramble a copy of
        // it. The unsigned sums and products are meant to wrap.
        std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53, so the
    // fraction runs from 0 up to but not including 1.
    double uniform(double lo, double hi) {
        return lo + (hi - lo) * static_cast<double>(next() >> 11) / 9007199254740992.0;
    }
    // Both ends can come up: between(2, 4) takes the remainder by 3 and adds 0, 1 or 2 to 2. `hi`
    // must not be below `lo`; at lo - 1 the divisor would be zero.
    int between(int lo, int hi) {
        return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1));
    }
    // Multiplies uniform draws until the product is no longer above e^-mean and counts the steps.
    // With mean 2 the limit is about 0.135: draws of 0.6, 0.5 and 0.3 give 0.6, 0.3 and 0.09, so
    // the result is 2. The number of draws varies with the result, which shifts whatever the same
    // generator gives next.
    int poisson(double mean) {
        const double limit = std::exp(-mean);
        int k = 0;
        for (double p = uniform(0.0, 1.0); p > limit; p *= uniform(0.0, 1.0)) ++k;
        return k;
    }
    template <class T>
    void shuffle(std::vector<T>& v) {
        // Fisher-Yates from the back: each place swaps with itself or an earlier one. An empty or
        // one-element vector takes no draw.
        for (std::size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[next() % i]);
    }

private:
    std::uint64_t s_;
};

// Callers put a purpose into the text ("strength/", "season/", "/goals"), which gives each use its
// own stream of numbers. Reading the bytes as unsigned keeps the result the same whether plain
// char is signed or not.
std::uint64_t seed_of(const std::string& text) {
    std::uint64_t h = 1469598103934665603ULL;  // FNV-1a
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ULL;
    return h;
}

std::optional<std::chrono::year_month_day> parse_day(const std::string& t) {
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
    // With length, dashes and digits checked first, the std::stoi calls below cannot throw. The
    // calendar check after them turns away well-formed texts that name no day, such as 30
    // February.
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
    const std::chrono::year_month_day d{
        std::chrono::year{std::stoi(t.substr(0, 4))},
        std::chrono::month{static_cast<unsigned>(std::stoi(t.substr(5, 2)))},
        std::chrono::day{static_cast<unsigned>(std::stoi(t.substr(8, 2)))}};
    if (!d.ok()) return std::nullopt;
    return d;
}

// `minute_of_day` minutes after the local midnight of `day` (a valid day text).
Instant local_instant(const std::string& day, int minute_of_day) {
    std::tm tm{};
    tm.tm_year = std::stoi(day.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(day.substr(5, 2)) - 1;
    tm.tm_mday = std::stoi(day.substr(8, 2));
    tm.tm_hour = minute_of_day / 60;
    tm.tm_min = minute_of_day % 60;
    // Leaves it to mktime to find out whether summer time applies on that day; a fixed 0 or 1
    // could put the instant an hour off.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

std::string local_hhmm(Instant t) {
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&s, &tm);
    return fmt::format("{:02d}:{:02d}", tm.tm_hour, tm.tm_min);
}

// The clock's start, down to five minutes: the point today's games are placed around.
Instant anchor_point(Instant anchor) {
    // A clock started at 18:03:40 gives 18:03 and then 18:00. Slots are added to this rounded
    // point, so a game 15 minutes ahead of it starts at 18:15, a little over 11 minutes after the
    // real start.
    const auto m = std::chrono::floor<minutes>(anchor);
    return m - minutes(m.time_since_epoch().count() % 5);
}

double elapsed_minutes(Instant from, Instant now) {
    return std::chrono::duration<double, std::ratio<60>>(now - from).count();
}

// The floor matters for heavy favourites: a chance of 0.93 gives 0.95 / 0.93 = 1.02, which is
// shown as 1.05.
std::string price(double p) { return fmt::format("{:.2f}", std::max(1.05, p)); }

// The pairs of one round: the teams shuffled, then taken two by two.
std::vector<std::pair<int, int>> round_pairs(Rng& rng, int pairs) {
    // No team can play twice in a round, because each index stands in `order` once. `pairs` may be
    // at most kTeams / 2, or the reads below run past the end; the callers ask for no more than
    // four.
    std::vector<int> order(kTeams);
    std::iota(order.begin(), order.end(), 0);
    rng.shuffle(order);
    std::vector<std::pair<int, int>> out;
    for (int k = 0; k < pairs; ++k)
        out.emplace_back(order[static_cast<std::size_t>(2 * k)], order[static_cast<std::size_t>(2 * k + 1)]);
    return out;
}

// Today's slots in minutes from the anchor, in the order they are handed out: the first
// ones make sure every state is seen (one about to start, under way, played).
constexpr int kFootballSlots[] = {15, -45, -180, -15, -300, 60, -80, -240,
                                  150, -150, -360, 105, 195, -420, 240, 285};
// Six slots are enough for two leagues of at most three games, so no two games share a tip-off on
// the clock's day.
constexpr int kBasketballSlots[] = {45, -40, -200, 120, -300, 180};

struct TeamStrength {
    double attack = 1.0;
    double defence = 1.0;  // above 1 concedes more
};

// Seeded without the day, so a team is equally strong in the season table and on every match day.
// A side's expected goals are its own attack times the opponent's defence.
std::array<TeamStrength, kTeams> football_strengths(const std::string& uid) {
    Rng rng(seed_of("strength/" + uid));
    std::array<TeamStrength, kTeams> out{};
    for (auto& t : out) t = {rng.uniform(0.75, 1.5), rng.uniform(0.75, 1.4)};
    return out;
}

// Points into kFootball itself; league_season subtracts the table's start from it to get the
// league's index for the team ids.
const League* football_league(const std::string& uid) {
    for (const League& l : kFootball)
        if (uid == l.uid) return &l;
    return nullptr;
}

}  // namespace

// ---- clock ----

DemoClock::DemoClock(Instant start, double speed)
    : start_(start), real_start_(std::chrono::steady_clock::now()), speed_(speed > 0 ? speed : 1.0) {}

Instant DemoClock::now() const {
    // Real time comes from the steady clock, so setting the system clock does not make demo time
    // jump. Only this part is scaled: at speed 60, ten real seconds are ten demo minutes, while
    // advance(10 min) adds exactly ten at any speed.
    const std::chrono::duration<double, std::micro> real = std::chrono::steady_clock::now() - real_start_;
    return start_ + minutes(advanced_min_->load()) +
           std::chrono::duration_cast<Instant::duration>(real * speed_);
}

void DemoClock::advance(std::chrono::minutes by) { advanced_min_->fetch_add(by.count()); }

// Takes only the date from `day_of`. The text needs two digits on both sides, so "9:05" is
// refused, and so is "24:00".
std::optional<Instant> local_time_of_day(const std::string& hhmm, Instant day_of) {
    if (hhmm.size() != 5 || hhmm[2] != ':') return std::nullopt;
    for (std::size_t i : {0u, 1u, 3u, 4u})
        if (hhmm[i] < '0' || hhmm[i] > '9') return std::nullopt;
    const int h = std::stoi(hhmm.substr(0, 2));
    const int m = std::stoi(hhmm.substr(3, 2));
    if (h > 23 || m > 59) return std::nullopt;
    return local_instant(local_day(day_of), h * 60 + m);
}

std::string local_day(Instant t) {
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&s, &tm);
    return fmt::format("{:04d}-{:02d}-{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::string shift_day(const std::string& day, int offset) {
    const auto d = parse_day(day);
    // An invalid day gives an empty text. Counting in sys_days handles month ends and leap years
    // and, having no time zone, cannot slip a day when the clocks change.
    if (!d) return {};
    const std::chrono::year_month_day moved{std::chrono::sys_days{*d} + std::chrono::days{offset}};
    return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(moved.year()),
                       static_cast<unsigned>(moved.month()), static_cast<unsigned>(moved.day()));
}

// ---- football ----

FixtureState fixture_state(const DemoFixture& f, Instant now) {
    const double played = elapsed_minutes(f.kickoff, now);
    if (played < 0) return {};
    std::pair<int, int> score{0, 0};
    // Minutes are plain time since kick-off, with no half-time break. At 45.5 minutes a goal of
    // minute 12 counts and one of minute 46 does not yet. From 120 minutes on the game is finished
    // and all goals count.
    for (const Goal& g : f.goals)
        if (played >= 120 || g.minute <= played) (g.side == 1 ? score.first : score.second) += 1;
    return {played >= 120 ? kFinished : kLive, score};
}

std::optional<LeagueSeason> league_season(const std::string& uid, Instant anchor) {
    const League* league = football_league(uid);
    if (!league) return std::nullopt;
    const auto l = static_cast<std::int64_t>(league - kFootball);
    LeagueSeason s;
    s.uid = uid;
    s.league = league->name;
    for (int t = 0; t < kTeams; ++t) {
        s.teams.emplace_back(league->teams[static_cast<std::size_t>(t)]);
        s.team_ids.push_back(kFirstTeamId + l * kIdsPerLeague + t);
    }
    const auto strength = football_strengths(uid);
    // The anchor is left out of the seed: a later start moves the dates of the season but leaves
    // its results and table as they were.
    Rng rng(seed_of("season/" + uid));
    // The circle method: team 0 stays, the others turn; the second half swaps home and away.
    const int rounds = 2 * (kTeams - 1);
    const std::string last_round = shift_day(local_day(anchor), -7);
    for (int r = 0; r < rounds; ++r) {
        std::vector<int> ring(kTeams - 1);
        // Rounds r and r + 9 get the same ring, hence the same pairs. In round 0 the order is 0, 1
        // ... 9 and team 0 meets team 9; in round 1 it is 0, 2 ... 9, 1 and team 0 meets team 1.
        for (int i = 0; i < kTeams - 1; ++i) ring[static_cast<std::size_t>(i)] = 1 + (i + r % (kTeams - 1)) % (kTeams - 1);
        std::vector<int> order{0};
        order.insert(order.end(), ring.begin(), ring.end());
        // Rounds lie a week apart and end a week before the anchor's day, so of the 18 rounds the
        // first falls 17 weeks before the last.
        const std::string date =
            shift_day(last_round, -7 * (rounds - 1 - r)) + "T17:00:00Z";
        for (int k = 0; k < kTeams / 2; ++k) {
            int h = order[static_cast<std::size_t>(k)];
            int a = order[static_cast<std::size_t>(kTeams - 1 - k)];
            // The parity flips between a round and its return, so every pair meets home and away.
            if ((r + k) % 2 == 1) std::swap(h, a);
            const auto& sh = strength[static_cast<std::size_t>(h)];
            const auto& sa = strength[static_cast<std::size_t>(a)];
            // The larger factor for the home side is its home advantage. Braces evaluate from left
            // to right, so the home goals are drawn first on every compiler.
            s.games.push_back({date, h, a, rng.poisson(1.45 * sh.attack * sa.defence),
                               rng.poisson(1.15 * sa.attack * sh.defence)});
        }
    }
    for (int t = 0; t < kTeams; ++t) {
        StandingsRow row;
        row.team_id = s.team_ids[static_cast<std::size_t>(t)];
        row.team = s.teams[static_cast<std::size_t>(t)];
        for (const SeasonGame& g : s.games) {
            if (g.home != t && g.away != t) continue;
            const int own = g.home == t ? g.home_goals : g.away_goals;
            const int opp = g.home == t ? g.away_goals : g.home_goals;
            ++row.played;
            row.goals_for += own;
            row.goals_against += opp;
            if (own > opp) ++row.won;
            else if (own == opp) ++row.drawn;
            else ++row.lost;
        }
        row.points = 3 * row.won + row.drawn;
        s.table.push_back(row);
    }
    // Points decide, then goal difference, then goals scored. Teams level on all three keep the
    // order of the league's team list, thanks to the stable sort.
    std::stable_sort(s.table.begin(), s.table.end(), [](const StandingsRow& a, const StandingsRow& b) {
        const int da = a.goals_for - a.goals_against;
        const int db = b.goals_for - b.goals_against;
        if (a.points != b.points) return a.points > b.points;
        if (da != db) return da > db;
        return a.goals_for > b.goals_for;
    });
    return s;
}

std::optional<std::pair<std::string, int>> team_of(std::int64_t team_id) {
    const std::int64_t rel = team_id - kFirstTeamId;
    if (rel < 0) return std::nullopt;
    // Id 1043 gives 43, so league 2 and team 3. Ids 1010 to 1019 fail on the team number, and 1080
    // and above on the league.
    const std::int64_t l = rel / kIdsPerLeague;
    const std::int64_t t = rel % kIdsPerLeague;
    if (l >= static_cast<std::int64_t>(std::size(kFootball)) || t >= kTeams) return std::nullopt;
    return std::pair{std::string(kFootball[l].uid), static_cast<int>(t)};
}

std::vector<DemoFixture> football_day(const std::string& day, Instant anchor) {
    std::vector<DemoFixture> out;
    if (!parse_day(day)) return out;
    const std::string digits = day.substr(0, 4) + day.substr(5, 2) + day.substr(8, 2);
    Rng day_rng(seed_of(day + "/football"));
    for (std::size_t l = 0; l < std::size(kFootball); ++l) {
        const League& league = kFootball[l];
        const auto strength = football_strengths(league.uid);
        // A generator per league keeps its pairings and figures independent of how many games the
        // leagues before it drew. Two to four games each make 8 to 16 in all, no more than there
        // are football slots.
        Rng rng(seed_of(day + "/" + league.uid));
        for (auto [h, a] : round_pairs(rng, rng.between(2, 4))) {
            DemoFixture f;
            f.home_id = kFirstTeamId + static_cast<std::int64_t>(l) * kIdsPerLeague + h;
            f.away_id = kFirstTeamId + static_cast<std::int64_t>(l) * kIdsPerLeague + a;
            f.home = league.teams[static_cast<std::size_t>(h)];
            f.away = league.teams[static_cast<std::size_t>(a)];
            f.league = league.name;
            f.season_uid = league.uid;
            const auto& sh = strength[static_cast<std::size_t>(h)];
            const auto& sa = strength[static_cast<std::size_t>(a)];
            f.home_xg = 1.3 * sh.attack * sa.defence * rng.uniform(0.9, 1.1);
            f.away_xg = 1.0 * sa.attack * sh.defence * rng.uniform(0.9, 1.1);
            // An ordinary game stays below the strong signals, which are handed out below.
            if (const double total = f.home_xg + f.away_xg; total > 2.5) {
                // Scaling both by one factor keeps the balance between the sides: 2.4 and 1.6 add
                // up to 4.0 and become 1.5 and 1.0.
                f.home_xg *= 2.5 / total;
                f.away_xg *= 2.5 / total;
            }
            f.home_avg = 1.4 * sh.attack * rng.uniform(0.85, 1.15);
            f.away_avg = 1.1 * sa.attack * rng.uniform(0.85, 1.15);
            f.injury = rng.between(0, 1) == 1;
            out.push_back(std::move(f));
        }
    }
    // Kick-off times: around the clock's start on its own day, fixed on the others.
    const bool around_anchor = day == local_day(anchor);
    const Instant at = anchor_point(anchor);
    std::vector<Instant> times;
    for (std::size_t i = 0; i < out.size(); ++i) {
        times.push_back(around_anchor ? at + minutes(kFootballSlots[i % std::size(kFootballSlots)])
                                      : local_instant(day, 12 * 60 + 30 * static_cast<int>(i)));
    }
    // `order` maps a place in the slot list to an index in `out`: fixture order[i] gets times[i].
    // These indexes hold only until the sort by kick-off below, so the strong signals have to be
    // set before it.
    std::vector<std::size_t> order(out.size());
    std::iota(order.begin(), order.end(), 0);
    day_rng.shuffle(order);
    for (std::size_t i = 0; i < out.size(); ++i) out[order[i]].kickoff = times[i];
    // Two to four strong over-1.5 signals; on the clock's day one of them starts soon.
    // (order[0] got the first slot: on the clock's day the one about to start.)
    const std::size_t want = std::min(out.size(), static_cast<std::size_t>(day_rng.between(2, 4)));
    const std::vector<std::size_t> strong(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(want));
    for (std::size_t i : strong) {
        DemoFixture& f = out[i];
        // Together at least 4.2 expected goals, well clear of the 2.5 cap above. Goals and prices
        // are worked out from these values further down, so they follow the change.
        f.home_xg = day_rng.uniform(2.3, 2.7);
        f.away_xg = day_rng.uniform(1.9, 2.2);
        f.home_avg = std::max(f.home_avg, day_rng.uniform(2.2, 2.6));
        f.away_avg = std::max(f.away_avg, day_rng.uniform(1.9, 2.3));
        f.injury = false;
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const DemoFixture& x, const DemoFixture& y) { return x.kickoff < y.kickoff; });
    int n = 0;
    int live_seen = 0;
    for (DemoFixture& f : out) {
        // Numbered after the sort, so ids rise with kick-off time. The id also seeds the goals and
        // the prices.
        f.id = fmt::format("{}{:02d}", digits, ++n);
        Rng rng(seed_of(f.id + "/goals"));
        for (int side : {1, 2}) {
            const int goals = rng.poisson(side == 1 ? f.home_xg : f.away_xg);
            for (int g = 0; g < goals; ++g) f.goals.push_back({rng.between(1, 90), side});
        }
        // A game under way when the clock starts scores in the next minutes, each a little
        // later than the one before, so the live refresh soon has a new score to store.
        const double played = elapsed_minutes(f.kickoff, at);
        if (around_anchor && played > 0 && played < 120) {
            for (int j = 0; j < 2; ++j) {
                // Fixtures come in kick-off order, so the games 80, 45 and 15 minutes old get 0, 1
                // and 2 as `live_seen`. Their added goals fall in minutes 81 and 84, 48 and 51, 20
                // and 23: that is 1 and 4, 3 and 6, 5 and 8 minutes after the rounded start.
                const int minute = static_cast<int>(played) + 1 + 2 * live_seen + 3 * j;
                if (minute <= 90) f.goals.push_back({minute, j % 2 == 0 ? 1 : 2});
            }
            ++live_seen;
        }
        std::sort(f.goals.begin(), f.goals.end(), [](const Goal& x, const Goal& y) { return x.minute < y.minute; });
        // Prices in line with the expected goals, with a bookmaker's margin.
        const double strength = f.home_xg / (f.home_xg + f.away_xg);
        const double draw = 0.22 + rng.uniform(0.0, 0.08);
        // The draw takes its share first and the sides split the rest by expected goals, so the
        // three chances add up to 1. With 1.5 against 1.0 and a draw of 0.25 they are 0.45, 0.25
        // and 0.30, priced 2.11, 3.80 and 3.17.
        const double home = (1.0 - draw) * strength;
        const double away = 1.0 - draw - home;
        f.prices_1x2 = {price(0.95 / home), price(0.95 / draw), price(0.95 / away)};
        const double goals = f.home_xg + f.away_xg;
        // The Poisson chance of two goals or more: one minus the chances of none and of one. For
        // 2.5 expected goals it is about 0.71, priced 1.33 against 3.31. The upper clamp keeps the
        // under price from growing without bound.
        const double over15 = std::clamp(1.0 - std::exp(-goals) * (1.0 + goals), 0.4, 0.93);
        f.prices_totals = {price(0.95 / over15), price(0.95 / (1.0 - over15))};
    }
    return out;
}

// ---- basketball ----

namespace {

// Five earlier games of `team` against the league's other teams (not `rival`): its points
// first. A favourite plays fast and wins, an underdog slow and loses; the rest are mixed.
std::vector<test::FakeBbRow> form_rows(Rng& rng, const League& league, int team, int rival, int kind) {
    std::vector<test::FakeBbRow> rows;
    int opp = 0;
    for (int i = 0; i < 5; ++i) {
        // Moves one to three teams on and steps past the two excluded ones. That is nine places at
        // most on a ring of ten, so two rows in a row never name the same opponent.
        do opp = (opp + 1 + static_cast<int>(rng.next() % 3)) % kTeams;
        while (opp == team || opp == rival);
        int own = 0;
        int other = 0;
        if (kind > 0) {
            own = rng.between(94, 104);
            other = own - rng.between(5, 14);
        } else if (kind < 0) {
            own = rng.between(68, 76);
            other = own + rng.between(3, 10);
        } else {
            own = rng.between(74, 92);
            other = rng.between(74, 92);
            // Basketball has no draws, so a level score goes to the opponent by a point.
            if (other == own) ++other;
        }
        rows.push_back({league.teams[static_cast<std::size_t>(team)], std::to_string(own),
                        league.teams[static_cast<std::size_t>(opp)], std::to_string(other)});
    }
    return rows;
}

double mean_points(const std::vector<test::FakeBbRow>& rows, bool own) {
    double s = 0.0;
    for (const auto& r : rows) s += std::stod(own ? r.pts_a : r.pts_b);
    return rows.empty() ? 0.0 : s / static_cast<double>(rows.size());
}

}  // namespace

std::vector<BasketballLeague> basketball_day(const std::string& day, Instant anchor) {
    std::vector<BasketballLeague> out;
    if (!parse_day(day)) return out;
    Rng day_rng(seed_of(day + "/basketball"));
    std::vector<BasketballGame*> all;
    for (std::size_t l = 0; l < std::size(kBasketball); ++l) {
        const League& league = kBasketball[l];
        Rng rng(seed_of(day + "/bb/" + std::to_string(l)));
        BasketballLeague bl{league.name, {}};
        int k = 0;
        for (auto [h, a] : round_pairs(rng, rng.between(2, 3))) {
            BasketballGame g;
            g.league = league.name;
            g.p1 = league.teams[static_cast<std::size_t>(h)];
            g.p2 = league.teams[static_cast<std::size_t>(a)];
            g.href = fmt::format("/ru/basketball/game/demo-{}-{}-{}/", day, l, ++k);
            bl.games.push_back(std::move(g));
        }
        out.push_back(std::move(bl));
    }
    // Pointers are gathered only now that both vectors are complete, since a push_back could move
    // the games. The sort at the end moves them again, so `all` must not be used after it.
    for (auto& bl : out)
        for (auto& g : bl.games) all.push_back(&g);
    const bool around_anchor = day == local_day(anchor);
    const Instant at = anchor_point(anchor);
    std::vector<std::size_t> order(all.size());
    std::iota(order.begin(), order.end(), 0);
    day_rng.shuffle(order);
    std::vector<Instant> times;
    for (std::size_t i = 0; i < all.size(); ++i)
        times.push_back(around_anchor ? at + minutes(kBasketballSlots[i % std::size(kBasketballSlots)])
                                      : local_instant(day, 16 * 60 + 60 * static_cast<int>(i)));
    for (std::size_t i = 0; i < all.size(); ++i) all[order[i]]->tip_off = times[i];
    // The first two handed a time get a clear favourite: on the clock's day they are the
    // games still to come, so the day's signals are among the predicted games.
    for (std::size_t i = 0; i < all.size(); ++i) {
        BasketballGame& g = *all[order[i]];
        // Tells exactly two leagues apart, by name; a third would be looked up in the second one's
        // teams.
        const League& league = kBasketball[g.league == kBasketball[0].name ? 0 : 1];
        auto index_of = [&](const std::string& name) {
            for (int t = 0; t < kTeams; ++t)
                if (name == league.teams[static_cast<std::size_t>(t)]) return t;
            return 0;
        };
        const int t1 = index_of(g.p1);
        const int t2 = index_of(g.p2);
        Rng rng(seed_of(g.href));
        int kind1 = 0;
        // These places always exist, as there are at least four games. The rival gets the opposite
        // kind below, so a favourite meets an underdog.
        if (i < 2 || i == 3) kind1 = rng.between(0, 1) == 1 ? 1 : -1;
        g.page.t1 = form_rows(rng, league, t1, t2, kind1);
        g.page.t2 = form_rows(rng, league, t2, t1, -kind1);
        // Averages what a side scores with what its rival concedes: 100 and 80 give 90.
        const double exp1 = (mean_points(g.page.t1, true) + mean_points(g.page.t2, false)) / 2.0;
        const double exp2 = (mean_points(g.page.t2, true) + mean_points(g.page.t1, false)) / 2.0;
        // Wide enough that a favourite loses now and then.
        g.final1 = static_cast<int>(std::lround(exp1 + rng.uniform(-16.0, 16.0)));
        g.final2 = static_cast<int>(std::lround(exp2 + rng.uniform(-16.0, 16.0)));
        // basketball_line names a winner by a plain comparison, so a final must not be level. The
        // side expected to score more wins by three, the first one if they are equal.
        if (g.final1 == g.final2) g.final1 += exp1 >= exp2 ? 3 : -3;  // overtime
    }
    for (auto& bl : out)
        std::stable_sort(bl.games.begin(), bl.games.end(),
                         [](const BasketballGame& x, const BasketballGame& y) { return x.tip_off < y.tip_off; });
    return out;
}

test::FakeBbGame basketball_line(const BasketballGame& g, Instant now) {
    test::FakeBbGame line;
    line.href = g.href;
    line.p1 = g.p1;
    line.p2 = g.p2;
    const std::string time = local_hhmm(g.tip_off);
    const double played = elapsed_minutes(g.tip_off, now);
    if (played < 0) {
        line.status = time;
        line.data_type = "upcoming";
    } else if (played < 120) {
        // The score grows evenly and reaches the final at 110 minutes, where it stays until the
        // game ends at 120. After 60 minutes a final of 90 shows 49, in quarter 1 + 2 = 3.
        const double share = std::min(1.0, played / 110.0);
        const int quarter = std::min(4, 1 + static_cast<int>(played / 27.5));
        line.status = fmt::format("{} {}-я четверть", time, quarter);
        line.data_type = "live";
        line.score = std::pair{std::to_string(static_cast<int>(g.final1 * share)),
                               std::to_string(static_cast<int>(g.final2 * share))};
    } else {
        line.status = time + " Завершён";
        line.data_type = "ended";
        line.score = std::pair{std::to_string(g.final1), std::to_string(g.final2)};
        line.winner = g.final1 > g.final2 ? 1 : 2;
    }
    return line;
}

test::FakeBbMatchPage basketball_page(const BasketballGame& g, Instant now) {
    test::FakeBbMatchPage page = g.page;
    // The same 120 minutes as in basketball_line, so list and page agree on when a game is over.
    // The form rows do not change with `now`.
    if (elapsed_minutes(g.tip_off, now) >= 120) {
        page.head_score = std::pair{std::to_string(g.final1), std::to_string(g.final2)};
        page.text = "Матч завершён";
    } else {
        // The head holds dashes until the game is played, as the site shows it: a reader that
        // looks for the result finds none there, rather than the first row of a team's form.
        page.head_score = std::pair{std::string("–"), std::string("–")};
    }
    return page;
}

}  // namespace tp::demo
