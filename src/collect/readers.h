#pragma once
// Readers of the live-score service's per-match answers: each turns one decoded answer (or
// none) into the part of a MatchFull it fills. A JSON null counts as an absent member; an
// answer of an unexpected inner shape throws CollectError, which fails that one match.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "records/json.h"
#include "records/records.h"

namespace tp {

/// An answer of a shape the readers cannot walk (a string where an object is expected ...).
struct CollectError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct H2HAndForms {
    std::vector<H2HMatch> h2h;
    std::vector<FormMatch> home_form;
    std::vector<FormMatch> away_form;
};

struct OddsPrices {
    std::vector<std::string> odds;         // home, draw, away: at most 3
    std::vector<std::string> odds_totals;  // over, under: at most 2
};

using OptionalPair = std::pair<std::optional<double>, std::optional<double>>;

/// data.game.season.uid of a usable match document as query text; nullopt when the answer
/// is unusable or the id is absent, empty or zero.
std::optional<std::string> season_uid(const std::optional<Json>& game_doc);
/// The rows of every table of a usable standings answer, in answer order.
std::vector<StandingRow> parse_standings(const std::optional<Json>& answer);
/// The earlier meetings of a usable game-list answer; games without any result are left out.
std::vector<H2HMatch> parse_h2h(const std::optional<Json>& answer);
/// One club's finished games (status 8, 9, 10, 17, 18) told from its own side.
std::vector<FormMatch> parse_form(const std::optional<Json>& answer, std::int64_t team_id);
/// Prices of the markets with id 1 (1X2) and 2 (totals) of a usable match document.
OddsPrices parse_odds(const std::optional<Json>& game_doc);
/// (homeXg, awayXg) of a usable glicko answer; both absent when either is missing.
OptionalPair parse_xg(const std::optional<Json>& answer);
/// The answer itself when it is a non-empty array, else empty.
std::vector<Json> parse_injuries(const std::optional<Json>& answer);
/// avg_goals_scored of "home" and "away"; both absent when there is no "home".
OptionalPair parse_last_games(const std::optional<Json>& answer);

/// A price as the text the service wrote: 2 stays "2", 2.0 stays "2.0", 1.850 gives "1.85".
std::string price_text(const Json& value);

/// Checks a record rebuilt from its JSON form: its pairs and triples are already typed by the
/// rebuild; a `predictions` that is not a map is an error.
void _postprocess_match_types(MatchFull& match);

}  // namespace tp
