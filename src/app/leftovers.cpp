/*
 * Deletes temporary files that dead writers left beside the program's own files.
 * program_file_names lists the names belonging to a folder, and the two name parsers accept a
 * directory entry only when its base name is in that list. Removal then needs a sign that the
 * writer is gone: a pid that is not alive, or an age over the limit. File system errors during the
 * scan skip an entry or end the loop instead of throwing.
 */
#include "app/leftovers.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tp {

namespace fs = std::filesystem;

namespace {

bool digits(std::string_view s) {
    // At most 18 digits, so std::stol on the pid cannot overflow a 64-bit long.
    return !s.empty() && s.size() < 19 && s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool alnum(std::string_view s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

bool one_of(std::string_view name, const std::vector<std::string>& own) {
    return std::find(own.begin(), own.end(), name) != own.end();
}

// The writer's pid of "<name>.tmp-<pid>-<n>[-journal|-wal|-shm]" (n digits, or the six
// letters and digits mkstemp puts there) with <name> one of `own`; nullopt for other names.
std::optional<long> pid_in_name(std::string_view name, const std::vector<std::string>& own) {
    // For "settings.json.tmp-4711-3-wal", at is 13 and rest is "4711-3-wal"; without the suffix it
    // is "4711-3", which gives pid 4711 and n "3".
    const std::size_t at = name.rfind(".tmp-");
    if (at == std::string_view::npos || at == 0 || !one_of(name.substr(0, at), own)) return std::nullopt;
    std::string_view rest = name.substr(at + 5);
    for (std::string_view suffix : {"-journal", "-wal", "-shm"})
        if (rest.size() > suffix.size() && rest.substr(rest.size() - suffix.size()) == suffix) {
            rest.remove_suffix(suffix.size());
            break;
        }
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || !digits(rest.substr(0, dash))) return std::nullopt;
    const std::string_view n = rest.substr(dash + 1);
    if (!digits(n) && !(n.size() == 6 && alnum(n))) return std::nullopt;
    return std::stol(std::string(rest.substr(0, dash)));
}

// "<name>.tmpXXXXXX", as mkstemp makes them, with <name> one of `own`.
bool nameless_temp(std::string_view name, const std::vector<std::string>& own) {
    // "settings.json.tmpAb12Cd" fits with 13 + 4 + 6 = 23 characters. The pid form never matches,
    // since "-" is not alphanumeric.
    const std::size_t at = name.rfind(".tmp");
    return at != std::string_view::npos && at > 0 && name.size() == at + 4 + 6 && alnum(name.substr(at + 4)) &&
           one_of(name.substr(0, at), own);
}

}  // namespace

std::vector<std::string> program_file_names(const Paths& p, const fs::path& folder) {
    std::vector<std::string> names;
    const fs::path here = (folder / "x").lexically_normal().parent_path();  // without a trailing "/"
    for (const fs::path* file :
         {&p.PERSISTENT_CONFIG_PATH, &p.CACHE_FILE, &p.MATCHES_FILE, &p.FAVORITES_FILE, &p.SETTINGS_FILE, &p.DB_PATH,
          &p.LOG_FILE, &p.JSON_LOG_FILE, &p.CRASH_LOG, &p.CACHE_LOAD_ERRORS_LOG, &p.BB_HISTORY_FILE,
          &p.BB_HISTORY_LEGACY, &p.SINGLE_INSTANCE_FILE, &p.STATE_KEY_FILE}) {
        // Paths are compared as normalised text; symbolic links are not resolved.
        if (file->lexically_normal().parent_path() != here) continue;
        names.push_back(file->filename().string());
        names.push_back(file->filename().string() + ".bak");
    }
    return names;
}

std::vector<fs::path> remove_leftover_temp_files(const fs::path& folder, const std::vector<std::string>& own,
                                                 const std::function<bool(long)>& pid_alive,
                                                 std::chrono::seconds longest_write) {
    std::vector<fs::path> removed;
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    // A folder that cannot be opened gives the end iterator, and so an empty result.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // is_regular_file follows links, so a link to a regular file needs the second test to be
        // left alone.
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        const std::string name = it->path().filename().string();
        const std::optional<long> pid = pid_in_name(name, own);
        if (!pid && !nameless_temp(name, own)) continue;
        std::error_code tec;
        const auto modified = fs::last_write_time(it->path(), tec);
        // A file whose time cannot be read counts as not old; only a dead pid then allows its
        // removal.
        const bool old = !tec && now - modified > longest_write;
        // With the ten-minute limit, a three-minute-old file goes only if its name holds a dead
        // pid. At eleven minutes it goes regardless, which covers a pid since reused by another
        // process.
        if (!old && (!pid || pid_alive(*pid))) continue;  // a writer may still be at work
        std::error_code rec;
        if (fs::remove(it->path(), rec)) removed.push_back(it->path());
    }
    return removed;
}

std::vector<fs::path> remove_program_leftovers(const Paths& p, const std::function<bool(long)>& pid_alive) {
    std::vector<fs::path> removed;
    // If both paths name one folder, the second pass finds the files gone and lists none twice.
    for (const fs::path& folder : {p.TEMP_DATA_DIR, p.APP_DATA_DIR})
        for (fs::path& gone : remove_leftover_temp_files(folder, program_file_names(p, folder), pid_alive))
            removed.push_back(std::move(gone));
    return removed;
}

}  // namespace tp
