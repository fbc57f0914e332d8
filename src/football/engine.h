#pragma once
// The football goal model: expected goals per side, goal-total and result probabilities with
// their simulated interval. One process-wide instance, ENGINE; it holds no per-call state, so
// any thread may run it on its own record.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "records/json.h"
#include "records/records.h"

namespace tp {

/// The simulated interval of the over-1.5 probability.
struct ProbInterval {
    double low = 0.0;
    double high = 0.0;
    double std = 0.0;
};
Json to_json(const ProbInterval& ci);

/// What `calculate` returns (the record's `predictions` gets the same values).
struct ModelResult {
    double lambda_home = 0.0;
    double lambda_away = 0.0;
    double lambda_total = 0.0;
    double prob_tb15 = 0.0;
    double prob_tb25 = 0.0;
    std::tuple<double, double, double> prob_1x2{};
    double btts_prob = 0.0;
    ProbInterval ci;
    double nb_tb15 = 0.0;
    double nb_tb25 = 0.0;
};

/// max(lo, min(hi, x)) in that order: a NaN x gives hi.
double _clamp(double x, double lo, double hi);

class PredictionEngine {
public:
    static constexpr double DEFAULT_LEAGUE_AVG = 2.45;
    static constexpr double FORM_DECAY = 0.82;
    static constexpr double MAX_LAMBDA = 3.8;
    static constexpr double MIN_LAMBDA = 0.45;
    static constexpr double KELL_FRACTION = 0.25;

    /// The home advantage: the HOME_ADVANTAGE setting taken at the first use (1.12 when the
    /// setting is absent) until the settings tab assigns a new value.
    double home_advantage() const;
    void set_home_advantage(double value);

    /// Runs the model on the record; writes the model keys into its `predictions`.
    ModelResult calculate(MatchFull& match) const;

    std::pair<double, double> _calc_lambdas(const MatchFull& m) const;
    double _get_league_avg(const std::vector<StandingRow>& standings,
                           const std::string& league) const;
    std::pair<double, double> _team_strength(const std::vector<StandingRow>& standings,
                                             const std::string& team, double league_avg) const;
    double _form_weight(const std::vector<FormMatch>& form, bool is_home) const;
    double _h2h_factor(const std::vector<H2HMatch>& h2h) const;
    double _poisson_over(double lmbda, double thr, double od) const;
    double _negative_binomial_over(double lmbda, double thr, double r) const;
    std::pair<double, double> _xg_plus_adjustment(const MatchFull& match) const;
    double _bayesian_strength(const std::vector<StandingRow>& standings,
                              const std::string& team_id, double league_avg) const;
    std::tuple<double, double, double> _skellam_1x2(double lh, double la) const;
    /// Quantiles of the over-1.5 blend (0.7 negative binomial + 0.3 Poisson, as `prob_tb15`)
    /// under a uniform +-12 % uncertainty of each side's expected goals.
    ProbInterval _calc_ci(double lh, double la, double od, int n = 800) const;
    double _get_overdispersion(const std::vector<StandingRow>& standings,
                               const std::string& league) const;

    /// The negative binomial size used with a league's overdispersion.
    static double nb_size(double od);
    /// 0.7 x negative binomial + 0.3 x Poisson over a line, the blend of every goal total.
    double blended_over(double lmbda, double thr, double od) const;

private:
    mutable std::mutex home_mu_;
    mutable std::atomic<double> home_advantage_{0.0};
    mutable std::atomic<bool> home_advantage_set_{false};
};

/// The process-wide engine.
extern PredictionEngine ENGINE;

/// Runs the model on the record, fills `prob_tb15` and `predictions` (with "ci" and, when the
/// ensemble gives a result, "v10"); returns `lambda_total`.
double expected_goals_match(MatchFull& match);

}  // namespace tp
