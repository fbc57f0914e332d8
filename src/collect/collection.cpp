/*
 * Builds a complete match record from a listed fixture and can do so for many fixtures in
 * parallel. A record is restored from the cache when its stored text can be read; otherwise six
 * data sets are requested together, copied into a MatchFull, passed through the model and stored
 * as JSON. The model runs on both paths, so a restored record is recalculated against the fixture
 * just listed. The batch function runs this per fixture on a worker pool and turns failures into
 * log lines instead of a failed batch.
 */
#include "collect/collection.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/logging.h"
#include "collect/fetchers.h"
#include "football/pipeline.h"
#include "net/api_cache.h"
#include "net/pacing.h"
#include "net/task_pool.h"

namespace tp {

// An empty sport and an explicit football sport share one key. The version is part of the key, so
// raising CACHE_VERSION makes entries stored under the former number unreachable.
std::string match_cache_key(const MatchBasic& basic) {
    const std::string sport = basic.sport.empty() ? std::string(kSportFootball) : basic.sport;
    return fmt::format("match_full_{}_{}_v{}", sport, basic.id, CACHE_VERSION);
}

void run_football_model(MatchFull& match) { run_match_pipeline(match, PipelineRun::Fresh); }

std::size_t football_concurrency() {
    // The clamp works on a signed type before the cast: a worker setting of 0 or -3 becomes 1,
    // where a direct cast of -3 would give a huge unsigned count. A setting of 12 becomes 5.
    return static_cast<std::size_t>(std::clamp<long long>(adaptive_workers(), 1, 5));
}

std::string match_to_cache_text(const MatchFull& match) {
    return json_dump(to_json(match), {.indent = 2, .ensure_ascii = true});
}

MatchFull collect_match_full(AsyncSession& session, const MatchBasic& basic,
                             const CollectOptions& options) {
    Cache& store = options.cache ? *options.cache : cache();
    // When no model is given, the reference binds to a temporary function object, which lives
    // until this function returns.
    const MatchModel& model = options.model ? options.model : MatchModel(run_football_model);
    const std::string key = match_cache_key(basic);

    // An entry holding empty text counts as a miss and goes on to the fetch.
    if (auto text = store.get(key); text && !text->empty()) {
        try {
            MatchFull restored = from_dict<MatchFull>(json_parse(*text));
            if (!restored.predictions.is_object() || restored.predictions.empty()) {
                // A missing or odd predictions value is replaced by an empty map first, because
                // the check that follows throws on anything that is not a map.
                restored.predictions = Json::object();
            }
            _postprocess_match_types(restored);
            // The fixture just listed carries the current status, score and time; the model
            // runs again on the restored data so its picks match its numbers.
            restored.basic = basic;
            // This call is inside the try block, so a model error on restored data is logged below
            // and the match is then fetched afresh.
            model(restored);
            return restored;
        } catch (const Cancelled&) {
            // Cancellation must leave the function here; handled like a bad cache entry, it would
            // start six new fetches for a run that is ending.
            throw;
        } catch (const std::exception& e) {
            logger().error("Ошибка десериализации кэша матча " + basic.id + ": " + e.what());
        }
    }

    // All six start now; their requests share the session's spacer.
    auto standings = get_standings_from_match_async(session, basic);
    auto h2h_forms = get_h2h_and_forms_async(session, basic.id, basic.home_id, basic.away_id);
    auto odds = get_odds_from_match_async(session, basic.id);
    auto xg = get_xg_from_glicko_async(session, basic.id);
    auto injuries = get_injuries_async(session, basic.id);
    auto last_games = get_last_games_stats_async(session, basic.id);

    MatchFull m;
    m.basic = basic;
    // Reading happens on this thread, one future after another. The standings need a second
    // request that starts inside this get(), while the other fetches are already under way.
    m.standings = standings.get();
    H2HAndForms hf = h2h_forms.get();
    m.h2h = std::move(hf.h2h);
    m.home_form = std::move(hf.home_form);
    m.away_form = std::move(hf.away_form);
    OddsPrices prices = odds.get();
    m.odds = std::move(prices.odds);
    m.odds_totals = std::move(prices.odds_totals);
    const OptionalPair xg_pair = xg.get();
    // The pair is set when both halves are present; with one half missing, _xg stays unset.
    if (xg_pair.first && xg_pair.second) m._xg = std::make_pair(*xg_pair.first, *xg_pair.second);
    m.injuries = injuries.get();
    const OptionalPair averages = last_games.get();
    m.last_home_avg_goals = averages.first;
    m.last_away_avg_goals = averages.second;

    // The model runs before the record is stored, so the cached text includes its results, and a
    // model error leaves the cache untouched.
    model(m);

    try {
        // Failing to serialise or store costs just the cache entry: the error is logged and the
        // finished record is still returned.
        store.set(key, match_to_cache_text(m));
    } catch (const std::exception& e) {
        logger().error("Ошибка сохранения кэша матча " + basic.id + ": " + e.what());
    }
    return m;
}

std::future<MatchFull> collect_match_full_async(AsyncSession& session, MatchBasic basic,
                                                CollectOptions options) {
    // The fixture and options are moved into the task, but the session is held by reference and
    // must outlive the wait. The same goes for a cache passed by pointer.
    return std::async(std::launch::deferred,
                      [&session, basic = std::move(basic), options = std::move(options)] {
                          return collect_match_full(session, basic, options);
                      });
}

std::vector<MatchFull> async_collect_all_matches(AsyncSession& session,
                                                 const std::vector<MatchBasic>& basics,
                                                 std::size_t concurrency,
                                                 const CollectOptions& options) {
    if (basics.empty()) return {};
    // The workers only wait on the session's fetch pool, never the other way round.
    TaskPool workers(std::max<std::size_t>(1, std::min(concurrency, basics.size())), "collect");
    std::vector<std::future<MatchFull>> futures;
    futures.reserve(basics.size());
    for (const MatchBasic& b : basics) {
        // Each task refers to the caller's fixture and options without copying them, so both must
        // stay in place until the tasks have ended.
        futures.push_back(workers.submit(
            [&session, &b, &options](std::stop_token) { return collect_match_full(session, b, options); }));
    }
    std::vector<MatchFull> out;
    // Outcomes follow the order of the futures, not the order of completion. If the second of
    // three matches fails, the result holds the first and third.
    for (auto& outcome : gather(futures)) {
        if (outcome.ok()) {
            out.push_back(std::move(*outcome.value));
            continue;
        }
        try {
            std::rethrow_exception(outcome.error);
        } catch (const Cancelled&) {
            // a cancelled match is dropped without a line
        } catch (const std::exception& e) {
            logger().error(std::string("Ошибка сбора матча: ") + e.what());
        } catch (...) {
        }
    }
    return out;
}

}  // namespace tp
