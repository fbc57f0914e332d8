#include "services/default_services.h"

#include "app/logging.h"
#include "app/settings.h"
#include "basketball/bb_engine.h"
#include "basketball/bb_site.h"
#include "collect/collection.h"
#include "football/league_caches.h"
#include "history/prediction_store.h"
#include "services/export.h"
#include "services/match_cache.h"

namespace tp {

namespace {

std::vector<BasketballCandidate> basketball_candidates(std::stop_token st) {
    std::vector<BasketballCandidate> out;
    for (BB_Match& bb : BB_fetch_upcoming(2)) {
        if (st.stop_requested()) break;
        if (bb.data_type != "upcoming" && bb.data_type != "live") continue;
        MatchFull rec = make_basketball_match("bb_" + bb.url, bb.p1, bb.p2, bb.time, bb.data_type,
                                              bb.league, bb.url, bb.score);
        out.push_back({std::move(rec), [bb](MatchFull& m, std::stop_token stop) {
                           if (stop.stop_requested()) return;
                           BB_Match enriched = bb;
                           try {
                               BB_enrich_match(enriched);
                           } catch (const std::exception& e) {
                               logger().warn("BB enrich failed: {}", e.what());
                               enriched = bb;
                           }
                           calculate_basketball_predictions(m, &enriched);
                       }});
    }
    return out;
}

}  // namespace

CollectionServices default_collection_services() {
    CollectionServices s;
    s.clear_model_caches = [] { clear_model_caches(); };
    s.fetch_fixtures = [](const std::string& date, std::stop_token st) {
        return collect_day_fixtures(date, st);
    };
    s.collect_match = [](const MatchBasic& basic, std::stop_token st) {
        return collect_match_full(basic, st);
    };
    s.fetch_basketball = basketball_candidates;
    s.save_prediction = [](const MatchFull& m) { save_prediction_sql(m); };
    s.save_cache = [](const MatchList& list) { return _save_matches_to_cache(list); };
    s.adaptive_workers = [] { return static_cast<int>(SETTINGS.get_int("MAX_WORKERS")); };
    return s;
}

ExportFunction default_export_function() {
    return [](const std::filesystem::path& path, const MatchList& data, std::string* error) {
        ExportOutcome out = do_export(path.string(), data);
        if (!out.ok && error) *error = out.error.empty() ? out.message : out.error;
        return out.ok;
    };
}

}  // namespace tp
