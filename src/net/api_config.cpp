#include "net/api_config.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "app/logging.h"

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

std::string _percent_encode(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

void _replace_all(std::string& text, const std::string& what, std::string_view with) {
    if (what.empty()) return;
    for (std::size_t pos = text.find(what); pos != std::string::npos;
         pos = text.find(what, pos + with.size())) {
        text.replace(pos, what.size(), with);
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
    }
    return *g_config;
}

void set_api_config(ApiConfig config) {
    config.base_url = _strip_slash(std::move(config.base_url));
    std::lock_guard lock(g_mu);
    g_config = std::move(config);
}

std::string API_BASE_URL() { return api_config().base_url; }
std::string API_KEY() { return api_config().key; }

std::string mask_api_key(std::string_view text) {
    std::string out(text);
    const std::string key_text = API_KEY();
    const std::string& key = key_text;
    if (key.empty()) return out;
    // Longer forms first, so a percent-encoded key is not left half-masked.
    std::string encoded = _percent_encode(key);
    std::string lower = encoded;
    for (std::size_t i = 0; i < lower.size(); ++i) {
        if (lower[i] == '%' && i + 2 < lower.size()) {
            lower[i + 1] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[i + 1])));
            lower[i + 2] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[i + 2])));
        }
    }
    std::string plus_form = encoded;
    _replace_all(plus_form, "%20", "+");
    for (const std::string& form : std::array<std::string, 4>{encoded, lower, plus_form, key_text}) {
        _replace_all(out, form, "***");
    }
    return out;
}

void log_missing_api_config_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        logger().error(
            "Сервис данных не настроен: задайте KQ9_API_BASE_URL и KQ9_API_KEY");
    });
}

}  // namespace tp
