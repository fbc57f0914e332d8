/*
 * Sends the football data requests and pairs each with the reader that turns its answer into
 * record fields. Requests start when a function here is called; the readers run later, on the
 * thread that waits for the returned deferred future. The standings are the exception, since their
 * second request depends on the first answer and starts during the wait. Reader errors and
 * cancellations pass through get() to the caller.
 */
#include "collect/fetchers.h"

#include <fmt/format.h>

#include "app/logging.h"
#include "net/api_config.h"
#include "net/day_list.h"

namespace tp {
namespace {

// The path is appended as it stands, so callers supply the leading slash.
std::string _url(std::string_view path) { return API_BASE_URL() + std::string(path); }

// The head-to-head and single-club lists share these fixed filters and differ in just the first
// pair.
NameValues _games_list_query(std::string key, std::string value) {
    return {{std::move(key), std::move(value)}, {"Ended", "true"}, {"limit", "10"}, {"Order", "-1"}};
}

/// A future that reads `answer` with `read` when the caller waits.
template <class Read>
auto _then(std::future<std::optional<Json>> answer, Read read)
    -> std::future<decltype(read(std::optional<Json>{}))> {
    return std::async(std::launch::deferred,
                      [answer = std::move(answer), read = std::move(read)]() mutable {
                          // Blocks the waiting thread until the answer arrives, then reads it
                          // there, with no extra thread. The lambda is mutable because get()
                          // consumes the future it holds, and whatever get() throws reaches the
                          // caller unchanged.
                          return read(answer.get());
                      });
}

/// The answer of a request whose failure stands in as "no answer"; a cancellation still
/// ends the caller.
std::optional<Json> _answer_or_none(std::optional<std::future<std::optional<Json>>>& f) {
    // An empty slot means the request was never started because a club id was missing; it reads
    // like a failed one.
    if (!f) return std::nullopt;
    try {
        return f->get();
    } catch (const Cancelled&) {
        // Cancellation is sorted out ahead of the general handler, so it cannot be mistaken for a
        // failed request and turned into an empty result.
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::future<std::vector<MatchBasic>> get_today_matches_async(AsyncSession& session,
                                                             std::optional<std::string> day) {
    // The day is fixed at the call, not at the wait, so a wait that crosses midnight still reports
    // the day that was requested.
    const std::string day_text = day ? *day : local_day_text();
    const std::string base = API_BASE_URL();
    return _then(fetch_json_async(session, base + "/Games/list", day_list_params(day_text)),
                 [day_text, base](const std::optional<Json>& answer) {
                     // When no list can be read, a warning is logged and an empty list returned,
                     // so the caller sees the same value as for a day without fixtures.
                     auto matches = parse_day_list(answer, base);
                     if (!matches) {
                         logger().warn("API не вернул данные о матчах");
                         return std::vector<MatchBasic>{};
                     }
                     logger().info(fmt::format("API загрузил {} матчей за {}", matches->size(),
                                               day_text));
                     // The list sits inside a local optional, so it needs an explicit move to
                     // avoid a copy.
                     return std::move(*matches);
                 });
}

std::future<std::vector<StandingRow>> get_standings_from_match_async(AsyncSession& session,
                                                                     const MatchBasic& match) {
    // The match document is requested at once, but the table request needs the season id from it.
    // The deferred part therefore keeps a reference to the session, which must still exist when
    // the caller waits.
    auto doc = fetch_json_async(session, _url("/Games/" + match.id));
    return std::async(std::launch::deferred, [&session, doc = std::move(doc)]() mutable {
        const auto uid = season_uid(doc.get());
        // Without a season id the table request is skipped and the standings are empty.
        if (!uid) return std::vector<StandingRow>{};
        return parse_standings(
            fetch_json_async(session, _url("/Seasons/standings"), {{"uid", *uid}}).get());
    });
}

std::future<H2HAndForms> get_h2h_and_forms_async(AsyncSession& session, const std::string&,
                                                 std::optional<std::int64_t> home_id,
                                                 std::optional<std::int64_t> away_id) {
    using Pending = std::optional<std::future<std::optional<Json>>>;
    // With ids 10 and 20 this starts three requests: BothTeams=10,20, Team=10 and Team=20. With
    // just the home id it starts one, and the other two slots stay empty.
    Pending h2h, home, away;
    const std::string url = _url("/Games/list");
    if (home_id && away_id) {
        h2h = fetch_json_async(session, url,
                               _games_list_query("BothTeams", fmt::format("{},{}", *home_id, *away_id)));
    }
    if (home_id) home = fetch_json_async(session, url, _games_list_query("Team", std::to_string(*home_id)));
    if (away_id) away = fetch_json_async(session, url, _games_list_query("Team", std::to_string(*away_id)));
    return std::async(std::launch::deferred, [h2h = std::move(h2h), home = std::move(home),
                                              away = std::move(away), home_id, away_id]() mutable {
        // Wait for all three before reading any, so one bad answer leaves none in flight.
        auto h2h_answer = _answer_or_none(h2h);
        auto home_answer = _answer_or_none(home);
        auto away_answer = _answer_or_none(away);
        H2HAndForms out;
        // The readers run outside the failure guard: a failed request gives an empty list, but an
        // answer of the wrong shape still throws CollectError.
        out.h2h = parse_h2h(h2h_answer);
        // The reader needs the club's id to tell its side of each game, so a missing id leaves
        // that form list empty.
        if (home_id) out.home_form = parse_form(home_answer, *home_id);
        if (away_id) out.away_form = parse_form(away_answer, *away_id);
        return out;
    });
}

std::future<OddsPrices> get_odds_from_match_async(AsyncSession& session,
                                                  const std::string& match_id) {
    // Reads the same match document that the standings start from, this time for its markets.
    return _then(fetch_json_async(session, _url("/Games/" + match_id)),
                 [](const std::optional<Json>& a) { return parse_odds(a); });
}

std::future<OptionalPair> get_xg_from_glicko_async(AsyncSession& session,
                                                   const std::string& match_id) {
    return _then(fetch_json_async(session, _url("/Games/glicko/" + match_id)),
                 [](const std::optional<Json>& a) { return parse_xg(a); });
}

std::future<std::vector<Json>> get_injuries_async(AsyncSession& session,
                                                  const std::string& match_id) {
    // The match id travels as a query parameter here, not as part of the path.
    return _then(fetch_json_async(session, _url("/Games/injuries"), {{"gameId", match_id}}),
                 [](const std::optional<Json>& a) { return parse_injuries(a); });
}

std::future<OptionalPair> get_last_games_stats_async(AsyncSession& session,
                                                     const std::string& match_id) {
    return _then(fetch_json_async(session, _url("/Games/last-games-stats"),
                                  {{"gameId", match_id}, {"limit", "10"}}),
                 [](const std::optional<Json>& a) { return parse_last_games(a); });
}

}  // namespace tp
