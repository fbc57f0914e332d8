#pragma once
// Recalibration of one model probability by the league's scoring level and a logistic curve
// on the log-odds scale (settings CALIBRATION_ENABLED and CALIBRATION_PARAMS).

#include <optional>
#include <string>

namespace tp {

/// ln(p / (1 - p)) for 0 < p < 1; 10 for p >= 1 and -10 otherwise.
double logit(double p);

/// The calibrated probability within 0.01..0.99, rounded to 4 places; `raw_prob` unchanged
/// when calibration is off; the nudged probability when the parameters cannot be used.
/// `league` is accepted for callers and has no effect.
double calibrate_prob(double raw_prob, const std::optional<std::string>& league = std::nullopt,
                      std::optional<double> league_avg_gf = std::nullopt);

}  // namespace tp
