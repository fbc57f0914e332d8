/*
 * Starts a program with posix_spawnp from an argument vector and a filtered copy of the
 * environment, then leaves a detached thread to collect it. Opening an address takes the same
 * path, with xdg-open as the program.
 */
#include "platform/launch.h"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace tp::platform {

bool is_secret_variable(std::string_view name) {
    // The prefix must match exactly, while a word may stand anywhere: KQ9_KEYBOARD counts as
    // secret because it holds KEY, KQ9_MODE does not.
    if (name.substr(0, 4) != "KQ9_") return false;
    for (std::string_view word : {"KEY", "TOKEN", "SECRET", "PASSWORD"})
        if (name.find(word) != std::string_view::npos) return true;
    return false;
}

std::vector<std::string> environment_without_secrets(char** env) {
    std::vector<std::string> out;
    for (char** e = env; e && *e; ++e) {
        const std::string_view entry(*e);
        // An entry without "=" is judged by its whole text, since substr accepts npos as the
        // length.
        if (!is_secret_variable(entry.substr(0, entry.find('=')))) out.emplace_back(entry);
    }
    return out;
}

bool spawn_detached(const std::vector<std::string>& argv, std::string& error) {
    if (argv.empty() || argv[0].empty()) {
        error = "no program";
        return false;
    }
    std::vector<char*> words;
    words.reserve(argv.size() + 1);
    // The pointers borrow from argv, which outlives the spawn call; the cast only satisfies the C
    // signature.
    for (const std::string& w : argv) words.push_back(const_cast<char*>(w.c_str()));
    words.push_back(nullptr);
    // A browser or a desktop helper has no business with the service key.
    std::vector<std::string> env = environment_without_secrets(environ);
    std::vector<char*> cenv;
    cenv.reserve(env.size() + 1);
    for (std::string& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, words[0], nullptr, nullptr, words.data(), cenv.data());
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (rc != 0) {
        error = std::strerror(rc);
        return false;
    }
    // Nobody waits for the opener; collect it so that it leaves no zombie behind.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

bool open_url(const std::string& url, std::string& error) {
    if (url.empty() || url.front() == '-') {
        error = "refused address";
        return false;
    }
    return spawn_detached({"xdg-open", url}, error);
}

}  // namespace tp::platform
