/*
 * Turns the stored basketball prediction of a match into a list of Russian text lines and joins
 * them with line feeds. A prediction that is not an object, or is empty, ends early with a fixed
 * notice. Otherwise the winner, total and confidence lines are written in every case, while the
 * handicap, interval, quarter, stake and reasoning lines depend on their data being present.
 * Fields are read with defaults, so a missing key ends as a dash, a zero or a skipped line, and
 * the match itself is only read.
 */
#include "football/bb_commentary.h"

#include <vector>

#include "football/json_access.h"
#include "records/safe.h"

namespace tp {
namespace {

// Four known levels are translated. Another text passes through unchanged and a value of another
// type is printed, so an unexpected level stays visible to the reader instead of being dropped.
std::string confidence_word(const Json& conf) {
    if (conf.is_null()) return std::string(kDash);
    if (conf.is_string()) {
        const auto& s = conf.get_ref<const std::string&>();
        if (s == "High") return "высокая";
        if (s == "Medium") return "средняя";
        if (s == "Low") return "низкая";
        if (s == "Skip") return "слабый сигнал";
        return s;
    }
    return json_text(conf);
}

// An interval (low, high); (0, 0) when missing, empty or not a pair.
std::pair<double, double> interval(const Json& bb, const char* key) {
    const Json v = json_get(bb, key);
    if (!v.is_array() || v.size() < 2) return {0.0, 0.0};
    return {safe_float(v[0], 0.0), safe_float(v[1], 0.0)};
}

// Texts of the model that go into a line as they are; anything else by its printed form.
std::string text_or(const Json& bb, const char* key, const std::string& def) {
    const Json v = json_get(bb, key, def);
    return v.is_string() ? v.get<std::string>() : json_text(v);
}

// Bytes outside a-z stay as they are, so multi-byte UTF-8 letters are not broken. A stored "p1"
// becomes "P1" and still matches the codes compared below.
std::string upper_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

}  // namespace

std::string generate_basketball_ai_commentary(const MatchFull& match) {
    const Json& bb = match.bb_predictions;
    if (!bb.is_object() || bb.empty()) {
        return "Прогноз по баскетболу ещё рассчитывается. Нажмите ⟳ Обновить.";
    }
    std::vector<std::string> lines;
    const std::string word = confidence_word(json_get(bb, "confidence", std::string(kDash)));

    const Json pick_v = json_get(bb, "pick");
    // A pick that is not a text matches none of the three codes and ends in the line about
    // insufficient data.
    const std::string pick = pick_v.is_string() ? upper_ascii(pick_v.get<std::string>()) : "";
    if (pick == "SKIP") {
        lines.push_back("⚠️ Явного фаворита нет — ставку на победителя лучше пропустить.");
    } else if (pick == "P1") {
        lines.push_back("🎯 Фаворит — хозяева " + match.basic.home + ", вероятность " +
                        safe_format(json_get(bb, "p1_win_prob", 0), ".0%") + ".");
    } else if (pick == "P2") {
        lines.push_back("🎯 Фаворит — гости " + match.basic.away + ", вероятность " +
                        safe_format(json_get(bb, "p2_win_prob", 0), ".0%") + ".");
    } else {
        lines.push_back("⚠️ Данных недостаточно для выбора победителя.");
    }

    const Json total_pick = json_get(bb, "total_pick", std::string(kDash));
    // The dash is the default for a missing key and may also be stored as the pick, so both cases
    // take the branch without a line. The probability comes from the match field, not from the
    // prediction object.
    if (json_truthy(total_pick) && !(total_pick.is_string() && total_pick.get<std::string>() == kDash)) {
        lines.push_back("🔢 Тотал: " + json_text(total_pick) + " (вероятность " +
                        safe_format(match.prob_bb_total, ".0%") + ", ожидаемо " +
                        safe_format(json_float(bb, "expected_total", 0), ".0f") + " очков).");
    } else {
        lines.push_back("🔢 Тотал: недостаточно данных для линии.");
    }

    const Json hcp = json_get(bb, "handicap_pick", std::string(kDash));
    if (json_truthy(hcp) && !(hcp.is_string() && hcp.get<std::string>() == kDash)) {
        lines.push_back("⚖️ Фора: " + json_text(hcp) + " (вероятность " +
                        safe_format(match.prob_bb_handicap, ".0%") + ").");
    }

    const auto [t_lo, t_hi] = interval(bb, "total_ci");
    // A missing or malformed pair comes back as (0, 0), so a positive upper bound doubles as the
    // test that the interval exists. The margin is printed with a sign because its bounds can lie
    // on either side of zero.
    if (t_hi > 0) {
        const auto [m_lo, m_hi] = interval(bb, "margin_ci");
        lines.push_back("📊 95% интервал: тотал " + safe_format(t_lo, ".0f") + "–" +
                        safe_format(t_hi, ".0f") + " очков, разница " +
                        safe_format(m_lo, "+.0f") + "…" + safe_format(m_hi, "+.0f") + ".");
    }

    const Json quarters = json_get(bb, "quarters", Json::array());
    if (quarters.is_array() && !quarters.empty()) {
        // Just the first entry of the list is quoted; the emptiness test above makes this index
        // valid.
        const Json& q = quarters[0];
        const Json number = json_get(q, "quarter", std::string(kDash));
        lines.push_back("⏱ По четвертям: Q" + json_text(number) + " лидер — " +
                        text_or(q, "winner", std::string(kDash)) + " (разница " +
                        safe_format(json_float(q, "margin", 0), "+.1f") + ").");
    }

    const double kelly = json_float(bb, "kelly", 0.0);
    // The stored fraction is printed without further scaling: 0.0125 gives 1.25%. Zero or a
    // negative stake leaves the line out.
    if (kelly > 0) {
        lines.push_back("💰 Рекомендуемый размер ставки: " + safe_format(kelly, ".2%") +
                        " банка (1/4 Келли, коэф. 1.90).");
    }

    const Json reasoning = json_get(bb, "reasoning", Json::array());
    if (reasoning.is_array() && !reasoning.empty()) {
        lines.emplace_back();
        lines.push_back("Обоснование:");
        // At most six reasons are listed, under a blank line that sets them apart.
        const std::size_t n = std::min<std::size_t>(6, reasoning.size());
        for (std::size_t i = 0; i < n; ++i) lines.push_back("  • " + json_text(reasoning[i]));
    }

    lines.emplace_back();
    lines.push_back("Уверенность модели: " + word + ". Это не гарантия результата.");

    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += "\n";
        out += lines[i];
    }
    return out;
}

}  // namespace tp
