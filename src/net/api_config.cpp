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

/// `encoded` with the hex digits after each '%' in lower case.
std::string _lower_hex(std::string encoded) {
    for (std::size_t i = 0; i + 2 < encoded.size(); ++i) {
        if (encoded[i] != '%') continue;
        for (std::size_t j = i + 1; j <= i + 2; ++j) {
            encoded[j] = static_cast<char>(std::tolower(static_cast<unsigned char>(encoded[j])));
        }
    }
    return encoded;
}

/// `encoded` with every "%20" written as "+", as form encoding does.
std::string _plus_spaces(const std::string& encoded) {
    std::string out;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded.compare(i, 3, "%20") == 0) {
            out += '+';
            i += 2;
        } else {
            out += encoded[i];
        }
    }
    return out;
}

/// The program's one masking function knows the raw key and its upper-case encoding; the
/// other spellings a URL may carry are registered with it as well.
void _register_key(const std::string& key) {
    if (key.empty()) return;
    add_secret(key);
    const std::string encoded = percent_encode(key);
    for (const std::string& form : {encoded, _lower_hex(encoded)}) {
        add_secret(form);
        add_secret(_plus_spaces(form));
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
