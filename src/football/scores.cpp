/*
 * Pulls digit runs out of a score text and accepts the text only when there are two.
 */
#include "football/scores.h"

namespace tp {

std::vector<double> score_numbers(std::string_view text) {
    std::vector<double> out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        double v = 0.0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            // "12" builds up as 1, then 1 * 10 + 2.
            v = v * 10.0 + (text[i] - '0');
            ++i;
        }
        out.push_back(v);
    }
    return out;
}

std::optional<std::pair<double, double>> usable_score(std::string_view text) {
    auto nums = score_numbers(text);
    // "2-1 (1-0)" gives four numbers and is refused.
    if (nums.size() != 2) return std::nullopt;
    return std::pair{nums[0], nums[1]};
}

}  // namespace tp
