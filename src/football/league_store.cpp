#include "football/league_store.h"

#include "app/state_file.h"

namespace tp {
namespace {
constexpr const char* kStoreKey = "league_avg_cache";
}

std::optional<double> get_league_average_gf_from_db(const std::string& league) {
    const Json cfg = load_persistent_config();
    if (!cfg.is_object()) return std::nullopt;
    auto store = cfg.find(kStoreKey);
    if (store == cfg.end() || !store->is_object()) return std::nullopt;
    auto entry = store->find(league);
    // A value that is not a number cannot be an average; treat it as no entry.
    if (entry == store->end() || !entry->is_number()) return std::nullopt;
    return entry->get<double>();
}

void save_league_average_gf(const std::string& league, double avg) {
    // Nearly every match of a league stores the average that is already there; rewriting the
    // signed file (with its fsync) would change nothing but cost milliseconds per match.
    if (auto current = get_league_average_gf_from_db(league); current && *current == avg) return;
    update_persistent_config([&](Json& cfg) {
        if (!cfg.is_object()) cfg = Json::object();
        Json& store = cfg[kStoreKey];
        if (!store.is_object()) store = Json::object();
        store[league] = avg;
    });
}

}  // namespace tp
