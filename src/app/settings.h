#pragma once
// The live settings: DEFAULT_SETTINGS merged with settings.json. Thread-safe.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/atomic_file.h"  // FileLock
#include "records/json.h"

namespace tp {

/// The built-in defaults, in their order (23 keys).
const Json& DEFAULT_SETTINGS();

class Settings {
public:
    /// A copy of the value (null when the key is missing).
    Json get(std::string_view key) const;
    /// Typed reads: the stored value converted like safe_float / safe_int, or the default's
    /// value when the stored one does not convert.
    double get_double(std::string_view key) const;
    std::int64_t get_int(std::string_view key) const;
    bool get_bool(std::string_view key) const;
    std::string get_string(std::string_view key) const;
    /// A copy of the whole map.
    Json snapshot() const;
    /// Changes one key in memory; the next save writes it.
    void set(std::string_view key, Json value);
    /// Replaces the whole map in memory (load, tests); nothing counts as changed.
    void replace(Json all);

    /// Writes the map to `file` as a read-merge-write under the settings file lock: the
    /// file's current members stay (other writers' keys, "ui", "onboarding"), keys changed
    /// by set() since the load and keys the file lacks take the in-memory value. Returns
    /// false after logging at error level when the file could not be written. Throws
    /// JsonError when a value cannot be written as JSON (the file is then unchanged). The
    /// reason of a failed write goes to *error.
    bool save(const std::filesystem::path& file, std::string* error = nullptr);

private:
    mutable std::mutex mu_;
    Json data_ = Json::object();
    std::set<std::string, std::less<>> changed_;
};

/// The process-wide settings.
extern Settings SETTINGS;

/// The settings file read and merged over the defaults (missing keys appended in the
/// defaults' order). Any problem (no file, unreadable, not UTF-8 or JSON, a BOM, not an
/// object) gives a fresh copy of the defaults; JSON that is not an object is logged once
/// (a warning). A default key whose value has the wrong kind (a text for a number, NaN, an
/// infinity, a fraction for a whole number) takes its default, with one warning line each;
/// the file is never written here.
Json load_settings();
Json load_settings(const std::filesystem::path& file);

/// SETTINGS.save(paths().SETTINGS_FILE).
bool save_settings();

/// Read-change-write of the settings file under its lock, for the owners of "ui" and
/// "onboarding". An absent file counts as an empty object. A file that exists but cannot be
/// read is left as it is and nothing is written. So is one that is not a JSON object,
/// unless `keep_corrupt_aside`: then it is first kept aside (`_keep_corrupt_settings_aside`)
/// and replaced by `change` applied to an empty object. Returns false, after logging, when
/// nothing was written.
bool update_settings_file(const std::function<void(Json&)>& change,
                          bool keep_corrupt_aside = false);

/// Renames `file` to "<file>.corrupt-<YYYYmmdd-HHMMSS>" (local time; "-<n>" appended when
/// that name is taken). False, after logging, when the rename failed.
bool _keep_corrupt_settings_aside(const std::filesystem::path& file);

/// The settings file's JSON object, or nullopt when it is absent, unreadable, not JSON or
/// not an object.
std::optional<Json> read_settings_object(const std::filesystem::path& file);

/// Writes `data` as indented JSON (2 spaces, non-ASCII kept) through atomic_write_file; only
/// when the final rename fails is `path` written directly. Returns false (after logging at
/// error level) on failure; a failure before the rename leaves `path` untouched. Throws JsonError, before touching
/// any file, when `data` cannot be written as JSON. The reason of a failure goes to *error.
bool _atomic_write_json(const std::filesystem::path& path, const Json& data,
                        std::string* error = nullptr);

}  // namespace tp
