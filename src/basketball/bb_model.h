#pragma once
// The basketball model: decayed form primitives, normal-spread probabilities, fractional
// Kelly, and BB_predict, which turns one enriched game into a verdict. All pure functions.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "basketball/bb_records.h"
#include "records/json.h"

namespace tp {

inline constexpr double BB_DECAY = 0.82;

/// Weighted sum and sum of weights; item i weighs decay^i.
std::pair<double, double> BB_wsum(const std::vector<double>& values, double decay = BB_DECAY);
/// Decayed rate with `k` pseudo-games at `prior` added; `prior` when w + k is not above 0.
double BB_wrate(const std::vector<double>& values, double prior = 0.5, double k = 2.0,
                double decay = BB_DECAY);
/// Decayed weighted mean; 0.0 for an empty list.
double BB_wmean(const std::vector<double>& values, double decay = BB_DECAY);
double BB_logistic(double x);
/// Sample standard deviation; 0.0 for fewer than two values.
double BB_std(const std::vector<double>& values);
/// The same over a JSON array, skipping entries that are not numbers.
double BB_std(const Json& values);
/// P(X <= x) for X ~ N(mu, sd); a spread of 0 or less counts as 1.
double BB_norm_cdf(double x, double mu, double sd);

struct BB_TotalProb {
    double p_over = 0.0;
    std::string side;  // always "БОЛЬШЕ"
};
/// Probability that a total around `exp_total` ends above `line`; a zero or missing spread
/// is 12, every spread is clamped into [6, 22], the result into [0.02, 0.98].
BB_TotalProb BB_total_prob(double exp_total, double line, std::optional<double> sd);

struct BB_HandicapProb {
    double p = 0.0;
    std::string side;  // "P1" when exp_margin >= 0, else "P2"
    double line = 0.0;
};
/// Probability that the favoured side covers the home handicap `line` (missing is 0.0).
BB_HandicapProb BB_handicap_prob(double exp_margin, std::optional<double> line,
                                 std::optional<double> sd);

/// Fractional Kelly stake, rounded to 4 places, never below 0.
double BB_kelly_fraction(double prob, double odds = 2.0, double fraction = 0.25);

/// A number brought to half points: doubled, rounded to the nearest integer (ties to even),
/// halved.
double bb_half_points(double x);

/// The label of a team: its name up to the first "(", trimmed, or `fallback` when empty.
std::string bb_team_label(const std::string& name, const std::string& fallback);

/// The model's total text for an unrounded expected total: "Тотал очков БОЛЬШЕ|МЕНЬШЕ <line>"
/// with the line 0.25 to 0.5 points from it, or "Нет данных по тоталу" when not above 0.
std::string bb_total_line_text(double expected_total);

/// The model's verdict on one game (pure; reads only form, head-to-head and names).
BB_Prediction BB_predict(const BB_Match& m);

}  // namespace tp
