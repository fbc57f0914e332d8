#pragma once
// The per-match order of football model steps, for every caller that runs the model: the
// collection on a fresh record, the collection on a record restored from the API response
// cache, the match-cache load at start-up and the live refresh.

#include "records/records.h"

namespace tp {

enum class PipelineRun {
    Fresh,         ///< every step, in order
    RestoredFromApiCache,  ///< model and value steps always; the texts only when missing
    MatchCacheLoad,        ///< each step only when its output is missing
    LiveRefresh,           ///< every step but the handicap value, every time
};

/// Runs the football model steps on the record as the caller's kind of run asks. An error of
/// a step propagates; the keys already written stay.
void run_match_pipeline(MatchFull& m, PipelineRun run = PipelineRun::Fresh);

}  // namespace tp
