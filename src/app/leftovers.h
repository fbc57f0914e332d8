#pragma once
// Temporary siblings left by writers that were killed half way (a backup copy of the whole
// history, a settings file): removed at start once this process holds the slot.

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

namespace tp {

/// The longest any of our writes takes; a nameless temporary older than this is dead.
inline constexpr std::chrono::minutes LONGEST_WRITE{10};

/// Removes, in `folder`, the temporary files our writers make: "<name>.tmp-<pid>-<n>" (n a
/// number or six letters and digits; with its "-journal", "-wal" or "-shm") when that pid is
/// not alive or the file is older than `longest_write`, and the older form
/// "<name>.tmpXXXXXX" (no pid) when it is older than `longest_write`. Anything else, and a live writer's file, stays. The removed paths.
std::vector<std::filesystem::path> remove_leftover_temp_files(
    const std::filesystem::path& folder, const std::function<bool(long)>& pid_alive,
    std::chrono::seconds longest_write = LONGEST_WRITE);

}  // namespace tp
