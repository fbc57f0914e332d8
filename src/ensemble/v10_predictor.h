#pragma once
// The ensemble market model's predictor: loaded once from the model folder, then shared
// read-only by every thread that predicts a football match; and the model's entry point,
// registered with the football engine's ensemble seam.

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ensemble/v10_calibrators.h"
#include "ensemble/v10_config.h"
#include "ensemble/v10_head.h"
#include "ensemble/v10_joint.h"
#include "records/json.h"
#include "records/records.h"

namespace tp {

/// The stored hit-rate statistics of a market at one probability.
struct V10_Rating {
    double rate = 0.0;
    double wilson = 0.0;
    Json n = 0;
};

/// The most classes a head may declare in the manifest (goal counts need a handful).
inline constexpr long long kMaxHeadClasses = 64;

class V10_Predictor {
public:
    /// Reads "manifest.json", the head model files, "calibrators.joblib" (when the object
    /// loader is available) and "market_stats.json". Throws on any failure.
    explicit V10_Predictor(std::optional<V10_Config> cfg = std::nullopt,
                           const std::string& device = "cpu");
    V10_Predictor(std::optional<V10_Config> cfg, const std::string& device,
                  const V10_Runtimes& runtimes, std::ostream& report);
    V10_Predictor(const V10_Predictor&) = delete;
    V10_Predictor& operator=(const V10_Predictor&) = delete;

    /// The `v10_prediction` of a feature map; the map itself is not changed. Throws.
    Json predict(const Json& veriler) const;
    /// The same for feature values already in `columns` order.
    Json predict_from_vector(const std::vector<double>& x_row) const;

    std::vector<float> _vec(const Json& veriler) const;
    std::vector<std::vector<double>> _class_probs(const std::vector<float>& x) const;
    Json _predict_from_x(const std::vector<float>& x) const;
    /// The k most likely cells as [["i-j", p rounded to 4 places], ...], stable on ties.
    static Json _top_scores(const ScoreMatrix& ft, std::size_t k);

    V10_Rating _honest_rate(std::string_view key, double p) const;
    double _base_rate(std::string_view key) const;
    bool _is_value(double prob, double base_rate) const;
    std::string _tier(std::string_view key, double prob, double wilson) const;
    static Json _best_picks(const Json& markets, std::size_t top = 12);

    V10_Config cfg;
    Json manifest;
    std::vector<std::string> columns;
    std::unordered_map<std::string, std::size_t> col_idx;
    std::vector<std::pair<std::string, V10_HeadEnsemble>> heads;
    V10_CalibratorSet calibrators;
    double rho = -0.06;
    Json stats;
    Json prob_bins;
    Json pooled;
    Json groups;

private:
    const Json& _market_stats(std::string_view key) const;
};

/// (ok, status text): the array facility, the four optional components, the three model
/// files and the "models" folder, in that order.
std::pair<bool, std::string> v10_capability_report();
std::pair<bool, std::string> v10_capability_report(const V10_Runtimes& runtimes,
                                                   const std::filesystem::path& output_dir);

/// The one predictor after a successful load, else nullptr. The first call starts the one
/// load attempt on a thread of its own and returns nullptr at once, as do calls while it
/// runs; later calls never retry.
std::shared_ptr<const V10_Predictor> get_v10_predictor();

/// Blocks until a started load attempt has finished (returns at once when none runs).
void v10_wait_for_load();

/// True exactly when the load succeeded.
/// Before the process ends: waits for the load attempt and releases the published model, so
/// that its runtime handles (libxgboost) go before the libraries' own exit handlers run.
/// Callers still holding the model keep their copy until they drop it.
void v10_shutdown();

bool V10_AVAILABLE();
/// The model's status line ("не инициализирован", "активен (...)", ...).
std::string V10_STATUS();

/// The feature map of a match: a copy of `base`, plus the three current 1X2 prices read
/// from `odds` (when at least three of them lie strictly between 1 and 100) unless `base`
/// already holds them.
Json _v10_veriler_from_match(const MatchFull& match, const Json& base = Json());

/// The entry point: the `v10_prediction` of a match, or nullopt when the model is not
/// available; a failed prediction is logged as "V10 predict error: ..." and gives nullopt.
std::optional<Json> v10_predict_match_entry(const MatchFull& match);

/// Fixes the model folder, registers the model with the football engine's seam and starts
/// the one load attempt in the background. Called once at start-up.
void install_v10_ensemble();

/// Forgets the load state, the chosen folder and the runtime override (tests only).
void _v10_reset_for_test();

}  // namespace tp
