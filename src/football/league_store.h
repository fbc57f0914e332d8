#pragma once
// League goal averages kept in the signed state file under "league_avg_cache", so a league
// whose table is missing or too short gets its last known average.

#include <optional>
#include <string>

namespace tp {

/// The stored average goals per match of the league, or nullopt when there is none.
std::optional<double> get_league_average_gf_from_db(const std::string& league);

/// Stores (or replaces) the league's average; a failed write is logged by the state file.
void save_league_average_gf(const std::string& league, double avg);

}  // namespace tp
