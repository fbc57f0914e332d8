#pragma once
// What the window does for the window manager once its toplevels are on screen: the main
// window's frame kept within the work area, and the windows over it (the tour, message boxes)
// kept off the task bar.

#include "ui/tk/interp.h"

namespace tp {

/// Binds, on x11, the first map of "." (a frame that sticks out of the manager's work area
/// shrinks and moves the window into it, once: later moves are the user's) and the map of
/// every transient toplevel (off the task bar and the pager). Nothing on a bare X server.
void watch_managed_toplevels(tk::Interp& ip);

}  // namespace tp
