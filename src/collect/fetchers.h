#pragma once
// The asynchronous entry points of the football data client. Each starts its requests on the
// session's paced fetch pool at once and hands back a future whose get() reads the answers
// (so a caller that starts several and then waits has them all in flight together). Network
// failures give empty results; an answer of an unexpected shape makes get() throw
// CollectError; a cancelled run makes it throw Cancelled.

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "collect/readers.h"
#include "net/fetch.h"
#include "records/records.h"

namespace tp {

/// The day's football fixtures (`day` "%Y-%m-%d", default today in the local zone).
std::future<std::vector<MatchBasic>> get_today_matches_async(
    AsyncSession& session, std::optional<std::string> day = std::nullopt);

/// The league table of the match's season (the match document first, then the table).
std::future<std::vector<StandingRow>> get_standings_from_match_async(AsyncSession& session,
                                                                     const MatchBasic& match);

/// Last meetings and both clubs' recent finished games; requests only for present ids.
/// `match_id` is not used by the requests.
std::future<H2HAndForms> get_h2h_and_forms_async(AsyncSession& session,
                                                 const std::string& match_id,
                                                 std::optional<std::int64_t> home_id,
                                                 std::optional<std::int64_t> away_id);

std::future<OddsPrices> get_odds_from_match_async(AsyncSession& session,
                                                  const std::string& match_id);
std::future<OptionalPair> get_xg_from_glicko_async(AsyncSession& session,
                                                   const std::string& match_id);
std::future<std::vector<Json>> get_injuries_async(AsyncSession& session,
                                                  const std::string& match_id);
std::future<OptionalPair> get_last_games_stats_async(AsyncSession& session,
                                                     const std::string& match_id);

}  // namespace tp
