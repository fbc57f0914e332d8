#pragma once
// Score matrices of the ensemble model and everything read from them: the Dixon-Coles joint
// matrix of one half, the full-time matrix as the convolution of the halves, the 86 market
// probabilities and the expected goal range of a side.
//
// A score matrix holds, in row i and column j, the probability of i home and j away goals;
// index k always means exactly k goals.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tp {

/// A dense row-major matrix of doubles.
class ScoreMatrix {
public:
    ScoreMatrix() = default;
    ScoreMatrix(std::size_t rows, std::size_t cols, double fill = 0.0)
        : rows_(rows), cols_(cols), cells_(rows * cols, fill) {}

    std::size_t rows() const { return rows_; }
    std::size_t cols() const { return cols_; }
    double& operator()(std::size_t i, std::size_t j) { return cells_[i * cols_ + j]; }
    double operator()(std::size_t i, std::size_t j) const { return cells_[i * cols_ + j]; }
    const std::vector<double>& cells() const { return cells_; }

    double sum() const;
    /// Home-goal marginal.
    std::vector<double> row_sums() const;
    /// Away-goal marginal.
    std::vector<double> col_sums() const;

private:
    std::size_t rows_ = 0;
    std::size_t cols_ = 0;
    std::vector<double> cells_;
};

/// Outer product of the two goal-count vectors (each divided by its sum when that sum is
/// above 0) with the Dixon-Coles low-score correction.
ScoreMatrix V10_make_joint(const std::vector<double>& p_h, const std::vector<double>& p_a,
                           double rho);

/// `joint` with the cells 0-0, 0-1, 1-0 and 1-1 scaled by the Dixon-Coles factors (each
/// floored at 1e-12) and renormalised; `joint` unchanged when it is smaller than 2 x 2, when
/// rho is 0, or when the corrected total is not above 0.
ScoreMatrix V10_dc_adjust(const ScoreMatrix& joint, double rho);

/// Distribution of the sum of the scores of two independent score matrices,
/// (ra + rb - 1) x (ca + cb - 1).
ScoreMatrix V10_conv2d(const ScoreMatrix& a, const ScoreMatrix& b);

struct V10_Result {
    double home = 0.0;
    double draw = 0.0;
    double away = 0.0;
};
V10_Result V10_result(const ScoreMatrix& m);
/// Probability that the total goals exceed `line`.
double V10_total_over(const ScoreMatrix& m, double line);
double V10_team_over_home(const ScoreMatrix& m, double line);
double V10_team_over_away(const ScoreMatrix& m, double line);
/// Probability that both sides score, floored at 0.
double V10_btts(const ScoreMatrix& m);

/// Market key -> raw probability, in derivation order.
using V10_MarketProbs = std::vector<std::pair<std::string, double>>;

/// The probability stored under `key`, or nullopt.
std::optional<double> V10_market_prob(const V10_MarketProbs& probs, std::string_view key);

/// Appends the keys of one period (code `per`) computed from `m`.
void V10_markets_from_joint(const ScoreMatrix& m, std::string_view per,
                            const double* total_lines, std::size_t n_total,
                            const double* team_lines, std::size_t n_team, V10_MarketProbs& out);

/// The three score matrices of one match.
struct V10_Matrices {
    ScoreMatrix first_half;
    ScoreMatrix second_half;
    ScoreMatrix full_time;
};
V10_Matrices V10_build_matrices(const std::vector<double>& p_ht_h,
                                const std::vector<double>& p_ht_a,
                                const std::vector<double>& p_sh_h,
                                const std::vector<double>& p_sh_a, double rho);

/// All 86 raw market probabilities: "MS" keys, then "IY", then "2Y".
V10_MarketProbs V10_derive_all_markets(const std::vector<double>& p_ht_h,
                                       const std::vector<double>& p_ht_a,
                                       const std::vector<double>& p_sh_h,
                                       const std::vector<double>& p_sh_a, double rho = -0.06);
/// The same from matrices already built.
V10_MarketProbs V10_derive_all_markets(const V10_Matrices& m);

struct V10_GoalRange {
    int lo = 0;
    int hi = 0;
    bool operator==(const V10_GoalRange&) const = default;
};
/// The narrowest run of consecutive goal counts (at most `max_width` + 1 of them, lowest
/// start first) that holds at least `coverage` of the marginal; otherwise the window with
/// the most mass, the mode first.
V10_GoalRange V10_expected_goal_range(const std::vector<double>& marginal,
                                      double coverage = 0.6, int max_width = 2);

}  // namespace tp
