/*
 * Wipes the program's locally stored data and supplies what surrounds that step: whether another
 * process holds the instance record, and a one-line summary of what went. The functions do not
 * call one another. reset_local_data deletes whatever other_live_instance_pid would say, so a
 * caller that wants the check makes it first, then hands the returned labels to reset_summary.
 */
#include "app/reset.h"

#include <filesystem>
#include <utility>

#include "app/logging.h"
#include "app/paths.h"
#include "platform/files.h"
#include "platform/process.h"
#include "records/json.h"
#include "records/safe.h"

namespace fs = std::filesystem;

namespace tp {

std::vector<std::string> reset_local_data() {
    const Paths& p = paths();
    std::vector<std::string> removed;
    // The error_code overloads keep exists and remove from throwing, so one stubborn file does not
    // end the reset.
    std::error_code ec;

    const std::pair<const fs::path*, const char*> targets[] = {
        {&p.CACHE_FILE, "кэш API"},       {&p.MATCHES_FILE, "кэш матчей"},
        {&p.FAVORITES_FILE, "избранное"}, {&p.SETTINGS_FILE, "настройки"},
        {&p.PERSISTENT_CONFIG_PATH, "состояние"}, {&p.BB_HISTORY_FILE, "история BB"},
    };
    for (const auto& [path, label] : targets) {
        if (!fs::exists(*path, ec)) continue;
        if (fs::remove(*path, ec)) removed.emplace_back(label);
        else logger().warn("Не удалось удалить {}: {}", label, ec.message());
    }

    // The signing key goes with the state file it signs (no label of its own).
    if (fs::exists(p.STATE_KEY_FILE, ec) && !fs::remove(p.STATE_KEY_FILE, ec))
        logger().warn("Не удалось удалить ключ состояния: {}", ec.message());

    // The suffix is appended to the whole name: api_cache.dat gives api_cache.dat.bak. A
    // ".bak-wal" file contains "bak" and so counts as a backup copy. Labels can repeat, one per
    // removed file, and a failed removal is not logged here.
    for (const char* suffix : {".bak", "-wal", ".bak-wal"}) {
        for (const fs::path* base : {&p.CACHE_FILE, &p.MATCHES_FILE, &p.DB_PATH}) {
            fs::path companion = base->string() + suffix;
            if (fs::exists(companion, ec) && fs::remove(companion, ec))
                removed.emplace_back(std::string_view(suffix).find("bak") != std::string_view::npos
                                         ? "резервная копия"
                                         : "WAL-файл");
        }
    }

    if (fs::exists(p.DB_PATH, ec)) {
        if (fs::remove(p.DB_PATH, ec)) removed.emplace_back("история прогнозов");
        else logger().warn("Не удалось удалить БД прогнозов: {}", ec.message());
    }
    return removed;
}

std::optional<long> other_live_instance_pid() {
    // Only a regular file is a record (a FIFO there would hold the reset in open()).
    const auto bytes = platform::read_regular_file(paths().SINGLE_INSTANCE_FILE, 64 * 1024);
    if (!bytes) return std::nullopt;
    auto info = json_try_parse(*bytes);
    if (!info || !info->is_object() || !info->contains("pid")) return std::nullopt;
    auto pid = safe_int_opt((*info)["pid"]);
    // A record with this process's own id, or one left behind by a process that has ended, does
    // not count as another instance.
    if (!pid || *pid == platform::current_pid() || !platform::pid_alive(static_cast<long>(*pid)))
        return std::nullopt;
    return static_cast<long>(*pid);
}

std::string reset_summary(const std::vector<std::string>& removed) {
    if (removed.empty()) return "Удалено: ничего (данных не было)";
    std::string out = "Удалено: ";
    for (std::size_t i = 0; i < removed.size(); ++i) {
        if (i) out += ", ";
        out += removed[i];
    }
    return out;
}

}  // namespace tp
