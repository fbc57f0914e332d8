#pragma once
// Texts the ensemble model prints and logs: a value in Python's literal form, and the first
// characters of a message.

#include <cstddef>
#include <string>
#include <string_view>

#include "records/json.h"

namespace tp {

/// {'type': 'xgb', 'file': 'ht_h.json'}, [1, 2.5], True, None, ...
std::string json_repr(const Json& v);

/// The first `n` characters (code points) of a UTF-8 text.
std::string text_prefix(std::string_view text, std::size_t n);

}  // namespace tp
