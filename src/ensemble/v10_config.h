#pragma once
// Where the ensemble model's files are looked for, the configuration the model carries and
// the optional runtimes it needs.

#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

#include "records/json.h"

namespace tp {

/// The four goal-count heads: first-half home and away, second-half home and away goals.
inline constexpr std::array<std::string_view, 4> V10_HEADS = {"ht_h", "ht_a", "sh_h", "sh_a"};

inline constexpr std::array<std::string_view, 7> V10_LEAKAGE_TOKENS = {
    "skor", "etiket", "result", "sonuc_gercek", "ftht", "_ms_", "_iy_skor"};
inline constexpr std::array<std::string_view, 4> V10_DROP_FEATURES = {
    "son3_avg_sari_h", "son3_avg_sari_a", "son10_avg_sari_h", "son10_avg_sari_a"};

/// The program's own folder (only the default of the training data path).
std::filesystem::path V10_ROOT();
/// The model folder chosen once (first use) among the candidates.
std::filesystem::path V10_OUTPUT_DIR();
std::filesystem::path V10_MODEL_DIR();

/// The candidate folders, inside the per-user data folder only: "models", then
/// "egitim_cikti". The first that holds both "manifest.json" and "market_stats.json" (each
/// owned by this user and not writable by others) wins; otherwise the first candidate.
std::filesystem::path _resolve_v10_output_dir();
/// The same over a given data folder.
std::filesystem::path _resolve_v10_output_dir(const std::filesystem::path& data_dir);

/// True when `p` exists, belongs to the current user and is not writable by others. An
/// error while probing counts as false.
bool v10_path_trusted(const std::filesystem::path& p);

/// The configuration the model files were produced with; run time reads only output_dir,
/// dc_rho_default, min_bin_n, green_min, yellow_min, value_base_cap and value_edge.
struct V10_Config {
    std::filesystem::path data_path = V10_ROOT() / "egitim_verileri.jsonl";
    std::filesystem::path output_dir = V10_OUTPUT_DIR();
    double train_ratio = 0.8;
    double calib_ratio = 0.1;
    int ht_cap = 4;
    int sh_cap = 5;
    int max_period_goals = 8;
    double dc_rho_default = -0.06;
    bool fit_dc_rho = true;
    double max_missing_ratio = 0.985;
    int min_unique_values = 2;
    double min_home_goal_mean = 0.9;
    double min_away_goal_mean = 0.7;
    bool use_gpu = true;
    int random_state = 42;
    Json xgb_params = {{"tree_method", "hist"},  {"device", "cuda"},      {"max_depth", 7},
                       {"min_child_weight", 6.0}, {"subsample", 0.85},    {"colsample_bytree", 0.7},
                       {"colsample_bylevel", 0.8}, {"learning_rate", 0.025}, {"reg_lambda", 3.0},
                       {"reg_alpha", 0.5},       {"gamma", 0.2},         {"max_bin", 256}};
    int xgb_num_round = 1400;
    int xgb_early_stop = 80;
    std::vector<int> xgb_seeds = {42, 7};
    int lgb_num_round = 1600;
    int cat_num_round = 1600;
    double wilson_z = 1.0;
    int min_bin_n = 40;
    std::vector<double> prob_bins = {0.5, 0.55, 0.6, 0.65, 0.7, 0.75, 0.8, 0.85, 0.9, 0.95, 1.01};
    double green_min = 0.9;
    double yellow_min = 0.8;
    double value_base_cap = 0.85;
    double value_edge = 0.07;
    bool group_thresholds = true;
    double group_green_frac = 0.85;
    double group_yellow_frac = 0.68;
    double group_green_cap = 0.94;
    double group_green_floor = 0.56;
    int group_min_n = 150;

    std::filesystem::path cache_dir() const { return output_dir / "cache"; }
    std::filesystem::path model_dir() const { return output_dir / "models"; }
};

/// The availability flags of the optional facilities the model needs.
struct V10_Runtimes {
    bool numpy = true;
    bool xgboost = false;
    bool lightgbm = true;
    bool catboost = true;
    bool joblib = true;
};

/// The flags in force: the start-up's facility probe combined with the XGBoost loader.
V10_Runtimes v10_runtimes();
/// Replaces the flags (tests).
void set_v10_runtimes_for_test(const V10_Runtimes& rt);

/// Forgets the chosen folder and the flags override (tests only; the predictor's reset
/// calls it).
void _v10_reset_config_for_test();

}  // namespace tp
