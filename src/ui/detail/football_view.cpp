/*
 * Turns a match record into the finished strings and colours of the football panel.
 * football_detail_view walks the predictions section by section, and a section that is missing or
 * has the wrong shape falls back to its own defaults without affecting the next. The commentary
 * comes in ready-made, since football_commentary_text may throw and is a separate step for the
 * caller. Widget keys tie the view to the registry: half_key builds them both for
 * football_registry_keys and for the half lines, so the two cannot drift apart, while the
 * remaining keys are spelled out in both places and must be changed together.
 */
#include "ui/detail/football_view.h"

#include "football/commentary.h"
#include "records/safe.h"
#include "ui/table/match_rows.h"
#include "ui/theme.h"

namespace tp {

namespace {

const Json& member(const Json& obj, std::string_view key) { return json_member(obj, key); }

// A sequence entry of the predictions with exactly `n` elements, else null.
const Json* tuple_of(const Json& preds, std::string_view key, std::size_t n) {
    // The size must match exactly because callers index the result without further checks. The
    // pointer refers into `preds`, so it must not outlive the record.
    const Json& v = member(preds, key);
    if (v.is_array() && v.size() == n) return &v;
    return nullptr;
}

std::string pct(const Json& v) { return safe_format(v, ".1%"); }

std::string pct_or_zero(const Json& obj, std::string_view key) {
    // A null entry is formatted as the number 0, so the line shows a percentage there instead of
    // whatever the formatter gives for null.
    const Json& v = member(obj, key);
    return pct(v.is_null() ? Json(0) : v);
}

}  // namespace

std::string shown_text(const Json& value, std::string_view def) {
    try {
        // Conversion may throw; catching it here lets the view builder put values of unexpected
        // kinds straight into its strings.
        return json_text(value);
    } catch (const std::exception&) {
        return std::string(def);
    }
}

std::string half_key(std::string_view half, std::string_view line, bool over) {
    std::string k(half);
    k += over ? "_ТБ " : "_ТМ ";
    k += line;
    k += "_pct";
    return k;
}

// One commentary key, 2 halves × 3 lines × 2 sides = 12 half keys and 8 single ones make 21. The
// loops nest as in football_detail_view, which keeps both in the same order.
std::vector<std::string> football_registry_keys() {
    std::vector<std::string> keys{"ai_text"};
    for (const HalfCaption& h : FOOTBALL_HALVES)
        for (std::string_view line : FOOTBALL_HALF_LINES) {
            keys.push_back(half_key(h.code, line, true));
            keys.push_back(half_key(h.code, line, false));
        }
    for (const char* k : {"lbl_1x2_rec", "lbl_1x2_prob", "lbl_1x2_just", "lbl_btts",
                          "lbl_handicap", "lbl_tb15_strat", "lbl_v10", "btn_save"})
        keys.emplace_back(k);
    return keys;
}

std::string_view half_colour(double p) {
    // Both comparisons are strict: 0.66 is green, 0.65 amber, 0.45 red. The higher bound has to be
    // tested first, or 0.7 would stop at amber.
    if (p > 0.65) return THEME.accent_success;
    if (p > 0.45) return THEME.accent_warning;
    return THEME.accent_danger;
}

std::string football_commentary_text(const MatchFull& match) {
    const Json& comment = member(match.predictions, "ai_comment");
    const Json& confidence = member(match.predictions, "ai_confidence");
    // A stored comment without a truthy confidence is passed over and a new one is generated, so
    // an entry with a confidence of 0 counts as not set.
    if (json_truthy(comment) && json_truthy(confidence)) return shown_text(comment);
    return generate_ai_commentary_v3(match).text;
}

std::string favourite_entry(const MatchBasic& basic) { return basic.home + " vs " + basic.away; }

FootballDetailView football_detail_view(const MatchFull& match, std::string_view v10_status,
                                        std::string commentary, std::optional<std::chrono::sys_days> today) {
    static const Json kEmpty = Json::object();
    // Predictions that are not an object are treated as an empty one, so all later lookups take
    // their default path. kEmpty is static, which keeps the reference valid.
    const Json& preds = match.predictions.is_object() ? match.predictions : kEmpty;
    FootballDetailView v;
    v.title = match.basic.home + " vs " + match.basic.away;
    v.info = "⚽ " + match.basic.league + " | " + match.basic.time + " | " + std::string(shown_status(match.basic, today));

    const Json& half_probs = member(preds, "half_probs");
    for (const HalfCaption& h : FOOTBALL_HALVES) {
        const Json& half = member(half_probs, h.code);  // null unless both are objects
        for (std::string_view line : FOOTBALL_HALF_LINES) {
            for (bool over : {true, false}) {
                // The record's key carries neither half nor suffix: "ТБ 0.5" inside the "1st"
                // object feeds the label "1st_ТБ 0.5_pct".
                const std::string prob_key = std::string(over ? "ТБ " : "ТМ ") + std::string(line);
                // Text and colour both come from this one number. A missing or unreadable
                // probability becomes 0.0 and is therefore shown in the danger colour.
                const double p = safe_float(member(half, prob_key), 0.0);
                v.halves.push_back({half_key(h.code, line, over), safe_format(p, ".1%"),
                                    std::string(half_colour(p))});
            }
        }
    }
    v.commentary = std::move(commentary);

    std::string pick = "-", explanation = "-";
    Json home = 0, draw = 0, away = 0;
    // Element order is pick, explanation, home, draw, away. With any other length the dashes and
    // zeros set above stay.
    if (const Json* t = tuple_of(preds, "1x2", 5)) {
        pick = shown_text((*t)[0]);
        explanation = shown_text((*t)[1]);
        home = (*t)[2];
        draw = (*t)[3];
        away = (*t)[4];
    }
    v.lines.push_back({"lbl_1x2_rec", "Рекомендация: " + pick, ""});
    v.lines.push_back({"lbl_1x2_prob",
                       "Вероятности: 1 " + pct(home) + ", X " + pct(draw) + ", 2 " + pct(away), ""});
    v.lines.push_back({"lbl_1x2_just", explanation, ""});

    bool btts = false;
    std::string btts_comment;
    if (const Json* t = tuple_of(preds, "btts", 2)) {
        // Truthiness decides, so a non-zero number counts as yes just like true. Without a valid
        // pair the line keeps an empty comment and the danger colour.
        btts = json_truthy((*t)[0]);
        btts_comment = shown_text((*t)[1]);
    }
    v.lines.push_back({"lbl_btts", "ОЗ: " + btts_comment,
                       std::string(btts ? THEME.accent_success : THEME.accent_danger)});

    std::string hc_pick, hc_expl;
    if (const Json* t = tuple_of(preds, "handicap", 2)) {
        hc_pick = shown_text((*t)[0]);
        hc_expl = shown_text((*t)[1]);
    }
    v.lines.push_back({"lbl_handicap", "Фора: " + hc_pick + " (" + hc_expl + ")", ""});

    bool passed = false;
    std::string verdict;
    if (const Json* t = tuple_of(preds, "tb15_strategy", 2)) {
        passed = json_truthy((*t)[0]);
        verdict = shown_text((*t)[1]);
    }
    v.lines.push_back({"lbl_tb15_strat", "ТБ1.5 стратегия: " + verdict,
                       std::string(passed ? THEME.accent_success : THEME.accent_danger)});

    std::string v10_line;
    const Json& v10 = preds.empty() ? kEmpty : member(preds, "v10");
    if (json_truthy(v10)) {
        const Json& picks = member(v10, "best_picks");
        // Just the first pick is shown, so the order of best_picks matters. An empty list, or a
        // first entry that is empty or not an object, leads to the generic line below.
        const Json* first = picks.is_array() && !picks.empty() ? &picks[0] : nullptr;
        if (first && first->is_object() && !first->empty()) {
            const Json& label = member(*first, "label");
            const Json& tier = member(*first, "tier");
            // The dash covers two cases: a null label is tested here, and a label that cannot be
            // converted gets it as shown_text's default.
            v10_line = "🤖 V10: " + (label.is_null() ? std::string(kDash) : shown_text(label, kDash)) +
                       " — " + pct_or_zero(*first, "prob") + "  (честн. " +
                       pct_or_zero(*first, "honest_rate") + ", edge " + pct_or_zero(*first, "edge") +
                       ", tier " + (tier.is_null() ? std::string(kDash) : shown_text(tier, kDash)) +
                       ")";
        } else {
            v10_line = "🤖 V10: прогноз получен";
        }
    } else {
        v10_line = "🤖 V10: " + std::string(v10_status);
    }
    v.lines.push_back({"lbl_v10", v10_line, ""});
    return v;
}

}  // namespace tp
