/*
 * Replaces protected values in a text by a fixed mask. mask_secrets works on its own copy in three
 * passes: the environment key, raw and percent-encoded, then the values collected by add_secret,
 * then apikey values recognised by their name instead of their content. The collected list is
 * shared between threads under g_mu and only grows.
 */
#include "app/secrets.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace tp {
namespace {

// A shorter value would match inside ordinary text: "12" would blot out part of every number
// holding it. A shorter KQ9_API_KEY is therefore masked only where mask_apikey_values finds it by
// name.
constexpr std::size_t kMinSecretLength = 8;

std::mutex g_mu;
std::vector<std::string> g_secrets;

// The search resumes behind the inserted mask. Otherwise a needle such as "REDACTED", exactly 8
// characters long, would be found in the mask again and again.
void replace_all(std::string& text, const std::string& needle) {
    if (needle.size() < kMinSecretLength) return;
    static const std::string mask = "***REDACTED***";
    for (std::size_t pos = text.find(needle); pos != std::string::npos;
         pos = text.find(needle, pos + mask.size()))
        text.replace(pos, needle.size(), mask);
}

bool ascii_ieq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

// Whatever its length, the value of an "apikey" query parameter ("apikey=...") or member
// ("apikey": "...") is masked: a short key would otherwise slip through the value list.
void mask_apikey_values(std::string& text) {
    static const std::string mask = "***REDACTED***";
    constexpr std::string_view name = "apikey";
    for (std::size_t pos = 0; pos + name.size() < text.size(); ++pos) {
        if (!ascii_ieq(std::string_view(text).substr(pos, name.size()), name)) continue;
        if (pos > 0 && name_char(text[pos - 1])) continue;  // part of a longer name
        std::size_t p = pos + name.size();
        bool quoted_member = false;
        if (p < text.size() && (text[p] == '"' || text[p] == '\'')) {
            // "apikey": "value" (JSON text of a parameter map)
            ++p;
            while (p < text.size() && text[p] == ' ') ++p;
            if (p >= text.size() || text[p] != ':') continue;
            ++p;
            while (p < text.size() && text[p] == ' ') ++p;
            if (p >= text.size() || (text[p] != '"' && text[p] != '\'')) continue;
            quoted_member = true;
        } else if (p >= text.size() || text[p] != '=') {
            continue;
        }
        const char quote = text[p];
        const std::size_t start = p + 1;
        std::size_t end = start;
        if (quoted_member) {
            while (end < text.size() && text[end] != quote) end += text[end] == '\\' ? 2 : 1;
            // The scan steps over a backslash and the character after it, so an escaped quote does
            // not end the value. In a text cut off right after a backslash that step lands one
            // past the end, hence the clamp.
            end = std::min(end, text.size());
        } else {
            while (end < text.size() && text[end] != '&' && text[end] != '#' && text[end] != '"' &&
                   text[end] != '\'' && text[end] != ' ' && text[end] != '\n' && text[end] != '\t' &&
                   text[end] != '\r' && text[end] != '<' && text[end] != '>')
                ++end;
        }
        if (end == start || text.compare(start, end - start, mask) == 0) continue;
        text.replace(start, end - start, mask);
        // The loop's ++pos then lands just behind the mask. For "apikey=..." at position 0, start
        // is 7 and the mask has 14 characters, so pos becomes 20 and the scan goes on at 21.
        pos = start + mask.size() - 1;
    }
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
    {
        std::lock_guard lock(g_mu);
        for (const auto& s : g_secrets) replace_all(text, s);
    }
    mask_apikey_values(text);
    return text;
}

std::string percent_encode(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned: a negative char would index outside hex after the shift. A blank
    // becomes %20, byte 0xD0 becomes %D0.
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
