/*
 * Checks three environment variables and returns a ready-to-print Russian warning for each one
 * that is set to an unusable value; unset or empty variables give no line.
 */
#include "app/env_check.h"

#include <cstdlib>
#include <filesystem>

#include "app/paths.h"

namespace tp {

std::vector<std::string> environment_warnings() {
    std::vector<std::string> out;
    if (const char* v = std::getenv("KQ9_APP_DATA_DIR"); v && *v && !std::filesystem::path(v).is_absolute()) {
        // The line also names the folder used instead, taken from paths().
        out.push_back(std::string("⚠️ KQ9_APP_DATA_DIR=") + v +
                      " — не абсолютный путь, не используется; кэш API: " + paths().APP_DATA_DIR.string());
    }
    for (const char* name : {"KQ9_API_BASE_URL", "KQ9_BB_BASE_URL"}) {
        const char* v = std::getenv(name);
        if (!v || !*v) continue;
        const std::string url = v;
        // The same rule the fetchers apply: anything else is never requested.
        if (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0) continue;
        out.push_back(std::string("⚠️ ") + name + "=" + url +
                      " — адрес отклонён: поддерживаются только http:// и https://");
    }
    return out;
}

}  // namespace tp
