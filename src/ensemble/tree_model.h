#pragma once
// A loaded gradient-boosted tree classifier of one of the three runtimes.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tp {

/// A model file that cannot be loaded or uses something the evaluator does not support.
struct TreeModelError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// Row-major 32-bit features, NaN for a missing value.
struct FeatureMatrix {
    const float* data = nullptr;
    std::size_t rows = 0;
    std::size_t cols = 0;
};

/// Class scores of every input row: `values` holds rows x `per_row` numbers.
struct ClassScores {
    std::vector<double> values;
    std::size_t per_row = 0;
};

class TreeModel {
public:
    virtual ~TreeModel() = default;
    /// Class scores for every row. Safe to call from several threads at once.
    virtual ClassScores predict(const FeatureMatrix& x) const = 0;
};

/// LightGBM's text model format: numeric splits with their missing-value rule; binary,
/// multiclass (softmax) and one-vs-all objectives. Throws TreeModelError.
std::unique_ptr<TreeModel> load_lightgbm_text(const std::filesystem::path& file);
std::unique_ptr<TreeModel> parse_lightgbm_text(const std::string& text);

/// CatBoost's JSON model export: oblivious trees on float features, NaN as the feature's
/// treatment says; binary (two columns) or softmax over the dimensions. Throws TreeModelError.
std::unique_ptr<TreeModel> load_catboost_json(const std::filesystem::path& file);
std::unique_ptr<TreeModel> parse_catboost_json(const std::string& text);

/// The bytes of a model file, refused when larger than `max_bytes`. Throws TreeModelError.
std::string read_model_file(const std::filesystem::path& file,
                            std::size_t max_bytes = std::size_t{1} << 30);

}  // namespace tp
