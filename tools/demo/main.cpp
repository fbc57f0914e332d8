// tablora_demo: the demo live-score service and basketball site on 127.0.0.1, serving a
// generated day for any date as it stands on the demo clock, and the program started
// against them.
//
//   tablora_demo [--clock HH:MM] [--port N] [--data DIR] [-- program options]
//   tablora_demo --serve [--clock HH:MM] [--port N]    only serve, print the settings

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "demo/demo_services.h"

// POSIX leaves this declaration to the program; main copies the child's environment from it.
extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: tablora_demo [--clock HH:MM] [--port N] [--data DIR] [-- program options]\n"
    "       tablora_demo --serve [--clock HH:MM] [--port N]\n"
    "Starts a demo live-score service and basketball site on 127.0.0.1 (a generated day for\n"
    "any date) and tablora_predictor against them, with its data in DIR (default\n"
    "$XDG_STATE_HOME/tablora-demo). --serve only serves and prints the variables to set.\n"
    "--clock HH:MM: the demo day as at that time of today (default: the real time); games\n"
    "that kicked off over two hours before are finished, later ones under way or to come.\n"
    "--port N: the live-score service on N, the basketball site on N+1 (default 8800; 0: free\n"
    "ports).\n";

// main also compares with this value: any other port counts as the user's choice and is not
// replaced by a free one.
constexpr int kDefaultPort = 8800;

std::string hhmm(tp::demo::Instant t) {
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&s, &tm);
    return fmt::format("{:02d}:{:02d}", tm.tm_hour, tm.tm_min);
}

fs::path default_data_dir() {
    // An unset, empty or relative XDG_STATE_HOME is passed over for $HOME/.local/state, and
    // without HOME for /tmp/.local/state.
    if (const char* s = std::getenv("XDG_STATE_HOME"); s && *s && fs::path(s).is_absolute())
        return fs::path(s) / "tablora-demo";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / ".local" / "state" / "tablora-demo";
}

fs::path program_beside_us() {
    std::error_code ec;
    // The link names the running binary, so its neighbour is found from any working directory. If
    // it cannot be read, the current directory is tried.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (ec ? fs::path(".") : self.parent_path()) / "tablora_predictor";
}

// Waits for SIGINT/SIGTERM for up to `ms`; the signal, or 0.
int wait_signal(const sigset_t& set, long ms) {
    // Nanoseconds must stay below one billion, hence the split: 200 ms is 0 s and 200000000 ns,
    // 60000 ms is 60 s and 0 ns.
    timespec ts{ms / 1000, (ms % 1000) * 1000000};
    // The signals must already be blocked, or their default action would end the process. A
    // timeout and an interrupted wait both return -1 and come out as 0, so callers simply ask
    // again.
    const int sig = sigtimedwait(&set, nullptr, &ts);
    return sig > 0 ? sig : 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool serve_only = false;
    int port = kDefaultPort;  // 0: free ones
    tp::demo::Instant start = std::chrono::system_clock::now();
    fs::path data;
    std::vector<std::string> program_args;
    // An option with a value matches when a word follows it; as the last word it falls through to
    // the unknown-option branch.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            program_args.assign(argv + i + 1, argv + argc);
            break;
        } else if (a == "--serve") {
            serve_only = true;
        } else if (a == "--port" && i + 1 < argc) {
            char* end = nullptr;
            const long v = std::strtol(argv[++i], &end, 10);
            // The limit is 65534 because the basketball site takes the next port and 65535 is the
            // highest there is. A number too big for long is clamped by strtol and fails here too.
            if (!end || *end || v < 0 || v > 65534) {
                std::cerr << kUsage;
                return 2;
            }
            port = static_cast<int>(v);
        } else if (a == "--clock" && i + 1 < argc) {
            // `start` supplies the date and the argument the time, so the demo stays on today's
            // local day.
            const auto at = tp::demo::local_time_of_day(argv[++i], start);
            if (!at) {
                std::cerr << kUsage << "tablora_demo: --clock takes HH:MM\n";
                return 2;
            }
            start = *at;
        } else if (a == "--data" && i + 1 < argc) {
            // Made absolute because the child gets XDG_STATE_HOME from it, and relative paths
            // there are ignored by convention.
            data = fs::absolute(argv[++i]);
        } else if (a == "-h" || a == "--help") {
            std::cout << kUsage;
            return 0;
        } else {
            std::cerr << kUsage << "tablora_demo: unknown option " << a << "\n";
            return 2;
        }
    }

    // Signals are taken with sigtimedwait; the servers' threads inherit the blocked mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Has to come before the services are made: a server thread started with these signals
    // unblocked could take one, and its default action would end the whole process.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // The same ports from run to run by default: the history keeps the basketball games by
    // their address, and a later run settles them only on the site that listed them.
    std::unique_ptr<tp::demo::DemoServices> services;
    const bool port_given = port != kDefaultPort;
    try {
        services = std::make_unique<tp::demo::DemoServices>(tp::demo::DemoClock(start), port);
    } catch (const std::exception& e) {
        // A port the user chose is not swapped for another, since they expect the services there;
        // the run ends with 1.
        if (port_given) {
            std::cerr << "tablora_demo: cannot listen on 127.0.0.1:" << port << ": " << e.what() << "\n";
            return 1;
        }
        std::cerr << "tablora_demo: ports " << kDefaultPort << " and " << kDefaultPort + 1
                  << " are taken; free ones are used (earlier basketball games are not settled)\n";
        try {
            // Port 0 gives both servers free ports. The new clock begins again at the same
            // `start`, so the generated games are the same.
            services = std::make_unique<tp::demo::DemoServices>(tp::demo::DemoClock(start), 0);
        } catch (const std::exception& e2) {
            std::cerr << "tablora_demo: cannot listen on 127.0.0.1: " << e2.what() << "\n";
            return 1;
        }
    }

    // Lines a shell can take as they are (the addresses hold nothing to quote).
    std::cout << "# Демо-сервисы запущены; часы демо: " << hhmm(start) << "\n"
              << "export KQ9_API_BASE_URL=" << services->football_url() << "\n"
              << "export KQ9_API_KEY=demo\n"
              << "export KQ9_BB_BASE_URL=" << services->basketball_url() << "\n";
    // Output to a pipe may be held in a buffer, and the process lives on; without the flush a
    // reader could wait for these lines until it ends.
    std::cout.flush();

    if (serve_only) {
        std::cout << "# Остановка: Ctrl+C\n";
        std::cout.flush();
        // The minute is no limit on serving: a timeout gives 0 and the wait starts again, until
        // SIGINT or SIGTERM comes.
        while (!wait_signal(stop_signals, 60000)) {
        }
        return 0;
    }

    if (data.empty()) data = default_data_dir();
    std::error_code ec;
    fs::create_directories(data, ec);
    const fs::path program = program_beside_us();
    std::cout << "# Данные демо: " << data.string() << "\n";
    std::cout.flush();

    std::vector<std::string> env_words;
    for (char** e = environ; *e; ++e) {
        const std::string_view v(*e);
        // Inherited settings of these names are left out, because the demo's own are appended
        // below and a name listed twice has no defined winner. A KQ9_ variable not set again below
        // is unset for the child.
        const bool ours = v.rfind("KQ9_", 0) == 0 || v.rfind("XDG_STATE_HOME=", 0) == 0;
        if (!ours) env_words.emplace_back(v);
    }
    env_words.push_back("KQ9_API_BASE_URL=" + services->football_url());
    env_words.push_back("KQ9_API_KEY=demo");
    env_words.push_back("KQ9_BB_BASE_URL=" + services->basketball_url());
    env_words.push_back("XDG_STATE_HOME=" + (data / "state").string());
    env_words.push_back("KQ9_APP_DATA_DIR=" + (data / "api-cache").string());
    std::vector<char*> envp;
    // The pointers lead into the strings of env_words, so that vector must not change from here
    // until the spawn. The null pointer after them marks the end of the list.
    for (auto& w : env_words) envp.push_back(w.data());
    envp.push_back(nullptr);

    // The first word is the program's own path, as argv[0]; the arguments after "--" follow
    // unchanged.
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), program_args.begin(), program_args.end());
    std::vector<char*> child_argv;
    for (auto& w : words) child_argv.push_back(w.data());
    child_argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    // A blocked mask survives exec. Without this empty one the child would start with SIGINT and
    // SIGTERM blocked and could not be stopped by them.
    posix_spawnattr_setsigmask(&attr, &none);
    // The mask set above is ignored unless this flag is given.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t child = -1;
    const int rc = posix_spawn(&child, program.c_str(), nullptr, &attr, child_argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself, so strerror gets rc and not errno.
    if (rc != 0) {
        std::cerr << "tablora_demo: cannot start " << program.string() << ": " << std::strerror(rc) << "\n";
        return 1;
    }

    for (;;) {
        int status = 0;
        // Does not block: 0 means the child still runs, and the signal wait at the end of the loop
        // sets the pace, so an exit is noticed within about 200 ms.
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            // The shell's convention for death by signal: SIGTERM is 15, so the demo exits with
            // 143.
            return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        }
        if (done < 0 && errno != EINTR) return 1;
        // A stop request for the demo is one for the program too.
        if (const int sig = wait_signal(stop_signals, 200)) kill(child, sig);
    }
}
