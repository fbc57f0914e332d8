#pragma once
// The match cache: the window's last match list as JSON in "matches_cache.dat", so that the
// list of the previous start is on screen before any new collection. A save keeps the
// previous file as ".bak"; the load falls back to it when the main file is unreadable.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records/json.h"
#include "records/records.h"

namespace tp {

/// Writes the list (a snapshot no other thread changes) to MATCHES_FILE through a unique
/// temporary sibling, synced and renamed, after keeping the previous file as ".bak" (only
/// when that file reads as JSON). A file that already holds the list's very text stays in
/// place and ".bak" becomes its copy. Saves from any thread or process are serialised by one
/// lock and the file's inter-process lock. An empty list writes nothing and
/// returns true. Failures are logged ("Ошибка сохранения кэша: ...") and return false;
/// the cache file then keeps its previous content.
bool _save_matches_to_cache(const std::vector<MatchFull>& matches);

/// The parsed content of one cache file; nullopt (after an error line "Кэш <path> не
/// читается: ...") when it cannot be read or parsed, and, without a line, when it holds null.
std::optional<Json> _read_cache_file(const std::filesystem::path& path);

/// Fills in the football model outputs a loaded football record lacks.
using CacheCompletion = std::function<void(MatchFull&)>;
/// The football pipeline in its cache-load form (each step only when its output is missing).
CacheCompletion default_cache_completion();

/// What the load asks of the window.
struct CacheLoadResult {
    /// Replace the window's `matches` with `matches` (false: leave the list as it is).
    bool replace = false;
    std::vector<MatchFull> matches;
    /// Refresh the match table, the top-signals tab and the league filter, in this order.
    bool refresh = false;
    /// The records came from the ".bak" copy.
    bool restored_from_bak = false;
    /// The status line text.
    std::string status;
};

/// Reads the cache (main file, else ".bak"), rebuilds every record (a bad one is dropped
/// with a line in "cache_load_errors.log"), completes football records with `complete`
/// (default_cache_completion() when empty; basketball records carry their own outputs and
/// are left as they are) and says what the window shows. Never throws for problems of the
/// files or their records. Never writes the cache.
CacheLoadResult _load_matches_from_cache(const CacheCompletion& complete = {});

}  // namespace tp
