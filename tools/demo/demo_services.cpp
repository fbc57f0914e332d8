/*
 * Answers football API and basketball site requests from days and seasons generated on first
 * demand. The constructor registers the handlers; each one turns a request into a day, a fixture
 * id or a league uid, looks it up in a cache shared by both servers, and renders JSON or HTML. The
 * cache keeps fixtures with their whole course of play, and how a game stands is worked out per
 * request from the demo clock, so one entry can show as scheduled, then live, then finished. The
 * handlers run on server threads, so the cache locks itself and hands out copies.
 */
#include "demo/demo_services.h"

#include <algorithm>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "fakes/fake_bb_site.h"

namespace tp::demo {
namespace {

using J = nlohmann::ordered_json;
using test::FakeReply;
using test::LoggedRequest;

FakeReply json_reply(const J& body) { return FakeReply::json(body.dump()); }
// Lists, standings, glicko values and single games go out in this wrapper; injuries and last-games
// statistics are sent bare.
J envelope(J data) { return J{{"status", "ok"}, {"data", std::move(data)}}; }
J team(std::int64_t id, const std::string& name) { return J{{"id", id}, {"name", name}}; }
// A missing score becomes a JSON null, so both result keys are present before kick-off too.
J number_or_null(const std::optional<int>& v) { return v ? J(*v) : J(nullptr); }

FakeReply html_reply(std::string body) {
    FakeReply r;
    r.body = std::move(body);
    r.content_type = "text/html; charset=utf-8";
    return r;
}

FakeReply not_found() { return FakeReply::with_status(404, R"({"status":"error","message":"not found"})"); }

// stoul throws for text without a number or out of range; that ends here, so such a limit gives
// the fallback and not a failed request. A limit of 0 is kept and gives an empty list.
std::size_t limit_of(const LoggedRequest& r, std::size_t fallback) {
    try {
        return r.has_param("limit") ? static_cast<std::size_t>(std::stoul(r.param("limit"))) : fallback;
    } catch (const std::exception&) {
        return fallback;
    }
}

// Digits alone pass: no sign, space or point. Eighteen digits are sure to fit in 64 bits, so stoll
// cannot throw here.
std::optional<std::int64_t> id_of(const std::string& text) {
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoll(text);
}

}  // namespace

// The generated days and seasons, made on first use and kept (they never change).
struct DemoServices::Days {
    explicit Days(Instant a) : anchor(a) {}
    // Constant because the kept entries were generated around it; a different anchor would make
    // later entries disagree with them.
    const Instant anchor;
    // Guards the three maps. It is held while a day is generated, so two requests for the same new
    // day produce it once.
    std::mutex mu;
    std::map<std::string, std::vector<DemoFixture>> football;
    std::map<std::string, std::vector<BasketballLeague>> basketball;
    std::map<std::string, LeagueSeason> seasons;

    // Returns a copy, so the caller can walk the games after the lock is released while other
    // requests add days.
    std::vector<DemoFixture> football_of(const std::string& day) {
        std::lock_guard lock(mu);
        auto it = football.find(day);
        if (it == football.end()) it = football.emplace(day, football_day(day, anchor)).first;
        return it->second;
    }
    std::vector<BasketballLeague> basketball_of(const std::string& day) {
        std::lock_guard lock(mu);
        auto it = basketball.find(day);
        if (it == basketball.end()) it = basketball.emplace(day, basketball_day(day, anchor)).first;
        return it->second;
    }
    std::optional<LeagueSeason> season_of(const std::string& uid) {
        std::lock_guard lock(mu);
        auto it = seasons.find(uid);
        if (it == seasons.end()) {
            auto s = league_season(uid, anchor);
            // An unknown uid is not stored, so the map holds real leagues and nothing else.
            if (!s) return std::nullopt;
            it = seasons.emplace(uid, std::move(*s)).first;
        }
        return it->second;
    }
    // A fixture id is its day's digits and its number: the day tells where to look.
    std::optional<DemoFixture> fixture(const std::string& id) {
        // Takes no lock itself: football_of does, and std::mutex must not be locked twice by one
        // thread. The size check keeps the substr calls below in range.
        if (id.size() < 10 || !id_of(id)) return std::nullopt;
        // "2024050103" gives "2024-05-01"; the whole id is then compared with that day's fixtures,
        // so a number the day does not have finds nothing.
        const std::string day = id.substr(0, 4) + "-" + id.substr(4, 2) + "-" + id.substr(6, 2);
        for (const DemoFixture& f : football_of(day))
            if (f.id == id) return f;
        return std::nullopt;
    }
};

namespace {

J game_json(const DemoFixture& f, Instant now) {
    const FixtureState st = fixture_state(f, now);
    std::optional<int> home, away;
    if (st.score) {
        home = st.score->first;
        away = st.score->second;
    }
    const std::time_t t = std::chrono::system_clock::to_time_t(f.kickoff);
    std::tm tm{};
    // UTC, to match the Z in the format below. Seconds are written as 00 whatever the kick-off
    // holds.
    gmtime_r(&t, &tm);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:00Z", &tm);
    // The id goes out as a number. The dereference relies on generated ids being plain digits, 18
    // at most.
    return J{{"id", *id_of(f.id)},
             {"homeTeam", team(f.home_id, f.home)},
             {"awayTeam", team(f.away_id, f.away)},
             {"homeFTResult", number_or_null(home)},
             {"awayFTResult", number_or_null(away)},
             {"date", date},
             {"status", st.status},
             {"season", J{{"uid", f.season_uid}, {"league", J{{"name", f.league}}}}}};
}

// Team numbers index both lists, so team_ids and teams must keep the same order and length. The
// status is fixed because a season holds finished games.
J season_game_json(const LeagueSeason& s, const SeasonGame& g) {
    return J{{"date", g.date},
             {"homeTeam", team(s.team_ids[static_cast<std::size_t>(g.home)], s.teams[static_cast<std::size_t>(g.home)])},
             {"awayTeam", team(s.team_ids[static_cast<std::size_t>(g.away)], s.teams[static_cast<std::size_t>(g.away)])},
             {"homeFTResult", g.home_goals},
             {"awayFTResult", g.away_goals},
             {"status", kFinished}};
}

J prices(const std::vector<std::string>& list) {
    J out = J::array();
    // Parsing the text puts a number in the answer, not a string: "1.85" becomes {"value": 1.85}.
    // Text that is not JSON would throw.
    for (const auto& p : list) out.push_back(J{{"value", J::parse(p)}});
    return out;
}

// "/ru/basketball/game/demo-<day>-..." -> the day.
std::string day_of_game(const std::string& path) {
    const std::string prefix = "/ru/basketball/game/demo-";
    // The ten characters taken are not checked to be a date here; the caller compares the full
    // path with the hrefs of that day.
    if (path.rfind(prefix, 0) != 0 || path.size() < prefix.size() + 10) return {};
    return path.substr(prefix.size(), 10);
}

}  // namespace

DemoServices::DemoServices(DemoClock clock, int port)
    : clock_(clock),
      days_(std::make_shared<Days>(clock.start())),
      football_(test::FakeLiveScore::Tls{}, port),
      basketball_(test::FakeLiveScore::Tls{}, port ? port + 1 : 0) {
    // Handlers capture the shared cache and a clock copy instead of `this`. Clock copies share the
    // advanced minutes, so advance() on any copy is seen by the next request.
    auto days = days_;
    const DemoClock c = clock_;

    football_.handle("/Games/list", [days, c](const LoggedRequest& r) {
        J games = J::array();
        if (r.has_param("Date")) {
            // Read once, so all games of one answer stand at the same moment.
            const Instant now = c.now();
            for (const DemoFixture& f : days->football_of(r.param("Date"))) games.push_back(game_json(f, now));
            return json_reply(envelope(games));
        }
        // A team's last games, or the meetings of two: from its league's season, newest first.
        std::vector<std::int64_t> ids;
        const std::string which = r.has_param("BothTeams") ? r.param("BothTeams") : r.param("Team");
        // Splits at commas: "7,12" gives 7 (start 0, comma 1), then 12 (start 2, comma 4 as the
        // end), and start 5 ends the loop. Empty or non-numeric pieces are dropped by id_of.
        for (std::size_t start = 0; start <= which.size();) {
            const std::size_t comma = std::min(which.find(',', start), which.size());
            if (auto id = id_of(which.substr(start, comma - start))) ids.push_back(*id);
            start = comma + 1;
        }
        if (ids.empty()) return json_reply(envelope(games));
        // The first id picks the league. A second team from another league plays in none of its
        // games, so the answer is an empty list.
        const auto first = team_of(ids[0]);
        const auto season = first ? days->season_of(first->first) : std::nullopt;
        if (!season) return json_reply(envelope(games));
        auto plays = [&](const SeasonGame& g, std::int64_t id) {
            return season->team_ids[static_cast<std::size_t>(g.home)] == id ||
                   season->team_ids[static_cast<std::size_t>(g.away)] == id;
        };
        const std::size_t limit = limit_of(r, 10);
        for (auto it = season->games.rbegin(); it != season->games.rend() && games.size() < limit; ++it) {
            // With one id this keeps that team's games; with two, both must take part, which
            // leaves their meetings at either ground.
            if (std::all_of(ids.begin(), ids.end(), [&](std::int64_t id) { return plays(*it, id); }))
                games.push_back(season_game_json(*season, *it));
        }
        return json_reply(envelope(games));
    });
    football_.handle("/Seasons/standings", [days](const LoggedRequest& r) {
        const auto season = days->season_of(r.param("uid"));
        if (!season) return not_found();
        J rows = J::array();
        // Counts rows from 1 in table order, so the table must arrive sorted; teams level on
        // points still get different positions.
        int position = 0;
        for (const StandingsRow& row : season->table) {
            rows.push_back(J{{"position", ++position},
                             {"teamName", row.team},
                             {"teamId", row.team_id},
                             {"played", row.played},
                             {"won", row.won},
                             {"drawn", row.drawn},
                             {"lost", row.lost},
                             {"goalsFor", row.goals_for},
                             {"goalsAgainst", row.goals_against},
                             {"points", row.points}});
        }
        return json_reply(envelope(J{{"tables", J::array({J{{"rows", rows}}})}}));
    });
    football_.handle("/Games/injuries", [days](const LoggedRequest& r) {
        const auto f = days->fixture(r.param("gameId"));
        // An unknown game and one without injuries give the same empty array, not a 404.
        if (!f || !f->injury) return json_reply(J::array());
        return json_reply(J::array({J{{"teamId", f->home_id}, {"player", "Полузащитник (травма)"}}}));
    });
    football_.handle("/Games/last-games-stats", [days](const LoggedRequest& r) {
        const auto f = days->fixture(r.param("gameId"));
        if (!f) return json_reply(J::object());
        return json_reply(J{{"home", J{{"avg_goals_scored", f->home_avg}}},
                            {"away", J{{"avg_goals_scored", f->away_avg}}}});
    });
    football_.handle_prefix("/Games/glicko/", [days](const LoggedRequest& r) {
        const auto f = days->fixture(r.path.substr(std::string("/Games/glicko/").size()));
        if (!f) return not_found();
        return json_reply(envelope(J{{"glicko", J{{"homeXg", f->home_xg}, {"awayXg", f->away_xg}}}}));
    });
    // Glicko paths begin with this prefix too. If one came here, the rest would not be all digits
    // and the answer would be 404.
    football_.handle_prefix("/Games/", [days, c](const LoggedRequest& r) {
        const auto f = days->fixture(r.path.substr(std::string("/Games/").size()));
        if (!f) return not_found();
        J game = game_json(*f, c.now());
        // A price is told by its place in the list, so the order within prices_1x2 and
        // prices_totals must stay as generated.
        game["odds"] = J::array({J{{"marketId", 1}, {"odds", prices(f->prices_1x2)}},
                                 J{{"marketId", 2}, {"odds", prices(f->prices_totals)}}});
        return json_reply(envelope(J{{"game", game}}));
    });

    basketball_.set_fallback([days, c](const LoggedRequest& r) {
        const Instant now = c.now();
        const std::string list_prefix = "/ru/basketball/";
        if (const std::string day = day_of_game(r.path); !day.empty()) {
            for (const BasketballLeague& bl : days->basketball_of(day))
                for (const BasketballGame& g : bl.games)
                    if (g.href == r.path) return html_reply(test::FakeBbSite::render_match(basketball_page(g, now)));
            return FakeReply::with_status(404, "not found");
        }
        std::string day;
        if (r.path == list_prefix) {
            // The bare address follows the demo clock, so it moves on to the next day once that
            // clock passes local midnight.
            day = local_day(now);
        } else if (r.path.size() == list_prefix.size() + 11 && r.path.rfind(list_prefix, 0) == 0 &&
                   r.path.back() == '/') {
            day = r.path.substr(list_prefix.size(), 10);
        }
        // A shift by 0 days serves as the date check: it returns empty for text that is no day,
        // which gets a 404 before anything is generated or kept.
        if (day.empty() || shift_day(day, 0).empty()) return FakeReply::with_status(404, "not found");
        std::vector<test::FakeBbLeague> leagues;
        for (const BasketballLeague& bl : days->basketball_of(day)) {
            test::FakeBbLeague league{bl.name, {}};
            for (const BasketballGame& g : bl.games) league.games.push_back(basketball_line(g, now));
            leagues.push_back(std::move(league));
        }
        return html_reply(test::FakeBbSite::render_day(leagues));
    });
}

// Members go in reverse order of declaration, so both servers are destroyed before this object
// lets go of the cache.
DemoServices::~DemoServices() = default;

}  // namespace tp::demo
