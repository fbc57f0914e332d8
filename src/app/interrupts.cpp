/*
 * Turns a signal into ordinary thread work: the handler counts it and wakes a watcher thread
 * through a pipe, and the watcher logs and runs the registered actions. The counters, the pipe and
 * the action map are process-wide; InterruptHandling sets them up and takes the handling down
 * again. An InterruptAction built after a signal runs its action itself, in its constructor.
 */
#include "app/interrupts.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "app/logging.h"
#include "app/threads.h"

namespace tp {
namespace {

std::atomic<int> g_count{0};
std::atomic<int> g_first{0};
int g_pipe[2] = {-1, -1};

// Recursive: an action may register or drop another. Held while actions run, so an action
// is never run after its handle is gone.
std::recursive_mutex g_mu;
std::map<int, std::function<void()>> g_actions;
int g_next_id = 1;

extern "C" void on_signal(int sig) {
    // fetch_add returns the old count: 0 for the first signal, 1 for the second. _exit skips
    // destructors and atexit handlers, which may not run inside a signal handler.
    if (g_count.fetch_add(1) >= 1) ::_exit(1);  // the second signal: no more waiting
    int expected = 0;
    g_first.compare_exchange_strong(expected, sig);
    // write may change errno while the interrupted code is about to read it, so the value is put
    // back.
    const int saved = errno;
    const char byte = 1;
    if (g_pipe[1] >= 0) (void)!::write(g_pipe[1], &byte, 1);
    errno = saved;
}

const char* signal_name(int sig) {
    return sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : sig == SIGHUP ? "SIGHUP" : "signal";
}

void run_actions() {
    std::lock_guard lock(g_mu);
    // Works on a copy, because an action may add or erase map entries under this recursive lock
    // and so invalidate the iterator.
    std::vector<std::function<void()>> actions;
    for (const auto& [id, a] : g_actions) actions.push_back(a);
    for (const auto& a : actions) {
        try {
            a();
        } catch (const std::exception& e) {
            logger().error("Ошибка при остановке по сигналу: {}", e.what());
        }
    }
}

struct Installed {
    struct sigaction old_int {};
    struct sigaction old_term {};
    struct sigaction old_hup {};
    bool old_hup_ignored = false;
    std::jthread watcher;
};
Installed* g_installed = nullptr;

}  // namespace

InterruptHandling::InterruptHandling() {
    g_count = 0;
    g_first = 0;
    auto* inst = new Installed();
    if (::pipe2(g_pipe, O_CLOEXEC) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
    }
    // The pipe and its reader are set up before the handlers, so the first signal already finds
    // them.
    inst->watcher = start_thread("signals", [](std::stop_token) {
        char byte = 0;
        for (;;) {
            const ssize_t n = ::read(g_pipe[0], &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            // The destructor sends 0 and the handler sends 1. A failed read, as on descriptor -1
            // after pipe2 failed, ends the thread too.
            if (n <= 0 || byte == 0) return;  // closing down
            logger().warn("Получен сигнал {}: сбор отменяется, сделанное сохраняется, выход с кодом 1",
                             signal_name(g_first.load()));
            run_actions();
        }
    });
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, &inst->old_int);
    ::sigaction(SIGTERM, &sa, &inst->old_term);
    // A closed terminal or a dropped session: the same orderly end as SIGTERM. Under nohup
    // (SIGHUP ignored when we start) the user asked for the run to outlive the terminal.
    struct sigaction hup {};
    // A null new action makes sigaction a pure query, leaving the SIGHUP setting as it was.
    inst->old_hup_ignored = ::sigaction(SIGHUP, nullptr, &hup) == 0 && hup.sa_handler == SIG_IGN;
    if (!inst->old_hup_ignored) ::sigaction(SIGHUP, &sa, &inst->old_hup);
    g_installed = inst;
}

InterruptHandling::~InterruptHandling() {
    Installed* inst = g_installed;
    // The old handlers return before the pipe is closed, so signals arriving after that no longer
    // use it.
    g_installed = nullptr;
    ::sigaction(SIGINT, &inst->old_int, nullptr);
    ::sigaction(SIGTERM, &inst->old_term, nullptr);
    if (!inst->old_hup_ignored) ::sigaction(SIGHUP, &inst->old_hup, nullptr);
    const char stop = 0;
    if (g_pipe[1] >= 0) (void)!::write(g_pipe[1], &stop, 1);
    if (inst->watcher.joinable()) inst->watcher.join();
    for (int& fd : g_pipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    delete inst;
}

bool interrupted() { return g_count.load() > 0; }
int interrupt_signal() { return g_first.load(); }

InterruptAction::InterruptAction(std::function<void()> action) {
    bool now = false;
    {
        std::lock_guard lock(g_mu);
        id_ = g_next_id++;
        g_actions.emplace(id_, action);
        // Checked after the insertion: a later signal finds the action in the map, an earlier one
        // is seen here.
        now = interrupted();
    }
    if (now) action();
}

InterruptAction::~InterruptAction() {
    // Ids start at 1, so 0 marks an empty or moved-from handle.
    if (id_ == 0) return;
    // Waits while the watcher is running actions, so what the action captured may be destroyed
    // once this returns.
    std::lock_guard lock(g_mu);
    g_actions.erase(id_);
}

InterruptAction::InterruptAction(InterruptAction&& other) noexcept : id_(other.id_) { other.id_ = 0; }

InterruptAction& InterruptAction::operator=(InterruptAction&& other) noexcept {
    if (this != &other) {
        if (id_ != 0) {
            std::lock_guard lock(g_mu);
            g_actions.erase(id_);
        }
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

}  // namespace tp
