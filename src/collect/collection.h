#pragma once
// One fixture of the day list becomes one complete MatchFull: six data sets fetched together,
// the football model run over the record, the record kept in the API response cache so a
// second collection within the cache lifetime sends no request for it.

#include <cstddef>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "net/fetch.h"
#include "records/records.h"

namespace tp {

class Cache;

/// "match_full_" + sport ("football" when empty) + "_" + id + "_v" + CACHE_VERSION.
std::string match_cache_key(const MatchBasic& basic);

/// The model run over a finished or restored record. Default: the football pipeline, every
/// step. Replaceable for tests of the collection alone.
using MatchModel = std::function<void(MatchFull&)>;
void run_football_model(MatchFull& match);

struct CollectOptions {
    Cache* cache = nullptr;  // the process-wide cache when null
    MatchModel model;        // run_football_model when empty
};

/// The record of `basic`, on the calling thread: from the cache (with `basic` replaced by the
/// fixture passed in and the model run again), else fetched, modelled and stored. Throws
/// CollectError (an unexpected answer shape), the model's errors, or Cancelled.
MatchFull collect_match_full(AsyncSession& session, const MatchBasic& basic,
                             const CollectOptions& options = {});

/// The same, run when the future is waited for.
std::future<MatchFull> collect_match_full_async(AsyncSession& session, MatchBasic basic,
                                                CollectOptions options = {});

/// Collects `basics` with at most `concurrency` matches at a time (at least 1). The records
/// come back in input order; a match that fails is logged as "Ошибка сбора матча: " and left
/// out, a cancelled one is left out silently.
std::vector<MatchFull> async_collect_all_matches(AsyncSession& session,
                                                 const std::vector<MatchBasic>& basics,
                                                 std::size_t concurrency = 20,
                                                 const CollectOptions& options = {});

/// How many matches a collection run collects at once: MAX_WORKERS held to 1..5.
std::size_t football_concurrency();

/// The record's stored form: its JSON, indented by 2, non-ASCII escaped.
std::string match_to_cache_text(const MatchFull& match);

}  // namespace tp
