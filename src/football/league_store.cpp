#include "football/league_store.h"

#include <sys/stat.h>

#include <mutex>

#include "app/paths.h"
#include "app/state_file.h"

namespace tp {
namespace {
constexpr const char* kStoreKey = "league_avg_cache";

/// What identifies one version of a file: a write replaces it (new inode or size or time).
struct FileStamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp _stamp(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return {};
    return {true, st.st_dev, st.st_ino, st.st_size,
            static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec};
}

/// The league store as last read, kept while neither the state file nor its key changed:
/// reading means inflating and verifying the signed file, which cost more than the rest of
/// the goal model.
struct StoreCache {
    std::mutex mu;
    bool valid = false;
    std::filesystem::path file;
    FileStamp state, key;
    Json store;  // the "league_avg_cache" object, or null
};

StoreCache& _cache() {
    static StoreCache c;
    return c;
}

Json _load_store() {
    const Json cfg = load_persistent_config();
    if (!cfg.is_object()) return nullptr;
    auto store = cfg.find(kStoreKey);
    if (store == cfg.end() || !store->is_object()) return nullptr;
    return *store;
}

std::optional<double> _lookup(const std::string& league) {
    StoreCache& c = _cache();
    const Paths& p = paths();
    const FileStamp state = _stamp(p.PERSISTENT_CONFIG_PATH);
    const FileStamp key = _stamp(p.STATE_KEY_FILE);
    std::lock_guard lock(c.mu);
    if (!c.valid || c.file != p.PERSISTENT_CONFIG_PATH || !(c.state == state) || !(c.key == key)) {
        c.store = _load_store();
        c.file = p.PERSISTENT_CONFIG_PATH;
        c.state = state;
        c.key = key;
        c.valid = true;
    }
    if (!c.store.is_object()) return std::nullopt;
    auto entry = c.store.find(league);
    // A value that is not a number cannot be an average; treat it as no entry.
    if (entry == c.store.end() || !entry->is_number()) return std::nullopt;
    return entry->get<double>();
}

void _invalidate() {
    std::lock_guard lock(_cache().mu);
    _cache().valid = false;
}

}  // namespace

std::optional<double> get_league_average_gf_from_db(const std::string& league) {
    return _lookup(league);
}

void save_league_average_gf(const std::string& league, double avg) {
    // Nearly every match of a league stores the average that is already there; rewriting the
    // signed file (with its fsync) would change nothing but cost milliseconds per match.
    if (auto current = _lookup(league); current && *current == avg) return;
    update_persistent_config([&](Json& cfg) {
        if (!cfg.is_object()) cfg = Json::object();
        Json& store = cfg[kStoreKey];
        if (!store.is_object()) store = Json::object();
        store[league] = avg;
    });
    // A write within the same clock tick could keep the stamp; never trust it after our own.
    _invalidate();
}

}  // namespace tp
