#pragma once
// Per-league model statistics shared by every match of a league: the goal overdispersion of
// its table and the half weights of its earlier meetings. Both are cached per league name,
// bounded, and emptied at the start of every collection run.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "records/records.h"

namespace tp {

/// (first-half weight, second-half weight); the two add up to 1.
using HalfWeights = std::pair<double, double>;

inline constexpr std::size_t MODEL_CACHE_LIMIT = 128;
inline constexpr double FALLBACK_OVERDISPERSION = 1.2;
inline constexpr HalfWeights DEFAULT_HALF_WEIGHTS{0.44, 0.56};

/// A league-keyed map in which every single operation is atomic. A lookup and the store that
/// follows a miss are two operations: two threads missing at once both compute, the later
/// store wins.
template <class V>
class LeagueCache {
public:
    std::optional<V> find(const std::string& league) const {
        std::lock_guard lock(mu_);
        auto it = map_.find(league);
        if (it == map_.end()) return std::nullopt;
        return it->second;
    }
    /// Empties the map first when it already holds `limit` entries, then stores.
    V bounded_put(const std::string& league, V value, std::size_t limit = MODEL_CACHE_LIMIT) {
        std::lock_guard lock(mu_);
        if (map_.size() >= limit) map_.clear();
        map_.insert_or_assign(league, value);
        return value;
    }
    void clear() {
        std::lock_guard lock(mu_);
        map_.clear();
    }
    std::size_t size() const {
        std::lock_guard lock(mu_);
        return map_.size();
    }

private:
    mutable std::mutex mu_;
    std::unordered_map<std::string, V> map_;
};

extern LeagueCache<double> OVERDISPERSION_CACHE;
extern LeagueCache<HalfWeights> HALF_WEIGHTS_CACHE;

template <class V>
V _bounded_cache_put(LeagueCache<V>& cache, const std::string& key, V value,
                     std::size_t limit = MODEL_CACHE_LIMIT) {
    return cache.bounded_put(key, value, limit);
}

/// Variance-to-mean ratio of the goals-per-game rates of rows with at least 3 games, within
/// the MIN_OVERDISPERSION..MAX_OVERDISPERSION settings; 1.2 when fewer than 4 rows count or
/// no team has scored.
double compute_overdispersion_from_standings(const std::vector<StandingRow>& standings);
/// The league's cached overdispersion; the first lookup after a clear fixes it (1.2 for an
/// empty table).
double get_overdispersion(const std::string& league, const std::vector<StandingRow>& standings);

/// Half weights from the average goals of the last ten usable meetings.
HalfWeights compute_half_weights_from_h2h(const std::vector<H2HMatch>& h2h_matches);
/// The league's cached half weights.
HalfWeights get_half_weights(const std::string& league, const std::vector<H2HMatch>& h2h);

/// Empties the overdispersion cache, then the half-weights cache.
void clear_model_caches();

}  // namespace tp
