/*
 * Checks how a calibrator read from JSON turns a probability into a calibrated one, and how
 * strictly a whole calibrator file is parsed. Single calibrators come from from_json and are
 * compared with hand-worked numbers through predict. Whole files go through parse_v10_calibrators,
 * which returns rho with the calibrators keyed by market, or throws CalibratorError.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ensemble/v10_calibrators.h"

namespace tp {
namespace {

// The knots give slope 1 from 0.2 to 0.5 and slope 2 from 0.5 to 0.8, so reading the wrong segment
// changes the result.
V10_Calibrator iso(const char* oob) {
    return V10_Calibrator::from_json(
        {{"kind", "isotonic"}, {"x", {0.2, 0.5, 0.8}}, {"y", {0.1, 0.4, 1.0}}, {"out_of_bounds", oob}});
}

TEST(V10Calibrator, IsotonicInterpolatesAndHandlesItsBounds) {
    struct Case {
        const char* oob;
        double p;
        double want;  // NaN: expect NaN
    };
    const double nan = std::nan("");
    // Between knots the result is linear: 0.65 lies halfway from 0.5 to 0.8, so it gives 0.4 + 0.5
    // * 0.6 = 0.7. The bounds rule matters only outside 0.2 to 0.8.
    const std::vector<Case> cases = {
        {"clip", 0.2, 0.1},  {"clip", 0.35, 0.25}, {"clip", 0.65, 0.7}, {"clip", 0.8, 1.0},
        {"clip", 0.05, 0.1}, {"clip", 0.95, 1.0},  {"nan", 0.05, nan},  {"nan", 0.95, nan},
        {"nan", 0.5, 0.4},   {"raise", 0.6, 0.6},
    };
    for (const auto& c : cases) {
        const double got = iso(c.oob).predict(c.p);
        // NaN differs from everything, itself included, so a tolerance check could not pass here.
        if (std::isnan(c.want)) {
            EXPECT_TRUE(std::isnan(got)) << c.oob << " " << c.p;
        } else {
            EXPECT_NEAR(got, c.want, 1e-12) << c.oob << " " << c.p;
        }
    }
    EXPECT_THROW(iso("raise").predict(0.1), CalibratorError);
    EXPECT_THROW(iso("raise").predict(0.81), CalibratorError);
}

TEST(V10Calibrator, Sigmoid) {
    const auto c = V10_Calibrator::from_json({{"kind", "sigmoid"}, {"a", -4.0}, {"b", 1.5}});
    // The exponent is a * p + b, here -2.8 + 1.5 = -1.3, giving about 0.786; a negative a makes
    // the curve rise with p.
    EXPECT_NEAR(c.predict(0.7), 1.0 / (1.0 + std::exp(-4.0 * 0.7 + 1.5)), 1e-15);
}

TEST(V10Calibrators, ParsesAValidFile) {
    const auto set = parse_v10_calibrators(
        R"({"rho": -0.08, "calibrators": {"MS_1": {"kind": "sigmoid", "a": -2, "b": 1},
            "IY_KG_VAR": {"kind": "isotonic", "x": [0.0, 1.0], "y": [0.1, 0.9], "out_of_bounds": "clip"}}})");
    EXPECT_EQ(set.rho, -0.08);
    ASSERT_EQ(set.calibrators.size(), 2u);
    EXPECT_NEAR(set.calibrators.at("IY_KG_VAR").predict(0.5), 0.5, 1e-12);
}

TEST(V10Calibrators, RefusesAnythingButTheDataFormat) {
    // The first row needs its explicit length of 14, or the string would end at its first zero
    // byte.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"pickle", std::string("\x80\x04\x95\x1a\x00\x00\x00\x00\x00\x00\x00}\x94.", 14)},
        {"not an object", "[1, 2]"},
        {"missing rho", R"({"calibrators": {}})"},
        {"rho NaN", R"({"rho": NaN, "calibrators": {}})"},
        {"rho text", R"({"rho": "-0.06", "calibrators": {}})"},
        {"extra top key", R"({"rho": 0, "calibrators": {}, "code": "import os"})"},
        {"calibrators a list", R"({"rho": 0, "calibrators": []})"},
        {"unknown market", R"({"rho": 0, "calibrators": {"MS_AH": {"kind": "sigmoid", "a": 1, "b": 0}}})"},
        {"unknown kind", R"({"rho": 0, "calibrators": {"MS_1": {"kind": "pickle", "a": 1}}})"},
        {"extra key", R"({"rho": 0, "calibrators": {"MS_1": {"kind": "sigmoid", "a": 1, "b": 0, "c": 1}}})"},
        {"missing b", R"({"rho": 0, "calibrators": {"MS_1": {"kind": "sigmoid", "a": 1}}})"},
        {"x not increasing",
         R"({"rho": 0, "calibrators": {"MS_1": {"kind": "isotonic", "x": [0.5, 0.5], "y": [0, 1]}}})"},
        {"lengths differ",
         R"({"rho": 0, "calibrators": {"MS_1": {"kind": "isotonic", "x": [0.1, 0.5], "y": [0]}}})"},
        {"empty x", R"({"rho": 0, "calibrators": {"MS_1": {"kind": "isotonic", "x": [], "y": []}}})"},
        {"text in y",
         R"({"rho": 0, "calibrators": {"MS_1": {"kind": "isotonic", "x": [0.1], "y": ["0.2"]}}})"},
        {"bad bounds rule",
         R"({"rho": 0, "calibrators": {"MS_1": {"kind": "isotonic", "x": [0.1], "y": [0.2], "out_of_bounds": "wrap"}}})"},
    };
    for (const auto& [name, text] : cases) EXPECT_THROW(parse_v10_calibrators(text), CalibratorError) << name;
}

}  // namespace
}  // namespace tp
