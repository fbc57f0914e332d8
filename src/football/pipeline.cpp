/*
 * Fills one match record by running model, value and text steps in an order picked by the kind of
 * run. The model step goes first, because the value steps read the probabilities held in the
 * record, and the text steps follow. The steps share no state but the record itself, which each
 * one updates in place.
 */
#include "football/pipeline.h"

#include "football/commentary.h"
#include "football/engine.h"
#include "football/markets.h"
#include "football/value.h"

namespace tp {
namespace {

bool has(const MatchFull& m, const char* key) {
    // Looks only for the key, so an entry holding null still counts as present.
    return m.predictions.is_object() && m.predictions.contains(key);
}

// A value function that finds no usable prices returns {}, so such a field counts as missing and
// is tried again on the next cache load.
bool empty_dict(const Json& v) { return !v.is_object() || v.empty(); }

void step_half(MatchFull& m) { m.predictions["half_probs"] = total_by_half(m); }
void step_1x2(MatchFull& m) { m.predictions["1x2"] = to_json(predict_1x2(m)); }
void step_btts(MatchFull& m) { m.predictions["btts"] = pair_json(predict_btts(m)); }
void step_handicap(MatchFull& m) { m.predictions["handicap"] = pair_json(predict_handicap(m)); }
void step_tb15(MatchFull& m) { m.predictions["tb15_strategy"] = pair_json(check_tb15_strategy(m)); }
void step_comment(MatchFull& m) {
    // One generated commentary feeds three keys. missing_texts tests ai_comment alone, so a
    // missing comment also overwrites the stored confidence and priority.
    const FootballCommentary c = generate_ai_commentary_v3(m);
    m.predictions["ai_comment"] = c.text;
    m.predictions["ai_confidence"] = c.confidence;
    m.predictions["ai_priority"] = c.priority;
}

// Every text of a freshly computed record, in their fixed order.
void all_texts(MatchFull& m) {
    step_half(m);
    step_1x2(m);
    step_btts(m);
    step_handicap(m);
    step_tb15(m);
    step_comment(m);
}

// The texts of a stored record, each only when its key is missing.
void missing_texts(MatchFull& m) {
    if (!has(m, "1x2")) step_1x2(m);
    if (!has(m, "btts")) step_btts(m);
    if (!has(m, "handicap")) step_handicap(m);
    if (!has(m, "half_probs")) step_half(m);
    if (!has(m, "tb15_strategy")) step_tb15(m);
    if (!has(m, "ai_comment")) step_comment(m);
}

}  // namespace

void run_match_pipeline(MatchFull& m, PipelineRun run) {
    if (!m.predictions.is_object()) m.predictions = Json::object();
    switch (run) {
    case PipelineRun::Fresh:
        expected_goals_match(m);
        m.value_1x2 = compute_value_bet(m);
        m.value_totals = compute_value_totals(m);
        m.value_handicap = compute_value_handicap(m);
        all_texts(m);
        return;
    case PipelineRun::RestoredFromApiCache:
        expected_goals_match(m);
        m.value_1x2 = compute_value_bet(m);
        m.value_totals = compute_value_totals(m);
        m.value_handicap = compute_value_handicap(m);
        // Texts already stored stay as they are, even though the numbers were just recomputed.
        missing_texts(m);
        return;
    case PipelineRun::MatchCacheLoad:
        // A probability of exactly 0.0 is taken as not computed yet.
        if (m.prob_tb15 == 0.0 || !has(m, "lambda_total")) expected_goals_match(m);
        if (empty_dict(m.value_1x2)) m.value_1x2 = compute_value_bet(m);
        if (empty_dict(m.value_totals)) m.value_totals = compute_value_totals(m);
        if (empty_dict(m.value_handicap)) m.value_handicap = compute_value_handicap(m);
        missing_texts(m);
        return;
    case PipelineRun::LiveRefresh:
        expected_goals_match(m);
        m.value_1x2 = compute_value_bet(m);
        m.value_totals = compute_value_totals(m);
        // value_handicap keeps its earlier content here, while every text is rewritten.
        all_texts(m);
        return;
    }
}

}  // namespace tp
