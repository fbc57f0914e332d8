#pragma once
// Tiny real model files for the ensemble tests: LightGBM text and CatBoost JSON models
// written by hand, and a model folder around them.

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "records/json.h"
#include "support/test_support.h"

namespace tp::test {

/// Poisson probabilities of 0 .. n-1 goals at mean `lam`: a head's class probabilities.
inline std::vector<double> poisson(double lam, int n) {
    std::vector<double> p(static_cast<std::size_t>(n));
    double term = std::exp(-lam);
    for (int k = 0; k < n; ++k) {
        p[static_cast<std::size_t>(k)] = term;
        term *= lam / (k + 1);
    }
    return p;
}

/// One LightGBM tree: either a single leaf, or one split on `feature`.
struct LgbTreeSpec {
    int feature = -1;  // -1: a single leaf with value `left`
    double threshold = 0.0;
    int decision_type = 2;
    double left = 0.0;
    double right = 0.0;
};

inline std::string lgb_text(int num_class, const std::string& objective,
                            const std::vector<LgbTreeSpec>& trees, int max_feature_idx = 3) {
    std::ostringstream o;
    o.precision(17);
    o << "tree\nversion=v3\nnum_class=" << num_class << "\nnum_tree_per_iteration="
      << (objective.rfind("binary", 0) == 0 ? 1 : num_class) << "\nlabel_index=0\nmax_feature_idx="
      << max_feature_idx << "\nobjective=" << objective << "\nfeature_names=a b c d\n\n";
    for (std::size_t t = 0; t < trees.size(); ++t) {
        const auto& s = trees[t];
        o << "Tree=" << t << "\n";
        if (s.feature < 0) {
            o << "num_leaves=1\nnum_cat=0\nleaf_value=" << s.left << "\nshrinkage=1\n\n";
            continue;
        }
        o << "num_leaves=2\nnum_cat=0\nsplit_feature=" << s.feature << "\nsplit_gain=1\nthreshold="
          << s.threshold << "\ndecision_type=" << s.decision_type
          << "\nleft_child=-1\nright_child=-2\nleaf_value=" << s.left << " " << s.right
          << "\nleaf_weight=1 1\nleaf_count=1 1\ninternal_value=0\ninternal_weight=0\n"
             "internal_count=2\nis_linear=0\nshrinkage=1\n\n";
    }
    o << "end of trees\n\nfeature_importances:\n\nparameters:\nend of parameters\n";
    return o.str();
}

/// A multiclass LightGBM model whose raw scores are `raw` for every input.
inline std::string lgb_constant(const std::vector<double>& raw) {
    std::vector<LgbTreeSpec> trees;
    for (double r : raw) trees.push_back({-1, 0, 0, r, 0});
    return lgb_text(static_cast<int>(raw.size()), "multiclass num_class:" + std::to_string(raw.size()),
                    trees);
}

/// A CatBoost model with one depth-0 tree: softmax of `raw` (or sigmoid for one value).
inline std::string cat_constant(const std::vector<double>& raw) {
    Json j = {{"features_info", {{"float_features", Json::array()}}},
              {"oblivious_trees", Json::array({{{"leaf_values", raw}, {"splits", Json::array()}}})}};
    return json_dump(j);
}

/// log-weights whose softmax is `p`.
inline std::vector<double> logits(const std::vector<double>& p) {
    std::vector<double> out;
    for (double v : p) out.push_back(std::log(v));
    return out;
}

/// A complete model folder in <data>/models: manifest, statistics, calibrators and one
/// LightGBM or CatBoost member per head with a known, constant output.
struct ModelFolder {
    std::filesystem::path dir;
    Json manifest;
    Json stats;
    Json calibrators;
    // Class probabilities of the heads, ht_h, ht_a, sh_h, sh_a.
    std::vector<std::vector<double>> probs = {
        {0.5, 0.3, 0.2}, {0.6, 0.3, 0.1}, {0.4, 0.35, 0.2, 0.05}, {0.5, 0.3, 0.15, 0.05}};

    explicit ModelFolder(std::filesystem::path d) : dir(std::move(d)) {
        make_dirs(dir / "models");
        manifest = {{"columns", {"oran_1x2_ev_guncel", "f_imp_1", "f_sup", "flag"}}, {"heads", Json::object()}};
        const char* names[4] = {"ht_h", "ht_a", "sh_h", "sh_a"};
        for (int h = 0; h < 4; ++h) {
            const auto& p = probs[static_cast<std::size_t>(h)];
            const std::string lgb = std::string(names[h]) + ".txt", cat = std::string(names[h]) + ".cat.json";
            write_file(dir / "models" / lgb, lgb_constant(logits(p)));
            write_file(dir / "models" / cat, cat_constant(logits(p)));
            manifest["heads"][names[h]] = {
                {"nclass", p.size()},
                {"members", {{{"type", "lgb"}, {"file", lgb}}, {{"type", "cat"}, {"file", cat}}}}};
        }
        // Every market: one bin over the whole range with enough cases.
        stats = {{"prob_bins", {0.5, 1.01}}, {"pooled_bins", Json::array()}, {"markets", Json::object()}};
        calibrators = {{"rho", -0.06}, {"calibrators", Json::object()}};
        write();
    }

    void add_market_stats(const std::vector<std::string>& keys) {
        for (const auto& k : keys)
            stats["markets"][k] = {
                {"bins", {{{"lo", 0.0}, {"hi", 1.01}, {"n", 100}, {"rate", 0.5}, {"wilson", 0.45}}}},
                {"base_rate", 0.5}};
        write();
    }

    void write() const {
        write_file(dir / "manifest.json", json_dump(manifest, {2}));
        write_file(dir / "market_stats.json", json_dump(stats, {2}));
        write_file(dir / "calibrators.joblib", json_dump(calibrators));
    }
};

}  // namespace tp::test
