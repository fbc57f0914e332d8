#pragma once
// The close's copy of the prediction database: SQLite's online backup into a temporary
// sibling, synced, then renamed over the backup, so rows still in the write-ahead log are in
// it and a copy that fails half way leaves the previous backup in place.

#include <filesystem>
#include <string>

namespace tp {

enum class BackupOutcome { Written, NoDatabase, Failed };

/// Copies `db` to `backup` (default: `db` + ".bak"). The backup is a standalone file (no
/// write-ahead log of its own) with the database's permission bits. On failure the reason is
/// in *error and `backup` is unchanged.
BackupOutcome backup_database(const std::filesystem::path& db,
                              const std::filesystem::path& backup = {},
                              std::string* error = nullptr);

}  // namespace tp
