#pragma once
// The XGBoost runtime, loaded at run time (dlopen of libxgboost.so.0) so that the program
// runs without it. Only the C API's types come from its header, in the .cpp.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ensemble/tree_model.h"

namespace tp {

/// True when the library loaded and every entry point was found. Probed once.
bool xgb_runtime_available();

/// A booster loaded from a saved model (JSON or UBJ by extension). The device setting is
/// tried and its failure ignored; prediction uses one thread per call. Throws TreeModelError.
class XgbBooster : public TreeModel {
public:
    static std::unique_ptr<XgbBooster> load(const std::filesystem::path& file,
                                            const std::string& device);
    ~XgbBooster() override;
    XgbBooster(const XgbBooster&) = delete;
    XgbBooster& operator=(const XgbBooster&) = delete;

    ClassScores predict(const FeatureMatrix& x) const override;

    /// Prediction on a data matrix made once for several boosters.
    class Matrix {
    public:
        explicit Matrix(const FeatureMatrix& x);
        ~Matrix();
        Matrix(const Matrix&) = delete;
        Matrix& operator=(const Matrix&) = delete;
        void* handle() const { return handle_; }
        std::size_t rows() const { return rows_; }

    private:
        void* handle_ = nullptr;
        std::size_t rows_ = 0;
    };
    ClassScores predict(const Matrix& m) const;

private:
    XgbBooster() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// Trains a small booster through the C API and saves it (for test fixtures): `params` as
/// name/value pairs, `rounds` boosting rounds. Throws TreeModelError.
void xgb_train_and_save(const std::vector<float>& x, std::size_t rows, std::size_t cols,
                        const std::vector<float>& labels,
                        const std::vector<std::pair<std::string, std::string>>& params,
                        int rounds, const std::filesystem::path& out);

}  // namespace tp
