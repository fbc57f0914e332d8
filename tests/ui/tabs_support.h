#pragma once
// Where a widget is on the screen, for real pointer events aimed at part of it.

#include <string>

#include "ui/tk/interp.h"

namespace tp::test {

struct ScreenPoint {
    int x = 0, y = 0;
};

/// The widget's left edge plus `dx` (its centre when dx < 0), at its vertical centre.
inline ScreenPoint widget_point(tk::Interp& ip, const std::string& w, int dx = -1) {
    ip.call({"update", "idletasks"});
    const int x = std::stoi(ip.call({"winfo", "rootx", w}));
    const int y = std::stoi(ip.call({"winfo", "rooty", w}));
    const int width = std::stoi(ip.call({"winfo", "width", w}));
    const int height = std::stoi(ip.call({"winfo", "height", w}));
    return {x + (dx < 0 ? width / 2 : dx), y + height / 2};
}

inline std::string pointer_at(const ScreenPoint& p) {
    return "mousemove " + std::to_string(p.x) + " " + std::to_string(p.y);
}

}  // namespace tp::test
