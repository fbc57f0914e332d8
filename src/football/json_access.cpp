/*
 * Reads entries of JSON objects with a fallback for a missing key, and offers a strict conversion
 * where a value must be numeric.
 */
#include "football/json_access.h"

#include <stdexcept>
#include <string>

#include "records/safe.h"

namespace tp {

Json json_get(const Json& obj, std::string_view key, Json def) {
    if (!obj.is_object()) return def;
    auto it = obj.find(key);
    // Only a missing key gives `def`; a stored null is returned as null.
    if (it == obj.end()) return def;
    return *it;
}

double json_float(const Json& obj, std::string_view key, double def) {
    if (!obj.is_object()) return def;
    auto it = obj.find(key);
    if (it == obj.end()) return def;
    return safe_float(*it, def);
}

double json_number(const Json& v, std::string_view what) {
    // True counts as 1 and false as 0; null and text throw.
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_number()) return v.get<double>();
    throw std::invalid_argument(std::string(what) + " is not a number");
}

}  // namespace tp
