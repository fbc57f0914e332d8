#pragma once
// zlib compression of the program's own stored files.

#include <string>
#include <string_view>

namespace tp {

/// The zlib stream of `in` at the default level; throws std::runtime_error when zlib fails.
std::string zlib_compress(std::string_view in);

/// What follows the end of the stream: an error, or ignored (as zlib.decompress did for the
/// files earlier versions wrote).
enum class TrailingBytes { refuse, ignore };

/// The whole text of the zlib stream `in` starts with; throws std::runtime_error in zlib's
/// own words ("Error -3 while decompressing data: incorrect header check") when the stream is
/// damaged or truncated, or when bytes follow its end and `trailing` says refuse.
std::string zlib_decompress(std::string_view in, TrailingBytes trailing = TrailingBytes::refuse);

}  // namespace tp
