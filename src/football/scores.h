#pragma once
// Score texts of recent games and earlier meetings: every run of decimal digits is a number,
// and a score counts only when it yields exactly two.

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tp {

/// The runs of ASCII decimal digits in `text`, in order, each as a non-negative number.
std::vector<double> score_numbers(std::string_view text);

/// The two numbers of a usable score ("2-1", "2:1", "2 - 1"); nullopt for any other count.
std::optional<std::pair<double, double>> usable_score(std::string_view text);

}  // namespace tp
