#pragma once
// Temporary siblings left by writers that were killed half way (a backup copy of the whole
// history, a settings file): removed at start once this process holds the slot.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/paths.h"

namespace tp {

/// The longest any of our writes takes; a nameless temporary older than this is dead.
inline constexpr std::chrono::minutes LONGEST_WRITE{10};

/// The names of the files the program itself writes in `folder` (every path of `p` that
/// lies there), each also with its ".bak" companion.
std::vector<std::string> program_file_names(const Paths& p, const std::filesystem::path& folder);

/// Removes, in `folder`, the temporary files our writers make of our own files (`own`, by
/// name): "<name>.tmp-<pid>-<n>" (n a number or six letters and digits; with its
/// "-journal", "-wal" or "-shm") when that pid is not alive or the file is older than
/// `longest_write`, and the older form "<name>.tmpXXXXXX" (no pid) when it is older than
/// `longest_write`. The folder may be one the user keeps other files in: a temporary of a
/// name not in `own`, anything else, and a live writer's file stay. The removed paths.
std::vector<std::filesystem::path> remove_leftover_temp_files(
    const std::filesystem::path& folder, const std::vector<std::string>& own,
    const std::function<bool(long)>& pid_alive, std::chrono::seconds longest_write = LONGEST_WRITE);

/// The start's sweep: remove_leftover_temp_files over both data folders of `p`, each with
/// the names of the program's own files there.
std::vector<std::filesystem::path> remove_program_leftovers(const Paths& p,
                                                            const std::function<bool(long)>& pid_alive);

}  // namespace tp
