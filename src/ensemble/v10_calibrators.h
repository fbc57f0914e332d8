#pragma once
// The calibrators file: data-only JSON {"rho": number, "calibrators": {market key:
// calibrator}}, a calibrator being {"kind": "isotonic", "x": [...], "y": [...],
// "out_of_bounds": "clip" | "nan" | "raise"} or {"kind": "sigmoid", "a": number, "b": number}.
// It keeps the name "calibrators.joblib"; nothing in it is ever executed.

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/json.h"

namespace tp {

struct CalibratorError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class V10_Calibrator {
public:
    enum class Kind { Isotonic, Sigmoid };
    enum class OutOfBounds { Clip, Nan, Raise };

    /// Validates one calibrator entry. Throws CalibratorError.
    static V10_Calibrator from_json(const Json& j);

    /// The calibrated probability: isotonic interpolation (with its out-of-bounds rule) or
    /// 1 / (1 + exp(a * p + b)). Throws CalibratorError for "raise" outside the range.
    double predict(double p) const;

private:
    Kind kind_ = Kind::Sigmoid;
    OutOfBounds oob_ = OutOfBounds::Clip;
    std::vector<double> x_, y_;
    double a_ = 0.0, b_ = 0.0;
};

struct V10_CalibratorSet {
    double rho = -0.06;
    std::map<std::string, V10_Calibrator, std::less<>> calibrators;
};

/// Parses and validates the whole file content. Throws CalibratorError.
V10_CalibratorSet parse_v10_calibrators(const std::string& text);
V10_CalibratorSet load_v10_calibrators(const std::filesystem::path& file);

}  // namespace tp
