/*
 * Turns price texts and model probabilities into value figures for the 1X2, totals and handicap
 * markets. Each compute function parses its prices first and returns {} when one is unreadable,
 * then derives fair prices, compares them with the bookmaker's and builds a JSON object. The 1X2
 * and handicap functions take their probabilities from `predictions`, the totals one from
 * prob_tb15, so the model must have run before them. The record is only read.
 */
#include "football/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <tuple>

#include "football/engine.h"
#include "football/json_access.h"
#include "records/safe.h"

namespace tp {
namespace {

// The rules set some results to the whole numbers 0 and 999; they go into the dicts as
// integers, the computed ones as reals.
struct Num {
    double v;
    // Set only for the fixed results; it decides the JSON number type, not the arithmetic.
    bool whole = false;
};

Json rounded(const Num& n, int digits) {
    if (n.whole) return static_cast<std::int64_t>(n.v);
    return round_half_even(n.v, digits);
}

Json plain(const Num& n) {
    if (n.whole) return static_cast<std::int64_t>(n.v);
    return n.v;
}

std::tuple<double, double, double> model_1x2(const MatchFull& match) {
    // The near-even split stands in when the entry is absent. An entry of the wrong shape throws
    // instead, and the compute functions let that error through.
    const Json t = json_get(match.predictions, "prob_1x2", Json::array({0.33, 0.34, 0.33}));
    if (!t.is_array() || t.size() != 3) {
        throw std::invalid_argument("prob_1x2 does not hold three probabilities");
    }
    return {json_number(t[0], "home probability"), json_number(t[1], "draw probability"),
            json_number(t[2], "away probability")};
}

Num fair_price(double p, const Num& margin) {
    // The margin shortens the fair price: p = 0.5 with a margin of 0.05 gives 2 * 0.95 = 1.9. A
    // zero probability has no finite price and gets 999.
    if (p > 0) return {(1 / p) * (1 - margin.v)};
    return {999, true};
}

Num value_of(double odds, const Num& fair) {
    // The gap to the fair price as a share of the odds: 2.1 against 1.9 gives 0.2 / 2.1, about
    // 0.095. A fair price of 999 makes the value strongly negative, so such an outcome never looks
    // attractive.
    if (odds > 0) return {(odds - fair.v) / odds};
    return {0, true};
}

}  // namespace

std::optional<double> _parse_price(std::string_view text) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
                                        c == '\f' || c == '\v'; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    bool negative = false;
    // from_chars takes no leading plus, so the sign is removed here and a minus is applied at the
    // end. A second sign, as in "+-2", fails the digit scan.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Only digits, one point and an exponent: from_chars would also take "inf" and "nan".
    std::size_t i = 0;
    // Counts digits on both sides of the point, so "2." and ".5" pass but "." does not.
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        const std::size_t exp_start = j;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
        // An exponent mark needs at least one digit after it: "2e" and "2e+" are refused.
        if (j == exp_start) return std::nullopt;
        i = j;
    }
    if (i != text.size()) return std::nullopt;
    double v = 0.0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    // The scan checks form only; a well-formed text too large for a double, such as "1e999", is
    // refused here.
    if (res.ec != std::errc() || res.ptr != text.data() + text.size() || !std::isfinite(v)) {
        return std::nullopt;
    }
    return negative ? -v : v;
}

double kelly_stake(double odds, double p) {
    const double b = odds - 1;
    // For odds 2.1 and p = 0.55, b is 1.1 and f is (0.605 - 0.45) / 1.1, about 0.141. Odds of
    // exactly 1 would divide by zero, so callers check for a price above 1 first.
    const double f = (b * p - (1 - p)) / b;
    const double k = f * ENGINE.KELL_FRACTION;
    return round_half_even(k > 0.0 ? k : 0.0, 4);
}

Json compute_value_bet(const MatchFull& match) {
    if (match.odds.size() < 3) return Json::object();
    const auto oh = _parse_price(match.odds[0]);
    const auto od = _parse_price(match.odds[1]);
    const auto oa = _parse_price(match.odds[2]);
    if (!oh || !od || !oa) return Json::object();
    const auto [p1, p2, p3] = model_1x2(match);

    // The margin stays a whole 0 unless all three prices are positive, which also keeps the
    // reciprocals from dividing by zero. Prices 2.0, 3.5 and 4.0 give 0.5 + 0.286 + 0.25 - 1,
    // about 0.036.
    Num margin{0, true};
    if (*oh > 0 && *od > 0 && *oa > 0) margin = {1 / *oh + 1 / *od + 1 / *oa - 1};
    const Num fair_home = fair_price(p1, margin);
    const Num fair_draw = fair_price(p2, margin);
    const Num fair_away = fair_price(p3, margin);
    const Num value_home = value_of(*oh, fair_home);
    const Num value_draw = value_of(*od, fair_draw);
    const Num value_away = value_of(*oa, fair_away);

    Json out = Json::object();
    out["home"] = rounded(value_home, 3);
    out["draw"] = rounded(value_draw, 3);
    out["away"] = rounded(value_away, 3);
    out["fair_home"] = rounded(fair_home, 2);
    out["fair_draw"] = rounded(fair_draw, 2);
    out["fair_away"] = rounded(fair_away, 2);
    out["book_home"] = round_half_even(*oh, 2);
    out["book_draw"] = round_half_even(*od, 2);
    out["book_away"] = round_half_even(*oa, 2);
    out["margin"] = rounded(margin, 3);
    // At a price of 1 or less the key is left out rather than set to 0. The draw gets no stake.
    if (*oh > 1) out["kelly_home"] = kelly_stake(*oh, p1);
    if (*oa > 1) out["kelly_away"] = kelly_stake(*oa, p3);
    return out;
}

Json compute_value_totals(const MatchFull& match) {
    if (match.odds_totals.size() < 2) return Json::object();
    const auto over = _parse_price(match.odds_totals[0]);
    const auto under = _parse_price(match.odds_totals[1]);
    if (!over || !under) return Json::object();
    const double prob_over = match.prob_tb15;
    const double prob_under = 1 - prob_over;
    // Past this check both divisions below are defined, so value_of and its zero fallback are not
    // needed.
    if (*over <= 0 || *under <= 0) return Json::object();
    const Num margin{1 / *over + 1 / *under - 1};
    const Num fair_over = fair_price(prob_over, margin);
    const Num fair_under = fair_price(prob_under, margin);
    const Num value_over{(*over - fair_over.v) / *over};
    const Num value_under{(*under - fair_under.v) / *under};
    Json out = Json::object();
    out["value_tb15"] = rounded(value_over, 3);
    out["value_tm15"] = rounded(value_under, 3);
    out["fair_tb15"] = rounded(fair_over, 2);
    out["fair_tm15"] = rounded(fair_under, 2);
    out["book_tb15"] = round_half_even(*over, 2);
    out["book_tm15"] = round_half_even(*under, 2);
    return out;
}

Json compute_value_handicap(const MatchFull& match) {
    if (match.odds.size() < 3) return Json::object();
    const auto oh = _parse_price(match.odds[0]);
    const auto oa = _parse_price(match.odds[2]);
    if (!oh || !oa) return Json::object();
    const auto [p1, p2, p3] = model_1x2(match);
    (void)p2;  // the draw is not shared out: the 1X2 prices serve as the two sides' prices
    // No margin is taken off here, so these fair prices are higher than those of compute_value_bet
    // for the same probabilities.
    const Num fair_home = p1 > 0 ? Num{1 / p1} : Num{999, true};
    const Num fair_away = p3 > 0 ? Num{1 / p3} : Num{999, true};
    const Num value_home = value_of(*oh, fair_home);
    const Num value_away = value_of(*oa, fair_away);
    const double best = std::max(value_home.v, value_away.v);
    // With p1 = 0.5 the fair price is 2: odds of 2.1 give 0.048 and no result, odds of 2.2 give
    // 0.091 and pass.
    if (!(best > 0.05)) return Json::object();
    Json out = Json::object();
    // Equal values go to the away side.
    if (value_home.v > value_away.v) {
        out["recommendation"] = "Ф1(0)";
        out["value"] = plain(value_home);
        out["fair"] = plain(fair_home);
        out["book"] = *oh;
    } else {
        out["recommendation"] = "Ф2(0)";
        out["value"] = plain(value_away);
        out["fair"] = plain(fair_away);
        out["book"] = *oa;
    }
    return out;
}

}  // namespace tp
