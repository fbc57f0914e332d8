/*
 * Binds the abstract services of a collection run to the real client, engine, history and cache,
 * and supplies the real export function. The run opens one football source, which keeps a single
 * session for the day list and for each collected match. Basketball candidates carry their own
 * prediction task, so reading the list and predicting stay separate steps. Saves of a stage share
 * one batch and become durable only when its commit is called.
 */
#include "services/default_services.h"

#include "app/logging.h"
#include "basketball/bb_engine.h"
#include "basketball/bb_site.h"
#include "collect/collection.h"
#include "collect/fetchers.h"
#include "football/league_caches.h"
#include "history/prediction_store.h"
#include "net/fetch.h"
#include "net/pacing.h"
#include "services/export.h"
#include "services/match_cache.h"

namespace tp {

namespace {

// One HTTP session per run, shared by every football request of it; the run's stop token
// ends its pauses and transfers.
class LiveScoreSource : public FootballSource {
public:
    explicit LiveScoreSource(std::stop_token stop) : stop_(stop), session_(options(std::move(stop))) {}

    std::vector<MatchBasic> fixtures(const std::string& date) override {
        try {
            // get() blocks until the list is there and rethrows the request's exception here,
            // where it becomes an empty list.
            return get_today_matches_async(session_, date).get();
        } catch (const std::exception& e) {
            // A list cut short by the run's own cancel is no failure: the run logs the cancel once.
            if (!stop_.stop_requested()) logger().error("Ошибка загрузки списка матчей: {}", e.what());
            return {};
        }
    }

    // Exceptions pass through to the caller, unlike in fixtures(): one failed match is the
    // caller's to handle.
    MatchFull collect(const MatchBasic& basic) override { return collect_match_full(session_, basic); }

private:
    static AsyncSession::Options options(std::stop_token stop) {
        AsyncSession::Options o;
        o.workers = 50;  // the run's connection limit
        o.stop = std::move(stop);
        return o;
    }
    // Declared before session_: members are initialised in this order, so this copy is taken
    // before the constructor moves the token into the options.
    std::stop_token stop_;
    AsyncSession session_;
};

std::vector<BasketballCandidate> basketball_candidates(std::stop_token st) {
    std::vector<BasketballCandidate> out;
    for (BB_Match& bb : BB_fetch_upcoming(2)) {
        // A stop ends the loop but keeps the candidates built so far.
        if (st.stop_requested()) break;
        if (bb.data_type != "upcoming" && bb.data_type != "live") continue;
        MatchFull rec = make_basketball_match("bb_" + bb.url, bb.p1, bb.p2, bb.time, bb.data_type,
                                              bb.league, bb.url, bb.score);
        rec.basic.start_dt = bb_start_time(bb.date, bb.time);
        // The task owns a copy of bb, because it runs after this loop's element is gone.
        out.push_back({std::move(rec), [bb](MatchFull& m, std::stop_token stop) {
                           if (stop.stop_requested()) return;
                           BB_Match enriched = bb;
                           try {
                               BB_enrich_match(enriched);
                           } catch (const std::exception& e) {
                               logger().warn("BB enrich failed: {}", e.what());
                               // A failed enrichment may have changed some fields already, so the
                               // prediction starts again from the list's own data.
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
    s.open_football = [](std::stop_token st) -> std::unique_ptr<FootballSource> {
        return std::make_unique<LiveScoreSource>(std::move(st));
    };
    s.fetch_basketball = basketball_candidates;
    s.open_prediction_saver = [] {
        // One connection and one transaction for the stage: durable at its commit.
        auto batch = std::make_shared<PredictionBatch>();
        // Both functions hold the same batch, which lives until the last of them is destroyed.
        return PredictionSaver{[batch](const MatchFull& m) { return batch->save(m); },
                               [batch] { return batch->commit(); }};
    };
    s.settle_result = [](const MatchFull& m) {
        // The day list's own final score ("2-1") settles a finished football match at once.
        if (m.is_basketball() || m.sport == "basketball" || m.basic.status != "finished") return;
        resolve_actual_result_sql(m, m.basic.score);
    };
    s.save_cache = [](const MatchList& list) { return _save_matches_to_cache(list); };
    s.adaptive_workers = [] { return static_cast<int>(clamp_workers(adaptive_workers())); };
    return s;
}

ExportFunction default_export_function() {
    return [](const std::filesystem::path& path, const MatchList& data, std::string* error) {
        ExportOutcome out = do_export(path.string(), data);
        // Callers get the error text, or the user message when there is no error text.
        if (!out.ok && error) *error = out.error.empty() ? out.message : out.error;
        return out.ok;
    };
}

}  // namespace tp
