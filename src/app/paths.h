#pragma once
// Where the program keeps its files. Fixed once at start-up (or by a test) before any other
// thread exists; read-only afterwards.

#include <filesystem>

namespace tp {

struct Paths {
    std::filesystem::path PROGRAM_DIR;
    std::filesystem::path APP_DATA_DIR;   // "KQ9_data": the API response cache only
    std::filesystem::path TEMP_DATA_DIR;  // "kqt9": everything else
    std::filesystem::path PERSISTENT_CONFIG_PATH;  // state.dat
    std::filesystem::path CACHE_FILE;              // api_cache.dat (in APP_DATA_DIR)
    std::filesystem::path MATCHES_FILE;            // matches_cache.dat
    std::filesystem::path FAVORITES_FILE;          // favorites.dat
    std::filesystem::path SETTINGS_FILE;           // settings.json
    std::filesystem::path DB_PATH;                 // predictions.db
    std::filesystem::path LOG_FILE;                // tablora_predictor.log
    std::filesystem::path JSON_LOG_FILE;           // tablora_predictor.jsonl
    std::filesystem::path CRASH_LOG;               // crash.log
    std::filesystem::path CACHE_LOAD_ERRORS_LOG;   // cache_load_errors.log
    std::filesystem::path BB_HISTORY_FILE;         // .bb_predictor_history.dat
    std::filesystem::path BB_HISTORY_LEGACY;       // .bb_predictor_history.json
    std::filesystem::path SINGLE_INSTANCE_FILE;    // running_instance.json
};

/// The paths in use. Before init_paths / set_paths_for_test it returns paths under a
/// per-process temporary folder, so no code path ever writes into the user's real data.
const Paths& paths();

/// Every path with both data folders placed inside `root` (created if missing). For tests
/// and benchmarks.
void set_paths_for_test(const std::filesystem::path& root);

}  // namespace tp
