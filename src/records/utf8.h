#pragma once
// Small UTF-8 helpers shared by the JSON codec and the formatting helpers.

#include <cstddef>
#include <string>
#include <string_view>

namespace tp {

/// Decodes one code point at `pos` and advances `pos` past it. Overlong forms, surrogates,
/// values above U+10FFFF and truncated sequences give -1 (and `pos` is left unchanged).
long utf8_next(std::string_view text, std::size_t& pos);

/// Appends the UTF-8 form of `cp` (a scalar value below U+110000, not a surrogate).
void utf8_append(std::string& out, char32_t cp);

/// True when the whole text is well-formed UTF-8.
bool utf8_valid(std::string_view text);

/// The text with each byte that does not start a well-formed sequence replaced by U+FFFD.
std::string utf8_replace_invalid(std::string_view text);

/// The text as a log line may show it: a control character as "\xNN" (C0, DEL) or
/// "\u00NN" (C1), each byte that does not start a well-formed sequence as "\xNN", a
/// backslash as "\\"; everything else as it is.
std::string escaped_for_log(std::string_view text);

/// The text without leading and trailing ASCII whitespace (blank, tab, CR, LF, VT, FF).
std::string_view trim_whitespace(std::string_view text);

/// Number of code points of a well-formed text (bytes that do not decode count one each).
std::size_t utf8_length(std::string_view text);

/// At most `chars` characters (counted as utf8_length counts them): the text itself, or its
/// first chars - 1 characters and "…" when it is longer. Never cuts inside a character.
std::string utf8_cut_marked(std::string_view text, std::size_t chars);

/// Full Unicode lower case of a text (Latin, Cyrillic, Greek and the rest, as the C.UTF-8
/// locale maps them; U+0130 becomes "i" and a combining dot). Bytes that do not decode are
/// kept as they are.
std::string utf8_lower(std::string_view text);

}  // namespace tp
