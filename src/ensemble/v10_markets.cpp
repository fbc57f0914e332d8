/*
 * Defines the market vocabulary: the key strings, their groups, their display labels and the 0/1
 * outcome of each for a known score. V10_periods supplies the codes and lines that the key builder
 * and the outcome builder loop over, and both form line keys through V10_line_key, so the
 * spellings agree. Keys, and the groups derived from them, are built once on first use and then
 * shared. Labels and groups are found by splitting a key at its underscores.
 */
#include "ensemble/v10_markets.h"

#include <algorithm>

#include "ensemble/v10_features.h"

namespace tp {
namespace {

constexpr std::array<std::string_view, 8> kSelections = {"1",  "X",  "2",      "1X",
                                                         "12", "X2", "KG_VAR", "KG_YOK"};

// The result has at least one part, even for empty text, so callers may read parts[0] unchecked.
// The parts are views into `s` and must not outlive it.
std::vector<std::string_view> _split(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto pos = s.find('_', start);
        if (pos == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

std::string_view _period_text(std::string_view code) {
    if (code == "MS") return "Maç Sonucu";
    if (code == "IY") return "İlk Yarı";
    if (code == "2Y") return "İkinci Yarı";
    return {};
}

std::string_view _selection_text(std::string_view sel) {
    if (sel == "1") return "Ev (1)";
    if (sel == "X") return "Beraberlik (X)";
    if (sel == "2") return "Deplasman (2)";
    if (sel == "1X") return "1X (Ev/Ber)";
    if (sel == "12") return "12 (Ev/Dep)";
    if (sel == "X2") return "X2 (Ber/Dep)";
    if (sel == "KG_VAR") return "KG Var";
    if (sel == "KG_YOK") return "KG Yok";
    return {};
}


// Mirrors the key order of V10_markets_from_joint. For a 2-1 score `res` is '1', so _1, _1X and
// _12 become 1, as does KG_VAR; the total of 3 is over a line of 2.5.
void _truth_period(std::vector<std::pair<std::string, int>>& out, const V10_Period& p, int h,
                   int a) {
    const std::string per(p.code);
    const char res = h > a ? '1' : (a > h ? '2' : 'X');
    out.emplace_back(per + "_1", res == '1');
    out.emplace_back(per + "_X", res == 'X');
    out.emplace_back(per + "_2", res == '2');
    out.emplace_back(per + "_1X", res == '1' || res == 'X');
    out.emplace_back(per + "_12", res == '1' || res == '2');
    out.emplace_back(per + "_X2", res == 'X' || res == '2');
    const int kg = (h >= 1 && a >= 1) ? 1 : 0;
    out.emplace_back(per + "_KG_VAR", kg);
    out.emplace_back(per + "_KG_YOK", 1 - kg);
    for (std::size_t i = 0; i < p.n_total; ++i) {
        const double line = p.total_lines[i];
        // Strict, as in V10_total_over, so a score exactly on the line settles as under in both
        // places.
        const int over = (h + a) > line ? 1 : 0;
        out.emplace_back(V10_line_key(per, "TOT_OVER_", line), over);
        out.emplace_back(V10_line_key(per, "TOT_UNDER_", line), 1 - over);
    }
    for (std::size_t i = 0; i < p.n_team; ++i) {
        const double line = p.team_lines[i];
        const int ho = h > line ? 1 : 0;
        const int ao = a > line ? 1 : 0;
        out.emplace_back(V10_line_key(per, "EV_OVER_", line), ho);
        out.emplace_back(V10_line_key(per, "EV_UNDER_", line), 1 - ho);
        out.emplace_back(V10_line_key(per, "DEP_OVER_", line), ao);
        out.emplace_back(V10_line_key(per, "DEP_UNDER_", line), 1 - ao);
    }
}

}  // namespace

// `mid` brings its own trailing underscore: "MS", "TOT_OVER_" and 2.5 give "MS_TOT_OVER_2.5". A
// whole line such as 2.0 ends in "2", since V10_fmt drops trailing zeros.
std::string V10_line_key(std::string_view per, std::string_view mid, double line) {
    std::string k(per);
    k += '_';
    k += mid;
    k += V10_fmt(line);
    return k;
}

// The order is relied on by position: V10_derive_all_markets pairs it with its matrices and
// V10_market_truth with its scores.
const std::array<V10_Period, 3>& V10_periods() {
    static const std::array<V10_Period, 3> periods = {{
        {"MS", V10_MS_TOTAL_LINES.data(), V10_MS_TOTAL_LINES.size(), V10_MS_TEAM_LINES.data(),
         V10_MS_TEAM_LINES.size()},
        {"IY", V10_IY_TOTAL_LINES.data(), V10_IY_TOTAL_LINES.size(), V10_IY_TEAM_LINES.data(),
         V10_IY_TEAM_LINES.size()},
        {"2Y", V10_SH_TOTAL_LINES.data(), V10_SH_TOTAL_LINES.size(), V10_SH_TEAM_LINES.data(),
         V10_SH_TEAM_LINES.size()},
    }};
    return periods;
}

// Lists the selections of all periods first and the line keys afterwards, whereas
// V10_derive_all_markets finishes one period before the next. The two lists must therefore be
// matched by key, not by index.
std::vector<std::string> V10_build_market_keys() {
    std::vector<std::string> keys;
    keys.reserve(V10_MARKET_COUNT);
    for (const auto& p : V10_periods())
        for (auto sel : kSelections) keys.push_back(std::string(p.code) + "_" + std::string(sel));
    for (const auto& p : V10_periods()) {
        for (std::size_t i = 0; i < p.n_total; ++i) {
            keys.push_back(V10_line_key(p.code, "TOT_OVER_", p.total_lines[i]));
            keys.push_back(V10_line_key(p.code, "TOT_UNDER_", p.total_lines[i]));
        }
        for (std::size_t i = 0; i < p.n_team; ++i) {
            for (std::string_view mid : {"EV_OVER_", "EV_UNDER_", "DEP_OVER_", "DEP_UNDER_"})
                keys.push_back(V10_line_key(p.code, mid, p.team_lines[i]));
        }
    }
    return keys;
}

const std::vector<std::string>& v10_market_keys() {
    static const std::vector<std::string> keys = V10_build_market_keys();
    return keys;
}

// Keys that settle together share a name: "MS_TOT_OVER_2.5" and "MS_TOT_UNDER_2.5" both give
// "MS_TOT_2.5", because only the second and last parts are kept. The double-chance keys get a
// group of their own since two of the three win at once, unlike in the 1/X/2 group.
std::string V10_market_group(std::string_view key) {
    const auto parts = _split(key);
    const std::string per(parts[0]);
    if (parts.size() < 2) return std::string(key);  // not a market key
    const std::string_view first = parts[1];
    if (first == "1" || first == "X" || first == "2") return per + "_SONUC";
    if (first == "1X" || first == "12" || first == "X2") return per + "_CIFTE";
    if (first == "KG") return per + "_KG";
    return per + "_" + std::string(first) + "_" + std::string(parts.back());
}

std::vector<V10_MarketGroup> V10_build_groups() {
    std::vector<V10_MarketGroup> groups;
    for (const auto& key : v10_market_keys()) {
        const std::string g = V10_market_group(key);
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const V10_MarketGroup& mg) { return mg.name == g; });
        if (it == groups.end()) {
            groups.push_back({g, {}});
            // push_back may reallocate and leaves the old end iterator invalid, so `it` is taken
            // afresh before use. Groups thus stand in the order in which their first key appears.
            it = std::prev(groups.end());
        }
        it->keys.push_back(key);
    }
    return groups;
}

const std::vector<V10_MarketGroup>& v10_market_group_members() {
    static const std::vector<V10_MarketGroup> groups = V10_build_groups();
    return groups;
}

std::string V10_label(std::string_view key) {
    const auto parts = _split(key);
    const auto per_text = _period_text(parts[0]);
    // Two-part keys such as "MS_1X" are resolved here; "MS_KG_VAR" has three parts and falls to
    // the loop below.
    if (!per_text.empty() && parts.size() == 2) {
        const auto sel = _selection_text(parts[1]);
        if (!sel.empty()) return std::string(per_text) + " " + std::string(sel);
    }
    for (auto sel : kSelections) {
        // The suffix test is only a filter. "MS_EV_OVER_1" would match "1", but its rest
        // "EV_OVER_1" is no selection, so the key itself is returned.
        if (key.size() < sel.size() || key.substr(key.size() - sel.size()) != sel) continue;
        // The parts after the first, joined again, must be that selection.
        const auto us = key.find('_');
        if (us == std::string_view::npos) break;
        const auto rest = key.substr(us + 1);
        const auto rest_sel = _selection_text(rest);
        if (!rest_sel.empty()) {
            // An unknown period code stands for itself.
            const std::string_view per = per_text.empty() ? parts[0] : per_text;
            return std::string(per) + " " + std::string(rest_sel);
        }
        // `rest` does not depend on which selection matched, so trying further ones could not
        // change the outcome.
        break;
    }
    return std::string(key);
}

std::vector<std::pair<std::string, int>> V10_market_truth(int ht_h, int ht_a, int sh_h,
                                                          int sh_a) {
    std::vector<std::pair<std::string, int>> out;
    out.reserve(V10_MARKET_COUNT);
    const auto& periods = V10_periods();
    // Full time is the sum of the halves, so sh_h and sh_a count second-half goals only. With 1-0
    // and then 0-2 the full-time score is 1-2: MS_2, IY_1 and 2Y_2 are all 1.
    _truth_period(out, periods[0], ht_h + sh_h, ht_a + sh_a);
    _truth_period(out, periods[1], ht_h, ht_a);
    _truth_period(out, periods[2], sh_h, sh_a);
    return out;
}

}  // namespace tp
