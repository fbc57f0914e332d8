#include "ui/window_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/theme.h"

namespace tp {

namespace {
// Title bar and a desktop panel: what a 768-pixel-high laptop screen does not give a window.
constexpr int kFrameW = 16;
constexpr int kFrameH = 80;
}  // namespace

std::string WindowFit::geometry() const {
    std::string g = std::to_string(width) + "x" + std::to_string(height);
    return clamped ? g + "+0+0" : g;
}

WindowFit fit_window(int screen_w, int screen_h) {
    WindowFit f;
    if (screen_w <= 0 || screen_h <= 0) return f;  // unknown screen: as designed
    const int room_w = std::max(320, screen_w - kFrameW);
    const int room_h = std::max(240, screen_h - kFrameH);
    // A screen that holds the designed size keeps it (the WM fits the frame around it).
    if (f.width > screen_w || f.height > screen_h) {
        f.clamped = true;
        f.width = std::min(f.width, room_w);
        f.height = std::min(f.height, room_h);
    }
    f.min_width = std::min(f.min_width, f.width);
    f.min_height = std::min(f.min_height, f.height);
    return f;
}

std::string FrameFit::geometry() const {
    // "+-5" is how Tk reads a corner left of the screen ("-5" would count from the right).
    return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" +
           std::to_string(y);
}

std::optional<FrameFit> fit_frame_into(const ScreenRect& client, const FrameExtents& frame, const ScreenRect& work) {
    if (work.width <= 0 || work.height <= 0) return std::nullopt;
    const int outer_x = client.x - frame.left;
    const int outer_y = client.y - frame.top;
    const int outer_w = client.width + frame.left + frame.right;
    const int outer_h = client.height + frame.top + frame.bottom;
    if (outer_x >= work.x && outer_y >= work.y && outer_x + outer_w <= work.x + work.width &&
        outer_y + outer_h <= work.y + work.height)
        return std::nullopt;
    FrameFit f;
    f.width = std::max(1, std::min(client.width, work.width - frame.left - frame.right));
    f.height = std::max(1, std::min(client.height, work.height - frame.top - frame.bottom));
    const int fw = f.width + frame.left + frame.right;
    const int fh = f.height + frame.top + frame.bottom;
    f.x = std::max(work.x, std::min(outer_x, work.x + work.width - fw));
    f.y = std::max(work.y, std::min(outer_y, work.y + work.height - fh));
    return f;
}

FrameFit tk_request_for(const FrameFit& fit, const FrameExtents& frame, const ScreenRect& client, int tk_x, int tk_y) {
    FrameFit r = fit;
    r.x = fit.x + frame.left - (client.x - tk_x);
    r.y = fit.y + frame.top - (client.y - tk_y);
    return r;
}

std::optional<ScreenRect> parse_geometry(const std::string& text) {
    ScreenRect r;
    char sx = 0, sy = 0;
    int consumed = 0;
    if (std::sscanf(text.c_str(), "%dx%d%c%d%c%d%n", &r.width, &r.height, &sx, &r.x, &sy, &r.y, &consumed) != 6 ||
        consumed != static_cast<int>(text.size()) || sx != '+' || sy != '+')
        return std::nullopt;  // "-X" counts from the right edge: not a corner this can use
    return r;
}

int zoomed_column_width(int design_width, double scale) {
    if (!std::isfinite(scale) || scale <= 0) scale = 1.0;
    return std::max(1, static_cast<int>(std::lround(design_width * scale)));
}

PaneSplit split_panes(int paned_width, int sash_width, const TabRow& tabs, int table_min) {
    PaneSplit split{0, tabs.padding};
    const int room = paned_width - sash_width;
    if (room <= 0) return split;
    split.table = std::clamp(std::max(room - tabs.width(tabs.padding), table_min), 0, room);
    const int notebook = room - split.table;
    if (notebook >= tabs.width(tabs.padding)) return split;
    // The most padding the room holds; at the least, the table gives the rest, down to a
    // third of the pane (a window narrower than designed).
    const int per_tab = tabs.count > 0 ? (notebook - tabs.width(0)) / (2 * tabs.count) : tabs.padding;
    split.tab_padding = std::clamp(per_tab, tabs.min_padding, tabs.padding);
    if (notebook < tabs.width(split.tab_padding))
        split.table = std::min(split.table, std::max(room - tabs.width(split.tab_padding), room / 3));
    return split;
}

int columns_that_fit(int width, int cell_need, int count) {
    if (count <= 1) return 1;
    int cols = count;
    while (cols > 1 && width < cols * cell_need) cols = (cols + 1) / 2;
    return cols;
}

DialogPos dialog_position(int win_x, int win_y, int win_w, int win_h, int keep_clear_y, int w,
                          int h, int screen_w, int screen_h) {
    DialogPos p;
    p.x = win_x + (win_w - w) / 2;
    p.y = std::max(win_y + (win_h - h) / 2, keep_clear_y);
    // On screen: a dialog taller than the room below the top bar keeps its top edge visible.
    if (screen_w > 0) p.x = std::max(0, std::min(p.x, screen_w - w));
    if (screen_h > 0) p.y = std::max(0, std::min(p.y, screen_h - h));
    return p;
}

std::vector<IconRect> icon_rects() {
    const ThemePalette& t = THEME;
    std::vector<IconRect> out;
    // Dark tile with an accent frame.
    out.push_back({std::string(t.accent_primary), 0, 0, ICON_SIZE, ICON_SIZE});
    out.push_back({std::string(t.bg_base), 3, 3, ICON_SIZE - 3, ICON_SIZE - 3});
    // A ball: one rectangle per pixel row of a circle.
    const double cx = 22, cy = 24, r = 13;
    for (int y = static_cast<int>(cy - r); y <= static_cast<int>(cy + r); ++y) {
        const double dy = y + 0.5 - cy;
        const double half = std::sqrt(std::max(0.0, r * r - dy * dy));
        if (half < 0.5) continue;
        out.push_back({"#f5f5f5", static_cast<int>(std::lround(cx - half)), y,
                       static_cast<int>(std::lround(cx + half)), y + 1});
    }
    out.push_back({std::string(t.bg_base), 19, 21, 26, 28});  // the ball's patch
    // Rising bars: the forecast.
    const int bars[][2] = {{36, 44}, {45, 34}, {54, 22}};
    for (const auto& b : bars) out.push_back({std::string(t.accent_primary), b[0], b[1], b[0] + 6, 56});
    out.push_back({"#f5f5f5", 8, 56, 56, 58});  // the base line
    return out;
}

}  // namespace tp
