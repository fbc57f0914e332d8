#pragma once
// Window mode of the program: the Tk interpreter, the main window and its main loop.

#include "app/cli.h"

namespace tp {

/// Starts Tk on this thread, builds the main window from the options and runs the main
/// loop until the window is destroyed. Returns the exit code: 0 after a normal end, 0 when
/// a main window already exists in this process, 1 when Tk cannot start (no display).
/// A failure while building the window propagates.
int run_window_mode(const Args& args, const char* argv0);

}  // namespace tp
