#pragma once
// Writing whole files with every error reported: a report that says it was written has
// really reached the disk.

#include <filesystem>
#include <string>
#include <string_view>

namespace tp {

/// Stands for the user's own file mode (see write_file_direct).
inline constexpr unsigned USER_FILE_MODE = 0x10000;

/// Creates or truncates `path` and writes `bytes` to it in place. False, with the reason in
/// *error, when opening, writing or closing fails; what was written before stays.
/// A mode of USER_FILE_MODE means the user's own (user_file_mode(): 0666 less the umask the
/// program started with); private files pass 0600.
bool write_file_direct(const std::filesystem::path& path, std::string_view bytes,
                       std::string* error = nullptr, unsigned mode = USER_FILE_MODE);

/// atomic_write_file: a unique temporary sibling, synced and renamed onto `path`, so a
/// reader sees the old file or the new one, never a torn one. On failure the
/// temporary file is removed and `path` is unchanged.
bool write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                       std::string* error = nullptr, unsigned mode = USER_FILE_MODE);

/// Syncs an already written file `tmp` to disk, gives it the user's own mode (the file is one
/// the user asked for) and renames it onto `target` (for files that a library writes itself). On failure `tmp` is removed and `target` is unchanged.
bool commit_temp_file(const std::filesystem::path& tmp, const std::filesystem::path& target,
                      std::string* error = nullptr);

/// `path` with `suffix` appended to its file name ("a.dat" -> "a.dat.tmp").
std::filesystem::path sibling_path(const std::filesystem::path& path, std::string_view suffix);

}  // namespace tp
