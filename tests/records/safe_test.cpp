/*
 * Checks the conversions that turn JSON values, plain C++ numbers and strings into display text,
 * doubles and 64-bit integers, with Python's formatting and rounding as the model. Several tests
 * walk a table of inputs and expected results with non-fatal checks, so one wrong row doesn't hide
 * the others. Input that can't be converted gives a dash when formatting, the caller's default
 * when converting, or an empty optional from the optional forms. The last tests cover a byte
 * scrambler that undoes itself and a reader of fixed-width digit runs.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "records/safe.h"

namespace tp {
namespace {

// NaN compares unequal to itself, so a result that should be NaN is tested with std::isnan;
// EXPECT_EQ serves for NaN input just where the result is text or a default.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(SafeFormat, CasesAsPythonFormat) {
    struct Case {
        Json value;
        const char* spec;
        // The dash U+2014 marks a value the spec can't format, such as null, an array, a sign for
        // text, an integer type for a real or a malformed spec.
        const char* expected;
    };
    // Zero fill with grouping can exceed the width: 1234 with "08," may not begin with a comma, so
    // it grows to the 9 characters of 0,001,234. Width counts characters, not bytes: three
    // Cyrillic letters get two spaces under ">5".
    const Case cases[] = {
        {0.634, ".1%", "63.4%"},
        {0.5, "+.1%", "+50.0%"},
        {-0.05, "+.1f", "-0.1"},
        {0.0, "+.1f", "+0.0"},
        {0.125, ".2f", "0.12"},  // exact tie: to even
        {0.375, ".2f", "0.38"},
        {2.5, ".0f", "2"},
        {3.5, ".0f", "4"},
        {2.675, ".2f", "2.67"},  // stored just below the tie
        {7, ".1%", "700.0%"},
        {true, ".1f", "1.0"},
        {"abc", ".2f", "\u2014"},
        {nullptr, ".1%", "\u2014"},
        {nullptr, "", "\u2014"},
        {0.1, "", "0.1"},
        {1e16, "", "1e+16"},
        {1e-05, "", "1e-05"},
        {12.0, "", "12.0"},
        {42, "", "42"},
        {"текст", "", "текст"},
        {true, "", "True"},
        {1234567.891, ",.2f", "1,234,567.89"},
        {1234, "010,", "00,001,234"},
        {1234, "08,", "0,001,234"},
        {12345678, "_d", "12_345_678"},
        {-5, "05", "-0005"},
        {3.14159, "*^12.3f", "***3.142****"},
        {42, ">6", "    42"},
        {255, "+", "+255"},
        {1.5, "10", "       1.5"},
        {1.0, ".3", "1.0"},
        {1000.0, ".3", "1e+03"},
        {100.0, ".3", "1e+02"},  // no type: the exponent comes one digit before 'g' would use it
        {61264.34212465002, ".5", "6.1264e+04"},
        {123.456, ".4", "123.5"},
        {5.0, ".1", "5e+00"},
        {1e-7, "g", "1e-07"},
        {123456789.0, "g", "1.23457e+08"},
        {2.5, "e", "2.500000e+00"},
        {0.00012, ".2e", "1.20e-04"},
        {kNaN, ".1f", "nan"},
        {kInf, "+.1%", "+inf%"},
        {-0.04, ".1f", "-0.0"},
        {-0.04, "z.1f", "0.0"},
        {"абв", ">5", "  абв"},
        {"x", "^5", "  x  "},
        {"abcdef", ".2", "ab"},
        {"abc", "s", "abc"},
        {"abc", "+s", "\u2014"},    // sign not allowed for text
        {1.5, "d", "\u2014"},       // integer type for a real
        {42, ".2d", "\u2014"},      // precision not allowed for integers
        {42, "s", "\u2014"},
        {0.5, ".2q", "\u2014"},     // unknown type
        {0.5, ".x", "\u2014"},      // malformed
        {0.5, "1.2.3f", "\u2014"},
        {Json::array({1, 2}), ".1f", "\u2014"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(safe_format(c.value, c.spec), c.expected) << c.value.dump() << " spec " << c.spec;
}

// A double passed directly and the same double wrapped in Json have to give the same text for each
// pairing of value and spec.
TEST(SafeFormat, DoubleOverloadsAgreeWithJson) {
    const double values[] = {0.634, -0.05, 0.125, 1e16, 0.0};
    const char* specs[] = {"", ".1%", "+.1f", ".2f", ".3g"};
    for (double v : values)
        for (const char* s : specs) EXPECT_EQ(safe_format(v, s), safe_format(Json(v), s)) << v << s;
    EXPECT_EQ(safe_format(std::optional<double>{}, ".1f"), "\u2014");
    EXPECT_EQ(safe_format(std::optional<double>{0.25}, ".1%"), "25.0%");
    // Plain integers keep their kind; texts in every string form reach the same helpers.
    EXPECT_EQ(safe_format(7), "7");
    EXPECT_EQ(safe_format(std::int64_t{-12}, "+"), "-12");
    EXPECT_EQ(safe_format(7, ".1%"), "700.0%");
    EXPECT_EQ(safe_format(true), "True");
    const std::string text = " 2.5 ";
    EXPECT_EQ(safe_float(text), 2.5);
    // A comma is no decimal point: the text fails as a whole and the default comes back, rather
    // than the leading 1.
    EXPECT_EQ(safe_float("1,5", 9.0), 9.0);
    EXPECT_EQ(safe_int(std::string("0005")), 5);
    EXPECT_EQ(safe_int("x", 3), 3);
    EXPECT_EQ(safe_format(std::string("abc")), "abc");
}

TEST(FormatFixed, SignsAndZero) {
    EXPECT_EQ(format_fixed(0.125, 2), "0.12");
    EXPECT_EQ(format_fixed(1.005, 2), "1.00");  // 1.005 is stored below the tie
    EXPECT_EQ(format_fixed(3.0, 1, true), "+3.0");
    EXPECT_EQ(format_fixed(0.0, 1, true), "+0.0");
    EXPECT_EQ(format_fixed(-0.04, 1), "-0.0");
    // The fourth argument drops the minus of a result that rounds to zero: -0.04 at one decimal is
    // -0.0 without it and 0.0 with it.
    EXPECT_EQ(format_fixed(-0.04, 1, false, true), "0.0");
    EXPECT_EQ(format_fixed(-0.04, 1, true, true), "+0.0");
    EXPECT_EQ(format_fixed(-1.25, 1, true), "-1.2");
    EXPECT_EQ(format_fixed(12.5, 0), "12");
}

TEST(RoundHalfEven, AsPythonRound) {
    struct Case {
        double x;
        // A negative n rounds to tens or hundreds. With n = -2, 1250 lies halfway between 1200 and
        // 1300 and goes to 1200 because 12 is even; 1350 goes to 1400 because 14 is.
        int n;
        double expected;
    } cases[] = {
        {2.675, 2, 2.67},   {0.125, 2, 0.12},   {0.5, 0, 0.0},       {1.5, 0, 2.0},
        {1234.5, -2, 1200.0}, {1250.0, -2, 1200.0}, {1350.0, -2, 1400.0}, {1249.5, -2, 1200.0},
        {15.0, -1, 20.0},   {25.0, -1, 20.0},   {5e-324, 323, 0.0},  {0.1 + 0.2, 1, 0.3},
        {-2.5, 0, -2.0},    {99.95, 1, 100.0},  {50.0, -2, 0.0},     {51.0, -2, 100.0},
    };
    for (const auto& c : cases) EXPECT_EQ(round_half_even(c.x, c.n), c.expected) << c.x << " " << c.n;
    // -0.0 equals 0.0 under EXPECT_EQ, so the kept sign needs signbit.
    EXPECT_TRUE(std::signbit(round_half_even(-0.04, 1)));
    EXPECT_TRUE(std::isnan(round_half_even(kNaN, 2)));
    EXPECT_EQ(round_half_even(kInf, 2), kInf);
    // 400 decimals are far finer than a double near 1e300 can hold, so the value has to come back
    // unchanged instead of overflowing in a scaling step.
    EXPECT_EQ(round_half_even(1e300, 400), 1e300);
}

TEST(SafeFloat, Conversions) {
    struct Case {
        Json value;
        // Returned when the value can't be converted. The row for false has the default 5.0 and
        // expects 0.0, which tells a converted false from a failed conversion. Underscores count
        // just between two digits: "1_0" is 10, while "1__0", "_1" and "1_" give the default.
        double def;
        double expected;
    } cases[] = {
        {"2.5", 0.0, 2.5},        {" 3 ", 0.0, 3.0},       {"1,5", 9.0, 9.0},
        {nullptr, 1.0, 1.0},      {Json::array({1}), 0.0, 0.0}, {"1_0", 0.0, 10.0},
        {"1__0", 7.0, 7.0},       {"_1", 7.0, 7.0},        {"1_", 7.0, 7.0},
        {"1e3", 0.0, 1000.0},     {"1e5_0", 0.0, 1e50},    {".5", 0.0, 0.5},
        {"5.", 0.0, 5.0},         {"e5", 7.0, 7.0},        {"", 7.0, 7.0},
        {"abc", 7.0, 7.0},        {true, 0.0, 1.0},        {false, 5.0, 0.0},
        {-3.9, 0.0, -3.9},        {42, 0.0, 42.0},         {"+inf", 0.0, kInf},
        {"-Infinity", 0.0, -kInf}, {"1e400", 0.0, kInf},   {"\xc2\xa0" "2.5\xe3\x80\x80", 0.0, 2.5},
        {Json::object(), 4.0, 4.0},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_float(c.value, c.def), c.expected) << c.value.dump();
    EXPECT_TRUE(std::isnan(safe_float(Json("nan"), 9.0)));
    EXPECT_TRUE(std::isnan(safe_float(Json("NaN"), 9.0)));
    EXPECT_EQ(safe_float(std::string_view(" 3 ")), 3.0);
    EXPECT_FALSE(safe_float_opt(Json("1,5")).has_value());
    EXPECT_EQ(safe_float_opt(Json(2)), 2.0);
}

TEST(SafeInt, Conversions) {
    struct Case {
        Json value;
        std::int64_t def;
        // Text must be a whole integer, so "3.0" and "1e3" give the default, while a real JSON
        // number is cut toward zero: -3.9 gives -3. NaN, infinity and 1e19 have no 64-bit value
        // and give the default too.
        std::int64_t expected;
    } cases[] = {
        {"42", 0, 42},      {" -7 ", 0, -7},    {"3.0", 0, 0},       {"1e3", 4, 4},
        {true, 0, 1},       {false, 9, 0},      {-3.9, 0, -3},       {3.9, 0, 3},
        {kNaN, 5, 5},       {kInf, 5, 5},       {"0005", 0, 5},      {"1_0", 0, 10},
        {"+5", 0, 5},       {"1__0", 2, 2},     {"", 2, 2},          {nullptr, 8, 8},
        {"9223372036854775807", 0, 9223372036854775807LL},
        {"9223372036854775808", 3, 3},  // beyond the 64-bit range
        {1e19, 3, 3},       {Json::array(), 6, 6},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_int(c.value, c.def), c.expected) << c.value.dump();
    EXPECT_EQ(safe_int(std::string_view("12")), 12);
    EXPECT_FALSE(safe_int_opt(Json("x")).has_value());
}

TEST(Scrambler, XorIsItsOwnInverse) {
    std::string all;
    // Covers each of the 256 byte values, the zero byte included, so the scrambler must go by the
    // string's length rather than stop at a zero.
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    const std::string scrambled = _encrypt_bytes(all);
    EXPECT_EQ(scrambled.size(), all.size());
    EXPECT_NE(scrambled, all);
    EXPECT_EQ(_decrypt_bytes(scrambled), all);
    EXPECT_EQ(_encrypt_bytes(_encrypt_bytes("данные")), "данные");
    EXPECT_EQ(_encrypt_bytes(""), "");
    // One key byte for every position: equal input bytes give equal output bytes.
    const std::string same = _encrypt_bytes(std::string(4, 'a'));
    EXPECT_EQ(same, std::string(4, same[0]));
}

TEST(SafeHelpers, DigitsAt) {
    const struct {
        const char* text;
        std::size_t pos, n;
        bool ok;
        int value;
    } cases[] = {
        {"2024-05-01", 0, 4, true, 2024},
        {"2024-05-01", 5, 2, true, 5},
        {"2024-05-01", 8, 2, true, 1},
        {"2024-05-01", 8, 3, false, -1},   // runs past the end
        {"2024-05-01", 3, 2, false, -1},   // the dash is no digit
        {"12:3x", 3, 2, false, -1},
        {"", 0, 0, true, 0},
        {"+12", 0, 2, false, -1},
        {"007", 0, 3, true, 7},
    };
    for (const auto& c : cases) {
        // -1 is a marker: after a failed read out must still hold it, so digits_at may not leave a
        // partial number there.
        int out = -1;
        EXPECT_EQ(digits_at(c.text, c.pos, c.n, out), c.ok) << c.text << " @" << c.pos;
        EXPECT_EQ(out, c.value) << c.text << " @" << c.pos;
    }
}

}  // namespace
}  // namespace tp
