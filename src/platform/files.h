#pragma once
// File creation that other processes must never see half done.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tp::platform {

/// Whether write_new_private_file waits until the bytes are on disk before it returns.
enum class Flush { to_disk, none };

/// Creates `path` exclusively (fails when it exists; mode 0600; no symlink followed;
/// close-on-exec), writes all of `bytes`, flushes them to disk (unless told not to: a file
/// whose meaning ends with the process gains nothing from surviving a power loss) and
/// closes it. A file that could not be written completely is removed again. Returns the
/// error, empty on success.
std::error_code write_new_private_file(const std::filesystem::path& path, std::string_view bytes,
                                       Flush flush = Flush::to_disk);

/// The bytes of `path` when it is a regular file (not a symlink, FIFO, device or folder) of
/// at most `max_bytes`; nullopt otherwise. Never blocks in open(): a FIFO with no writer
/// would hold the caller there for good.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace tp::platform
