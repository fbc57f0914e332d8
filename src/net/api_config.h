#pragma once
// Where the live-score service is and its access key. Neither has a value in the source:
// both come from the environment (KQ9_API_BASE_URL, KQ9_API_KEY), read once.

#include <string>
#include <string_view>

namespace tp {

/// Total time allowed for one attempt of a request, in seconds.
inline constexpr int TIMEOUT = 30;

struct ApiConfig {
    std::string base_url;  // without a trailing "/"
    std::string key;
    /// Both values present and the address is http(s).
    bool usable() const;
};

/// The configuration; read from the environment at the first call.
ApiConfig api_config();
/// Replaces it (start-up from another source, tests). A trailing "/" is dropped.
void set_api_config(ApiConfig config);

/// `API_BASE_URL` and `API_KEY` of the configuration in use.
std::string API_BASE_URL();
std::string API_KEY();

/// `text` through the program's masking function, which knows the access key in use (raw and
/// percent-encoded). Every log line, error text and health record that may quote a request
/// goes through it.
std::string mask_api_key(std::string_view text);

/// Logs, once per process, that the service is not configured.
void log_missing_api_config_once();

}  // namespace tp
