#include "ui/tabs/top_signals.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "net/health.h"  // utf8_prefix
#include "records/safe.h"
#include "records/utf8.h"

namespace tp {

namespace {

struct BbMarket {
    std::string_view label;
    double MatchFull::* prob;
    const char* pick_key;
};

// The order decides ties.
constexpr std::array<BbMarket, 3> BB_MARKETS{{
    {"Победитель", &MatchFull::prob_bb_winner, "pick"},
    {"Тотал", &MatchFull::prob_bb_total, "total_pick"},
    {"Фора", &MatchFull::prob_bb_handicap, "handicap_pick"},
}};

// A probability that is no number counts as 0.
double prob_of(double v) { return std::isfinite(v) ? v : 0.0; }

std::string sport_of(const MatchFull& m) { return m.sport.empty() ? std::string("football") : m.sport; }

// The pick as text; a value that is not text is written as its JSON, an absent one as a dash.
std::string pick_text(const Json& preds, const char* key) {
    if (!preds.is_object() || !preds.contains(key)) return std::string(kDash);
    const Json& v = preds[key];
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return std::string(kDash);
    return v.dump();
}

}  // namespace

TopView top_view(std::string_view sport_view) {
    if (sport_view == "basketball") return {"🏀", "вероятность > 70%"};
    return {"⚽", "ТБ 1.5 > 80%"};
}

std::vector<TopSignal> select_top_signals(const std::shared_ptr<const std::vector<MatchFull>>& list,
                                          std::string_view sport_view) {
    std::vector<TopSignal> top;
    if (!list) return top;
    const std::string view = sport_view == "basketball" ? "basketball" : "football";
    for (const MatchRef& m : match_refs(list)) {
        if (sport_of(*m) != view) continue;
        if (view == "football") {
            const double p = prob_of(m->prob_tb15);
            if (p > 0.8) top.push_back({m, p, "ТБ 1.5"});
            continue;
        }
        if (!json_truthy(m->bb_predictions)) continue;
        const BbMarket* best = &BB_MARKETS[0];
        for (const BbMarket& mk : BB_MARKETS)
            if (prob_of((*m).*mk.prob) > prob_of((*m).*best->prob)) best = &mk;
        const double p = prob_of((*m).*best->prob);
        if (p > 0.7)
            top.push_back({m, p, std::string(best->label) + ": " + pick_text(m->bb_predictions, best->pick_key)});
    }
    std::stable_sort(top.begin(), top.end(), [](const TopSignal& a, const TopSignal& b) { return a.prob > b.prob; });
    return top;
}

std::string top_empty_text(std::string_view sport_view) {
    return "Нет сигналов (" + std::string(top_view(sport_view).criterion) + ")";
}

std::string top_header_text(std::string_view sport_view, std::size_t count) {
    const TopView v = top_view(sport_view);
    return std::string(v.icon) + " " + std::to_string(count) + " сигналов · " + std::string(v.criterion);
}

std::string top_prob_text(const TopSignal& s) { return safe_format(s.prob, ".1%"); }

std::string top_teams_text(const TopSignal& s) { return s.match->basic.home + " vs " + s.match->basic.away; }

std::string top_status_text(const TopSignal& s) {
    return "[" + s.market + "] · " + s.match->basic.league + " " + s.match->basic.time;
}

std::string elide_to_width(const std::string& text, int width, const TextWidth& measure) {
    if (measure(text) <= width) return text;
    static const std::string ellipsis = "…";
    if (width <= 0 || measure(ellipsis) > width) return "";
    // The longest start (in whole characters) that fits with the ellipsis: widths grow with
    // the length, so halving finds it.
    const std::size_t n = utf8_length(text);
    std::size_t lo = 0, hi = n;  // lo fits, hi does not (the whole text did not)
    while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        if (measure(utf8_prefix(text, mid) + ellipsis) <= width) lo = mid;
        else hi = mid;
    }
    return utf8_prefix(text, lo) + ellipsis;
}

TopCardRow fit_top_card_row(int left, int right, const std::string& prob, const TextWidth& prob_w,
                            const std::string& teams, const TextWidth& teams_w, const std::string& status,
                            const TextWidth& status_w) {
    TopCardRow row;
    row.teams_x = left + prob_w(prob) + TOP_PROB_GAP;
    // The teams keep their whole text while they fit; the status takes what is left after them.
    row.teams = elide_to_width(teams, right - row.teams_x, teams_w);
    const int teams_end = row.teams_x + (row.teams.empty() ? 0 : teams_w(row.teams));
    row.status = elide_to_width(status, right - teams_end - TOP_TEXT_GAP, status_w);
    return row;
}

}  // namespace tp
