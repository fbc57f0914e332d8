#include "app/paths.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process.h"

namespace fs = std::filesystem;

namespace tp {
namespace {

std::mutex g_mu;
Paths g_paths;
std::atomic<bool> g_ready{false};
std::atomic<int> g_user_umask{-1};  // the umask before init_paths made it 077

Paths make_paths(const fs::path& program, const fs::path& app_data, const fs::path& temp_data) {
    Paths p;
    p.PROGRAM_DIR = program;
    p.APP_DATA_DIR = app_data;
    p.TEMP_DATA_DIR = temp_data;
    p.PERSISTENT_CONFIG_PATH = temp_data / "state.dat";
    p.CACHE_FILE = app_data / "api_cache.dat";
    p.MATCHES_FILE = temp_data / "matches_cache.dat";
    p.FAVORITES_FILE = temp_data / "favorites.dat";
    p.SETTINGS_FILE = temp_data / "settings.json";
    p.DB_PATH = temp_data / "predictions.db";
    p.LOG_FILE = temp_data / "tablora_predictor.log";
    p.JSON_LOG_FILE = temp_data / "tablora_predictor.jsonl";
    p.CRASH_LOG = temp_data / "crash.log";
    p.CACHE_LOAD_ERRORS_LOG = temp_data / "cache_load_errors.log";
    p.BB_HISTORY_FILE = temp_data / ".bb_predictor_history.dat";
    p.BB_HISTORY_LEGACY = temp_data / ".bb_predictor_history.json";
    p.SINGLE_INSTANCE_FILE = temp_data / "running_instance.json";
    p.STATE_KEY_FILE = temp_data / "state.key";
    return p;
}

void publish(Paths p) {
    std::lock_guard lock(g_mu);
    g_paths = std::move(p);
    g_ready.store(true, std::memory_order_release);
}

// An XDG base folder: the variable when it holds an absolute path (the XDG rules say a
// relative one is to be ignored), else the given folder under the home folder.
fs::path xdg_dir(const char* var, const fs::path& fallback_below_home) {
    if (const char* v = std::getenv(var); v && *v && fs::path(v).is_absolute()) return v;
    fs::path home = platform::home_dir();
    if (home.empty()) throw PathsError("❌ Не найдена домашняя папка (HOME не задан)");
    return home / fallback_below_home;
}

bool make_private_dir(const fs::path& dir, std::string& error) {
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = std::string(std::strerror(errno));
        return false;
    }
    return true;
}

bool writable_dir(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) return false;
    return ::access(dir.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

std::string unsafe_folder_reason(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return "папка недоступна: " + std::string(std::strerror(errno));
    if (S_ISLNK(st.st_mode)) return "это символическая ссылка";
    if (!S_ISDIR(st.st_mode)) return "это не папка";
    if (st.st_uid != platform::current_uid()) return "папка принадлежит другому пользователю";
    if (st.st_mode & S_IWOTH) return "папка доступна для записи другим пользователям";
    return {};
}

const Paths& paths() {
    if (!g_ready.load(std::memory_order_acquire)) {
        std::lock_guard lock(g_mu);
        if (!g_ready.load(std::memory_order_relaxed)) {
            // Nobody fixed the folders yet: a private throw-away folder keeps stray writes
            // away from the user's data.
            std::string tmpl = (fs::temp_directory_path() / "tablora-XXXXXX").string();
            fs::path root = ::mkdtemp(tmpl.data()) ? fs::path(tmpl) : fs::temp_directory_path();
            std::error_code ec;
            fs::create_directories(root / "KQ9_data", ec);
            fs::create_directories(root / "kqt9", ec);
            g_paths = make_paths(root, root / "KQ9_data", root / "kqt9");
            g_ready.store(true, std::memory_order_release);
        }
    }
    return g_paths;
}

unsigned user_file_mode() {
    int mask = g_user_umask.load();
    if (mask < 0) {
        // Not started through init_paths (a test): the umask as it is, read without the
        // set-and-restore race of umask(2).
        std::ifstream status("/proc/self/status");
        std::string line;
        mask = 022;
        while (std::getline(status, line))
            if (line.rfind("Umask:", 0) == 0) mask = static_cast<int>(std::strtol(line.c_str() + 6, nullptr, 8));
    }
    return 0666u & ~static_cast<unsigned>(mask);
}

void init_paths() {
    const mode_t user_mask = ::umask(077);
    int expected = -1;
    g_user_umask.compare_exchange_strong(expected, static_cast<int>(user_mask));
    fs::path program = platform::executable_dir();
    if (program.empty()) program = fs::current_path();

    fs::path app_data = program / "KQ9_data";
    // KQ9_APP_DATA_DIR moves the API cache elsewhere (tests and several copies of one build).
    if (const char* v = std::getenv("KQ9_APP_DATA_DIR"); v && *v && fs::path(v).is_absolute()) {
        app_data = v;
        std::string err;
        make_private_dir(app_data, err);
    }
    // The cache gets the data folder's checks: a folder beside the program that is a
    // symlink, another user's or writable by others is passed over for the per-user one.
    if (!writable_dir(app_data) || !unsafe_folder_reason(app_data).empty()) {
        app_data = xdg_dir("XDG_CACHE_HOME", ".cache") / "KQ9_data";
        std::string err;
        if (!make_private_dir(app_data, err) || !writable_dir(app_data))
            throw PathsError("❌ Не удалось создать папку данных " + app_data.string() + ": " +
                             (err.empty() ? "нет доступа на запись" : err));
        if (std::string why = unsafe_folder_reason(app_data); !why.empty())
            throw PathsError("❌ Папка данных " + app_data.string() + " небезопасна (" + why +
                             "), запуск прерван");
    }

#ifdef _WIN32
    fs::path temp_data = fs::temp_directory_path() / "kqt9";
    fs::create_directories(temp_data);
#else
    // Not /tmp: it is shared by every user and emptied at boot, which would lose the history.
    fs::path temp_data = xdg_dir("XDG_STATE_HOME", ".local/state") / "kqt9";
    std::string err;
    if (!make_private_dir(temp_data, err))
        throw PathsError("❌ Не удалось создать папку данных " + temp_data.string() + ": " + err);
    if (std::string why = unsafe_folder_reason(temp_data); !why.empty())
        throw PathsError("❌ Папка данных " + temp_data.string() + " небезопасна (" + why +
                         "), запуск прерван");
#endif
    publish(make_paths(program, app_data, temp_data));
}

void set_paths_for_test(const fs::path& root) {
    std::error_code ec;
    fs::create_directories(root / "KQ9_data", ec);
    fs::create_directories(root / "kqt9", ec);
    publish(make_paths(root, root / "KQ9_data", root / "kqt9"));
}

}  // namespace tp
