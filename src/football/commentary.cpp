/*
 * Writes the Russian analysis of a football match from its stored predictions, standings, form,
 * past meetings and bookmaker values. The main builder derives a confidence, a pick and a priority
 * from the over-1.5 probability, gathers factors and risks, and appends the betting
 * recommendations to the text. A wrapper returns an already stored comment when there is one;
 * otherwise it runs the builder and stores the text and confidence in the match. Entries of the
 * wrong shape throw instead of being printed.
 */
#include "football/commentary.h"

#include <algorithm>
#include <stdexcept>

#include "football/json_access.h"
#include "football/scores.h"
#include "records/safe.h"

namespace tp {
namespace {

std::string join(const std::vector<std::string>& lines, const std::string& sep) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += sep;
        out += lines[i];
    }
    return out;
}

// Fetches a list entry of fixed length. The fetched value is kept in the caller's `holder`, and
// the returned reference points into it, so `holder` must outlive every use of the result. The
// length check is what makes the fixed indexes used by the callers valid.
const Json& tuple_entry(const Json& pred, const char* key, std::size_t size, const Json& def,
                        Json& holder) {
    holder = json_get(pred, key, def);
    if (!holder.is_array() || holder.size() != size) {
        throw std::invalid_argument(std::string(key) + " does not hold " + std::to_string(size) +
                                    " items");
    }
    return holder;
}

std::string text_item(const Json& v) {
    if (!v.is_string()) throw std::invalid_argument("a pick text is not a text");
    return v.get<std::string>();
}

// Value entries of the 1X2 dict, 0 when missing; a value that is not a number fails.
double value_entry(const Json& values, const char* key) {
    return json_number(json_get(values, key, 0), key);
}

// Looks at the first five entries and counts those in which either side scored. A 0:0 match and an
// unusable score both add nothing.
std::size_t form_with_goals(const std::vector<FormMatch>& form) {
    const std::size_t n = std::min<std::size_t>(5, form.size());
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        auto s = usable_score(form[i].score);
        if (s && s->first + s->second > 0) ++count;
    }
    return count;
}

}  // namespace

std::string generate_betting_recommendations(const MatchFull& match) {
    const Json& pred = match.predictions;
    std::vector<std::string> lines{"\n📌 РЕКОМЕНДАЦИИ ПО СТАВКАМ:"};

    Json h1;
    // The default has the required five items, so a missing entry prints a dash with 0% while a
    // stored entry of another length throws.
    const Json& x12 = tuple_entry(pred, "1x2", 5, Json::array({"-", "", 0, 0, 0}), h1);
    // The three probabilities are compared directly, so the percentage shown is the largest of
    // them whichever outcome the text in item 0 names.
    const double best_1x2 = std::max({json_number(x12[2], "home probability"),
                                      json_number(x12[3], "draw probability"),
                                      json_number(x12[4], "away probability")});
    lines.push_back("• Исход матча: " + json_text(x12[0]) + " (вероятность " +
                    safe_format(best_1x2, ".1%") + ")");

    const double tb15 = match.prob_tb15;
    // Above 0.68 the over is advised and below 0.45 the under, shown with the complementary
    // probability: 0.40 prints as 60.0% for the under. Both limits themselves fall into the
    // cautious middle branch. The pick in generate_ai_commentary_v3 uses the same two limits, so
    // the verdicts agree as long as they are changed together.
    if (tb15 > 0.68) {
        lines.push_back("• Тотал БОЛЬШЕ 1.5: " + safe_format(tb15, ".1%") +
                        " – рекомендуем ставку");
    } else if (tb15 < 0.45) {
        lines.push_back("• Тотал МЕНЬШЕ 1.5: " + safe_format(1 - tb15, ".1%") +
                        " – возможен низовой матч");
    } else {
        lines.push_back("• Тотал 1.5: " + safe_format(tb15, ".1%") +
                        " – осторожно, вероятности близки");
    }

    Json h2;
    const Json& btts = tuple_entry(pred, "btts", 2, Json::array({false, ""}), h2);
    // Item 1 is the text to show and must be a string; item 0 merely selects the advice after it.
    lines.push_back("• Обе забьют: " + text_item(btts[1]) +
                    (json_truthy(btts[0]) ? " – стоит рассмотреть" : " – лучше воздержаться"));

    Json h3;
    const Json& handicap = tuple_entry(pred, "handicap", 2, Json::array({"", ""}), h3);
    const std::string label = text_item(handicap[0]);
    // An empty label or the zero handicap has nothing to recommend, so the line is left out.
    if (!label.empty() && label != "Фора (0)") {
        lines.push_back("• Фора: " + label + " – " + text_item(handicap[1]));
    }

    const Json& values = match.value_1x2;
    if (values.is_object() && !values.empty()) {
        // The default -999 lies far below the 0.05 limit, so a missing outcome cannot win the
        // maximum or produce a line.
        const double best = std::max({json_float(values, "home", -999),
                                      json_float(values, "draw", -999),
                                      json_float(values, "away", -999)});
        if (best > 0.05) {
            lines.push_back("• Value bet: " + safe_format(best, ".1%") +
                            " перевес над букмекером");
        }
        const double kh = json_float(values, "kelly_home", 0);
        if (kh > 0) lines.push_back("• Kelly на П1: " + safe_format(kh, ".1%"));
        const double ka = json_float(values, "kelly_away", 0);
        if (ka > 0) lines.push_back("• Kelly на П2: " + safe_format(ka, ".1%"));
    }

    const Json halves = json_get(pred, "half_probs", Json::object());
    // The key is tested before the lookup because operator[] on a const JSON object requires the
    // key to exist.
    if (halves.is_object() && !halves.empty() && halves.contains("1st")) {
        const Json& first = halves["1st"];
        if (!first.is_object()) throw std::invalid_argument("half_probs 1st is not a mapping");
        if (first.contains("ТБ 0.5")) {
            const double p = json_float(first, "ТБ 0.5", 0);
            if (p > 0.7) {
                lines.push_back("• Гол в первом тайме: " + safe_format(p, ".1%") +
                                " вероятность");
            }
        }
    }
    return join(lines, "\n");
}

FootballCommentary generate_ai_commentary_v3(const MatchFull& match) {
    const Json& pred = match.predictions;
    // Missing goal expectations count as 1.2 a side, which gives a total of 2.4 and so no
    // low-total risk.
    const double lh = json_float(pred, "lambda_home", 1.2);
    const double la = json_float(pred, "lambda_away", 1.2);
    const double total = lh + la;
    const double tb15 = match.prob_tb15;

    // Without a stored interval the band is the over-1.5 probability plus and minus 0.1. The same
    // two values replace a single bound that is missing or unreadable, so a partly filled interval
    // still works.
    Json band = json_get(pred, "prob_ci", Json{{"low", tb15 - 0.1}, {"high", tb15 + 0.1}});
    if (!band.is_object()) throw std::invalid_argument("prob_ci is not a mapping");
    const double ci_low = safe_float(json_get(band, "low", tb15 - 0.1), tb15 - 0.1);
    const double ci_high = safe_float(json_get(band, "high", tb15 + 0.1), tb15 + 0.1);

    const std::string& home = match.basic.home;
    const std::string& away = match.basic.away;

    std::vector<std::string> factors;
    for (const auto& row : match.standings) {
        // Rows without games are skipped, since both averages divide by the games played.
        if (row.played <= 0) continue;
        const double played = static_cast<double>(row.played);
        // A team with 30 goals scored and 20 conceded in 15 games reads "2.00" and "1.33".
        const std::string per_game =
            safe_format(static_cast<double>(row.goals_for) / played, ".2f") + " г/м, пропускают " +
            safe_format(static_cast<double>(row.goals_against) / played, ".2f");
        if (row.team == home) factors.push_back("Атака хозяев: " + per_game);
        if (row.team == away) factors.push_back("Атака гостей: " + per_game);
    }
    if (!match.home_form.empty()) {
        factors.push_back("Форма хозяев: " + std::to_string(form_with_goals(match.home_form)) +
                          "/5 матчей с голами");
    }
    if (!match.away_form.empty()) {
        factors.push_back("Форма гостей: " + std::to_string(form_with_goals(match.away_form)) +
                          "/5 матчей с голами");
    }
    if (!match.h2h.empty()) {
        // The last five meetings are taken from the end of the list, whereas form is read from its
        // beginning. A meeting needs two goals to pass 1.5, and one with an unusable score still
        // counts in the denominator.
        const std::size_t start = match.h2h.size() > 5 ? match.h2h.size() - 5 : 0;
        std::size_t over = 0;
        for (std::size_t i = start; i < match.h2h.size(); ++i) {
            auto s = usable_score(match.h2h[i].score);
            if (s && s->first + s->second > 1.5) ++over;
        }
        factors.push_back("H2H: ТБ 1.5 в " + std::to_string(over) + "/" +
                          std::to_string(match.h2h.size() - start) + " последних встречах");
    }

    std::vector<std::string> risks;
    if (match.standings.size() < 10) risks.push_back("Мало данных по лиге (<10 команд)");
    if (total < 1.5) risks.push_back("Низкий ожидаемый тотал");
    // The default band is 0.2 wide and stays under this limit, so this risk can come only from a
    // stored interval.
    if (ci_high - ci_low > 0.25) {
        risks.push_back("Высокая неопределённость (CI: " + safe_format(ci_low, ".1%") + "-" +
                        safe_format(ci_high, ".1%") + ")");
    }

    const Json& values = match.value_1x2;
    if (!values.is_object()) throw std::invalid_argument("value_1x2 is not a mapping");
    // Confidence starts from the over-1.5 probability and gains 0.1 when the home value exceeds
    // 0.05, then is held within 0.45..0.95. For example, 0.72 with a home value of 0.06 becomes
    // 0.82.
    double confidence = tb15;
    if (value_entry(values, "home") > 0.05) confidence += 0.1;
    confidence = std::min(0.95, std::max(0.45, confidence));

    std::string pick = tb15 > 0.68 ? "ТБ 1.5" : (tb15 < 0.45 ? "ТМ 1.5" : "Избегать");
    // HIGH needs both limits: 0.72 raised to 0.82 by a home value qualifies, while 0.72 alone is
    // MEDIUM. A probability of 0.66 raised to 0.76 is MEDIUM too, because the bonus cannot stand
    // in for the probability itself.
    std::string priority = (confidence > 0.75 && tb15 > 0.7) ? "HIGH"
                           : confidence > 0.6                ? "MEDIUM"
                                                             : "LOW";

    std::optional<std::pair<std::string, double>> value_bet;
    if (values.is_object() && !values.empty() &&
        (value_entry(values, "home") > 0.05 || value_entry(values, "draw") > 0.05 ||
         value_entry(values, "away") > 0.05)) {
        // One outcome above 0.05 opens the search, which then keeps the largest of the three
        // values. Other keys in the same object, such as the kelly entries, are passed over, and a
        // tie keeps the outcome met first.
        for (const auto& [key, v] : values.items()) {
            if (key != "home" && key != "draw" && key != "away") continue;
            if (!v.is_number()) continue;
            const double d = v.get<double>();
            if (!value_bet || d > value_bet->second) value_bet = std::pair{key, d};
        }
    }

    std::vector<std::string> blocks;
    blocks.push_back("🎯 ПРОГНОЗ: " + pick + " | Уверенность: " + safe_format(confidence, ".0%") +
                     " | Приоритет: " + priority);
    blocks.push_back("📊 Ожидаемый тотал: " + safe_format(total, ".2f") +
                     " | Вероятность ТБ 1.5: " + safe_format(tb15, ".1%") + " (CI: " +
                     safe_format(ci_low, ".1%") + "-" + safe_format(ci_high, ".1%") + ")");
    blocks.push_back("\n🔹 Ключевые факторы:");
    // The text shows at most four factors, and the same limit later trims the returned list so
    // that both agree. Risks are listed in full.
    const std::size_t shown = std::min<std::size_t>(4, factors.size());
    for (std::size_t i = 0; i < shown; ++i) {
        blocks.push_back("  " + std::to_string(i + 1) + ". " + factors[i]);
    }
    if (!risks.empty()) {
        blocks.push_back("\n⚠️ Риски (" + std::to_string(risks.size()) + "):");
        for (const auto& r : risks) blocks.push_back("  • " + r);
    }
    if (value_bet) {
        std::string upper = value_bet->first;
        // The subtraction is valid only for a-z, which holds because the key was limited to home,
        // draw or away.
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(c - 'a' + 'A'); });
        blocks.push_back("\n💰 Value: " + upper + " +" + safe_format(value_bet->second, ".1%") +
                         " над линией");
        // The stake is looked up under the key of the chosen outcome, for example "kelly_home". A
        // fraction of 0.31 becomes 31 percent and is cut to 25.
        const Json kelly = json_get(values, "kelly_" + value_bet->first, 0);
        if (kelly.is_number() && kelly.get<double>() > 0) {
            const double pct = std::min(safe_float(kelly, 0.0) * 100, 25.0);
            blocks.push_back("   Kelly-ставка: " + safe_format(pct, ".1f") +
                             "% банка (макс. 25%)");
        }
    }

    FootballCommentary out;
    // The recommendations begin with their own line feed, so they are appended without a
    // separator. If they throw, no commentary is returned at all.
    out.text = join(blocks, "\n") + generate_betting_recommendations(match);
    out.confidence = confidence;
    out.recommendation = std::move(pick);
    out.priority = std::move(priority);
    factors.resize(shown);
    out.factors = std::move(factors);
    out.risks = std::move(risks);
    out.value_bet = std::move(value_bet);
    // The interval is returned as stored, without the replacement bounds used in the text.
    out.prob_ci = std::move(band);
    return out;
}

FootballCommentary generate_football_ai_commentary(MatchFull& match) {
    const Json comment = json_get(match.predictions, "ai_comment");
    const Json confidence = json_get(match.predictions, "ai_confidence");
    // Both values must be set, or the comment is built anew. A stored pair is returned without
    // looking at the rest of the match, so changed inputs show up only after one of the two keys
    // is cleared.
    if (json_truthy(comment) && json_truthy(confidence)) {
        FootballCommentary stored;
        stored.text = json_text(comment);
        stored.confidence = safe_float(confidence, 0.0);
        return stored;
    }
    // The commentary is built before the match is touched, so a throw leaves nothing half stored.
    FootballCommentary built = generate_ai_commentary_v3(match);
    // Keys can be added only to an object, so another kind of value is replaced first.
    if (!match.predictions.is_object()) match.predictions = Json::object();
    match.predictions["ai_comment"] = built.text;
    match.predictions["ai_confidence"] = built.confidence;
    return built;
}

}  // namespace tp
