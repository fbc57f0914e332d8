#pragma once
// The day list of the live-score service: the request, the mapping of its games to
// MatchBasic (shared by the blocking and the paced form) and the blocking day list of the
// live refresh.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"
#include "records/json.h"
#include "records/records.h"

namespace tp {

/// "live", "finished" or "scheduled" for a game's status code (18 is live).
std::string game_status_text(const Json& status);

/// Kick-off text as the service sends it: "Z" means +00:00, a missing offset is UTC.
std::optional<DateTime> parse_kickoff(std::string_view text);
/// "%H:%M" of the instant in the machine's local time zone.
std::string local_hhmm(const DateTime& dt);

/// One game object as a listed match; nullopt when it has no id. A team or season that is
/// absent, null or not an object gives an empty name, an absent id, league "Неизвестно".
std::optional<MatchBasic> parse_day_list_game(const Json& game, std::string_view base_url);

/// The games of a usable day-list answer, in order; nullopt when the answer is unusable (no
/// answer, not "ok", no or empty "data"). A game that is not an object is skipped and logged.
std::optional<std::vector<MatchBasic>> parse_day_list(const std::optional<Json>& answer,
                                                      std::string_view base_url);

/// The day's query: Date, TimeZone 3, limit 1000.
NameValues day_list_params(std::string_view day);
/// Today's date in the local time zone as "%Y-%m-%d".
std::string local_day_text();

/// The blocking day list of the live refresh (`day` "%Y-%m-%d", default today).
std::vector<MatchBasic> get_today_matches(HttpSession* session = nullptr,
                                          std::optional<std::string> day = std::nullopt,
                                          std::stop_token stop = {});

}  // namespace tp
