// Start-up time of the window: from spawning the program, with an empty data folder, to
// the X server reporting its main window mapped; and the same with a cached day of 2,000
// matches, with the resident memory once the tables are filled.
//
// Runs on $DISPLAY, or on an Xvfb of its own when there is none. TP_BENCH_PROGRAM names
// another build's program, to measure it side by side with this one.

#include <algorithm>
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

#include <fstream>

#include "app/paths.h"
#include "match_fixtures.h"
#include "services/match_cache.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const char* const kTitle = "Tablora Predictor v1.2 Professional";

fs::path program_path() {
    if (const char* other = std::getenv("TP_BENCH_PROGRAM"); other && *other) return other;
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

// The program's main window (the frame with the title), once mapped.
Window find_main_window(Display* dpy, std::chrono::steady_clock::time_point limit) {
    while (std::chrono::steady_clock::now() < limit) {
        if (!XPending(dpy)) {
            pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
            poll(&pfd, 1, 100);
            continue;
        }
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == MapNotify && is_main_window(dpy, ev.xmap.window)) return ev.xmap.window;
    }
    return None;
}

// Waits for the X server to report the program's main window mapped.
bool wait_mapped(Display* dpy, std::chrono::steady_clock::time_point limit) {
    return find_main_window(dpy, limit) != None;
}

// A connection that sees the windows mapped on the screen; nullptr (the benchmark skipped)
// without a display.
Display* watch_screen(benchmark::State& state) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        state.SkipWithError("no X display");
        return nullptr;
    }
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    return dpy;
}

// A fresh data folder under `data` holding `cached` as the match cache (none when empty),
// and the environment that points the program at it.
void fresh_data(const fs::path& data, const fs::path& cache_file, const std::string& cached) {
    fs::remove_all(data);
    fs::create_directories(data / "kqt9");
    fs::permissions(data / "kqt9", fs::perms::owner_all);
    if (!cached.empty()) std::ofstream(cache_file, std::ios::binary) << cached;
    setenv("XDG_STATE_HOME", data.c_str(), 1);
    setenv("XDG_CACHE_HOME", data.c_str(), 1);
    setenv("KQ9_APP_DATA_DIR", (data / "api").c_str(), 1);
}

void BM_StartToWindowMapped(benchmark::State& state) {
    static OwnServer server;
    Display* dpy = watch_screen(state);
    if (!dpy) return;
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
        const bool mapped = wait_mapped(dpy, t0 + std::chrono::seconds(10));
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

long rss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Mapped time of a start with 2,000 cached matches; resident memory 3 s later (the load and
// the table fill are over by then on any machine this runs on).
void BM_StartWithCachedDay(benchmark::State& state) {
    static OwnServer server;
    Display* dpy = watch_screen(state);
    if (!dpy) return;
    const fs::path exe = program_path();
    const fs::path data = fs::temp_directory_path() / ("tp-bench-ui-day-" + std::to_string(getpid()));
    fs::remove_all(data);
    tp::set_paths_for_test(data);
    // The model fills the predictions once here, as a collection would have stored them.
    std::vector<tp::MatchFull> day = tp::bench::cached_day(static_cast<int>(state.range(0)));
    for (auto& m : day) if (!m.is_basketball()) tp::default_cache_completion()(m);
    tp::_save_matches_to_cache(day);
    day.clear();
    const fs::path cache_file = tp::paths().MATCHES_FILE;
    std::string cached;
    {
        std::ifstream in(cache_file, std::ios::binary);
        cached.assign(std::istreambuf_iterator<char>(in), {});
    }
    long rss_sum = 0;
    double shown_sum = 0;
    for (auto _ : state) {
        fresh_data(data, cache_file, cached);
        XSync(dpy, True);
        const auto t0 = std::chrono::steady_clock::now();
        pid_t pid = spawn({exe.string()}, true);
        const bool mapped = wait_mapped(dpy, t0 + std::chrono::seconds(20));
        const auto t1 = std::chrono::steady_clock::now();
        if (!mapped) {
            stop(pid);
            state.SkipWithError("the window was not mapped within 20 s");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        // The window logs when the cached records reach the tables.
        const fs::path log = data / "kqt9" / "tablora_predictor.log";
        bool shown = false;
        const auto limit = t0 + std::chrono::seconds(20);
        while (!shown && std::chrono::steady_clock::now() < limit) {
            std::ifstream in(log);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            shown = text.find("Кэш матчей показан") != std::string::npos;
            if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (shown) shown_sum += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        rss_sum += rss_kib(pid);
        stop(pid);
    }
    fs::remove_all(data);
    state.counters["records_shown_ms"] = shown_sum / static_cast<double>(state.iterations());
    state.counters["rss_MiB"] = static_cast<double>(rss_sum) / 1024.0 / static_cast<double>(state.iterations());
    XCloseDisplay(dpy);
}

BENCHMARK(BM_StartWithCachedDay)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// How long the window takes to answer pings, from outside the process: a _NET_WM_PING the
// way a window manager sends it, the next one as soon as the answer (the same message sent
// back to the root window) is in. Returns the longest wait and the number of answers; a ping
// still unanswered at `until` counts with its wait so far.
std::pair<double, int> longest_ping(Display* dpy, Window w, std::chrono::steady_clock::time_point until) {
    const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(dpy, "_NET_WM_PING", False);
    double longest = 0;
    int answers = 0;
    long serial = 1;
    while (std::chrono::steady_clock::now() < until) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = protocols;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(ping);
        ev.xclient.data.l[1] = ++serial;
        ev.xclient.data.l[2] = static_cast<long>(w);
        XSendEvent(dpy, w, False, NoEventMask, &ev);
        XFlush(dpy);
        const auto sent = std::chrono::steady_clock::now();
        bool answered = false;
        while (!answered && std::chrono::steady_clock::now() < until) {
            if (!XPending(dpy)) {
                pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
                poll(&pfd, 1, 5);
                continue;
            }
            XEvent in;
            XNextEvent(dpy, &in);
            answered = in.type == ClientMessage && in.xclient.message_type == protocols &&
                       static_cast<Atom>(in.xclient.data.l[0]) == ping && in.xclient.data.l[1] == serial;
        }
        longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
        if (answered) ++answers;
    }
    return {longest, answers};
}

// A start with 0, 2,000 or 10,000 cached matches: the longest time the window leaves a ping
// unanswered from the moment it is mapped until 6 s after the start (the load, the table
// fill and the top page are over by then), and the resident memory per cached match at 3 s
// against the same start without a cache.
void BM_StallAfterStart(benchmark::State& state) {
    static OwnServer server;
    Display* dpy = watch_screen(state);
    if (!dpy) return;
    const fs::path exe = program_path();
    const fs::path data = fs::temp_directory_path() / ("tp-bench-ui-stall-" + std::to_string(getpid()));
    fs::remove_all(data);
    tp::set_paths_for_test(data);
    const int n = static_cast<int>(state.range(0));
    std::string cached;
    const fs::path cache_file = tp::paths().MATCHES_FILE;
    if (n > 0) {
        tp::_save_matches_to_cache(tp::bench::completed_cached_day(n));
        std::ifstream in(cache_file, std::ios::binary);
        cached.assign(std::istreambuf_iterator<char>(in), {});
    }
    double stall_sum = 0, rss_sum = 0;
    int answers = 0;
    for (auto _ : state) {
        fresh_data(data, cache_file, cached);
        XSync(dpy, True);
        const auto t0 = std::chrono::steady_clock::now();
        pid_t pid = spawn({exe.string()}, true);
        const Window w = find_main_window(dpy, t0 + std::chrono::seconds(20));
        if (w == None) {
            stop(pid);
            state.SkipWithError("the window was not mapped within 20 s");
            break;
        }
        auto [first, a1] = longest_ping(dpy, w, t0 + std::chrono::seconds(3));
        rss_sum += static_cast<double>(rss_kib(pid));
        auto [second, a2] = longest_ping(dpy, w, t0 + std::chrono::seconds(6));
        stall_sum += std::max(first, second);
        answers += a1 + a2;
        if (n > 0) {  // the figure counts only when the cached list reached the tables meanwhile
            std::ifstream in(data / "kqt9" / "tablora_predictor.log");
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            if (text.find("Кэш матчей показан") == std::string::npos) state.SkipWithError("the cache was not shown within 6 s");
        }
        state.SetIterationTime(std::max(first, second) / 1000.0);
        stop(pid);
    }
    fs::remove_all(data);
    const double it = static_cast<double>(state.iterations());
    state.counters["longest_stall_ms"] = stall_sum / it;
    state.counters["answers"] = answers / it;
    state.counters["rss_MiB"] = rss_sum / 1024.0 / it;
    // Per cached match against the start without a cache (Arg 0 runs first).
    static double rss_without_cache = 0;
    if (n == 0) rss_without_cache = rss_sum / it;
    else if (rss_without_cache > 0) state.counters["KiB_per_match"] = (rss_sum / it - rss_without_cache) / n;
    XCloseDisplay(dpy);
}

BENCHMARK(BM_StallAfterStart)->Arg(0)->Arg(2000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
