#pragma once
// The signed state file (state.dat): a small JSON map with an HMAC-SHA256 signature,
// holding the league-average store. All access is serialised by one process-wide mutex.
//
// Layout: 64 lowercase hex characters (HMAC-SHA256 of the rest) followed by a zlib stream
// of the ASCII-only one-line JSON text. The key is 32 random bytes kept in state.key (0600)
// beside it, made on the first write; a key file of the wrong size is replaced by a new key.

#include <functional>
#include <string>
#include <string_view>

#include "records/json.h"

namespace tp {

/// The stored map, or the default {"league_avg_cache": {}} when the file is missing,
/// unreadable or its signature does not match (a fresh object on every call).
Json load_persistent_config();

/// Read-modify-write under the process-wide lock and the file's inter-process lock; the
/// change is written atomically and signed. Returns false (after logging) when the write failed.
bool update_persistent_config(const std::function<void(Json&)>& change);

/// HMAC-SHA256 of `data` under `key` as 64 lowercase hexadecimal characters.
std::string _sign_data(std::string_view data, std::string_view key);

/// Reads the state object (the default on any problem; damage past the signature check
/// is logged as "Ошибка чтения конфига: ...").
Json _read_persistent_config();

/// Writes the whole state object (temporary sibling, fsync, rename). Returns false after
/// logging "Ошибка записи персистентного конфига: ..." when it failed.
bool _write_persistent_config(const Json& data);

/// Puts the signing key (when its file exists) on the list of masked secrets.
void register_state_key_secret();

}  // namespace tp
