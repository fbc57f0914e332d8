/*
 * Reads text as UTF-8 and builds checking, counting, cutting, escaping and lower-casing on one
 * decoder. utf8_next either moves the position past a whole code point or returns -1 and leaves it
 * where it was, so a loop that goes on after a failure must step over one byte itself. The
 * rewriting helpers get that step from each_code_point, which hands them each code point together
 * with its source bytes.
 */
#include "records/utf8.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace tp {

namespace {

// Calls f(cp, bytes) for each code point of `text` in order; a byte that does not start a
// well-formed sequence comes alone with cp -1.
template <class F>
void each_code_point(std::string_view text, F&& f) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const long cp = utf8_next(text, pos);
        // Only one byte is given up, so in E2 41 the lone E2 comes with -1 and the 'A' after it is
        // still decoded.
        if (cp < 0) pos = start + 1;
        f(cp, text.substr(start, pos - start));
    }
}

}  // namespace

long utf8_next(std::string_view text, std::size_t& pos) {
    if (pos >= text.size()) return -1;
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t len;
    char32_t cp;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        // min is the smallest value that needs this many bytes; the range check below uses it to
        // refuse overlong forms.
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return -1;
    }
    if (pos + len > text.size()) return -1;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        if ((b & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (b & 0x3F);
    }
    // E2 82 AC builds 2, 0x82 and then 0x20AC, which is at least 0x800 and passes; C0 AF builds
    // 0x2F, below 0x80, and is refused.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    pos += len;
    return static_cast<long>(cp);
}

void utf8_append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // U+00E9 becomes C3 A9: 0xE9 >> 6 is 3 and its low six bits are 0x29.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool utf8_valid(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        if (utf8_next(text, pos) < 0) return false;
    }
    return true;
}

std::size_t utf8_length(std::string_view text) {
    std::size_t pos = 0;
    std::size_t n = 0;
    while (pos < text.size()) {
        if (utf8_next(text, pos) < 0) ++pos;
        ++n;
    }
    return n;
}

std::string utf8_cut_marked(std::string_view text, std::size_t chars) {
    if (chars == 0) return {};
    std::size_t pos = 0;
    std::size_t keep = 0;  // the end of the first chars - 1 characters
    for (std::size_t n = 0; pos < text.size(); ++n) {
        // Noted one character early because the mark takes a place of its own. With chars 3,
        // "abcd" sets keep to 2 and still has text at n 3, giving "ab…"; "abc" runs out first and
        // comes back whole.
        if (n + 1 == chars) keep = pos;
        if (n == chars) return std::string(text.substr(0, keep)) + "…";
        if (utf8_next(text, pos) < 0) ++pos;
    }
    return std::string(text);
}

std::string utf8_replace_invalid(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    each_code_point(text, [&](long cp, std::string_view bytes) {
        if (cp < 0) out += "\xEF\xBF\xBD";
        else out.append(bytes);
    });
    return out;
}

std::string escaped_for_log(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    auto escape = [&out](unsigned v) {
        out += "\\x";
        out += hex[(v >> 4) & 15];
        out += hex[v & 15];
    };
    each_code_point(text, [&](long cp, std::string_view bytes) {
        if (cp < 0) {
            escape(static_cast<unsigned char>(bytes.front()));
        } else if (cp < 0x20 || cp == 0x7f) {
            escape(static_cast<unsigned>(cp));
        } else if (cp >= 0x80 && cp <= 0x9f) {
            out += "\\u00";  // not "\\x": that is a lone byte
            out += hex[(cp >> 4) & 15];
            out += hex[cp & 15];
        } else if (cp == '\\') {
            // Doubled, so that text already holding the characters \x0a cannot be mistaken for an
            // escaped line break.
            out += "\\\\";
        } else {
            out.append(bytes);
        }
    });
    return out;
}

std::string_view trim_whitespace(std::string_view text) {
    constexpr std::string_view ws = " \t\r\n\v\f";
    const std::size_t b = text.find_first_not_of(ws);
    // With whitespace alone b is npos, and substr would throw.
    if (b == std::string_view::npos) return {};
    const std::size_t e = text.find_last_not_of(ws);
    return text.substr(b, e - b + 1);
}

std::string utf8_lower(std::string_view text) {
    // glibc's built-in C.UTF-8 carries the Unicode case tables whatever the process locale is.
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::string out;
    out.reserve(text.size());
    each_code_point(text, [&](long cp, std::string_view bytes) {
        if (cp < 0) {
            out.append(bytes);
            return;
        }
        auto c = static_cast<char32_t>(cp);
        if (c < 0x80) {
            if (c >= 'A' && c <= 'Z') c += 32;
        } else if (c == 0x130) {
            out += 'i';
            // towlower_l yields a single code point, so the 'i' is written above and the combining
            // dot goes through the common append below.
            c = 0x307;
        } else if (loc) {
            c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
        }
        utf8_append(out, c);
    });
    return out;
}

}  // namespace tp
