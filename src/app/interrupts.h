#pragma once
// Ctrl+C, SIGTERM and SIGHUP (a closed terminal). The first signal logs one line and runs the registered actions (the
// collection run cancels and saves what it has finished, the window closes); the program
// then ends with exit code 1. A second signal ends the process at once.
//
// The handler itself only writes a byte to a pipe (all a signal handler may safely do); a
// watcher thread reads it and does the rest.

#include <functional>

namespace tp {

/// Installs the handling for its lifetime (run_entry holds one); the previous handlers come
/// back when it ends. Only one may exist at a time.
class InterruptHandling {
public:
    InterruptHandling();
    ~InterruptHandling();
    InterruptHandling(const InterruptHandling&) = delete;
    InterruptHandling& operator=(const InterruptHandling&) = delete;
};

/// Whether SIGINT, SIGTERM or SIGHUP arrived since the handling was installed.
bool interrupted();
/// The first such signal's number, 0 when none arrived.
int interrupt_signal();

/// An action for the first signal, run on the watcher thread (at once when a signal has
/// already arrived); removed when the returned handle goes.
class InterruptAction {
public:
    InterruptAction() = default;
    explicit InterruptAction(std::function<void()> action);
    ~InterruptAction();
    InterruptAction(InterruptAction&& other) noexcept;
    InterruptAction& operator=(InterruptAction&& other) noexcept;
    InterruptAction(const InterruptAction&) = delete;
    InterruptAction& operator=(const InterruptAction&) = delete;

private:
    int id_ = 0;
};

}  // namespace tp
