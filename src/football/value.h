#pragma once
// Bookmaker prices against the model: values, fair prices, the margin and quarter-Kelly
// stakes. Pure functions; the caller stores each result in the record field of its name.

#include <optional>
#include <string_view>

#include "records/json.h"
#include "records/records.h"

namespace tp {

/// A decimal price text ("2", "2.1", " 2.10 ", "+2.5", "2e0"); nullopt for anything else
/// (empty, "-", a decimal comma, infinities, not-a-number).
std::optional<double> _parse_price(std::string_view text);

/// The engine's fractional Kelly stake on a price `odds` (above 1) for a win probability `p`:
/// max(0, ((odds - 1) p - (1 - p)) / (odds - 1) x KELL_FRACTION), rounded to 4 places.
double kelly_stake(double odds, double p);

/// `value_1x2`: home, draw, away, fair_*, book_*, margin, kelly_home, kelly_away; {} when the
/// three prices are missing or unreadable.
Json compute_value_bet(const MatchFull& match);
/// `value_totals`: value_tb15, value_tm15, fair_tb15, fair_tm15, book_tb15, book_tm15.
Json compute_value_totals(const MatchFull& match);
/// `value_handicap`: recommendation "Ф1(0)" / "Ф2(0)", value, fair, book; {} without an edge
/// above 0.05.
Json compute_value_handicap(const MatchFull& match);

}  // namespace tp
