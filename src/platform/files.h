#pragma once
// File creation that other processes must never see half done.

#include <filesystem>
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

}  // namespace tp::platform
