/*
 * Switches the process to a German locale with a decimal comma and checks that number formatting,
 * rounding, text-to-number conversion and JSON still use a point.
 */
#include <clocale>
#include <string>

#include <gtest/gtest.h>

#include "records/json.h"
#include "records/safe.h"

namespace tp {
namespace {

// Numbers in files and on screen must not follow a comma-decimal process locale.
TEST(CommaLocale, NumbersStayWithPoint) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    // A later setlocale call may overwrite the returned text, so the name is copied before the
    // switch.
    const std::string saved = old ? old : "C";
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
    ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");

    EXPECT_EQ(safe_format(0.634, ".1%"), "63.4%");
    EXPECT_EQ(safe_format(1234.5, ",.2f"), "1,234.50");
    EXPECT_EQ(safe_format(2.5, "e"), "2.500000e+00");
    EXPECT_EQ(format_fixed(0.125, 2), "0.12");
    // The double nearest 2.675 lies slightly below it, hence 2.67.
    EXPECT_EQ(round_half_even(2.675, 2), 2.67);
    EXPECT_EQ(safe_float(Json("2.5")), 2.5);
    EXPECT_EQ(safe_float(Json("1e400")), safe_float(Json("inf")));
    EXPECT_EQ(json_dump(json_parse("[0.5, 1e400]")), "[0.5, Infinity]");

    std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
}  // namespace tp
