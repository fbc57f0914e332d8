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
#include "ui/table/match_rows.h"
#include "ui/theme.h"
#include "ui/tk/interp.h"
#include "ui/window.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const char* const kTitle = "Tablora Predictor v1.2 Professional";

fs::path program_path() {
    if (const char* other = std::getenv("TP_BENCH_PROGRAM"); other && *other) return other;
    // bench_ui sits in build/bench/, the program in build/.
    return fs::canonical("/proc/self/exe").parent_path().parent_path() / "tablora_predictor";
}

// Starts `words`; `quiet` sends its output to /dev/null, and `out` (when not -1) then takes
// its standard output instead.
pid_t spawn(const std::vector<std::string>& words, bool quiet, int out = -1) {
    std::vector<std::string> w = words;
    std::vector<char*> argv;
    for (auto& s : w) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (quiet) {
        if (out >= 0) posix_spawn_file_actions_adddup2(&fa, out, 1);
        else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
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

// Saves `day` as the match cache of the current paths; the file's bytes (empty for an empty
// day: nothing is saved then).
std::string saved_cache(const std::vector<tp::MatchFull>& day) {
    tp::_save_matches_to_cache(day);
    std::ifstream in(tp::paths().MATCHES_FILE, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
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
    const std::string cached = saved_cache(day);
    day.clear();
    const fs::path cache_file = tp::paths().MATCHES_FILE;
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

// A football-only cached day of `n` matches: every one a row of the table the window opens on.
std::vector<tp::MatchFull> football_cached_day(int n) {
    std::vector<tp::MatchFull> day = tp::bench::completed_cached_day(n + n / 3 + 4);
    std::erase_if(day, [](const tp::MatchFull& m) { return m.is_basketball(); });
    day.resize(static_cast<std::size_t>(n));
    return day;
}

// Starts `words` with its standard output on a pipe; the read end in `out`.
pid_t spawn_reading(const std::vector<std::string>& words, int& out) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = spawn(words, true, fds[1]);
    close(fds[1]);
    if (pid <= 0) {
        close(fds[0]);
        return -1;
    }
    out = fds[0];
    return pid;
}

// Waits until `fd` has given a line holding `word`.
bool read_until(int fd, const std::string& word, std::chrono::steady_clock::time_point limit) {
    std::string got;
    char buf[256];
    while (std::chrono::steady_clock::now() < limit) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 50) <= 0) continue;
        const ssize_t k = read(fd, buf, sizeof buf);
        if (k <= 0) return false;
        got.append(buf, static_cast<std::size_t>(k));
        if (got.find(word) != std::string::npos) return true;
    }
    return false;
}

// Waits until the program's log has the line that its cached rows are drawn; the row
// count it names, -1 when none came before `limit`.
long wait_rows_drawn(const fs::path& log, std::chrono::steady_clock::time_point limit) {
    const std::string mark = "Кэш матчей отрисован: ";
    std::string text;
    std::size_t from = 0;
    while (std::chrono::steady_clock::now() < limit) {
        {
            std::ifstream in(log, std::ios::binary);
            in.seekg(static_cast<std::streamoff>(text.size()));
            text.append(std::istreambuf_iterator<char>(in), {});
        }
        if (const auto at = text.find(mark, from); at != std::string::npos && text.find('\n', at) != std::string::npos)
            return std::stol(text.substr(at + mark.size()));
        from = text.size() > mark.size() ? text.size() - mark.size() : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
}

// From spawning the program with `n` cached matches (no cache at 0) to the last
// of its rows drawn in the table: the window logs that (at DEBUG) after Tk's idle redraw, and
// an X round trip from here follows. Against it, in alternating runs, bare Tk (wish,
// bench/peers/start_table.tcl) mapping a window with a treeview of the same columns, tags and
// size, reading the same rows from a file and inserting them, to its own idle redraw and the
// same round trip. "ratio" is the program's time over the peer's.
void BM_StartToLastRowDrawnVsWish(benchmark::State& state) {
    static OwnServer server;
    Display* dpy = watch_screen(state);
    if (!dpy) return;
    const fs::path exe = program_path();
    const fs::path data = fs::temp_directory_path() / ("tp-bench-ui-drawn-" + std::to_string(getpid()));
    const fs::path peer_dir = data.string() + "-peer";
    fs::remove_all(data);
    fs::remove_all(peer_dir);
    fs::create_directories(peer_dir);
    tp::set_paths_for_test(data);
    const int n = static_cast<int>(state.range(0));
    const std::vector<tp::MatchFull> day = football_cached_day(n);
    const std::string cached = saved_cache(day);
    const fs::path cache_file = tp::paths().MATCHES_FILE;
    {
        // The peer's rows, columns and tags: what the program's football table shows. Tcl
        // lists are made by a Tcl of our own, so any text quotes as Tcl reads it back.
        tp::tk::Interp tcl(nullptr, false);
        std::ofstream rows(peer_dir / "rows.txt", std::ios::binary);
        for (std::size_t i = 0; i < day.size(); ++i) {
            const tp::MatchFull& m = day[i];
            rows << tcl.call({"list", tp::tk::list_of(tp::_row_values(m, false)),
                              tp::tk::list_of(tp::_row_tags(tp::_row_signal(m), i, m.basic.status == "live"))})
                 << '\n';
        }
        std::ofstream columns(peer_dir / "columns.txt", std::ios::binary);
        for (const tp::TableColumn& c : tp::FOOTBALL_COLUMNS)
            columns << tcl.call({"list", c.id, c.heading, c.width, c.anchor}) << '\n';
        std::ofstream tags(peer_dir / "tags.txt", std::ios::binary);
        auto tag = [&](std::string_view name, const char* opt, std::string_view value) {
            tags << tcl.call({"list", name, opt, value}) << '\n';
        };
        for (const tp::TierTag& t : tp::TIER_TAGS) {
            if (t.background) tag(t.tag, "-background", *t.background);
            if (t.foreground) tag(t.tag, "-foreground", *t.foreground);
        }
        tag("skeleton", "-foreground", tp::THEME.text_muted);
        tag("zebra_even", "-background", tp::THEME.bg_panel);
        tag("zebra_odd", "-background", tp::THEME.bg_base);
    }
    const fs::path log = data / "kqt9" / "tablora_predictor.log";
    double product_ms = 0, peer_ms = 0;
    for (auto _ : state) {
        fresh_data(data, cache_file, cached);
        XSync(dpy, True);
        auto t0 = std::chrono::steady_clock::now();
        pid_t pid = spawn({exe.string(), "--log-level", "DEBUG"}, true);
        const long shown = wait_rows_drawn(log, t0 + std::chrono::seconds(30));
        XSync(dpy, False);
        const double p = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        stop(pid);
        if (shown != n) {
            state.SkipWithError(("the table did not show every cached row drawn within 30 s: " + std::to_string(shown)).c_str());
            break;
        }
        int out = -1;
        t0 = std::chrono::steady_clock::now();
        pid = spawn_reading({"/usr/bin/wish", TABLORA_SOURCE_DIR "/bench/peers/start_table.tcl",
                             (peer_dir / "rows.txt").string(), (peer_dir / "columns.txt").string(),
                             (peer_dir / "tags.txt").string(), "630x780"},
                            out);
        const bool drawn = pid > 0 && read_until(out, "drawn", t0 + std::chrono::seconds(30));
        XSync(dpy, False);
        const double q = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        stop(pid);
        if (out >= 0) close(out);
        if (!drawn) {
            state.SkipWithError("the wish peer did not report its rows drawn");
            break;
        }
        product_ms += p;
        peer_ms += q;
        state.SetIterationTime(p / 1000.0);
    }
    fs::remove_all(data);
    fs::remove_all(peer_dir);
    const double it = static_cast<double>(state.iterations());
    state.counters["product_ms"] = product_ms / it;
    state.counters["peer_ms"] = peer_ms / it;
    state.counters["ratio"] = product_ms / peer_ms;
    XCloseDisplay(dpy);
}

BENCHMARK(BM_StartToLastRowDrawnVsWish)->Arg(0)->Arg(2000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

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
    const std::string cached = saved_cache(tp::bench::completed_cached_day(n));
    const fs::path cache_file = tp::paths().MATCHES_FILE;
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
