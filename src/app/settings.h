#pragma once
// The live settings: DEFAULT_SETTINGS merged with settings.json. Thread-safe.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "records/json.h"

namespace tp {

/// The built-in defaults, in their order.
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
    /// Changes one key in memory.
    void set(std::string_view key, Json value);
    /// Replaces the whole map in memory (load, tests).
    void replace(Json all);

private:
    mutable std::mutex mu_;
    Json data_ = Json::object();
};

/// The process-wide settings.
extern Settings SETTINGS;

}  // namespace tp
