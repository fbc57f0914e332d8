#include "app/secrets.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace tp {
namespace {

constexpr std::size_t kMinSecretLength = 8;

std::mutex g_mu;
std::vector<std::string> g_secrets;

void replace_all(std::string& text, const std::string& needle) {
    if (needle.size() < kMinSecretLength) return;
    static const std::string mask = "***REDACTED***";
    for (std::size_t pos = text.find(needle); pos != std::string::npos;
         pos = text.find(needle, pos + mask.size()))
        text.replace(pos, needle.size(), mask);
}

}  // namespace

void add_secret(std::string value) {
    if (value.size() < kMinSecretLength) return;
    std::lock_guard lock(g_mu);
    for (const auto& s : g_secrets)
        if (s == value) return;
    g_secrets.push_back(std::move(value));
}

std::string mask_secrets(std::string text) {
    // Read each time: the key comes from the environment and tests change it.
    if (const char* key = std::getenv("KQ9_API_KEY"); key && *key) {
        std::string raw = key;
        replace_all(text, raw);
        std::string encoded = percent_encode(raw);
        if (encoded != raw) replace_all(text, encoded);
    }
    std::lock_guard lock(g_mu);
    for (const auto& s : g_secrets) replace_all(text, s);
    return text;
}

std::string percent_encode(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace tp
