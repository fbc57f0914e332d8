#pragma once
// The signed state file (state.dat): a small JSON map with an HMAC-SHA256 signature,
// holding the league-average store. All access is serialised by one process-wide mutex.

#include <functional>

#include "records/json.h"

namespace tp {

/// The stored map, or an empty object when the file is missing, unreadable or its
/// signature does not match.
Json load_persistent_config();

/// Read-modify-write under the process-wide lock; the change is written atomically and
/// signed. Returns false (after logging) when the write failed.
bool update_persistent_config(const std::function<void(Json&)>& change);

}  // namespace tp
