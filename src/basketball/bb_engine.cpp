/*
 * Turns one model prediction into the basketball fields of a match, a Russian summary and a Json
 * object. calculate_bb checks its inputs and runs BB_predict before it writes to the match. The
 * two pick functions round the expected total and margin to half-point lines and ask the model's
 * probability functions how likely each pick is. Their text and probability feed both the summary
 * and the Json, so the two agree.
 */
#include "basketball/bb_engine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "app/logging.h"
#include "basketball/bb_model.h"
#include "records/safe.h"

namespace tp {

const BasketballPredictionEngine BB_ENGINE{};

namespace {

// An unknown level passes through unchanged, so a level added to the model shows its raw name in
// the summary until it is listed here.
std::string _confidence_ru(const std::string& conf) {
    if (conf == "High") return "высокая";
    if (conf == "Medium") return "средняя";
    if (conf == "Low") return "низкая";
    if (conf == "Skip") return "слабый сигнал";
    return conf;
}

}  // namespace

BB_Pick bb_total_pick(double expected_total, double total_sd) {
    const double e = expected_total;
    // Written as a negation so that NaN, like zero and below, gives no pick.
    if (!(e > 0)) return {std::string(kDash), 0.0};
    double line = bb_half_points(e);
    // Moves the rounded line across the total, which decides the side: 161.3 rounds to 161.5 and
    // drops to 161.0, giving БОЛЬШЕ; 161.1 rounds to 161.0 and rises to 161.5, giving МЕНЬШЕ. A
    // total exactly on a half point also moves up, to МЕНЬШЕ.
    line += e < line ? -0.5 : 0.5;
    const double p_over = BB_total_prob(e, line, total_sd).p_over;
    if (e >= line) return {"БОЛЬШЕ " + format_fixed(line, 1), p_over};
    return {"МЕНЬШЕ " + format_fixed(line, 1), 1.0 - p_over};
}

BB_Pick bb_handicap_pick(double expected_margin, double margin_sd, const std::string& confidence) {
    // Skip alone does not stop the pick: with a non-zero margin it still gets a line.
    if (confidence == "Skip" && expected_margin == 0.0) return {std::string(kDash), 0.0};
    // The line is the home side's handicap, hence the minus. A margin of 5.2 gives -5.0 and stays;
    // -5.3 gives +5.5 and is pulled back to +5.0.
    double line = bb_half_points(-expected_margin);
    // Rounding may ask the favourite for more than its expected margin (5.3 -> -5.5), a bet on
    // the less likely outcome: bring the line half a point back across the margin.
    if (std::fabs(line) > std::fabs(expected_margin)) line += expected_margin >= 0 ? 0.5 : -0.5;
    const BB_HandicapProb hp = BB_handicap_prob(expected_margin, line, margin_sd);
    // The home handicap always carries a sign, and a zero one is "+0.0", never "-0.0".
    return {hp.side + " " + format_fixed(line, 1, true, true), hp.p};
}

Json BasketballPredictionEngine::calculate_bb(MatchFull& match, const BB_Match* bb_match) const {
    if (!match.is_basketball()) return Json::object();
    if (bb_match == nullptr) {
        logger().debug("calculate_bb: no bb_match provided, skipping");
        return Json::object();
    }
    const BB_Prediction pred = BB_predict(*bb_match);
    const double e = pred.expected_total;
    const double m = pred.expected_margin;

    // Any pick other than P2, SKIP included, stores the home side's probability.
    match.prob_bb_winner = pred.pick == "P2" ? pred.p2_win_prob : pred.p1_win_prob;
    match.prob_bb_total = 0.0;
    match.prob_bb_handicap = 0.0;
    match.bb_kelly = 0.0;

    const BB_Pick total = bb_total_pick(e, pred.total_sd);
    const BB_Pick handicap = bb_handicap_pick(m, pred.margin_sd, pred.confidence);
    match.prob_bb_total = total.prob;
    match.prob_bb_handicap = handicap.prob;
    const std::string& total_pick = total.text;
    const std::string& handicap_pick = handicap.text;

    // The stake rests on the likelier winner, not on the total or handicap pick. At odds of 1.9 an
    // edge needs a probability above 1/1.9, about 52.6%.
    const double best_side_prob = std::max(pred.p1_win_prob, pred.p2_win_prob);
    match.bb_kelly = BB_kelly_fraction(best_side_prob, BB_KELLY_ODDS, BB_KELLY_FRACTION);

    const std::string p1_name = bb_team_label(bb_match->p1, "Хозяева");
    const std::string p2_name = bb_team_label(bb_match->p2, "Гости");

    std::string winner_txt;
    if (pred.pick == "SKIP") {
        winner_txt = "Явного фаворита нет — ставку на победителя лучше пропустить.";
    } else if (pred.pick == "P1") {
        winner_txt = "Фаворит — хозяева " + p1_name + " (" + safe_format(pred.p1_win_prob, ".0%") + " против " +
                     safe_format(pred.p2_win_prob, ".0%") + ").";
    } else {
        winner_txt = "Фаворит — гости " + p2_name + " (" + safe_format(pred.p2_win_prob, ".0%") + " против " +
                     safe_format(pred.p1_win_prob, ".0%") + ").";
    }
    // Solves p1 + p2 = e and p1 - p2 = m: a total of 160 and a margin of 6 give 83 and 77. Each is
    // rounded separately for display, so the shown points may not add up to the total.
    const double exp_p1 = (e + m) / 2.0;
    const double exp_p2 = (e - m) / 2.0;
    const std::string score_txt = "Ожидаемый счёт: " + p1_name + " " + safe_format(exp_p1, ".0f") + " : " +
                                  safe_format(exp_p2, ".0f") + " " + p2_name + " (разница " +
                                  format_fixed(m, 1, true) + ").";
    std::string total_txt = "Тотал: недостаточно данных для прогноза.";
    std::string ci_txt;
    // The same test as in bb_total_pick, so the dash never lands in this sentence.
    if (e > 0) {
        total_txt = "Тотал: " + total_pick + " — вероятность " + safe_format(match.prob_bb_total, ".0%") +
                    ", ожидается " + format_fixed(e, 1) + " очков.";
        ci_txt = "95% интервал тотала: " + format_fixed(pred.total_ci_low, 0) + "–" +
                 format_fixed(pred.total_ci_high, 0) + " очков (разброс ±" + format_fixed(pred.total_sd, 1) + ").";
    }
    const std::string hcap_txt = handicap_pick != kDash
                                     ? "Фора: " + handicap_pick + " — вероятность " +
                                           safe_format(match.prob_bb_handicap, ".0%") + "."
                                     : std::string("Фора: недостаточно данных.");
    // The 1/4 and 1.90 in this text are literals: change them together with BB_KELLY_FRACTION and
    // BB_KELLY_ODDS.
    const std::string kelly_txt =
        match.bb_kelly > 0
            ? "Рекомендуемая доля банка (1/4 Келли, коэф. 1.90): " + safe_format(match.bb_kelly, ".1%") + "."
            : std::string("Ставка не рекомендуется — нет перевеса над линией.");
    const std::string conf_txt = "Уверенность модели: " + _confidence_ru(pred.confidence) + ".";

    std::string ai_summary;
    const std::array<const std::string*, 7> lines = {&winner_txt, &score_txt, &total_txt, &hcap_txt,
                                                     &kelly_txt, &ci_txt, &conf_txt};
    for (const std::string* line : lines) {
        // Without a total the interval text is empty; skipping it avoids a blank line.
        if (line->empty()) continue;
        if (!ai_summary.empty()) ai_summary += '\n';
        ai_summary += *line;
    }

    Json quarters = Json::array();
    for (const auto& q : pred.quarters) quarters.push_back(to_json(q));
    Json reasoning = Json::array();
    for (const auto& r : pred.reasoning) reasoning.push_back(r);

    Json out = Json::object();
    out["pick"] = pred.pick;
    out["p1_win_prob"] = pred.p1_win_prob;
    out["p2_win_prob"] = pred.p2_win_prob;
    out["confidence"] = pred.confidence;
    out["expected_total"] = e;
    out["expected_margin"] = m;
    // The model's own line, which need not equal the one inside total_pick; BB_add_entry compares
    // the model's line to spot duplicates.
    out["total_line"] = pred.total_line;
    out["total_pick"] = total_pick;
    out["total_prob"] = match.prob_bb_total;
    out["handicap_pick"] = handicap_pick;
    out["handicap_prob"] = match.prob_bb_handicap;
    out["reasoning"] = std::move(reasoning);
    out["kelly"] = match.bb_kelly;
    out["quarters"] = std::move(quarters);
    out["total_ci"] = Json::array({pred.total_ci_low, pred.total_ci_high});
    out["margin_ci"] = Json::array({pred.margin_ci_low, pred.margin_ci_high});
    out["ai_summary"] = ai_summary;
    match.bb_predictions = out;
    return out;
}

Json calculate_basketball_predictions(MatchFull& match, const BB_Match* bb_match) {
    return BB_ENGINE.calculate_bb(match, bb_match);
}

}  // namespace tp
