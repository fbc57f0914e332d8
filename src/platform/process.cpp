#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <pthread.h>
#include <pwd.h>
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

#include <dlfcn.h>

namespace tp::platform {

bool shared_library_loadable(const char* soname) {
    void* h = ::dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
    if (!h) return false;
    ::dlclose(h);
    return true;
}

}  // namespace tp::platform
