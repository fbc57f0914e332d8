/*
 * Keeps the settings in memory, reads them from a JSON file and merges them back into it.
 * load_settings repairs the file's object from the defaults and returns it; SETTINGS takes it over
 * only through replace. From then on set marks keys as changed, and save lays those over the
 * file's current content. update_settings_file edits the file alone and leaves SETTINGS as it is.
 * Both writers hold g_save_mu and then the FileLock from read to write, while mu_ guards the
 * memory copy and is not held during file access.
 */
#include "app/settings.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>

#include "app/atomic_file.h"
#include "app/logging.h"
#include "app/paths.h"
#include "records/safe.h"

namespace fs = std::filesystem;

namespace tp {

Settings SETTINGS;

namespace {

// Serialises this process's read-merge-writes; FileLock serialises them with other processes.
std::mutex g_save_mu;

// An empty file gives an empty string; nullopt means it could not be opened or read.
// update_settings_file depends on the difference: it never moves an unreadable file aside.
std::optional<std::string> read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return ss.str();
}

// The file's JSON object, or nullopt when it is absent, unreadable or not an object.
std::optional<Json> read_object(const fs::path& file) {
    auto bytes = read_bytes(file);
    if (!bytes) return std::nullopt;
    auto parsed = json_try_parse(*bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

Json default_of(std::string_view key) {
    const Json& d = DEFAULT_SETTINGS();
    auto it = d.find(key);
    return it == d.end() ? Json() : *it;
}

}  // namespace

// The kind of each default is also the rule usable_value checks a stored value against.
// MAX_OVERDISPERSION is 2.0 and accepts 1.5; written as 2 it would accept whole numbers only. A
// key added here is also filled into older files by load_settings.
const Json& DEFAULT_SETTINGS() {
    static const Json defaults = [] {
        Json d = Json::object();
        d["HOME_ADVANTAGE"] = 1.12;
        d["CACHE_TTL"] = 3600;
        d["MAX_WORKERS"] = 20;
        d["DECAY_FACTOR"] = 0.9;
        d["CALIBRATION_ENABLED"] = true;
        Json cal = Json::object();
        cal["p0"] = 0.5;
        cal["k"] = 2.0;
        d["CALIBRATION_PARAMS"] = cal;
        d["ENABLE_TELEMETRY"] = false;
        d["COMPRESS_CACHE"] = true;
        d["ADAPTIVE_WORKERS"] = true;
        d["MAX_OVERDISPERSION"] = 2.0;
        d["MIN_OVERDISPERSION"] = 1.0;
        d["RETRY_TOTAL"] = 2;
        d["ENSEMBLE_WEIGHT_ADVANCED"] = 0.7;
        d["ENSEMBLE_WEIGHT_EMPIRICAL"] = 0.3;
        d["MOTIVATION_FACTOR_ENABLED"] = true;
        d["ENABLE_CONFIDENCE_INTERVAL"] = true;
        d["CI_SAMPLES"] = 500;
        d["AUTO_UPDATE_CHECK"] = true;
        d["LAST_UPDATE_CHECK"] = 0;
        d["LATEST_VERSION"] = nullptr;
        d["LATEST_URL"] = nullptr;
        // Where the release check asks: the hosting service's programming interface and the
        // program's repository (owner/name). No repository: no check.
        d["UPDATE_API_BASE_URL"] = "https://api.github.com";
        d["UPDATE_REPO"] = "";
        return d;
    }();
    return defaults;
}

// Returns a copy made under the lock, so a later set cannot change it in the caller's hands. Null
// stands for a missing key as well as a stored null.
Json Settings::get(std::string_view key) const {
    std::lock_guard lock(mu_);
    auto it = data_.find(key);
    return it == data_.end() ? Json() : *it;
}

// Falls back in two steps: a missing or unconvertible value gives the key's default, and a key
// without a numeric default gives 0. get_int does the same.
double Settings::get_double(std::string_view key) const {
    if (auto v = safe_float_opt(get(key))) return *v;
    return safe_float(default_of(key), 0.0);
}

std::int64_t Settings::get_int(std::string_view key) const {
    if (auto v = safe_int_opt(get(key))) return *v;
    return safe_int(default_of(key), 0);
}

// Numbers count as true unless zero. Any other kind, even the text "true", gives the default, and
// a key with no boolean default gives false.
bool Settings::get_bool(std::string_view key) const {
    Json v = get(key);
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0.0;
    Json d = default_of(key);
    return d.is_boolean() && d.get<bool>();
}

std::string Settings::get_string(std::string_view key) const {
    Json v = get(key);
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return {};
    try {
        return json_dump(v);
    } catch (const std::exception&) {
        return {};
    }
}

Json Settings::snapshot() const {
    std::lock_guard lock(mu_);
    return data_;
}

void Settings::set(std::string_view key, Json value) {
    std::lock_guard lock(mu_);
    data_[std::string(key)] = std::move(value);
    // Marked under the same lock as the value, so save cannot copy one without the other. The mark
    // is set even if the value stayed the same.
    changed_.emplace(key);
}

void Settings::replace(Json all) {
    std::lock_guard lock(mu_);
    data_ = all.is_object() ? std::move(all) : Json::object();
    // Values taken over as a whole are not changes of this process, so a later save lets the
    // file's own values win over them.
    changed_.clear();
}

bool Settings::save(const fs::path& file, std::string* error) {
    std::lock_guard save_lock(g_save_mu);
    Json mine;
    std::set<std::string, std::less<>> changed;
    {
        // Works on copies, so getters and setters do not wait for the disk.
        std::lock_guard lock(mu_);
        mine = data_;
        changed = changed_;
    }
    bool ok;
    {
        // Held from the read to the write: another process that saves through the same lock cannot
        // slip its changes in between and lose them.
        FileLock file_lock(file);
        Json merged;
        if (auto on_disk = read_object(file)) {
            merged = std::move(*on_disk);
            for (const auto& [k, v] : mine.items()) {
                // "ui" and "onboarding" belong to their owners, who write them into the file.
                if (k == "ui" || k == "onboarding") {
                    if (!merged.contains(k)) merged[k] = v;
                    continue;
                }
                // If CI_SAMPLES is 500 here and another process stored 800, the file keeps 800
                // unless set was called for the key in this process; then 500 is written.
                if (changed.count(k) || !merged.contains(k)) merged[k] = v;
            }
        } else {
            merged = mine;
        }
        ok = _atomic_write_json(file, merged, error);
    }
    if (ok) {
        std::lock_guard lock(mu_);
        for (const auto& k : changed) {
            auto it = data_.find(k);
            // A set that came during the write leaves a value different from the one written. Its
            // mark stays, so the next save still carries it. After a failed write all marks stay.
            if (it != data_.end() && *it == mine[k]) changed_.erase(k);
        }
    }
    return ok;
}

namespace {

bool finite_number(const Json& v) { return v.is_number() && std::isfinite(v.get<double>()); }

// Whether a stored value has the kind its key needs: the kind of its default, numbers
// finite, whole numbers for the integer keys (LAST_UPDATE_CHECK is any time stamp).
bool usable_value(std::string_view key, const Json& value, const Json& def) {
    if (def.is_boolean()) return value.is_boolean();
    // Must come before the is_number test, which is true for integers too. For MAX_WORKERS both 20
    // and 20.0 pass, 20.5 does not.
    if (def.is_number_integer()) {
        if (!finite_number(value)) return false;
        if (key == "LAST_UPDATE_CHECK" || value.is_number_integer()) return true;
        const double d = value.get<double>();
        return d == std::floor(d);
    }
    if (def.is_number()) return finite_number(value);
    if (def.is_object()) {
        // Members are not repaired singly: CALIBRATION_PARAMS with p0 but no k is replaced whole
        // by the default pair. Extra members do no harm.
        if (!value.is_object()) return false;
        for (const auto& [k, v] : def.items())
            if (!value.contains(k) || !finite_number(value[k])) return false;
        return true;
    }
    if (def.is_null()) return value.is_null() || value.is_string();  // LATEST_VERSION, LATEST_URL
    return true;
}

std::string shown(const Json& v) {
    try {
        return json_dump(v);
    } catch (const std::exception&) {
        return "?";
    }
}

}  // namespace

Json load_settings(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return DEFAULT_SETTINGS();
    auto bytes = read_bytes(file);
    auto loaded = bytes ? json_try_parse(*bytes) : std::nullopt;
    if (!loaded || !loaded->is_object()) {
        // Valid JSON of another shape is a file someone wrote by hand: say why it is ignored.
        if (loaded) logger().warn("Файл настроек {} не содержит объект JSON, используются значения по умолчанию",
                                  file.string());
        return DEFAULT_SETTINGS();
    }
    // Walks the defaults, not the file, so keys unknown to the defaults stay in the result
    // unchecked.
    for (const auto& [k, v] : DEFAULT_SETTINGS().items()) {
        auto it = loaded->find(k);
        if (it == loaded->end()) {
            (*loaded)[k] = v;
        } else if (!usable_value(k, *it, v)) {
            // A wrong kind or a NaN would otherwise reach the models as it stands.
            logger().warn("Настройка {}: недопустимое значение {}, используется {}", k, shown(*it), shown(v));
            *it = v;
        }
    }
    return std::move(*loaded);
}

Json load_settings() { return load_settings(paths().SETTINGS_FILE); }

bool save_settings() { return SETTINGS.save(paths().SETTINGS_FILE); }

// The callback runs with g_save_mu held, so it must not call save_settings or this function: the
// mutex is not recursive. It edits the object in place and gets an empty one when there is no file
// or the corrupt one was moved aside.
bool update_settings_file(const std::function<void(Json&)>& change, bool keep_corrupt_aside) {
    const fs::path& file = paths().SETTINGS_FILE;
    std::lock_guard save_lock(g_save_mu);
    FileLock file_lock(file);
    Json current = Json::object();
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present and the write is
    // skipped. Only a path that is truly absent starts from an empty object.
    if (fs::symlink_status(file, ec).type() != fs::file_type::not_found) {
        std::optional<std::string> bytes;
        if (fs::is_regular_file(file, ec)) bytes = read_bytes(file);
        std::optional<Json> parsed = bytes ? json_try_parse(*bytes) : std::nullopt;
        if (parsed && parsed->is_object()) {
            current = std::move(*parsed);
        } else if (!bytes || !keep_corrupt_aside) {
            // The other settings stay untouched; the owner tries again at its next write.
            logger().warn("Файл настроек {} не читается как объект JSON: запись пропущена",
                          file.string());
            return false;
        } else if (!_keep_corrupt_settings_aside(file)) {
            return false;
        }
    }
    change(current);
    return _atomic_write_json(file, current);
}

bool _keep_corrupt_settings_aside(const fs::path& file) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    fs::path aside = file;
    aside += std::string(".corrupt-") + stamp;
    std::error_code ec;
    // A rename would silently replace an earlier copy made in the same second, so -1, -2 and so on
    // are tried until a name is free.
    for (int n = 1; fs::exists(fs::symlink_status(aside, ec)); ++n) {
        aside = file;
        aside += std::string(".corrupt-") + stamp + "-" + std::to_string(n);
    }
    fs::rename(file, aside, ec);
    if (ec) {
        logger().error("Не удалось отложить повреждённый файл настроек {}: {}", file.string(),
                       ec.message());
        return false;
    }
    logger().warn("Повреждённый файл настроек сохранён как {}", aside.string());
    return true;
}

std::optional<Json> read_settings_object(const fs::path& file) { return read_object(file); }

// Takes no lock itself; save and update_settings_file call it with theirs held.
bool _atomic_write_json(const fs::path& path, const Json& data, std::string* reason) {
    JsonWriteOptions opts;
    opts.indent = 2;
    std::string text = json_dump(data, opts);  // throws before any file is touched
    AtomicWriteOptions how;
    // Only a failed replace (the target held open) may write in place: a failed temporary
    // file (disk full) must not truncate the settings that are there.
    how.in_place_when_rename_fails = true;
    std::string error;
    if (atomic_write_file(path, text, &error, how)) return true;
    logger().error("Не удалось сохранить {}: {}", path.string(), error);
    if (reason) *reason = path.string() + ": " + error;
    return false;
}

}  // namespace tp
