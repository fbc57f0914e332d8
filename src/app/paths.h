#pragma once
// Where the program keeps its files. Fixed once at start-up (or by a test) before any other
// thread exists; read-only afterwards.

#include <filesystem>
#include <stdexcept>
#include <string_view>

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
    std::filesystem::path STATE_KEY_FILE;          // state.key: the state file's signing key
};

inline constexpr std::string_view SINGLE_INSTANCE_HOST = "127.0.0.1";
inline constexpr std::string_view SINGLE_INSTANCE_ACTIVATE_CMD = "activate";

/// A data folder that cannot be made or is unsafe to use (a symlink, another user's,
/// writable by others). The start-up prints what() and ends with exit code 1.
struct PathsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// The paths in use. Before init_paths / set_paths_for_test it returns paths under a
/// per-process temporary folder, so no code path ever writes into the user's real data.
const Paths& paths();

/// The start-up's folder step: sets umask 077, places the API cache folder "KQ9_data" beside
/// the program (or under $XDG_CACHE_HOME when that folder cannot be written or fails the
/// folder check) and the data folder at $XDG_STATE_HOME/kqt9 (default ~/.local/state/kqt9),
/// creates both (0700) and checks them (unsafe_folder_reason). Throws PathsError.
void init_paths();

/// The permission bits of a new file the user asked for (an export, a report): 0666 less
/// the umask the process started with, not the private 077 the data folder is written with.
unsigned user_file_mode();

/// Every path with both data folders placed inside `root` (created if missing). For tests
/// and benchmarks.
void set_paths_for_test(const std::filesystem::path& root);

/// The data folder check of init_paths: empty when `dir` is a real folder owned by this
/// user and not writable by others, else the reason in Russian.
std::string unsafe_folder_reason(const std::filesystem::path& dir);

}  // namespace tp
