/*
 * Turns the model's stored predictions into market picks with Russian explanation texts, and
 * splits the expected goal total into per-half goal lines. The pick functions only read
 * `predictions`, so the model has to run first; without its keys they work from neutral defaults.
 * The half totals also use the league caches and the engine's two goal distributions.
 */
#include "football/markets.h"

#include <cmath>
#include <stdexcept>

#include "football/engine.h"
#include "football/json_access.h"
#include "football/league_caches.h"
#include "records/safe.h"

namespace tp {

Json to_json(const Pick1x2& p) {
    return Json::array({p.pick, p.explanation, p.home, p.draw, p.away});
}

Pick1x2 predict_1x2(const MatchFull& match) {
    const Json& pred = match.predictions;
    // The default covers only a missing key; an entry of another shape, null included, throws
    // below.
    const Json triple = json_get(pred, "prob_1x2", Json::array({0.33, 0.34, 0.33}));
    if (!triple.is_array() || triple.size() != 3) {
        throw std::invalid_argument("prob_1x2 does not hold three probabilities");
    }
    const double ph = json_number(triple[0], "home probability");
    const double pd = json_number(triple[1], "draw probability");
    const double pa = json_number(triple[2], "away probability");
    std::string pick;
    // Ties go to home first, then to the draw: 0.40/0.40/0.20 gives "1" and 0.30/0.35/0.35 gives
    // "X".
    if (ph >= pd && ph >= pa) pick = "1";
    else if (pd >= pa) pick = "X";
    else pick = "2";
    std::string text = "Ож. голы: Х " + safe_format(json_get(pred, "lambda_home", 0), ".2f") +
                       " | Г " + safe_format(json_get(pred, "lambda_away", 0), ".2f");
    // The probabilities are passed on as the original JSON values, not as the converted doubles.
    return {pick, text, triple[0], triple[1], triple[2]};
}

std::pair<bool, std::string> predict_btts(const MatchFull& match) {
    const double p = json_float(match.predictions, "btts_prob", 0.5);
    // The bound is strict, and the 0.5 default of a missing probability gives false.
    return {p > 0.55, "Вероятность ОЗ: " + safe_format(p, ".1%")};
}

std::pair<std::string, std::string> predict_handicap(const MatchFull& match) {
    const double lh = json_float(match.predictions, "lambda_home", 1.2);
    const double la = json_float(match.predictions, "lambda_away", 1.2);
    const double d = lh - la;
    // The wider margin must be tested first, since a difference above 1.0 also passes the 0.5
    // test. Expected goals 1.9 and 1.2 differ by 0.7 and give "Ф1(0)"; a difference of exactly 0.5
    // counts as even.
    if (d > 1.0) return {"Ф1(-1)", "Разница " + safe_format(d, ".2f") + " гола"};
    if (d > 0.5) return {"Ф1(0)", "Небольшое преимущество хозяев"};
    if (d < -1.0) return {"Ф2(-1)", "Разница " + safe_format(std::fabs(d), ".2f") + " гола"};
    if (d < -0.5) return {"Ф2(0)", "Небольшое преимущество гостей"};
    return {"Фора (0)", "Силы примерно равны"};
}

std::pair<bool, std::string> check_tb15_strategy(const MatchFull& match) {
    const double p = json_float(match.predictions, "prob_tb15", 0.5);
    if (p > 0.68) return {true, "✓ Стратегия подтверждена моделью"};
    return {false, "✗ Низкая уверенность модели"};
}

Json total_by_half(const MatchFull& match) {
    const double total = json_float(match.predictions, "lambda_total", 2.0);
    // On a cache miss this match's meetings, and below its standings, set the values for the whole
    // league.
    const auto [w1, w2] = get_half_weights(match.basic.league, match.h2h);
    const double overdisp = get_overdispersion(match.basic.league, match.standings);
    const double r_nb = PredictionEngine::nb_size(overdisp);
    static constexpr std::pair<double, const char*> kLines[] = {
        {0.5, "0.5"}, {1.0, "1.0"}, {1.5, "1.5"}};
    Json out = Json::object();
    // The weights divide the match total: 2.5 goals with 0.44/0.56 become 1.1 and 1.4 expected
    // goals.
    for (const auto& [name, lmbda] : {std::pair{"1st", total * w1}, std::pair{"2nd", total * w2}}) {
        Json half = Json::object();
        for (const auto& [t, label] : kLines) {
            const double po = ENGINE._poisson_over(lmbda, t, overdisp);
            const double nb = ENGINE._negative_binomial_over(lmbda, t, r_nb);
            // The same 0.7/0.3 blend as the full-match totals: 0.40 from the negative binomial and
            // 0.50 from Poisson give 0.43.
            half[std::string("ТБ ") + label] = round_half_even(0.7 * nb + 0.3 * po, 4);
            half[std::string("ТМ ") + label] =
                round_half_even(0.7 * (1 - nb) + 0.3 * (1 - po), 4);
        }
        out[name] = std::move(half);
    }
    return out;
}

}  // namespace tp
