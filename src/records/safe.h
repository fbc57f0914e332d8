#pragma once
// Conversion and formatting helpers that never throw: data from the service, the basketball
// site and the program's own files arrives with values of uncertain kind.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/json.h"

namespace tp {

/// The placeholder shown for a value that cannot be shown.
inline constexpr std::string_view kDash = "\u2014";

/// A number, a bool or a numeric text ("2.5", " 3 ", "1_0", "1e3", "nan", "inf") as a double;
/// anything else gives `def`.
double safe_float(const Json& value, double def = 0.0);
/// The same with an absent default: nullopt where safe_float would give its default.
std::optional<double> safe_float_opt(const Json& value);
double safe_float(std::string_view text, double def = 0.0);
double safe_float(const std::string& text, double def = 0.0);
double safe_float(const char* text, double def = 0.0);

/// An integer, a bool, a double cut toward zero, or an integer text ("42", " -7 ", "0005",
/// "1_0"); NaN, texts with a point or exponent and anything else give `def`.
std::int64_t safe_int(const Json& value, std::int64_t def = 0);
std::optional<std::int64_t> safe_int_opt(const Json& value);
std::int64_t safe_int(std::string_view text, std::int64_t def = 0);
std::int64_t safe_int(const std::string& text, std::int64_t def = 0);
std::int64_t safe_int(const char* text, std::int64_t def = 0);

/// Python's format(value, spec) for the spec mini-language (fill/align, sign, width, grouping,
/// precision, types f e g % d s and none), rounding from the exact binary value with ties to
/// even as glibc printf does; never depends on the process locale. An absent (null) value,
/// a kind that does not accept the spec, or a malformed spec gives "—".
std::string safe_format(const Json& value, std::string_view spec = "");
std::string safe_format(double value, std::string_view spec = "");
std::string safe_format(std::optional<double> value, std::string_view spec = "");
/// Integers (and bools) format as integers: 7 gives "7", not "7.0".
template <std::integral T>
std::string safe_format(T value, std::string_view spec = "") {
    return safe_format(Json(value), spec);
}

/// Fixed-point text of `value` with `precision` digits (exact binary value, ties to even,
/// locale-independent). `plus` writes "+" before positive numbers and zero; a negative zero
/// (or a value that rounds to zero from below) prints as "-0.0" unless `zero_is_positive`.
std::string format_fixed(double value, int precision, bool plus = false,
                         bool zero_is_positive = false);

/// Python's round(value, ndigits): to nearest, ties to even on the exact binary value.
double round_half_even(double value, int ndigits);

/// True when `s` holds `n` ASCII digits from `pos` on; their value goes to `out` (which is
/// left alone otherwise). The parsers of dates and clock times read their fields with it.
bool digits_at(std::string_view s, std::size_t pos, std::size_t n, int& out);

/// The local-data scrambler: every byte XOR-ed with one fixed key byte; its own inverse.
std::string _encrypt_bytes(std::string_view data);
std::string _decrypt_bytes(std::string_view data);

}  // namespace tp
