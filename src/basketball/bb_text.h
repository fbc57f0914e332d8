#pragma once
// Text helpers for names and texts read from the basketball results site: white-space
// cleaning, the comparison form of a team name and the one team-name match rule.

#include <cstddef>
#include <string>
#include <string_view>

namespace tp {

/// Every run of Unicode white space (no-break space included) becomes one blank; both ends
/// trimmed.
std::string BB_clean(std::string_view s);

/// The most characters of one name (team, league) read from the site. Real names are far
/// shorter; a hostile one would otherwise reach every summary, table, report and the history
/// file whole.
inline constexpr std::size_t BB_MAX_NAME_CHARS = 120;
/// BB_clean, then at most BB_MAX_NAME_CHARS characters (a longer name ends in "…"). Names cut
/// alike still match through BB_name_match.
std::string BB_clean_name(std::string_view s);

/// The comparison form of a team name: lower-cased, everything but letters, digits and "_"
/// removed.
std::string BB_norm(std::string_view name);

/// Whether two team names denote the same team: both normalised forms non-empty and equal, or
/// one contains the other.
bool BB_name_match(std::string_view a, std::string_view b);

/// UTF-8 to code points; an invalid byte becomes U+FFFD.
std::u32string bb_utf8_decode(std::string_view s);
std::string bb_utf8_encode(std::u32string_view s);

/// Python's str.isspace() and "\w" in Unicode mode, for one code point.
bool bb_is_space(char32_t c);
bool bb_is_word(char32_t c);

/// Leading and trailing Unicode white space removed.
std::string bb_strip(std::string_view s);

}  // namespace tp
