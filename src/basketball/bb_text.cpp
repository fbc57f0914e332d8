/*
 * Works on code points rather than bytes: the cleaning, trimming and comparison helpers decode
 * UTF-8 first, apply the character tests, then encode the result again. Name matching builds on
 * the normalised form, so case, blanks and punctuation do not affect it. ASCII and Russian letters
 * are handled by fixed rules, and other characters mostly go through a shared locale.
 */
#include "basketball/bb_text.h"

#include <clocale>
#include <cwctype>

#include <locale.h>
#include <wctype.h>

#include "records/utf8.h"

namespace tp {

std::u32string bb_utf8_decode(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        int len = 0;
        char32_t cp = 0;
        if (b0 < 0x80) { len = 1; cp = b0; }
        else if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; }
        else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; }
        else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; }
        // The length is tested before the loop, so a sequence cut off at the end of the text is
        // rejected without reading past it.
        bool ok = len > 0 && i + static_cast<std::size_t>(len) <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((b & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (b & 0x3F);
        }
        // Only one byte is dropped, so a valid character right after a broken lead byte survives:
        // E2 41 gives U+FFFD and then "A".
        if (!ok) {
            out.push_back(U'\uFFFD');
            ++i;
            continue;
        }
        out.push_back(cp);
        i += static_cast<std::size_t>(len);
    }
    return out;
}

std::string bb_utf8_encode(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            // For example, U+0451 splits into 0x11 and 0x11 and becomes D1 91.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

bool bb_is_space(char32_t c) {
    // The characters Python counts as white space.
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

namespace {

// Unicode classification and case mapping from glibc's built-in C.UTF-8 locale, made once.
locale_t _utf8_locale() {
    // Null when the locale cannot be made; both callers test for that and fall back.
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

char32_t _lower(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    // Ё lies outside the А to Я range and is not 32 below its small letter, so it needs its own
    // case.
    if (c == U'Ё') return U'ё';
    if (c >= U'А' && c <= U'Я') return c + 32;
    if (locale_t loc = _utf8_locale()) return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
    return c;
}

}  // namespace

bool bb_is_word(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    // Cyrillic is decided without the locale; the thousands sign and the combining marks are left
    // out.
    if (c >= 0x0400 && c <= 0x04FF) return c != 0x0482 && !(c >= 0x0483 && c <= 0x0489);
    if (locale_t loc = _utf8_locale()) return iswalnum_l(static_cast<wint_t>(c), loc) != 0;
    return false;
}

std::string BB_clean(std::string_view s) {
    const std::u32string u = bb_utf8_decode(s);
    std::u32string out;
    out.reserve(u.size());
    bool pending_space = false;
    for (char32_t c : u) {
        if (bb_is_space(c)) {
            // A blank is only remembered here and written before the next visible character, so
            // leading and trailing runs vanish: "  a  b " becomes "a b".
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out.push_back(U' ');
        pending_space = false;
        out.push_back(c);
    }
    return bb_utf8_encode(out);
}

// Cutting comes after cleaning, so surplus white space does not use up the limit.
std::string BB_clean_name(std::string_view s) { return utf8_cut_marked(BB_clean(s), BB_MAX_NAME_CHARS); }

std::string bb_strip(std::string_view s) {
    const std::u32string u = bb_utf8_decode(s);
    std::size_t b = 0;
    std::size_t e = u.size();
    while (b < e && bb_is_space(u[b])) ++b;
    while (e > b && bb_is_space(u[e - 1])) --e;
    return bb_utf8_encode(std::u32string_view(u).substr(b, e - b));
}

std::string BB_norm(std::string_view name) {
    std::u32string out;
    for (char32_t c : bb_utf8_decode(name)) {
        // Lower-casing comes before the word test; "ЦСКА-2" becomes "цска2".
        const char32_t l = _lower(c);
        if (bb_is_word(l)) out.push_back(l);
    }
    return bb_utf8_encode(out);
}

bool BB_name_match(std::string_view a, std::string_view b) {
    const std::string na = BB_norm(a);
    const std::string nb = BB_norm(b);
    // An empty string is contained in every string, so without this test a name made only of
    // punctuation would match any team.
    if (na.empty() || nb.empty()) return false;
    // Containment lets "ЦСКА" match "ЦСКА Москва", and equally any longer name that includes a
    // short one.
    return na == nb || na.find(nb) != std::string::npos || nb.find(na) != std::string::npos;
}

}  // namespace tp
