/*
 * Derives two statistics per league, goal overdispersion from its table and half weights from
 * earlier meetings, and remembers them by league name. Each getter looks in its cache first and
 * computes only on a miss, so the data passed by the first caller serves later callers until the
 * cache is emptied.
 */
#include "football/league_caches.h"

#include <algorithm>
#include <cstdint>

#include "app/settings.h"
#include "football/scores.h"

namespace tp {

LeagueCache<double> OVERDISPERSION_CACHE;
LeagueCache<HalfWeights> HALF_WEIGHTS_CACHE;

double compute_overdispersion_from_standings(const std::vector<StandingRow>& standings) {
    std::vector<double> rates;
    rates.reserve(standings.size());
    for (const auto& row : standings) {
        // Also keeps the division below away from zero games.
        if (row.played >= 3) {
            rates.push_back(static_cast<double>(row.goals_for) / static_cast<double>(row.played));
        }
    }
    if (rates.size() < 4) return FALLBACK_OVERDISPERSION;
    const double count = static_cast<double>(rates.size());
    double sum = 0.0;
    for (double r : rates) sum += r;
    const double mean = sum / count;
    double sq = 0.0;
    for (double r : rates) sq += (r - mean) * (r - mean);
    const double variance = sq / count;  // population variance, as the model was fitted
    // With no goals in the table the ratio below would divide by zero.
    if (mean == 0.0) return FALLBACK_OVERDISPERSION;
    const double lo = SETTINGS.get_double("MIN_OVERDISPERSION");
    const double hi = SETTINGS.get_double("MAX_OVERDISPERSION");
    // Rates 1, 1, 2, 2 have mean 1.5 and variance 0.25, a ratio of about 0.17, which is then
    // raised to the lower setting if that is larger.
    const double ratio = variance / mean;
    const double capped = (ratio < hi) ? ratio : hi;
    // The lower bound is applied last, so it wins if the two settings cross.
    return (capped > lo) ? capped : lo;
}

double get_overdispersion(const std::string& league, const std::vector<StandingRow>& standings) {
    if (auto hit = OVERDISPERSION_CACHE.find(league)) return *hit;
    const double value = standings.empty() ? FALLBACK_OVERDISPERSION
                                           : compute_overdispersion_from_standings(standings);
    return _bounded_cache_put(OVERDISPERSION_CACHE, league, value);
}

HalfWeights compute_half_weights_from_h2h(const std::vector<H2HMatch>& h2h_matches) {
    if (h2h_matches.empty()) return DEFAULT_HALF_WEIGHTS;
    // Takes the last ten entries of the list; an unusable score among them is skipped, not
    // replaced by an older meeting.
    const std::size_t start = h2h_matches.size() > 10 ? h2h_matches.size() - 10 : 0;
    double total = 0.0;
    std::size_t usable = 0;
    for (std::size_t i = start; i < h2h_matches.size(); ++i) {
        if (auto s = usable_score(h2h_matches[i].score)) {
            total += s->first + s->second;
            ++usable;
        }
    }
    if (usable == 0) return DEFAULT_HALF_WEIGHTS;
    const double avg_total = total / static_cast<double>(usable);
    // Totals 3, 2 and 4 average 3.0 and give 0.42/0.58. An average of exactly 2.5 or 1.5 keeps the
    // default weights.
    if (avg_total > 2.5) return {0.42, 0.58};
    if (avg_total < 1.5) return {0.48, 0.52};
    return DEFAULT_HALF_WEIGHTS;
}

HalfWeights get_half_weights(const std::string& league, const std::vector<H2HMatch>& h2h) {
    if (auto hit = HALF_WEIGHTS_CACHE.find(league)) return *hit;
    HalfWeights w = DEFAULT_HALF_WEIGHTS;
    try {
        w = compute_half_weights_from_h2h(h2h);
        // Written as a negation so that a NaN sum also falls back to the default.
        if (!(w.first + w.second > 0.0)) w = DEFAULT_HALF_WEIGHTS;
    } catch (...) {
        w = DEFAULT_HALF_WEIGHTS;
    }
    return _bounded_cache_put(HALF_WEIGHTS_CACHE, league, w);
}

void clear_model_caches() {
    OVERDISPERSION_CACHE.clear();
    HALF_WEIGHTS_CACHE.clear();
}

}  // namespace tp
