#pragma once
// Window mode of the program: the Tk interpreter, the main window and its main loop.

#include <string>
#include <string_view>

#include "app/cli.h"

namespace tp {

/// The one line on stderr when the window cannot open: `tk_error` is Tk's own reason, empty
/// when no display is set at all. It says that the window needs a graphical session and
/// how to run without one.
std::string no_window_line(std::string_view tk_error);

/// Starts Tk on this thread, builds the main window from the options and runs the main
/// loop until the window is destroyed. Returns the exit code: 0 after a normal end, 0 when
/// a main window already exists in this process, 1 when Tk cannot start (no display; one
/// line from no_window_line says so).
/// A failure while building the window propagates.
int run_window_mode(const Args& args, const char* argv0);

}  // namespace tp
