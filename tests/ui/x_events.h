#pragma once
// X events the window tests send themselves (Xlib stays out of the gtest files: its macros
// clash with gtest's names).

#include <string>

namespace tp::test {

/// Sends a window the message a window manager sends when the user presses its close
/// control (WM_PROTOCOLS / WM_DELETE_WINDOW). `frame_id` is the window id as `wm frame`
/// gives it ("0x..."). False when the display could not be opened.
bool send_wm_delete(const std::string& frame_id);

}  // namespace tp::test
