#pragma once
// The program entry: the start-up's initialisation in its fixed order, then the command
// line with its reset and crash-report paths, the crash hooks, and the run itself.
//
// The app layer cannot see the higher layers, so they plug in through EntryHooks: main()
// fills in the database and singleton set-up and the window / headless run.

#include <functional>
#include <string>
#include <vector>

#include "app/cli.h"

namespace tp {

struct EntryHooks {
    /// Initialisation steps after the settings are loaded (prediction database, shared
    /// singletons, ...), run in order before the command line is read. A step that throws
    /// ends the start-up with exit code 1 (reported on stderr, not in crash.log).
    std::vector<std::function<void()>> init_steps;
    /// For a window start (no --headless, --reset-data or --crash-report), run the init
    /// steps on a worker beside the run, which calls await_init_steps before it uses what
    /// they set up; the entry waits for them after the run in any case. A failed step ends
    /// the start the same way, once the steps are waited for.
    bool init_beside_window = false;
    /// The run after the crash hooks are installed (single instance, window or headless);
    /// its result is the exit code. What escapes it is recorded as a process crash and ends
    /// the program with exit code 1. Without it the entry ends with 0.
    std::function<int(const Args&)> run;
};

/// Folders (printing the three folder lines), logging, optional facilities, settings, the
/// hooks' init steps; then the command line: --log-level, --reset-data (refused with exit
/// code 1 while another live copy holds the single-instance slot), --crash-report; then the
/// crash hooks and hooks.run. SIGINT and SIGTERM are handled from the logging set-up on
/// (see interrupts.h): an interrupted run ends with exit code 1. Returns the process exit
/// code.
int run_entry(int argc, char** argv, const EntryHooks& hooks);
int run_entry(int argc, char** argv);

/// Waits for the init steps running beside the window's start (nothing when they ran before
/// the run); a failed step throws InitStepFailed, which the entry reports as the failure of
/// that step. Called on the thread that runs the entry.
void await_init_steps();

/// The three folder lines printed at every start.
std::string folder_lines();

}  // namespace tp
