// Start-up time of the window: from spawning the program, with an empty data folder, to
// the X server reporting its main window mapped.
//
// Runs on $DISPLAY, or on an Xvfb of its own when there is none.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <X11/Xlib.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const char* const kTitle = "Tablora Predictor v1.2 Professional";

fs::path program_path() {
    // bench_ui sits in build/bench/, the program in build/.
    return fs::canonical("/proc/self/exe").parent_path().parent_path() / "tablora_predictor";
}

pid_t spawn(const std::vector<std::string>& words, bool quiet) {
    std::vector<std::string> w = words;
    std::vector<char*> argv;
    for (auto& s : w) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (quiet) {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int st = 0;
    waitpid(pid, &st, 0);
}

// An Xvfb for the run when no display is set.
struct OwnServer {
    pid_t pid = -1;
    OwnServer() {
        const char* d = std::getenv("DISPLAY");
        if (d && *d) return;
        for (int n = 250; n < 300; ++n) {
            const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
            if (fs::exists(sock) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
            const std::string disp = ":" + std::to_string(n);
            pid = spawn({"Xvfb", disp, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, true);
            for (int i = 0; i < 100 && !fs::exists(sock); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            setenv("DISPLAY", disp.c_str(), 1);
            return;
        }
    }
    ~OwnServer() { stop(pid); }
};

bool is_main_window(Display* dpy, Window w) {
    char* name = nullptr;
    if (!XFetchName(dpy, w, &name) || !name) return false;
    const bool match = std::string(name) == kTitle;
    XFree(name);
    return match;
}

void BM_StartToWindowMapped(benchmark::State& state) {
    static OwnServer server;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        state.SkipWithError("no X display");
        return;
    }
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    const fs::path exe = program_path();
    for (auto _ : state) {
        const fs::path data = fs::temp_directory_path() / ("tp-bench-ui-" + std::to_string(getpid()));
        fs::remove_all(data);
        fs::create_directories(data);
        setenv("XDG_STATE_HOME", data.c_str(), 1);
        setenv("XDG_CACHE_HOME", data.c_str(), 1);
        XSync(dpy, True);  // drop events of earlier runs
        const auto t0 = std::chrono::steady_clock::now();
        pid_t pid = spawn({exe.string()}, true);
        bool mapped = false;
        const auto limit = t0 + std::chrono::seconds(10);
        while (!mapped && std::chrono::steady_clock::now() < limit) {
            if (!XPending(dpy)) {
                pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
                poll(&pfd, 1, 100);
                continue;
            }
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == MapNotify) mapped = is_main_window(dpy, ev.xmap.window);
        }
        const auto t1 = std::chrono::steady_clock::now();
        if (!mapped) {
            stop(pid);
            state.SkipWithError("the window was not mapped within 10 s");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        stop(pid);
        fs::remove_all(data);
    }
    XCloseDisplay(dpy);
}

BENCHMARK(BM_StartToWindowMapped)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
