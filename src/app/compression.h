#pragma once
// zlib compression of the program's own stored files.

#include <cstddef>
#include <string>
#include <string_view>

namespace tp {

/// The zlib stream of `in` at the default level; throws std::runtime_error when zlib fails.
std::string zlib_compress(std::string_view in);

/// What follows the end of the stream: an error, or ignored (as zlib.decompress did for the
/// files earlier versions wrote).
enum class TrailingBytes { refuse, ignore };

/// The most any of the program's own files inflates to unless its reader says otherwise:
/// far above a real file, far below what a crafted stream of a few MB can claim.
inline constexpr std::size_t DEFAULT_INFLATE_LIMIT = std::size_t{64} << 20;

/// The whole text of the zlib stream `in` starts with; throws std::runtime_error in zlib's
/// own words ("Error -3 while decompressing data: incorrect header check") when the stream is
/// damaged or truncated, when bytes follow its end and `trailing` says refuse, or when the
/// text would grow past `limit` bytes (the file counts as damaged).
std::string zlib_decompress(std::string_view in, TrailingBytes trailing = TrailingBytes::refuse,
                            std::size_t limit = DEFAULT_INFLATE_LIMIT);

}  // namespace tp
