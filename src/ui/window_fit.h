#pragma once
// Where the main window goes on a screen, and the program's own icon. Tk-free.

#include <cstdint>
#include <string>
#include <vector>

namespace tp {

/// The main window's geometry on a screen of `screen_w` x `screen_h`: the designed 1600x950
/// (minimum 1280x720) on a screen that holds it, else the screen less room for the window's
/// title bar and a desktop panel, placed at the top left so that all of it shows.
struct WindowFit {
    int width = 1600;
    int height = 950;
    int min_width = 1280;
    int min_height = 720;
    bool clamped = false;
    /// "1600x950", or "WxH+0+0" when clamped.
    std::string geometry() const;
};
WindowFit fit_window(int screen_w, int screen_h);

/// The class name desktops show for the window (WM_CLASS), instead of Tk's "Tk".
inline constexpr const char* WINDOW_CLASS = "TabloraPredictor";

/// The program's icon when no icon.png lies beside it: a square of `ICON_SIZE` pixels drawn
/// as filled rectangles (in order, later over earlier).
inline constexpr int ICON_SIZE = 64;
struct IconRect {
    std::string color;  // "#rrggbb"
    int x1, y1, x2, y2;  // x2, y2 exclusive
};
std::vector<IconRect> icon_rects();

}  // namespace tp
