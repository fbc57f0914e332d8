#pragma once
// Odds features of the ensemble market model: implied probabilities, their drift since
// opening, the goal line, supremacy and expected goals per side, written into the feature
// map `veriler` (feature name -> value).

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "records/json.h"

namespace tp {

/// The engineered feature names, in their fixed order.
inline constexpr std::array<std::string_view, 15> V10_ENGINEERED_KEYS = {
    "f_imp_1",      "f_imp_x",     "f_imp_2",   "f_imp_1_open", "f_imp_x_open",
    "f_imp_2_open", "f_drift_1",   "f_drift_2", "f_fav_margin", "f_exp_total",
    "f_sup",        "f_exp_home",  "f_exp_away", "f_ah_line",   "f_ou_line"};

/// Home, draw and away shares of one 1X2 triple.
struct V10_Implied {
    double home = 0.0;
    double draw = 0.0;
    double away = 0.0;
};

/// The value under `k` as a double when it is an integer or a real; nullopt for an absent
/// key, null, text (numeric text too), a boolean or anything else.
std::optional<double> V10_num(const Json& d, std::string_view k);

/// Margin-free shares of three prices (home, draw, away), or nullopt when one is missing or
/// not above 0. All three above 1.2 are read as decimal odds (inverted), otherwise the values
/// are taken as weights as they are.
std::optional<V10_Implied> V10_implied3(std::optional<double> a, std::optional<double> x,
                                        std::optional<double> b);

/// Writes the engineered keys whose inputs are usable into `veriler` (an object) and returns
/// it. Keys whose inputs are not usable are left as they were.
Json& V10_engineer(Json& veriler);

/// A number as "%g" writes it (six significant digits, no trailing zeros): 0.5 -> "0.5",
/// 1.0 -> "1". Locale-independent.
std::string V10_fmt(double x);

}  // namespace tp
