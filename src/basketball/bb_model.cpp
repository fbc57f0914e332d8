#include "basketball/bb_model.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "records/safe.h"

namespace tp {

std::pair<double, double> BB_wsum(const std::vector<double>& values, double decay) {
    double s = 0.0;
    double w = 0.0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double wi = std::pow(decay, static_cast<double>(i));
        s += wi * values[i];
        w += wi;
    }
    return {s, w};
}

double BB_wrate(const std::vector<double>& values, double prior, double k, double decay) {
    const auto [s, w] = BB_wsum(values, decay);
    if (w + k > 0) return (s + prior * k) / (w + k);
    return prior;
}

double BB_wmean(const std::vector<double>& values, double decay) {
    if (values.empty()) return 0.0;
    const auto [s, w] = BB_wsum(values, decay);
    return w > 0 ? s / w : 0.0;
}

double BB_logistic(double x) { return 1.0 / (1.0 + std::exp(-x)); }

double BB_std(const std::vector<double>& values) {
    if (values.size() < 2) return 0.0;
    double sum = 0.0;
    for (double v : values) sum += v;
    const double n = static_cast<double>(values.size());
    const double mean = sum / n;
    double sq = 0.0;
    for (double v : values) sq += (v - mean) * (v - mean);
    return std::sqrt(std::max(0.0, sq / (n - 1.0)));
}

double BB_std(const Json& values) {
    std::vector<double> nums;
    if (values.is_array()) {
        for (const auto& v : values) {
            if (v.is_number() || v.is_boolean()) nums.push_back(v.is_boolean() ? (v.get<bool>() ? 1.0 : 0.0) : v.get<double>());
        }
    }
    return BB_std(nums);
}

double BB_norm_cdf(double x, double mu, double sd) {
    if (sd <= 0) sd = 1.0;
    return 0.5 * (1.0 + std::erf((x - mu) / (sd * std::sqrt(2.0))));
}

namespace {

double _clip(double x, double lo, double hi) { return std::max(lo, std::min(hi, x)); }

// A missing, zero or NaN spread is the default 12 points; then the usable range of 6..22.
double _spread(std::optional<double> sd) {
    double s = (sd && *sd != 0.0 && !std::isnan(*sd)) ? *sd : 12.0;
    return std::max(6.0, std::min(22.0, s));
}

std::vector<double> _reals(const std::vector<int>& v) { return {v.begin(), v.end()}; }

}  // namespace

BB_TotalProb BB_total_prob(double exp_total, double line, std::optional<double> sd) {
    const double spread = _spread(sd);
    const double p_over = 1.0 - BB_norm_cdf(line, exp_total, spread);
    return {_clip(p_over, 0.02, 0.98), "БОЛЬШЕ"};
}

BB_HandicapProb BB_handicap_prob(double exp_margin, std::optional<double> line,
                                 std::optional<double> sd) {
    const double spread = _spread(sd);
    const double ln = line.value_or(0.0);
    double p = 0.0;
    std::string side;
    if (exp_margin >= 0) {
        p = 1.0 - BB_norm_cdf(-ln, exp_margin, spread);
        side = "P1";
    } else {
        p = 1.0 - BB_norm_cdf(ln, -exp_margin, spread);
        side = "P2";
    }
    return {_clip(p, 0.02, 0.98), side, ln};
}

double BB_kelly_fraction(double prob, double odds, double fraction) {
    const double b = std::max(1.01, odds) - 1.0;
    const double p = _clip(prob, 0.0, 1.0);
    const double q = 1.0 - p;
    const double kelly = (b * p - q) / b;
    return std::max(0.0, round_half_even(kelly * fraction, 4));
}

double bb_half_points(double x) { return round_half_even(2.0 * x, 0) / 2.0; }

std::string bb_team_label(const std::string& name, const std::string& fallback) {
    std::string part = name.substr(0, name.find('('));
    const char* ws = " \t\n\r\f\v";
    const auto b = part.find_first_not_of(ws);
    if (b == std::string::npos) return fallback;
    const auto e = part.find_last_not_of(ws);
    return part.substr(b, e - b + 1);
}

namespace {

std::string _over_under(double value, double line) {
    return std::string(value >= line ? "БОЛЬШЕ" : "МЕНЬШЕ") + " " + format_fixed(line, 1);
}

// The line 0.25..0.5 points from `value`: the half-point value moved half a point across it.
double _line_off(double value) {
    double line = bb_half_points(value);
    if (std::fabs(value - line) < 1.0) line += value < line ? -0.5 : 0.5;
    return line;
}

}  // namespace

std::string bb_total_line_text(double expected_total) {
    if (!(expected_total > 0)) return "Нет данных по тоталу";
    return "Тотал очков " + _over_under(expected_total, _line_off(expected_total));
}

BB_Prediction BB_predict(const BB_Match& m) {
    const std::vector<double> h2h_wins = _reals(m.p1_last);
    const std::vector<int>& h2h_p1_pts = m.p1_pts;
    const std::vector<int>& h2h_p2_pts = m.p2_pts;
    const std::size_t n_h2h = h2h_wins.size();
    const std::size_t n_pairs = std::min(h2h_p1_pts.size(), h2h_p2_pts.size());

    const double h2h_match_rate = n_h2h > 0 ? BB_wrate(h2h_wins) : 0.5;

    std::vector<double> h2h_pt_share;
    std::vector<double> h2h_totals;
    std::vector<double> h2h_margins;
    for (std::size_t i = 0; i < n_pairs; ++i) {
        const int a = h2h_p1_pts[i];
        const int b = h2h_p2_pts[i];
        const int t = a + b;
        if (t > 0) {
            h2h_pt_share.push_back(static_cast<double>(a) / t);
            h2h_totals.push_back(t);
            h2h_margins.push_back(a - b);
        }
    }
    const double h2h_pt_rate = h2h_pt_share.empty() ? 0.5 : BB_wrate(h2h_pt_share);

    const std::size_t n1 = m.p1_form_wins.size();
    const std::size_t n2 = m.p2_form_wins.size();
    const double p1_form_rate = n1 > 0 ? BB_wrate(_reals(m.p1_form_wins)) : 0.5;
    const double p2_form_rate = n2 > 0 ? BB_wrate(_reals(m.p2_form_wins)) : 0.5;
    const double form_diff = p1_form_rate - p2_form_rate;
    const double form_rate_p1 = _clip(0.5 + 0.5 * form_diff, 0.05, 0.95);

    const double p1_off = BB_wmean(_reals(m.p1_form_pts));
    const double p1_def = BB_wmean(_reals(m.p1_form_opp));
    const double p2_off = BB_wmean(_reals(m.p2_form_pts));
    const double p2_def = BB_wmean(_reals(m.p2_form_opp));
    const bool form_points = p1_off != 0.0 && p2_off != 0.0;
    double offdef_rate_p1 = 0.5;
    if (form_points) {
        const double margin = (p1_off - p2_def) - (p2_off - p1_def);
        offdef_rate_p1 = BB_logistic(margin / 8.0);
    }

    std::vector<std::pair<double, double>> components;
    if (n_h2h >= 3) {
        components = {{h2h_pt_rate, 0.3}, {h2h_match_rate, 0.2}, {form_rate_p1, 0.25}, {offdef_rate_p1, 0.25}};
    } else if (n_h2h >= 1) {
        components = {{h2h_pt_rate, 0.15}, {h2h_match_rate, 0.1}, {form_rate_p1, 0.35}, {offdef_rate_p1, 0.4}};
    } else if (std::min(n1, n2) >= 3) {
        components = {{form_rate_p1, 0.45}, {offdef_rate_p1, 0.55}};
    } else {
        components = {{0.5, 1.0}};
    }
    double num = 0.0;
    double den = 0.0;
    for (const auto& [v, w] : components) num += v * w;
    for (const auto& c : components) den += c.second;
    const double p1p = _clip(num / den, 0.05, 0.95);
    const double p2p = 1.0 - p1p;
    const double edge = std::fabs(p1p - 0.5);

    const double data_score = static_cast<double>(std::min<std::size_t>(n_h2h, 10)) * 1.0 +
                              0.4 * static_cast<double>(std::min<std::size_t>(n1, 10)) +
                              0.4 * static_cast<double>(std::min<std::size_t>(n2, 10));
    std::string conf;
    if (data_score < 3 || edge < 0.06) conf = "Skip";
    else if (edge < 0.12) conf = "Low";
    else if (edge < 0.2) conf = "Medium";
    else conf = "High";
    const std::string pick = conf == "Skip" ? "SKIP" : (p1p >= p2p ? "P1" : "P2");

    double expected_total = 0.0;
    double expected_margin = 0.0;
    if (form_points) {
        const double exp_p1 = (p1_off + p2_def) / 2.0;
        const double exp_p2 = (p2_off + p1_def) / 2.0;
        expected_total = exp_p1 + exp_p2;
        expected_margin = exp_p1 - exp_p2;
    } else {
        expected_total = h2h_totals.empty() ? 0.0 : BB_wmean(h2h_totals);
    }
    const double total_sd = h2h_totals.size() >= 3 ? BB_std(h2h_totals) : 12.0;
    const double margin_sd = h2h_margins.size() >= 3 ? BB_std(h2h_margins) : 12.0;
    if (!form_points && !h2h_margins.empty()) expected_margin = BB_wmean(h2h_margins);

    if (expected_margin != 0.0) {
        const double logit = std::log(_clip(p1p, 0.01, 0.99) / _clip(p2p, 0.01, 0.99));
        const double implied = logit * 8.0;
        if ((expected_margin > 0) != (implied > 0)) {
            expected_margin = std::copysign((std::fabs(expected_margin) + std::fabs(implied)) / 2.0, implied);
        }
    }

    const double e = expected_total;
    std::string total_line = bb_total_line_text(e);

    const std::string p1_name = bb_team_label(m.p1, "К1");
    const std::string p2_name = bb_team_label(m.p2, "К2");

    std::vector<bb_quarter> quarters;
    if (e > 0) {
        static constexpr double kWeights[4] = {0.245, 0.245, 0.255, 0.255};
        const double q_margin = expected_margin / 4.0;
        for (int qi = 1; qi <= 4; ++qi) {
            const double q_total = e * kWeights[qi - 1];
            double q_line = bb_half_points(q_total);
            if (std::fabs(q_total - q_line) < 0.75) q_line += q_total < q_line ? -0.5 : 0.5;
            bb_quarter q;
            q.quarter = qi;
            q.p1 = round_half_even(std::max(0.0, (q_total + q_margin) / 2.0), 1);
            q.p2 = round_half_even(std::max(0.0, (q_total - q_margin) / 2.0), 1);
            q.total = round_half_even(q_total, 1);
            q.margin = round_half_even(q_margin, 1);
            q.line = q_line;
            q.pick = _over_under(q_total, q_line);
            q.winner = q_margin >= 0 ? p1_name : p2_name;
            quarters.push_back(std::move(q));
        }
    }

    double total_ci_low = 0.0;
    double total_ci_high = 0.0;
    if (e > 0) {
        total_ci_low = e - 1.96 * total_sd;
        total_ci_high = e + 1.96 * total_sd;
    }
    const double margin_ci_low = expected_margin - 1.96 * margin_sd;
    const double margin_ci_high = expected_margin + 1.96 * margin_sd;

    std::vector<std::string> reasoning;
    if (n_h2h > 0) {
        long w = 0;
        for (int v : m.p1_last) w += v;
        const long n = static_cast<long>(n_h2h);
        reasoning.push_back("H2H матчи: " + std::to_string(w) + "-" + std::to_string(n - w) + " (" +
                            std::to_string(n) + " игр)");
        if (!h2h_p1_pts.empty()) {
            reasoning.push_back("Ср. очки H2H: " + p1_name + " " + format_fixed(BB_wmean(_reals(h2h_p1_pts)), 1) +
                                " — " + p2_name + " " + format_fixed(BB_wmean(_reals(h2h_p2_pts)), 1));
        }
    } else {
        reasoning.push_back("H2H: нет очных встреч в последних играх — используется только форма");
    }
    if (n1 > 0 || n2 > 0) {
        reasoning.push_back("Форма (W%): " + p1_name + " " + format_fixed(100 * p1_form_rate, 0) + "% (" +
                            std::to_string(n1) + "и)  vs  " + p2_name + " " +
                            format_fixed(100 * p2_form_rate, 0) + "% (" + std::to_string(n2) + "и)");
    }
    if (form_points) {
        reasoning.push_back("Атака/защита: " + p1_name + " " + format_fixed(p1_off, 1) + "/" +
                            format_fixed(p1_def, 1) + "  vs  " + p2_name + " " + format_fixed(p2_off, 1) +
                            "/" + format_fixed(p2_def, 1));
        reasoning.push_back("Ожид. счёт: " + p1_name + " " + format_fixed((e + expected_margin) / 2, 1) +
                            " — " + p2_name + " " + format_fixed((e - expected_margin) / 2, 1));
    }
    reasoning.push_back("Edge: " + format_fixed(100 * edge, 1) + "%   Уверенность: " + conf);
    if (conf == "Skip") reasoning.push_back("⚠ Сигнал слабый — рекомендуем ПРОПУСТИТЬ матч.");

    BB_Prediction pred;
    pred.p1_win_prob = round_half_even(p1p, 3);
    pred.p2_win_prob = round_half_even(p2p, 3);
    pred.pick = pick;
    pred.confidence = conf;
    pred.expected_total = round_half_even(e, 1);
    pred.total_line = std::move(total_line);
    pred.reasoning = std::move(reasoning);
    pred.expected_margin = round_half_even(expected_margin, 1);
    pred.margin_sd = round_half_even(margin_sd, 1);
    pred.total_sd = round_half_even(total_sd, 1);
    pred.quarters = std::move(quarters);
    pred.total_ci_low = round_half_even(total_ci_low, 1);
    pred.total_ci_high = round_half_even(total_ci_high, 1);
    pred.margin_ci_low = round_half_even(margin_ci_low, 1);
    pred.margin_ci_high = round_half_even(margin_ci_high, 1);
    return pred;
}

}  // namespace tp
