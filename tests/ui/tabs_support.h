#pragma once
// Real pointer and key events for the side-tab tests: xdotool on the private X server, aimed
// at a widget's place on the screen.

#include <string>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "ui/tk/interp.h"

namespace tp::test {

/// Runs xdotool with `args` on $DISPLAY; fails the test when it does not succeed.
inline void xdo(const std::string& args) {
    const CommandResult r = run_command("xdotool " + args + " 2>&1");
    ASSERT_EQ(r.exit_code, 0) << "xdotool " << args << ": " << r.out;
}

/// A widget's screen position: its left edge plus `dx` (centre when dx < 0), its vertical
/// centre.
struct ScreenPoint {
    int x = 0, y = 0;
};

inline ScreenPoint widget_point(tk::Interp& ip, const std::string& w, int dx = -1) {
    ip.call({"update", "idletasks"});
    const int x = std::stoi(ip.call({"winfo", "rootx", w}));
    const int y = std::stoi(ip.call({"winfo", "rooty", w}));
    const int width = std::stoi(ip.call({"winfo", "width", w}));
    const int height = std::stoi(ip.call({"winfo", "height", w}));
    return {x + (dx < 0 ? width / 2 : dx), y + height / 2};
}

/// A left click on the widget, then the events it caused are handled.
inline void click(tk::Interp& ip, const std::string& w, int dx = -1) {
    const ScreenPoint p = widget_point(ip, w, dx);
    // No --sync: it waits for a movement that never comes when the pointer is already there.
    xdo("mousemove " + std::to_string(p.x) + " " + std::to_string(p.y) + " click 1");
    ip.update();
}

/// Keys (xdotool key names) and typed text go to the window under the pointer.
inline void keys(tk::Interp& ip, const std::string& names) {
    xdo("key --delay 20 " + names);
    ip.update();
}

inline void type_text(tk::Interp& ip, const std::string& text) {
    xdo("type --delay 20 '" + text + "'");
    ip.update();
}

}  // namespace tp::test
