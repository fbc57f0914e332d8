#pragma once
// What the window asks of an X11 window manager and reads from it: activation, the work area,
// its frame, task-bar entries (Xlib stays in the .cpp: its macros clash).
//
// Every toplevel is named here by its Tk window id ("0x...", as `winfo id` gives it); the
// requests go to its client window, the wrapper Tk puts round it, which is the window a
// manager lists in _NET_CLIENT_LIST (`wm frame` gives the manager's own frame instead, which
// managers ignore in these requests).

#include <optional>
#include <string>

#include "ui/window_fit.h"

namespace tp {

/// The manager of $DISPLAY lists `hint` (such as "_NET_ACTIVE_WINDOW") in the root window's
/// _NET_SUPPORTED.
bool x11_manager_supports(const char* hint);

/// Asks the manager to activate the toplevel `tk_window`, as the freedesktop window-manager
/// hints describe; one on another desktop than the current one is first moved to it
/// (_NET_WM_DESKTOP), since some managers refuse to activate a window elsewhere. False when
/// the display cannot be opened or the id names no window.
bool x11_request_active_window(const std::string& tk_window);

/// The current desktop's work area (_NET_WORKAREA); none without a manager that gives one.
std::optional<ScreenRect> x11_work_area();

/// Where the toplevel `tk_window` is on the root (its own area) and the frame the manager
/// drew round it (_NET_FRAME_EXTENTS); none before the manager has said.
struct FramedWindow {
    ScreenRect client;
    FrameExtents frame;
};
std::optional<FramedWindow> x11_framed_window(const std::string& tk_window);

/// Asks the manager to list the toplevel `tk_window` in no task bar and no pager
/// (_NET_WM_STATE_SKIP_TASKBAR, _NET_WM_STATE_SKIP_PAGER); for a mapped window.
bool x11_keep_off_taskbar(const std::string& tk_window);

}  // namespace tp
