/*
 * Builds the score matrices of a match from four goal-count vectors and reads market probabilities
 * from them. V10_build_matrices makes one corrected joint matrix per half and convolves the two
 * into full time; V10_derive_all_markets then walks the periods and appends each one's keys to a
 * single list. Over and under, like both-score and its opposite, are complements, so the matrices
 * are expected to sum to 1. V10_expected_goal_range works separately, on a single marginal.
 */
#include "ensemble/v10_joint.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "ensemble/v10_features.h"
#include "ensemble/v10_markets.h"

namespace tp {
namespace {

std::vector<double> _normalised(const std::vector<double>& v) {
    const double s = std::accumulate(v.begin(), v.end(), 0.0);
    // A vector without positive mass is returned as it is, which avoids dividing by 0.
    if (!(s > 0)) return v;
    std::vector<double> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i] / s;
    return out;
}

// Mass of a goal-count marginal above `line` goals.
double _mass_above(const std::vector<double>& marginal, double line) {
    double s = 0.0;
    for (std::size_t k = 0; k < marginal.size(); ++k)
        if (static_cast<double>(k) > line) s += marginal[k];
    return s;
}

// Callers need at least one cell: V10_btts reads m(0, 0), and the size formula in V10_conv2d would
// wrap around for two empty matrices.
void _require_cells(const ScoreMatrix& m, const char* what) {
    if (m.rows() == 0 || m.cols() == 0)
        throw std::invalid_argument(std::string(what) + ": empty score matrix");
}

// The two overloads differ by the line argument: this one lets V10_line_key format the number, the
// other appends a fixed selection name.
void _put(V10_MarketProbs& out, std::string_view per, std::string_view mid, double line,
          double value) {
    out.emplace_back(V10_line_key(per, mid, line), value);
}

void _put(V10_MarketProbs& out, std::string_view per, std::string_view sel, double value) {
    std::string k(per);
    k += '_';
    k += sel;
    out.emplace_back(std::move(k), value);
}

}  // namespace

double ScoreMatrix::sum() const { return std::accumulate(cells_.begin(), cells_.end(), 0.0); }

std::vector<double> ScoreMatrix::row_sums() const {
    std::vector<double> r(rows_, 0.0);
    for (std::size_t i = 0; i < rows_; ++i)
        for (std::size_t j = 0; j < cols_; ++j) r[i] += (*this)(i, j);
    return r;
}

std::vector<double> ScoreMatrix::col_sums() const {
    std::vector<double> c(cols_, 0.0);
    for (std::size_t i = 0; i < rows_; ++i)
        for (std::size_t j = 0; j < cols_; ++j) c[j] += (*this)(i, j);
    return c;
}

ScoreMatrix V10_make_joint(const std::vector<double>& p_h, const std::vector<double>& p_a,
                           double rho) {
    const auto h = _normalised(p_h);
    const auto a = _normalised(p_a);
    ScoreMatrix m(h.size(), a.size());
    for (std::size_t i = 0; i < h.size(); ++i)
        for (std::size_t j = 0; j < a.size(); ++j) m(i, j) = h[i] * a[j];
    return V10_dc_adjust(m, rho);
}

ScoreMatrix V10_dc_adjust(const ScoreMatrix& joint, double rho) {
    // Below 2 x 2 the four corrected cells do not all exist, and with rho 0 every factor would be
    // 1.
    if (joint.rows() < 2 || joint.cols() < 2 || rho == 0.0) return joint;
    const auto rm = joint.row_sums();
    const auto cm = joint.col_sums();
    double lam = 0.0, mu = 0.0;
    // lam and mu are the mean home and away goals, taken from the marginals. They are true means
    // only if `joint` sums to 1.
    for (std::size_t i = 0; i < rm.size(); ++i) lam += static_cast<double>(i) * rm[i];
    for (std::size_t j = 0; j < cm.size(); ++j) mu += static_cast<double>(j) * cm[j];
    ScoreMatrix adj = joint;
    // A negative rho moves mass towards 0-0 and 1-1. With lam 1.0, mu 0.5 and rho -0.06 the
    // factors are 1.03 for 0-0, 0.94 for 0-1, 0.97 for 1-0 and 1.06 for 1-1. The floor keeps a
    // large rho from making a cell negative.
    adj(0, 0) *= std::max(1e-12, 1.0 - lam * mu * rho);
    adj(0, 1) *= std::max(1e-12, 1.0 + lam * rho);
    adj(1, 0) *= std::max(1e-12, 1.0 + mu * rho);
    adj(1, 1) *= std::max(1e-12, 1.0 - rho);
    // The factors change the total, so the cells are rescaled to sum to 1 again.
    const double s = adj.sum();
    if (!(s > 0)) return joint;
    ScoreMatrix out(adj.rows(), adj.cols());
    for (std::size_t i = 0; i < adj.rows(); ++i)
        for (std::size_t j = 0; j < adj.cols(); ++j) out(i, j) = adj(i, j) / s;
    return out;
}

ScoreMatrix V10_conv2d(const ScoreMatrix& a, const ScoreMatrix& b) {
    _require_cells(a, "V10_conv2d");
    _require_cells(b, "V10_conv2d");
    // The highest scores add up: halves covering 0 to 4 goals (5 rows each) give 9 rows, 0 to 8.
    ScoreMatrix c(a.rows() + b.rows() - 1, a.cols() + b.cols() - 1);
    for (std::size_t i = 0; i < a.rows(); ++i) {
        for (std::size_t j = 0; j < a.cols(); ++j) {
            const double w = a(i, j);
            if (w == 0.0) continue;
            for (std::size_t x = 0; x < b.rows(); ++x) {
                // Cells of a row are contiguous, so dst[y] is c(i + x, j + y). The largest column
                // reached is a.cols() + b.cols() - 2, the last one of `c`.
                double* dst = &c(i + x, j);
                for (std::size_t y = 0; y < b.cols(); ++y) dst[y] += w * b(x, y);
            }
        }
    }
    return c;
}

V10_Result V10_result(const ScoreMatrix& m) {
    V10_Result r;
    for (std::size_t i = 0; i < m.rows(); ++i) {
        for (std::size_t j = 0; j < m.cols(); ++j) {
            if (i > j) r.home += m(i, j);
            else if (i < j) r.away += m(i, j);
            else r.draw += m(i, j);
        }
    }
    return r;
}

double V10_total_over(const ScoreMatrix& m, double line) {
    double s = 0.0;
    for (std::size_t i = 0; i < m.rows(); ++i)
        for (std::size_t j = 0; j < m.cols(); ++j)
            if (static_cast<double>(i + j) > line) s += m(i, j);
    return s;
}

double V10_team_over_home(const ScoreMatrix& m, double line) {
    return _mass_above(m.row_sums(), line);
}

double V10_team_over_away(const ScoreMatrix& m, double line) {
    return _mass_above(m.col_sums(), line);
}

double V10_btts(const ScoreMatrix& m) {
    _require_cells(m, "V10_btts");
    double home0 = 0.0, away0 = 0.0;
    for (std::size_t j = 0; j < m.cols(); ++j) home0 += m(0, j);
    for (std::size_t i = 0; i < m.rows(); ++i) away0 += m(i, 0);
    // Inclusion-exclusion: the 0-0 cell lies in both the home-blank row and the away-blank column,
    // so it is added back once. With 0.3, 0.4 and 0.12 the result is 0.42. The floor absorbs small
    // negative rounding.
    return std::max(0.0, 1.0 - home0 - away0 + m(0, 0));
}

std::optional<double> V10_market_prob(const V10_MarketProbs& probs, std::string_view key) {
    // A linear scan that returns the first match; should a key appear twice, the later entry is
    // not seen.
    for (const auto& [k, v] : probs)
        if (k == key) return v;
    return std::nullopt;
}

// The append order (selections, total lines, then team lines) is the same as in _truth_period, so
// the entries of V10_derive_all_markets and V10_market_truth line up by index. Keep both in step
// when adding a market.
void V10_markets_from_joint(const ScoreMatrix& m, std::string_view per,
                            const double* total_lines, std::size_t n_total,
                            const double* team_lines, std::size_t n_team,
                            V10_MarketProbs& out) {
    const auto r = V10_result(m);
    const double kg = V10_btts(m);
    _put(out, per, "1", r.home);
    _put(out, per, "X", r.draw);
    _put(out, per, "2", r.away);
    _put(out, per, "1X", r.home + r.draw);
    _put(out, per, "12", r.home + r.away);
    _put(out, per, "X2", r.draw + r.away);
    _put(out, per, "KG_VAR", kg);
    _put(out, per, "KG_YOK", 1.0 - kg);
    for (std::size_t i = 0; i < n_total; ++i) {
        const double over = V10_total_over(m, total_lines[i]);
        _put(out, per, "TOT_OVER_", total_lines[i], over);
        _put(out, per, "TOT_UNDER_", total_lines[i], 1.0 - over);
    }
    // The marginals are summed once here and reused for every team line, where V10_team_over_home
    // and V10_team_over_away would sum them again on each call.
    const auto rs = m.row_sums();
    const auto cs = m.col_sums();
    for (std::size_t l = 0; l < n_team; ++l) {
        const double line = team_lines[l];
        const double ho = _mass_above(rs, line);
        const double ao = _mass_above(cs, line);
        _put(out, per, "EV_OVER_", line, ho);
        _put(out, per, "EV_UNDER_", line, 1.0 - ho);
        _put(out, per, "DEP_OVER_", line, ao);
        _put(out, per, "DEP_UNDER_", line, 1.0 - ao);
    }
}

V10_Matrices V10_build_matrices(const std::vector<double>& p_ht_h,
                                const std::vector<double>& p_ht_a,
                                const std::vector<double>& p_sh_h,
                                const std::vector<double>& p_sh_a, double rho) {
    V10_Matrices m;
    m.first_half = V10_make_joint(p_ht_h, p_ht_a, rho);
    m.second_half = V10_make_joint(p_sh_h, p_sh_a, rho);
    // Full time gets no low-score correction of its own; it inherits the one in each half. The
    // second-half matrix must count goals of that half alone, or first-half goals would be added
    // twice.
    m.full_time = V10_conv2d(m.first_half, m.second_half);
    return m;
}

V10_MarketProbs V10_derive_all_markets(const V10_Matrices& m) {
    V10_MarketProbs out;
    out.reserve(V10_MARKET_COUNT);
    const auto& periods = V10_periods();
    // The order must match V10_periods: MS, IY, 2Y. A swap would file one period's probabilities
    // under another's code.
    const ScoreMatrix* mats[3] = {&m.full_time, &m.first_half, &m.second_half};
    for (std::size_t p = 0; p < periods.size(); ++p)
        V10_markets_from_joint(*mats[p], periods[p].code, periods[p].total_lines,
                               periods[p].n_total, periods[p].team_lines, periods[p].n_team, out);
    return out;
}

V10_MarketProbs V10_derive_all_markets(const std::vector<double>& p_ht_h,
                                       const std::vector<double>& p_ht_a,
                                       const std::vector<double>& p_sh_h,
                                       const std::vector<double>& p_sh_a, double rho) {
    return V10_derive_all_markets(V10_build_matrices(p_ht_h, p_ht_a, p_sh_h, p_sh_a, rho));
}

V10_GoalRange V10_expected_goal_range(const std::vector<double>& marginal, double coverage,
                                      int max_width) {
    const auto p = _normalised(marginal);
    const std::size_t n = p.size();
    // This check has to come before p[mode], which has no element to read in an empty vector.
    if (n == 0) throw std::invalid_argument("V10_expected_goal_range: empty marginal");
    const auto mode = static_cast<std::size_t>(std::max_element(p.begin(), p.end()) - p.begin());
    V10_GoalRange best{static_cast<int>(mode), static_cast<int>(mode)};
    double best_mass = p[mode];
    // Widths grow from a single count, so the first window to reach `coverage` is the narrowest.
    // For 0.3, 0.35, 0.2, 0.15 and coverage 0.6 no single count suffices, then 0 to 1 holds 0.65
    // and is returned. A negative max_width skips the loop and yields the mode.
    for (int w = 0; w <= max_width; ++w) {
        const auto uw = static_cast<std::size_t>(w);
        if (uw >= n) break;
        for (std::size_t lo = 0; lo + uw < n; ++lo) {
            double s = 0.0;
            for (std::size_t k = lo; k <= lo + uw; ++k) s += p[k];
            const V10_GoalRange win{static_cast<int>(lo), static_cast<int>(lo + uw)};
            if (s >= coverage) return win;
            // Strictly greater, so on equal mass the earlier window stays: the narrower one, then
            // the one with the lower start.
            if (s > best_mass) {
                best = win;
                best_mass = s;
            }
        }
    }
    return best;
}

}  // namespace tp
