/*
 * Turns one match record into the finished strings, colours and quarter rows of the panel,
 * touching no widget and keeping nothing between calls. basketball_detail_view is the entry point:
 * it fills the header from the basic record, then either returns early with the unavailable texts
 * or reads the prediction entry by entry. Small helpers stand between it and the JSON, so a
 * missing or null entry turns into a dash, a zero or an empty text. The main lines go through
 * bb_main_lines, which joins texts and colours given by name to the registry keys in
 * BB_MAIN_LINES.
 */
#include "ui/detail/basketball_view.h"

#include <cctype>

#include "records/safe.h"
#include "ui/theme.h"

namespace tp {

// The name column is what callers of bb_main_lines use and the key column is what reaches the
// registry. Row order is output order, so moving a row moves the line.
const std::vector<BasketballMainLine> BB_MAIN_LINES{
    {"title", "bb_title", THEME.accent_bb},
    {"winner", "bb_winner", THEME.text_primary},
    {"score", "bb_score", THEME.accent_warning},
    {"total", "bb_total", THEME.text_primary},
    {"handicap", "bb_handicap", THEME.text_primary},
    {"kelly", "bb_kelly", THEME.text_primary},
    {"confidence", "bb_confidence", THEME.text_primary},
};

namespace {

const Json& member(const Json& obj, std::string_view key) { return json_member(obj, key); }

// A present, non-null entry as text; `def` otherwise.
std::string text_or(const Json& obj, std::string_view key, std::string_view def) {
    const Json& v = member(obj, key);
    return v.is_null() ? std::string(def) : shown_text(v, def);
}

// A probability or stake entry, 0 when missing.
std::string pct_or_zero(const Json& obj, std::string_view key, std::string_view spec) {
    const Json& v = member(obj, key);
    return safe_format(v.is_null() ? Json(0) : v, spec);
}

// A (low, high) pair; (0, 0) when missing, empty or not a pair.
std::pair<double, double> pair_of(const Json& obj, std::string_view key) {
    const Json& v = member(obj, key);
    // The size is checked before indexing because v[1] needs two elements. Elements past the
    // second are ignored.
    if (!v.is_array() || v.size() < 2) return {0.0, 0.0};
    return {safe_float(v[0], 0.0), safe_float(v[1], 0.0)};
}

std::string upper_ascii(std::string s) {
    // The cast to unsigned char is required: UTF-8 bytes of Cyrillic text are negative where char
    // is signed, and std::toupper is undefined for such values.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// The order differs from BB_MAIN_LINES: bb_score follows bb_confidence here but stands third
// there, so the two lists can't be walked in parallel.
std::vector<std::string> basketball_registry_keys() {
    return {"bb_ai_text", "bb_title",  "bb_winner", "bb_total", "bb_handicap", "bb_kelly",
            "bb_confidence", "bb_score", "bb_ci", "bb_reasoning", "bb_quarters_lbl", "bb_hist_lbl"};
}

std::vector<PanelLine> bb_main_lines(const std::vector<std::pair<std::string, std::string>>& texts,
                                     const std::vector<std::pair<std::string, std::string>>& colours) {
    // Returns a pointer into the caller's vector, which is why the loop binds by reference. The
    // first of duplicate names wins. A null pointer means "not given", which keeps an explicitly
    // empty text or colour distinct from a missing one.
    auto find = [](const auto& pairs, std::string_view name) -> const std::string* {
        for (const auto& [k, v] : pairs)
            if (k == name) return &v;
        return nullptr;
    };
    std::vector<PanelLine> out;
    // Walking the table and not the input yields a full set of lines whatever was passed; a name
    // that is not in the table is dropped silently.
    for (const BasketballMainLine& l : BB_MAIN_LINES) {
        const std::string* t = find(texts, l.name);
        const std::string* c = find(colours, l.name);
        out.push_back({std::string(l.key), t ? *t : std::string(),
                       c ? *c : std::string(l.default_colour)});
    }
    return out;
}

// The match is exact and case-sensitive: "High" is translated, while "high" falls through and is
// shown as it stands in the danger colour.
std::pair<std::string, std::string> bb_confidence_text(const Json& confidence) {
    const std::string danger(THEME.accent_danger);
    const std::string warning(THEME.accent_warning);
    if (confidence.is_null()) return {std::string(kDash), danger};
    const std::string c = shown_text(confidence, kDash);
    if (c == "High") return {"высокая", std::string(THEME.accent_success)};
    if (c == "Medium") return {"средняя", warning};
    if (c == "Low") return {"низкая", warning};
    if (c == "Skip") return {"слабый сигнал", danger};
    return {c, danger};
}

BasketballDetailView basketball_detail_view(const MatchFull& match, std::string commentary) {
    BasketballDetailView v;
    const MatchBasic& b = match.basic;
    v.title = b.home + " — " + b.away;
    v.subtitle = "🏀 " + b.league + " | " + b.time + " | " + b.status + " | счёт: " +
                 (b.score.empty() ? std::string(kDash) : b.score);

    const Json& pred = match.bb_predictions;
    // An empty object counts as no prediction. The early return leaves the intervals, reasoning
    // and quarters empty and drops the commentary argument in favour of the pending text.
    if (!pred.is_object() || pred.empty()) {
        v.available = false;
        v.main_lines = bb_main_lines({{"title", std::string(BB_UNAVAILABLE_TITLE)}});
        v.commentary = std::string(BB_PENDING_TEXT);
        return v;
    }
    v.available = true;

    const auto [conf_ru, conf_colour] = bb_confidence_text(member(pred, "confidence"));
    const Json& pick = member(pred, "pick");
    // Upper-casing serves the comparison only, so "p1" selects the home side, while an unknown
    // pick is shown below in its own spelling. A null pick gives an empty code, matches no branch
    // and ends as a dash.
    const std::string pick_code = pick.is_null() ? std::string() : upper_ascii(shown_text(pick));
    std::string pick_txt;
    if (pick_code == "P1") pick_txt = "П1 · " + b.home;
    else if (pick_code == "P2") pick_txt = "П2 · " + b.away;
    else if (pick_code == "SKIP") pick_txt = "ставку пропустить";
    else pick_txt = pick.is_null() ? std::string(kDash) : shown_text(pick);

    const double exp_total = safe_float(member(pred, "expected_total"), 0.0);
    const double exp_margin = safe_float(member(pred, "expected_margin"), 0.0);
    // Total is the sum of both scores and margin is home minus away, so half their sum and half
    // their difference give the sides: total 160 and margin 6 give 83 and 77.
    const double exp_p1 = (exp_total + exp_margin) / 2.0;
    const double exp_p2 = (exp_total - exp_margin) / 2.0;

    const std::string winner_colour(pick_code == "SKIP" ? THEME.accent_danger : THEME.accent_success);
    // Only confidence and winner pass a colour; the other lines take their defaults. The total and
    // handicap probabilities come from the match record, not from the prediction object.
    v.main_lines = bb_main_lines(
        {{"title", "🏀 Прогноз · уверенность: " + conf_ru},
         {"winner", "Победитель: " + pick_txt + "   П1 " + pct_or_zero(pred, "p1_win_prob", ".1%") +
                        " / П2 " + pct_or_zero(pred, "p2_win_prob", ".1%")},
         {"score", "Ожидаемый счёт: " + safe_format(exp_p1, ".0f") + " : " +
                       safe_format(exp_p2, ".0f") + "   (разница " +
                       safe_format(exp_margin, "+.1f") + ")"},
         {"total", "Тотал: " + text_or(pred, "total_pick", kDash) + "   P=" +
                       safe_format(match.prob_bb_total, ".1%") + "   (ожид. " +
                       safe_format(exp_total, ".1f") + ")"},
         {"handicap", "Фора: " + text_or(pred, "handicap_pick", kDash) + "   P=" +
                          safe_format(match.prob_bb_handicap, ".1%")},
         {"kelly", "Kelly-ставка (1/4, коэф. 1.90): " + pct_or_zero(pred, "kelly", ".2%")},
         {"confidence", "Уверенность модели: " + conf_ru}},
        {{"confidence", conf_colour}, {"winner", winner_colour}});

    const auto [t_low, t_high] = pair_of(pred, "total_ci");
    const auto [m_low, m_high] = pair_of(pred, "margin_ci");
    // pair_of returns zeros for a missing pair, so a positive upper total bound doubles as the
    // presence test. A margin interval alone does not bring the line up.
    if (t_high > 0)
        v.ci = "95% интервалы: тотал " + safe_format(t_low, ".0f") + "–" + safe_format(t_high, ".0f") +
               " очков, разница " + safe_format(m_low, "+.0f") + "…" + safe_format(m_high, "+.0f");

    v.reasoning = "Обоснование:\n";
    const Json& reasons = member(pred, "reasoning");
    if (reasons.is_array()) {
        bool first = true;
        for (const Json& r : reasons) {
            if (!first) v.reasoning += "\n";
            v.reasoning += "  • " + shown_text(r);
            first = false;
        }
    }

    const Json& qs = member(pred, "quarters");
    if (qs.is_array()) {
        for (const Json& q : qs) {
            const std::string number = text_or(q, "quarter", "?");
            const Json& qm = member(q, "q_margin");
            // q_margin takes precedence and margin is the fallback. The test is for null, not for
            // zero, so a q_margin of 0 is kept.
            const double margin = safe_float(qm.is_null() ? member(q, "margin") : qm, 0.0);
            const double total = safe_float(member(q, "total"), 0.0);
            const std::string winner = text_or(q, "winner", kDash);
            v.quarters.push_back({"Q" + number, safe_format(margin, "+.1f"),
                                  safe_format(total, ".1f"), winner});
            if (!v.quarters_summary.empty()) v.quarters_summary += "\n";
            v.quarters_summary += "Q" + number + ": " +
                                  safe_format(safe_float(member(q, "p1"), 0.0), ".0f") + ":" +
                                  safe_format(safe_float(member(q, "p2"), 0.0), ".0f") + " (тотал " +
                                  safe_format(total, ".0f") + ", " + text_or(q, "pick", kDash) +
                                  ", фаворит " + winner + ")";
        }
    }
    // Testing the rows covers a missing entry, a non-array and an empty array alike.
    if (v.quarters.empty()) v.quarters_summary = std::string(NO_QUARTERS_TEXT);
    v.commentary = std::move(commentary);
    return v;
}

}  // namespace tp
