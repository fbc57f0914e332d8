#include "app/leftovers.h"

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tp {

namespace fs = std::filesystem;

namespace {

bool digits(std::string_view s) {
    return !s.empty() && s.size() < 19 && s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool alnum(std::string_view s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

// The writer's pid of "<name>.tmp-<pid>-<n>[-journal|-wal|-shm]" (n digits, or the six
// letters and digits mkstemp puts there); nullopt for other names.
std::optional<long> pid_in_name(std::string_view name) {
    const std::size_t at = name.rfind(".tmp-");
    if (at == std::string_view::npos || at == 0) return std::nullopt;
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

// "<name>.tmpXXXXXX", as mkstemp makes them.
bool nameless_temp(std::string_view name) {
    const std::size_t at = name.rfind(".tmp");
    return at != std::string_view::npos && at > 0 && name.size() == at + 4 + 6 && alnum(name.substr(at + 4));
}

}  // namespace

std::vector<fs::path> remove_leftover_temp_files(const fs::path& folder,
                                                 const std::function<bool(long)>& pid_alive,
                                                 std::chrono::seconds longest_write) {
    std::vector<fs::path> removed;
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        const std::string name = it->path().filename().string();
        const std::optional<long> pid = pid_in_name(name);
        if (!pid && !nameless_temp(name)) continue;
        std::error_code tec;
        const auto modified = fs::last_write_time(it->path(), tec);
        const bool old = !tec && now - modified > longest_write;
        if (!old && (!pid || pid_alive(*pid))) continue;  // a writer may still be at work
        std::error_code rec;
        if (fs::remove(it->path(), rec)) removed.push_back(it->path());
    }
    return removed;
}

}  // namespace tp
