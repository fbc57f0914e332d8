/*
 * Reads loosely typed values as numbers and lays numbers and text out as strings, answering bad
 * input with nullopt, the caller's default or a dash. On the way in, the Json and text overloads
 * meet in parse_float_text and parse_int_text, which strip white space, check the grammar by hand
 * and only then pass a cleaned copy to from_chars. On the way out, parse_spec turns the spec into
 * a Spec, one formatter per kind of value accepts or refuses it, and both number formatters end in
 * finish_number. c_printf makes the digits for the printf-style types and also serves format_fixed
 * and round_half_even, which work on decimal text. The byte scrambler and digits_at stand apart
 * from that path.
 */
#include "records/safe.h"

// safe_format follows Python's format() for the spec fields the program uses. Numbers are
// turned into digits by glibc's printf under the "C" locale: it rounds from the exact binary
// value with ties to even, exactly as Python's own float formatting does; grouping, signs,
// fill and alignment are then applied here, with widths counted in code points.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "records/c_locale.h"
#include "records/utf8.h"

namespace tp {
namespace {

// Takes a decoded code point, not a byte: 0x85 and 0xA0 also occur as continuation bytes inside
// other UTF-8 characters, so testing raw bytes would cut text in the middle of a character.
bool is_py_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// Drops white space at both ends as Python's str.strip() does.
std::string_view py_strip(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t p = start;
        const long cp = utf8_next(s, p);
        if (cp < 0 || !is_py_space(static_cast<char32_t>(cp))) break;
        // start moves only once the code point at it is known to be white space, so the loop ends
        // on the first character to keep, or at the end of an all-blank text.
        start = p;
    }
    s.remove_prefix(start);
    // Walk forward remembering where the trailing run of spaces begins.
    std::size_t end = s.size();
    std::size_t p = 0;
    // npos means that no run of spaces is open. For "a b  " the run opened at 1 is dropped again
    // at 'b', the next one opens at 3 and stays open, so the result is the first three bytes, "a
    // b".
    std::size_t run_start = std::string_view::npos;
    while (p < s.size()) {
        const std::size_t here = p;
        const long cp = utf8_next(s, p);
        // A byte that does not decode counts as text, not space, and the walk resumes one byte
        // later, so it moves forward whatever utf8_next did to p.
        if (cp < 0) {
            p = here + 1;
            run_start = std::string_view::npos;
        } else if (is_py_space(static_cast<char32_t>(cp))) {
            if (run_start == std::string_view::npos) run_start = here;
        } else {
            run_start = std::string_view::npos;
        }
    }
    if (run_start != std::string_view::npos) end = run_start;
    return s.substr(0, end);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits with single underscores between them; appends the digits to `out`.
bool take_digitpart(std::string_view s, std::size_t& pos, std::string& out) {
    // Needs a digit at pos; otherwise it returns false with pos and out untouched, which lets
    // callers treat the part as absent.
    if (pos >= s.size() || !is_digit(s[pos])) return false;
    out += s[pos++];
    while (pos < s.size()) {
        if (is_digit(s[pos])) {
            out += s[pos++];
        } else if (s[pos] == '_' && pos + 1 < s.size() && is_digit(s[pos + 1])) {
            // An underscore is skipped only with a digit on both sides. "1__0" or "1_" stops the
            // scan at the first underscore, and the callers then refuse the text because pos has
            // not reached its end.
            ++pos;
        } else {
            break;
        }
    }
    return true;
}

// Only `a` is folded to lower case, so `b` has to be given in lower case already.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

// The text grammar of Python's float().
std::optional<double> parse_float_text(std::string_view text) {
    std::string_view s = py_strip(text);
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        // The sign is taken off here and put back at the end, since from_chars accepts no leading
        // '+'. A second sign, as in "+-1", then fails for want of a digit.
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (iequals(s, "inf") || iequals(s, "infinity"))
        return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    // The sign is dropped for NaN: "-nan" and "nan" give the same value.
    if (iequals(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
    std::string clean;
    std::size_t pos = 0;
    const bool int_part = take_digitpart(s, pos, clean);
    bool frac_part = false;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        clean += '.';
        frac_part = take_digitpart(s, pos, clean);
    }
    // One side of the point may be empty, so "5." and ".5" pass, but a lone "." or an empty text
    // does not.
    if (!int_part && !frac_part) return std::nullopt;
    if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
        ++pos;
        clean += 'e';
        if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) clean += s[pos++];
        // Once an 'e' is seen, digits must follow it: "1e" and "1e+" are refused, not read as 1.
        if (!take_digitpart(s, pos, clean)) return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    double d = 0.0;
    const auto r = std::from_chars(clean.data(), clean.data() + clean.size(), d);
    // from_chars leaves d unchanged when the value is out of range and does not say in which
    // direction, so strtod_l reads the same text again to settle it: "1e999" becomes infinity and
    // "1e-999" becomes 0.
    if (r.ec == std::errc::result_out_of_range) {
        d = strtod_l(clean.c_str(), nullptr, c_locale());  // ±inf on overflow, 0 on underflow
    } else if (r.ec != std::errc()) {
        return std::nullopt;
    }
    return neg ? -d : d;
}

std::optional<std::int64_t> parse_int_text(std::string_view text) {
    std::string_view s = py_strip(text);
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    // Unlike in parse_float_text the minus goes in front of the digits before conversion. The
    // lowest value, -9223372036854775808, has no positive counterpart in 64 bits and could not be
    // read first and negated afterwards.
    std::string clean = neg ? "-" : "";
    std::size_t pos = 0;
    // Anything left after the digits refuses the text, so "42.0" and "1e3" are not integers here.
    if (!take_digitpart(s, pos, clean) || pos != s.size()) return std::nullopt;
    std::int64_t v = 0;
    const auto r = std::from_chars(clean.data(), clean.data() + clean.size(), v);
    if (r.ec != std::errc()) return std::nullopt;  // beyond 64 bits
    return v;
}

// Cuts toward zero, so -2.7 gives -2. The range is checked before the cast because converting a
// NaN, an infinity or a too large double to an integer is undefined in C++.
std::optional<std::int64_t> int_from_double(double d) {
    if (!std::isfinite(d)) return std::nullopt;
    const double t = std::trunc(d);
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(t);
}

// ---- format spec -------------------------------------------------------------------------

struct Spec {
    // A string, not a char, because one fill code point can take several UTF-8 bytes.
    std::string fill = " ";
    // 0 means that no alignment was given and lets each formatter use its own default: right for
    // numbers, left for text.
    char align = 0;  // 0, '<', '>', '=', '^'
    char sign = 0;   // 0, '+', '-', ' '
    bool zero_coerce = false;
    bool alt = false;
    bool zero_flag = false;
    std::size_t width = 0;
    char grouping = 0;  // 0, ',', '_'
    // -1 means that no precision was given, which is different from 0: format_double then uses the
    // repr form or six digits, and format_integer accepts only this state for its integer types.
    int precision = -1;
    char type = 0;
};

// Limits width and precision alike, since take_number reads both. It bounds how much padding and
// how many digits a spec can ask for; a larger number makes the whole spec malformed.
constexpr std::size_t kMaxWidth = 10000;

bool is_align(char c) { return c == '<' || c == '>' || c == '=' || c == '^'; }

bool take_number(std::string_view s, std::size_t& pos, std::size_t& out) {
    if (pos >= s.size() || !is_digit(s[pos])) return false;
    std::size_t v = 0;
    while (pos < s.size() && is_digit(s[pos])) {
        v = v * 10 + static_cast<std::size_t>(s[pos++] - '0');
        // Checked after each digit, so v is at most 10000 before it is multiplied and can't
        // overflow, however long the run of digits. On failure pos has already moved, so the
        // caller must give up on the spec.
        if (v > kMaxWidth) return false;
    }
    out = v;
    return true;
}

// Reads the fields strictly left to right, each one optional. "*^+10,.2f" gives fill '*', align
// '^', sign '+', width 10, grouping ',', precision 2 and type 'f'; a field out of order is left
// over at the end and refuses the spec.
std::optional<Spec> parse_spec(std::string_view s) {
    Spec sp;
    std::size_t pos = 0;
    // [[fill]align]: the fill is any one code point followed by an alignment character.
    std::size_t after_fill = 0;
    // The form with a fill is tried first, so that an alignment character can itself be the fill:
    // "<>5" fills with '<' and aligns right, while "<5" has no alignment character in second place
    // and falls to the branch below.
    if (utf8_next(s, after_fill) >= 0 && after_fill < s.size() && is_align(s[after_fill])) {
        sp.fill = std::string(s.substr(0, after_fill));
        sp.align = s[after_fill];
        pos = after_fill + 1;
    } else if (!s.empty() && is_align(s[0])) {
        sp.align = s[0];
        pos = 1;
    }
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-' || s[pos] == ' ')) sp.sign = s[pos++];
    if (pos < s.size() && s[pos] == 'z') {
        sp.zero_coerce = true;
        ++pos;
    }
    if (pos < s.size() && s[pos] == '#') {
        sp.alt = true;
        ++pos;
    }
    // Must come before the width: in "010" the first 0 is the flag and 10 the width.
    if (pos < s.size() && s[pos] == '0') {
        sp.zero_flag = true;
        ++pos;
    }
    if (pos < s.size() && is_digit(s[pos]) && !take_number(s, pos, sp.width)) return std::nullopt;
    if (pos < s.size() && (s[pos] == ',' || s[pos] == '_')) sp.grouping = s[pos++];
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t p = 0;
        // A point with no digits after it is malformed, whereas ".0" is a real precision of zero.
        if (!take_number(s, pos, p)) return std::nullopt;
        sp.precision = static_cast<int>(p);
    }
    // Any single byte is accepted as the type here; the formatters refuse those they don't know. A
    // longer tail leaves pos short of the end and fails on the next line.
    if (pos < s.size()) sp.type = s[pos++];
    if (pos != s.size()) return std::nullopt;
    if (sp.zero_flag && sp.align == 0) {
#pragma GCC diagnostic push
        // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
        sp.fill = "0";
#pragma GCC diagnostic pop
        sp.align = '=';
    }
    return sp;
}

// Inserts the grouping separator every three digits of `digits`; with `min_width` the
// result is padded with zeros (and further separators) up to that many characters, the way
// Python groups zero padding.
std::string group_digits(std::string_view digits, char sep, std::size_t min_width) {
    std::string rev;
    std::size_t count = 0;
    std::size_t i = digits.size();
    // Builds the number backwards, from the last digit, adding zeros once the digits run out.
    // "1234" with min_width 8 gives "0,001,234", nine characters: a separator is only added
    // together with a digit after it, so the result never starts with one and may exceed min_width
    // by one.
    while (i > 0 || rev.size() < min_width) {
        if (count > 0 && count % 3 == 0) rev += sep;
        rev += i > 0 ? digits[--i] : '0';
        ++count;
    }
    return std::string(rev.rbegin(), rev.rend());
}

std::string repeat_fill(const std::string& fill, std::size_t n) {
    std::string out;
    out.reserve(fill.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += fill;
    return out;
}

// Lays out sign + body (body = integer digits + the rest) with fill, alignment and width.
std::string finish_number(const Spec& sp, std::string_view sign, std::string int_digits,
                          std::string_view rest, char default_align) {
    const char align = sp.align ? sp.align : default_align;
    std::string body;
    // int_digits is empty for "inf" and "nan". Grouping them would let group_digits put zeros in
    // front of the word, so they are padded like plain text below.
    if (sp.grouping && !int_digits.empty()) {
        std::size_t min_width = 0;
        if (align == '=' && sp.fill == "0") {
            // The sign, point, fraction and exponent take their share of the width first; only the
            // remainder is filled with grouped zeros.
            const std::size_t fixed = sign.size() + utf8_length(rest);
            if (sp.width > fixed) min_width = sp.width - fixed;
        }
        body = group_digits(int_digits, sp.grouping, min_width);
    } else {
        body = std::move(int_digits);
    }
    body += rest;
    const std::size_t len = sign.size() + utf8_length(body);
    if (len >= sp.width) return std::string(sign) + body;
    const std::size_t pad = sp.width - len;
    switch (align) {
        case '<': return std::string(sign) + body + repeat_fill(sp.fill, pad);
        case '^':
            // With an odd pad the extra fill goes to the right: a pad of 3 puts one in front and
            // two behind.
            return repeat_fill(sp.fill, pad / 2) + std::string(sign) + body +
                   repeat_fill(sp.fill, pad - pad / 2);
        case '=': return std::string(sign) + repeat_fill(sp.fill, pad) + body;
        default: return repeat_fill(sp.fill, pad) + std::string(sign) + body;
    }
}

// A '-' in the spec gives the same result as no sign at all: only negative numbers are marked.
std::string sign_text(const Spec& sp, bool negative) {
    if (negative) return "-";
    if (sp.sign == '+') return "+";
    if (sp.sign == ' ') return " ";
    return "";
}

// The conversions as literal formats, so the compiler checks every call.
int c_snprintf(char* buf, std::size_t size, char conv, bool alt, int precision, double v) {
    switch (conv) {
        case 'e': return alt ? std::snprintf(buf, size, "%#.*e", precision, v) : std::snprintf(buf, size, "%.*e", precision, v);
        case 'E': return alt ? std::snprintf(buf, size, "%#.*E", precision, v) : std::snprintf(buf, size, "%.*E", precision, v);
        case 'g': return alt ? std::snprintf(buf, size, "%#.*g", precision, v) : std::snprintf(buf, size, "%.*g", precision, v);
        case 'G': return alt ? std::snprintf(buf, size, "%#.*G", precision, v) : std::snprintf(buf, size, "%.*G", precision, v);
        case 'F': return alt ? std::snprintf(buf, size, "%#.*F", precision, v) : std::snprintf(buf, size, "%.*F", precision, v);
        default: return alt ? std::snprintf(buf, size, "%#.*f", precision, v) : std::snprintf(buf, size, "%.*f", precision, v);
    }
}

std::string c_printf(char conv, bool alt, int precision, double v) {
    // Has to outlive both c_snprintf calls, so that the measured length and the final text are
    // made under the same locale.
    CLocaleScope c_numbers;
    char small[128];
    // snprintf returns the full length even when the buffer is too small. 1e300 with two decimals
    // needs 304 characters, so the text is made again in a buffer of 305, one more for the
    // terminating zero.
    const int n = c_snprintf(small, sizeof small, conv, alt, precision, v);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
    std::vector<char> big(static_cast<std::size_t>(n) + 1);
    c_snprintf(big.data(), big.size(), conv, alt, precision, v);
    return std::string(big.data(), static_cast<std::size_t>(n));
}

// Python's format with a precision and no type: like 'g', but it turns to an exponent one
// digit earlier and a positional result always shows a fraction ("1.0").
std::string general_with_dot(double a, int precision, bool alt) {
    // The exponent is read from the rounded text, not computed from the value, because rounding
    // can raise it: 9.99 at precision 2 becomes "1.0e+01", exponent 1, and so takes the exponent
    // form. precision must be at least 1, which format_double sees to.
    const std::string e = c_printf('e', false, precision - 1, a);
    const int exp10 = std::atoi(e.c_str() + e.find('e') + 1);
    std::string out;
    std::size_t mantissa_end;
    if (exp10 < -4 || exp10 >= precision - 1) {
        out = c_printf('e', alt, precision - 1, a);
        mantissa_end = out.find('e');
    } else {
        // Leaves `precision` significant digits in all: 12.5 at precision 4 has exponent 1, so it
        // gets two decimals, "12.50", before the zeros are cut.
        out = c_printf('f', alt, precision - 1 - exp10, a);
        mantissa_end = out.size();
    }
    if (!alt && out.find('.') < mantissa_end) {
        // Zeros are cut from the end of the mantissa only, so "1.500e+10" becomes "1.5e+10" with
        // its exponent intact. The scan can't run past the point, which the condition above
        // requires to be there.
        std::size_t cut = mantissa_end;
        while (out[cut - 1] == '0') --cut;
        if (out[cut - 1] == '.') --cut;
        out.erase(cut, mantissa_end - cut);
    }
    // "10.00" has been cut down to "10" by now and gets its fraction back as "10.0"; a text with
    // an exponent is left as it is.
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

std::optional<std::string> format_double(double v, const Spec& sp) {
    char type = sp.type;
    int precision = sp.precision;
    bool add_dot_0 = false;
    bool percent = false;
    switch (type) {
        case 0:
            if (precision < 0) {
                // 'r' is an internal mark for the repr form. A spec that itself asks for 'r' ends
                // in the default branch and is refused.
                type = 'r';
            } else {
                type = 'g';
                add_dot_0 = true;
            }
            break;
        case 'n': type = 'g'; break;  // locale-free: as 'g'
        case '%':
            type = 'f';
            percent = true;
            // Scaling comes before rounding, so the precision applies to the percentage: 0.125
            // with ".0%" becomes 12.5 and then "12%", the tie going to the even digit.
            v *= 100;  // a double multiplication, as Python does it
            break;
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': break;
        default: return std::nullopt;
    }
    if (precision < 0) precision = 6;
    // For 'g' the precision counts significant digits, and there must be at least one.
    if ((type == 'g' || type == 'G') && precision == 0) precision = 1;

    // signbit also sees the minus of -0.0, which a comparison with zero would miss. The digits are
    // made from the absolute value, so that finish_number can put fill between the sign and the
    // digits.
    const bool negative = std::signbit(v);
    const double a = std::fabs(v);
    std::string digits;
    // Infinity and NaN skip the digit conversions, so the precision has no effect on them; only
    // the case of the type matters.
    if (std::isnan(a) || std::isinf(a)) {
        const bool upper = type == 'E' || type == 'F' || type == 'G';
        digits = std::isnan(a) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
    } else if (type == 'r') {
        digits = repr_double(a);
    } else if (add_dot_0) {
        digits = general_with_dot(a, precision, sp.alt);
    } else {
        digits = c_printf(type, sp.alt, precision, a);
    }
    if (percent) digits += '%';

    bool neg_shown = negative && !std::isnan(a);
    if (neg_shown && sp.zero_coerce && digits.find_first_of("123456789") == std::string::npos)
        neg_shown = false;  // 'z': a value that rounds to zero loses its minus sign
    // Split the leading integer digits (grouped) from the rest (point, fraction, exponent).
    std::size_t k = 0;
    while (k < digits.size() && is_digit(digits[k])) ++k;
    // "1234.50" is passed on as "1234" and ".50", so separators never reach the fraction, the
    // exponent or the percent sign.
    return finish_number(sp, sign_text(sp, neg_shown), digits.substr(0, k), digits.substr(k), '>');
}

// The sign and the magnitude come separately so that one function covers the whole range from
// -2^63 to 2^64-1.
std::optional<std::string> format_integer(bool negative, std::uint64_t magnitude, const Spec& sp) {
    switch (sp.type) {
        case 0: case 'd': case 'n': break;
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case '%': {
            // The floating types go through a double, so magnitudes above 2^53 may be rounded to
            // the nearest one before formatting.
            double d = static_cast<double>(magnitude);
            return format_double(negative ? -d : d, sp);
        }
        default: return std::nullopt;
    }
    // Comes after the floating types have left: they take a precision and 'z', while integer
    // output refuses both, as Python does.
    if (sp.precision >= 0 || sp.zero_coerce) return std::nullopt;
    if (sp.type == 'n' && sp.grouping) return std::nullopt;
    return finish_number(sp, sign_text(sp, negative), std::to_string(magnitude), "", '>');
}

std::optional<std::string> format_text(std::string_view text, const Spec& sp) {
    if (sp.type != 0 && sp.type != 's') return std::nullopt;
    if (sp.sign || sp.alt || sp.zero_coerce || sp.grouping) return std::nullopt;
    // An '=' that parse_spec set for the '0' flag gets through here and is turned into left
    // alignment below: "ab" with "05" gives "ab000".
    if (sp.align == '=' && !sp.zero_flag) return std::nullopt;
    std::string body(text);
    if (sp.precision >= 0) {
        std::size_t pos = 0;
        // The precision counts code points, so a character is kept or dropped whole: "héllo" with
        // ".2" gives "hé", three bytes.
        for (int i = 0; i < sp.precision && pos < body.size(); ++i)
            if (utf8_next(body, pos) < 0) ++pos;
        body.resize(pos);
    }
    Spec s2 = sp;
    if (s2.align == '=') s2.align = '<';  // the '0' flag on text pads on the right
    const std::size_t len = utf8_length(body);
    if (len >= s2.width) return body;
    const std::size_t pad = s2.width - len;
    switch (s2.align ? s2.align : '<') {
        case '>': return repeat_fill(s2.fill, pad) + body;
        case '^': return repeat_fill(s2.fill, pad / 2) + body + repeat_fill(s2.fill, pad - pad / 2);
        default: return body + repeat_fill(s2.fill, pad);
    }
}

std::string dash() { return std::string(kDash); }

}  // namespace

// ---- conversions -------------------------------------------------------------------------

double safe_float(const Json& value, double def) {
    // The default replaces an absent value only. A NaN or an infinity, whether stored as a number
    // or read from text such as "nan", is returned as it is, so callers that need a finite number
    // must check for themselves.
    return safe_float_opt(value).value_or(def);
}

std::optional<double> safe_float_opt(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean: return value.get<bool>() ? 1.0 : 0.0;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        // Integers beyond 2^53 may lose their lowest digits here; safe_int_opt keeps them exact.
        case Json::value_t::number_float: return value.get<double>();
        case Json::value_t::string: return parse_float_text(value.get_ref<const std::string&>());
        default: return std::nullopt;
    }
}

double safe_float(std::string_view text, double def) {
    return parse_float_text(text).value_or(def);
}

// Needed beside the string_view overload: a std::string converts to both string_view and Json, so
// without an exact match the call would be ambiguous.
double safe_float(const std::string& text, double def) {
    return parse_float_text(text).value_or(def);
}

double safe_float(const char* text, double def) {
    // Building a string_view from a null pointer is undefined, so null has to be caught before the
    // conversion.
    return text ? parse_float_text(text).value_or(def) : def;
}

std::int64_t safe_int(const Json& value, std::int64_t def) {
    return safe_int_opt(value).value_or(def);
}

// The stored kind decides the rule: the number 2.9 is cut to 2, while the text "2.9" goes through
// the stricter integer grammar and gives nullopt.
std::optional<std::int64_t> safe_int_opt(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean: return value.get<bool>() ? 1 : 0;
        case Json::value_t::number_integer: return value.get<std::int64_t>();
        case Json::value_t::number_unsigned: {
            const auto u = value.get<std::uint64_t>();
            // Reading a value above 2^63-1 as signed would wrap to a negative number, so it counts
            // as not convertible.
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        case Json::value_t::number_float: return int_from_double(value.get<double>());
        case Json::value_t::string: return parse_int_text(value.get_ref<const std::string&>());
        default: return std::nullopt;
    }
}

std::int64_t safe_int(std::string_view text, std::int64_t def) {
    return parse_int_text(text).value_or(def);
}

std::int64_t safe_int(const std::string& text, std::int64_t def) {
    return parse_int_text(text).value_or(def);
}

std::int64_t safe_int(const char* text, std::int64_t def) {
    return text ? parse_int_text(text).value_or(def) : def;
}

// ---- formatting --------------------------------------------------------------------------

std::string safe_format(const Json& value, std::string_view spec) {
    // Null is answered before the spec is looked at, so even a malformed spec makes no difference.
    if (value.is_null()) return dash();
    if (spec.empty()) {
        switch (value.type()) {
            case Json::value_t::string: return value.get<std::string>();
            // Without a spec a bool shows as a word; with one it is formatted as the integer 1 or
            // 0, as Python does.
            case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
            case Json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
            case Json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
            case Json::value_t::number_float: return repr_double(value.get<double>());
            default:
                // The dump of an array or object may throw; the catch turns that into the dash, so
                // that one bad value does not stop the caller's output.
                try {
                    return json_dump(value);
                } catch (const std::exception&) {
                    return dash();
                }
        }
    }
    const auto sp = parse_spec(spec);
    if (!sp) return dash();
    std::optional<std::string> out;
    switch (value.type()) {
        case Json::value_t::string: out = format_text(value.get_ref<const std::string&>(), *sp); break;
        case Json::value_t::boolean: out = format_integer(false, value.get<bool>() ? 1 : 0, *sp); break;
        case Json::value_t::number_integer: {
            const auto i = value.get<std::int64_t>();
            // Negating the lowest int64 value as signed would overflow. Unsigned subtraction wraps
            // instead: -5 is stored as 2^64-5 and comes back as 5, and -2^63 gives 2^63.
            const auto mag = i < 0 ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
            out = format_integer(i < 0, mag, *sp);
            break;
        }
        case Json::value_t::number_unsigned: out = format_integer(false, value.get<std::uint64_t>(), *sp); break;
        case Json::value_t::number_float: out = format_double(value.get<double>(), *sp); break;
        // Arrays and objects accept no spec: out stays empty and becomes the dash.
        default: break;
    }
    return out ? *out : dash();
}

std::string safe_format(double value, std::string_view spec) {
    if (spec.empty()) return repr_double(value);
    const auto sp = parse_spec(spec);
    if (!sp) return dash();
    return format_double(value, *sp).value_or(dash());
}

std::string safe_format(std::optional<double> value, std::string_view spec) {
    return value ? safe_format(*value, spec) : dash();
}

std::string format_fixed(double value, int precision, bool plus, bool zero_is_positive) {
    // printf treats a negative precision as if none were given and would print six decimals, so it
    // is raised to 0.
    if (precision < 0) precision = 0;
    std::string s = c_printf('f', false, precision, value);
    if (zero_is_positive && !s.empty() && s[0] == '-' &&
        s.find_first_of("123456789") == std::string::npos && !std::isnan(value))
        s.erase(0, 1);
    // Comes after the minus of a zero has been dealt with: -0.04 at one decimal with both options
    // set goes from "-0.0" to "0.0" and then to "+0.0".
    if (plus && !s.empty() && s[0] != '-') s.insert(0, 1, '+');
    return s;
}

double round_half_even(double value, int ndigits) {
    if (!std::isfinite(value) || value == 0.0) return value;
    // Beyond these a double has no digit to round (Python's NDIGITS_MAX / NDIGITS_MIN).
    if (ndigits > 323) return value;
    // Multiplying by the value keeps its sign, so a negative number gives -0.0.
    if (ndigits < -308) return 0.0 * value;
    std::string rounded;
    if (ndigits >= 0) {
        // printf rounds the exact binary value, and strtod_l then finds the double nearest to that
        // text. 2.675 to two digits gives 2.67, because the stored double lies slightly below
        // 2.675.
        rounded = c_printf('f', false, ndigits, value);
    } else {
        // Exact decimal form of the integer part; the fraction only matters as "non-zero".
        const std::string exact = c_printf('f', false, 1100, value);
        // `exact` is not rounded: a finite double has at most 1074 digits after the point, fewer
        // than the 1100 asked for.
        const bool neg = exact[0] == '-';
        const std::size_t int_begin = neg ? 1 : 0;
        const std::size_t dot = exact.find('.');
        std::string digits = exact.substr(int_begin, dot - int_begin);
        const bool frac_nonzero = exact.find_first_not_of('0', dot + 1) != std::string::npos;
        const auto drop = static_cast<std::size_t>(-ndigits);
        // Zeros in front make the text at least `drop` digits long, so the subtractions below
        // can't wrap. 7 rounded to thousands becomes "007", with nothing to keep and a tail
        // starting with 0, so the result is 0.
        if (digits.size() < drop) {
            digits.insert(0, drop - digits.size(), '0');
        }
        std::string keep = digits.substr(0, digits.size() - drop);
        const std::string tail = digits.substr(digits.size() - drop);
        // The tail is compared with exactly one half. To hundreds, 1250 is a tie and keeps its
        // even 12, giving 1200; 1350 has the odd 13 and goes up to 1400; 1250.5 is over half
        // because of its fraction and becomes 1300. An empty `keep` counts as an even zero, so 50
        // gives 0.
        bool up;
        if (tail[0] > '5') up = true;
        else if (tail[0] < '5') up = false;
        else if (tail.find_first_not_of('0', 1) != std::string::npos || frac_nonzero) up = true;
        else up = !keep.empty() && ((keep.back() - '0') % 2 == 1);
#pragma GCC diagnostic push
        // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
        if (keep.empty()) keep = "0";
#pragma GCC diagnostic pop
        // Adds one with carry, from the last kept digit to the left. If every digit was a 9, i
        // reaches 0 and a new leading 1 is needed: "99" turns to "00" and then "100".
        if (up) {
            std::size_t i = keep.size();
            while (i > 0) {
                if (keep[i - 1] == '9') {
                    keep[i - 1] = '0';
                    --i;
                } else {
                    ++keep[i - 1];
                    break;
                }
            }
            if (i == 0) keep.insert(0, 1, '1');
        }
        rounded = (neg ? "-" : "") + keep + std::string(drop, '0');
    }
    return strtod_l(rounded.c_str(), nullptr, c_locale());
}

// ---- scrambler ---------------------------------------------------------------------------

namespace {
// Files written with one key read back only with the same key: never change it.
constexpr unsigned char _ENCRYPT_KEY = 0x5A;
}  // namespace

std::string _encrypt_bytes(std::string_view data) {
    std::string out(data);
    // The length stays the same, but a data byte equal to the key becomes a zero byte, so the
    // result must be handled by its size and not as a C string.
    for (char& c : out) c = static_cast<char>(static_cast<unsigned char>(c) ^ _ENCRYPT_KEY);
    return out;
}

std::string _decrypt_bytes(std::string_view data) {
    return _encrypt_bytes(data);
}

// Keep n at 9 or below: nine digits always fit in an int, while ten can overflow it. With "08:30",
// pos 3 and n 2 give 30.
bool digits_at(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

}  // namespace tp
