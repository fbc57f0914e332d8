/*
 * Reads from /proc how the running process was started and launches programs through posix_spawn.
 * The two lookups return a path and a word list in the form that spawn_detached takes as its
 * arguments. Failure comes back as an empty result or -1, and spawn_detached adds the reason if
 * the caller passed a string for it.
 */
#include "platform/spawn.h"

#include <cstring>
#include <fstream>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

extern char** environ;

namespace tp::platform {

std::filesystem::path executable_path() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe;
}

std::vector<std::string> own_command_line() {
    std::string raw;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    char buf[4096];
    // The last, short read sets the fail bit yet still delivers bytes, so gcount() is tested too;
    // otherwise the tail would be lost.
    while (in.read(buf, sizeof buf) || in.gcount() > 0)
        raw.append(buf, static_cast<std::size_t>(in.gcount()));
    std::vector<std::string> words;
    std::size_t start = 0;
    // A NUL ends each word, so two in a row keep an empty argument: a, NUL, NUL, b, NUL gives
    // three words, the second one empty.
    while (start < raw.size()) {
        std::size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        words.emplace_back(raw, start, end - start);
        start = end + 1;
    }
    return words;
}

long spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& argv,
                    std::string* error) {
    if (argv.empty()) {
        if (error) *error = "empty command line";
        return -1;
    }
    std::vector<std::string> words = argv;
    std::vector<char*> cargv;
    cargv.reserve(words.size() + 1);
    // These pointers reach into words, which must stay unchanged until posix_spawn has returned.
    for (auto& w : words) cargv.push_back(w.data());
    cargv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) {
        if (error) *error = std::strerror(rc);
        return -1;
    }
    // Sockets, database files and pipes opened without close-on-exec (by us or a library)
    // must not leak into the new instance.
    int rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    if (rc == 0) rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        if (error) *error = program.string() + ": " + std::strerror(rc);
        return -1;
    }
    return static_cast<long>(pid);
}

}  // namespace tp::platform
