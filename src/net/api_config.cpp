#include "net/api_config.h"

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "app/logging.h"
#include "app/secrets.h"

namespace tp {
namespace {

std::mutex g_mu;
std::optional<ApiConfig> g_config;

std::string _strip_slash(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::string _env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string _percent_encode(std::string_view s, bool lower_hex, bool plus_space) {
    const char* hex = lower_hex ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ' && plus_space) {
            out += '+';  // the form-encoding of a space, as some clients write it
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

/// The program's one masking function knows the raw key and its upper-case encoding; the
/// other spellings a URL may carry are registered with it as well.
void _register_key(const std::string& key) {
    if (key.empty()) return;
    add_secret(key);
    for (bool lower : {false, true}) {
        for (bool plus : {false, true}) add_secret(_percent_encode(key, lower, plus));
    }
}

}  // namespace

bool ApiConfig::usable() const {
    return !key.empty() &&
           (base_url.rfind("http://", 0) == 0 || base_url.rfind("https://", 0) == 0);
}

ApiConfig api_config() {
    std::lock_guard lock(g_mu);
    if (!g_config) {
        g_config = ApiConfig{_strip_slash(_env("KQ9_API_BASE_URL")), _env("KQ9_API_KEY")};
        _register_key(g_config->key);
    }
    return *g_config;
}

void set_api_config(ApiConfig config) {
    config.base_url = _strip_slash(std::move(config.base_url));
    _register_key(config.key);
    std::lock_guard lock(g_mu);
    g_config = std::move(config);
}

std::string API_BASE_URL() { return api_config().base_url; }
std::string API_KEY() { return api_config().key; }

std::string mask_api_key(std::string_view text) { return mask_secrets(std::string(text)); }

void log_missing_api_config_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        logger().error(
            "Сервис данных не настроен: задайте KQ9_API_BASE_URL и KQ9_API_KEY");
    });
}

}  // namespace tp
