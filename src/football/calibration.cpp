/*
 * Adjusts a probability in two steps: a small nudge for leagues with many or few goals, then a
 * logistic curve applied to its log-odds. Settings are read on each call, and unusable curve
 * parameters leave the nudged value as the result.
 */
#include "football/calibration.h"

#include <cmath>

#include "app/settings.h"
#include "records/safe.h"

namespace tp {

double logit(double p) {
    if (0 < p && p < 1) return std::log(p / (1 - p));
    // Finite ends keep the curve's arithmetic away from infinities at 0 and 1.
    return p >= 1 ? 10.0 : -10.0;
}

double calibrate_prob(double raw_prob, const std::optional<std::string>& /*league*/,
                      std::optional<double> league_avg_gf) {
    const Json enabled = SETTINGS.get("CALIBRATION_ENABLED");
    // A missing switch counts as on.
    if (!enabled.is_null() && !SETTINGS.get_bool("CALIBRATION_ENABLED")) return raw_prob;

    double p = raw_prob;
    if (league_avg_gf) {
        if (*league_avg_gf > 2.8) p = std::min(0.95, p * 1.06);
        else if (*league_avg_gf < 1.8) p = std::max(0.05, p * 0.94);
    }

    Json params = SETTINGS.get("CALIBRATION_PARAMS");
    // With these defaults 0.6 has odds 1.5, squared to 2.25, which gives 2.25 / 3.25 = 0.6923.
    if (params.is_null()) params = Json{{"p0", 0.5}, {"k", 2.0}};
    if (!params.is_object()) return p;
    auto p0 = params.find("p0");
    auto k = params.find("k");
    auto usable = [&](Json::const_iterator it) {
        return it != params.cend() && (it->is_number() || it->is_boolean());
    };
    if (!usable(p0) || !usable(k)) return p;
    const double p0v = p0->is_boolean() ? (p0->get<bool>() ? 1.0 : 0.0) : p0->get<double>();
#pragma GCC diagnostic push
    // GCC 12 -O3 false positive: the value read here is never null
#pragma GCC diagnostic ignored "-Wnull-dereference"
    const double kv = k->is_boolean() ? (k->get<bool>() ? 1.0 : 0.0) : k->get<double>();
#pragma GCC diagnostic pop

    const double arg = -kv * (logit(p) - logit(p0v));
    const double e = std::exp(arg);
    // An exponent beyond the double range is a failure of the curve, not a probability of 0.
    if (std::isinf(e) && std::isfinite(arg)) return p;
    const double calibrated = 1 / (1 + e);
    // The constant comes first so that a NaN loses the comparison and yields 0.01.
    const double raised = std::max(0.01, calibrated);
    return round_half_even(std::min(0.99, raised), 4);
}

}  // namespace tp
