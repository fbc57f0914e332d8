#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <pthread.h>
#include <pwd.h>
#include <sstream>
#include <system_error>
#include <sys/random.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace tp::platform {

namespace {

// A zombie has ended; only its parent has not collected it yet. Unknown counts as running.
bool is_zombie(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!in || !std::getline(in, line)) return false;
    // "pid (comm) S ...": the name may hold blanks and parentheses, the state follows the last ')'.
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace

bool pid_alive(long pid) {
    // An id the system cannot hold would wrap around in the cast and name some other process.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    // EPERM: the process exists but belongs to someone else.
    return !is_zombie(pid);
}

long current_pid() { return static_cast<long>(::getpid()); }

unsigned long long process_start_ticks(long pid) {
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!in || !std::getline(in, line)) return 0;
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    // After the name: state (field 3) ... starttime (field 22).
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        if (!(rest >> field)) return 0;
    try {
        return std::stoull(field);
    } catch (...) {
        return 0;
    }
}

std::filesystem::path process_executable(long pid) {
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return {};
    std::error_code ec;
    std::string exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
    if (ec) return {};
    constexpr std::string_view deleted = " (deleted)";
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
        exe.resize(exe.size() - deleted.size());
    return exe;
}

std::string random_hex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    std::size_t got = 0;
    while (got < bytes) {
        const ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::system_error(errno, std::system_category(), "getrandom");
        got += static_cast<std::size_t>(n);
    }
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

std::filesystem::path executable_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path();
}

std::string os_description() {
    struct utsname u {};
    if (::uname(&u) != 0) return "unknown";
    return std::string(u.sysname) + " " + u.release + " " + u.version;
}

unsigned current_uid() { return static_cast<unsigned>(::geteuid()); }

std::filesystem::path home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    struct passwd pw {};
    struct passwd* res = nullptr;
    char buf[4096];
    if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir)
        return res->pw_dir;
    return {};
}

std::string current_thread_name() {
    char buf[64] = {};
    if (::pthread_getname_np(::pthread_self(), buf, sizeof buf) != 0) return {};
    return buf;
}

void set_current_thread_name(const std::string& name) {
    // Linux accepts at most 15 bytes plus the terminator.
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace tp::platform
