#pragma once
// Where the main window goes on a screen, and the program's own icon. Tk-free.

#include <cstdint>
#include <optional>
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

/// A rectangle on the screen, such as the work area a window manager leaves beside its panels.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
/// The border a window manager draws round a window, in _NET_FRAME_EXTENTS' order.
struct FrameExtents {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
};
/// Size and place for a window whose frame sticks out of the work area.
struct FrameFit {
    int width = 0;   // of the window itself, without the frame
    int height = 0;
    int x = 0;  // the frame's outer corner, as "wm geometry" places it
    int y = 0;
    bool operator==(const FrameFit&) const = default;
    /// "WxH+X+Y".
    std::string geometry() const;
};
/// For a window at `client` (its own area, in root coordinates) inside the frame `frame`:
/// none when the whole frame lies within `work`; else the window shrunk to what the work
/// area leaves beside the frame (never grown) and moved as little as keeps the frame in.
/// An empty work area gives none.
std::optional<FrameFit> fit_frame_into(const ScreenRect& client, const FrameExtents& frame, const ScreenRect& work);

/// The request that puts the window of `fit` where it belongs, for a Tk that says the window's
/// corner is at (`tk_x`, `tk_y`) ("wm geometry") while its own area is at `client`: Tk's idea
/// of the frame may lag behind the manager's, so the corner asked for moves by the same
/// difference.
FrameFit tk_request_for(const FrameFit& fit, const FrameExtents& frame, const ScreenRect& client, int tk_x, int tk_y);
/// The position of a "wm geometry" text ("WxH+X+Y", "WxH+-5+0"); none for another form.
std::optional<ScreenRect> parse_geometry(const std::string& text);

/// A match-table column's width at zoom `scale`: the design width times the factor, rounded,
/// so the columns grow with their fonts.
int zoomed_column_width(int design_width, double scale);

/// The notebook's row of tab titles: their texts' widths, and what ttk draws round each.
struct TabRow {
    int text_width = 0;  // the titles, summed
    int count = 0;
    int padding = 12;      // the tab style's, each side
    int min_padding = 4;   // the least a squeezed tab keeps
    int frame = 6;         // the tab's border and focus ring, both sides together
    int margins = 8;       // the row's margins and the notebook's border
    /// The row's width with `pad` each side of every title.
    int width(int pad) const { return text_width + count * (2 * pad + frame) + margins; }
};
/// How the pane splits between the match table and the notebook.
struct PaneSplit {
    int table = 0;        // the table's width: the divider's position
    int tab_padding = 0;  // the tab style's padding that keeps every title whole
    bool operator==(const PaneSplit&) const = default;
};
/// The split of a pane `paned_width` wide: the notebook is as wide as its tab row, so the
/// divider never depends on the zoom or on what a page holds; the table takes the rest but
/// keeps `table_min` (its first columns at the zoom, enough to read a match). Where that leaves
/// the notebook less than its row, the tabs' padding gives way first, then the table (down to
/// a third of the pane).
PaneSplit split_panes(int paned_width, int sash_width, const TabRow& tabs, int table_min);

/// How many of `count` equal cells, each needing `cell_need` pixels, stand side by side in
/// `width` pixels: all of them, else half (two rows), and so on down to one a row.
int columns_that_fit(int width, int cell_need, int count);

/// The top-left corner of a `w` x `h` dialog over the main window at (`win_x`, `win_y`),
/// `win_w` x `win_h`: centred, but never above `keep_clear_y` (the bottom of the window's top
/// bar, whose buttons stay visible) and never off the `screen_w` x `screen_h` screen.
struct DialogPos {
    int x = 0;
    int y = 0;
    bool operator==(const DialogPos&) const = default;
};
DialogPos dialog_position(int win_x, int win_y, int win_w, int win_h, int keep_clear_y, int w,
                          int h, int screen_w, int screen_h);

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
