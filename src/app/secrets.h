#pragma once
// The one masking function for secrets in log lines, error texts, reports and records.

#include <string>
#include <string_view>

namespace tp {

/// Registers a value that must never be shown (ignored when shorter than 8 characters).
void add_secret(std::string value);

/// The text with every protected value replaced by "***REDACTED***" at every occurrence:
/// the service access key from KQ9_API_KEY (raw and percent-encoded), the state file's key
/// and the values given to add_secret (each of at least 8 characters); and, whatever its
/// length, the value of every "apikey" query parameter ("apikey=...") or quoted member
/// ("apikey": "...").
std::string mask_secrets(std::string text);

/// RFC 3986 percent-encoding of everything but unreserved characters. The HTTP client
/// encodes query values with it, so the masked encoded key is exactly what was sent.
std::string percent_encode(std::string_view s);

}  // namespace tp
