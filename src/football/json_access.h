#pragma once
// Reading entries of the model's dicts with a default for a missing key (dict.get).

#include <string_view>

#include "records/json.h"

namespace tp {

/// The entry under `key` of an object, or `def` when `obj` is not an object or lacks the key.
Json json_get(const Json& obj, std::string_view key, Json def = nullptr);

/// safe_float of the entry (its default also for a missing key).
double json_float(const Json& obj, std::string_view key, double def);

// json_truthy (Python truthiness) and json_text (the text form of a value placed into a
// text) come with records/json.h.

/// A number compared as such; throws std::invalid_argument for anything else (the value
/// cannot be compared with a number).
double json_number(const Json& v, std::string_view what);


}  // namespace tp
