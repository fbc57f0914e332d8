// Calibration of one probability by league level and the logistic curve.

#include "football/calibration.h"
#include "football_fixture.h"

namespace tp::test {
namespace {

class CalibrationTest : public FootballTest {};

// With no average, 0.7 gives 0.49 / 0.58 = 0.8448. An average above 2.8 or below 1.8 shifts the
// probability before the curve; 3.0 gives the result of 0.742 and 1.5 that of 0.658. Results are
// held within 0.01 to 0.99.
TEST_F(CalibrationTest, DefaultCurveAndLeagueNudge) {
    struct Case {
        double raw;
        std::optional<double> avg;
        double want;
    } cases[] = {
        {0.7, std::nullopt, 0.8448}, {0.5, std::nullopt, 0.5}, {0.3, std::nullopt, 0.1552},
        {0.7, 3.0, 0.8921},          {0.7, 1.5, 0.7873},       {0.7, 2.8, 0.8448},
        {0.7, 1.8, 0.8448},          {1.0, std::nullopt, 0.99}, {0.0, std::nullopt, 0.01},
        {0.04, 1.0, 0.01},           {0.93, 3.5, 0.99},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(calibrate_prob(c.raw, std::nullopt, c.avg), c.want) << c.raw;
    }
    // The curve p^2 / (p^2 + (1-p)^2) before rounding.
    EXPECT_EQ(calibrate_prob(0.62), round_half_even(0.62 * 0.62 / (0.62 * 0.62 + 0.38 * 0.38), 4));
    EXPECT_EQ(calibrate_prob(0.7, std::string("any league")), 0.8448);
}

TEST_F(CalibrationTest, Settings) {
    // Switched off, the raw value comes back unrounded and unclamped, even 1.7, and the league
    // average is ignored.
    SETTINGS.set("CALIBRATION_ENABLED", false);
    EXPECT_EQ(calibrate_prob(0.7123456), 0.7123456);
    EXPECT_EQ(calibrate_prob(1.7, std::nullopt, 3.0), 1.7);
    SETTINGS.set("CALIBRATION_ENABLED", true);

    // For p0 0.6 and k 1 the odds are divided: (0.7 / 0.3) / (0.6 / 0.4) = 1.5556, which is
    // 0.6087. A missing or non-numeric p0 returns the raw probability.
    struct Case {
        Json params;
        double raw;
        double want;
    } cases[] = {
        {Json{{"p0", 0.6}, {"k", 1.0}}, 0.7, 0.6087},
        {Json{{"p0", 0.5}, {"k", 1.0}}, 0.71234, 0.7123},
        {Json{{"k", 2.0}}, 0.7, 0.7},
        {Json{{"p0", "0.5"}, {"k", 2.0}}, 0.7123456, 0.7123456},
        {Json{{"p0", 0.5}, {"k", 1000}}, 0.01, 0.01},
        // The overflow returns the probability unrounded, not the clamp of a zero.
        {Json{{"p0", 0.5}, {"k", 1000}}, 0.0123456, 0.0123456},
    };
    for (const auto& c : cases) {
        SETTINGS.set("CALIBRATION_PARAMS", c.params);
        EXPECT_EQ(calibrate_prob(c.raw), c.want) << c.params.dump();
    }
}

// Values at or beyond 0 and 1 give the fixed ends -10 and 10 instead of infinities, and NaN takes
// the low end.
TEST_F(CalibrationTest, Logit) {
    EXPECT_EQ(logit(1.0), 10.0);
    EXPECT_EQ(logit(2.0), 10.0);
    EXPECT_EQ(logit(0.0), -10.0);
    EXPECT_EQ(logit(-1.0), -10.0);
    EXPECT_EQ(logit(std::nan("")), -10.0);
    EXPECT_NEAR(logit(0.75), std::log(3.0), 1e-15);
}

}  // namespace
}  // namespace tp::test
