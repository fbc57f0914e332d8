#pragma once
// The window manager's side of a raise on X11 (Xlib stays in the .cpp: its macros clash).

#include <string>

namespace tp {

/// The manager of $DISPLAY lists _NET_ACTIVE_WINDOW in the root window's _NET_SUPPORTED.
bool x11_manager_supports_active_window();

/// Sends the _NET_ACTIVE_WINDOW request for `window` (the id `wm frame` gives, "0x...") to
/// the root window, as the freedesktop window-manager hints describe. False when the display
/// cannot be opened or the id is not one.
bool x11_request_active_window(const std::string& window);

}  // namespace tp
