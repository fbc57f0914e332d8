#pragma once
// zlib compression of the program's own stored files.

#include <string>
#include <string_view>

namespace tp {

/// The zlib stream of `in` at the default level; throws std::runtime_error when zlib fails.
std::string zlib_compress(std::string_view in);

/// The whole text of one zlib stream; throws std::runtime_error when `in` is not exactly one
/// complete, intact stream (bad header or checksum, truncated, bytes after its end).
std::string zlib_decompress(std::string_view in);

}  // namespace tp
