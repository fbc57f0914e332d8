#pragma once
// The basketball engine: runs the model on an enriched game and writes the basketball fields
// of the shared match record (the picked side's probability, the total and handicap picks
// with their probabilities, the quarter-Kelly stake and the 17-key `bb_predictions`).

#include <string>

#include "basketball/bb_records.h"
#include "records/json.h"
#include "records/records.h"

namespace tp {

/// The price at which the stake fraction is computed, and the Kelly fraction used.
inline constexpr double BB_KELLY_ODDS = 1.9;
inline constexpr double BB_KELLY_FRACTION = 0.25;

/// A pick as display text with the probability that it comes true; "—" and 0.0 when none.
struct BB_Pick {
    std::string text;
    double prob = 0.0;
};

/// The total pick from the rounded expected total: "БОЛЬШЕ " or "МЕНЬШЕ " and a line 0.25 to
/// 0.5 points from it, on the side the total lies on; "—" when the total is not above 0.
BB_Pick bb_total_pick(double expected_total, double total_sd);

/// The handicap pick: the favoured side and minus the margin in half points, never more than
/// the margin itself, so the pick covers with a probability of at least 0.5; always signed
/// ("P1 +0.0" for a level margin); "—" for a "Skip" confidence with a margin of exactly 0.
BB_Pick bb_handicap_pick(double expected_margin, double margin_sd, const std::string& confidence);

class BasketballPredictionEngine {
public:
    /// Fills the record from the game and returns the new `bb_predictions`; an empty object
    /// (record untouched) for a non-basketball record or when no game is given. Errors of
    /// the model propagate before the record is changed.
    Json calculate_bb(MatchFull& match, const BB_Match* bb_match = nullptr) const;
};

/// The one engine instance; it keeps no state.
extern const BasketballPredictionEngine BB_ENGINE;

/// BB_ENGINE.calculate_bb(match, bb_match).
Json calculate_basketball_predictions(MatchFull& match, const BB_Match* bb_match = nullptr);

}  // namespace tp
