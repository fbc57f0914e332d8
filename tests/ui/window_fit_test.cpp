// The main window on a small screen, its class name and icon as desktops see them, and the
// league combobox in the dark theme.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "support/test_support.h"
#include "ui/theme.h"
#include "ui/ui_support.h"
#include "ui/window_fit.h"

namespace tp::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(WindowFit, TheDesignedSizeOrTheScreensWhicheverIsSmaller) {
    struct Case {
        int sw, sh;
        bool clamped;
        const char* geometry;
        int min_w, min_h;
    } cases[] = {
        {1920, 1080, false, "1600x950", 1280, 720},
        {1600, 1000, false, "1600x950", 1280, 720},
        {1600, 950, false, "1600x950", 1280, 720},
        {1599, 1200, true, "1583x950+0+0", 1280, 720},
        {1366, 768, true, "1350x688+0+0", 1280, 688},
        {1280, 1024, true, "1264x944+0+0", 1264, 720},
        {1024, 600, true, "1008x520+0+0", 1008, 520},
        {0, 0, false, "1600x950", 1280, 720},  // screen size unknown
    };
    for (const auto& c : cases) {
        const WindowFit f = fit_window(c.sw, c.sh);
        EXPECT_EQ(f.clamped, c.clamped) << c.sw << "x" << c.sh;
        EXPECT_EQ(f.geometry(), c.geometry) << c.sw << "x" << c.sh;
        EXPECT_EQ(f.min_width, c.min_w) << c.sw << "x" << c.sh;
        EXPECT_EQ(f.min_height, c.min_h) << c.sw << "x" << c.sh;
        if (c.sw > 0) {
            EXPECT_LE(f.width, c.sw);
            EXPECT_LE(f.height, c.sh);
        }
    }
}

// A frame past the work area (icewm's 5-pixel border round a 1600-wide window on a 1600-wide
// screen, above its 26-pixel task bar) shrinks and moves the window just enough.
TEST(WindowFit, AFrameOutsideTheWorkAreaShrinksAndMovesTheWindowIntoIt) {
    const ScreenRect work{0, 0, 1600, 974};
    struct Case {
        const char* name;
        ScreenRect client;
        FrameExtents frame;
        std::optional<FrameFit> fit;
    };
    const Case cases[] = {
        {"inside already", {5, 24, 1590, 945}, {5, 5, 24, 5}, std::nullopt},
        {"touching every edge", {1, 20, 1598, 953}, {1, 1, 20, 1}, std::nullopt},
        {"too wide and too high", {0, 24, 1600, 950}, {5, 5, 24, 5}, FrameFit{1590, 945, 0, 0}},
        {"fits, but off the right edge", {900, 100, 800, 600}, {5, 5, 24, 5}, FrameFit{800, 600, 790, 76}},
        {"left of the screen", {-30, 300, 400, 300}, {2, 2, 20, 2}, FrameFit{400, 300, 0, 280}},
        {"no frame at all", {10, 10, 400, 300}, {0, 0, 0, 0}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(fit_frame_into(c.client, c.frame, work), c.fit) << c.name;
    // A top panel: the work area starts lower.
    EXPECT_EQ(fit_frame_into({10, 10, 400, 300}, {1, 1, 20, 1}, {0, 30, 1600, 970}), (FrameFit{400, 300, 9, 30}));
    EXPECT_EQ(fit_frame_into({0, 0, 100, 100}, {}, {0, 0, 0, 0}), std::nullopt);  // no work area known
    EXPECT_EQ((FrameFit{1590, 945, 0, 0}).geometry(), "1590x945+0+0");
    EXPECT_EQ((FrameFit{400, 300, -5, 7}).geometry(), "400x300+-5+7");

    // Tk says the corner is at (0, 0) while the manager put the window's own area at (0, 24)
    // (frame at -5, 0): the request for a frame at (0, 0) asks for the corner (5, 0).
    const FrameFit r = tk_request_for(FrameFit{1590, 945, 0, 0}, {5, 5, 24, 5}, {0, 24, 1600, 950}, 0, 0);
    EXPECT_EQ(r, (FrameFit{1590, 945, 5, 0}));
    // When Tk is right, the request is the fit itself.
    EXPECT_EQ(tk_request_for(FrameFit{1590, 945, 0, 0}, {5, 5, 24, 5}, {10, 24, 1590, 945}, 5, 0),
              (FrameFit{1590, 945, 0, 0}));

    struct Geometry {
        const char* text;
        std::optional<std::pair<int, int>> at;
    };
    for (const Geometry& g : {Geometry{"1600x950+0+0", std::pair{0, 0}}, Geometry{"400x300+-5+12", std::pair{-5, 12}},
                             Geometry{"400x300-5+12", std::nullopt}, Geometry{"1x1", std::nullopt},
                             Geometry{"400x300+5+12junk", std::nullopt}, Geometry{"", std::nullopt}}) {
        const std::optional<ScreenRect> p = parse_geometry(g.text);
        EXPECT_EQ(p.has_value(), g.at.has_value()) << g.text;
        if (p && g.at) {
            EXPECT_EQ(std::pair(p->x, p->y), *g.at) << g.text;
        }
    }
}

TEST(WindowFit, TheDrawnIconStaysInsideItsSquare) {
    const auto rects = icon_rects();
    ASSERT_GT(rects.size(), 10u);
    for (const auto& r : rects) {
        EXPECT_TRUE(0 <= r.x1 && r.x1 < r.x2 && r.x2 <= ICON_SIZE) << r.x1 << " " << r.x2;
        EXPECT_TRUE(0 <= r.y1 && r.y1 < r.y2 && r.y2 <= ICON_SIZE) << r.y1 << " " << r.y2;
        EXPECT_EQ(r.color.size(), 7u);
    }
}

TEST(TableLayout, ColumnWidthsFollowTheZoomLikeTheFonts) {
    const struct {
        int design;
        double scale;
        int width;
    } cases[] = {{300, 1.0, 300}, {300, 1.2, 360}, {80, 1.5, 120}, {110, 1.1, 121}, {130, 0.8, 104},
                 {85, 1.3, 111}, {300, 0.0, 300}, {300, -1.0, 300}, {1, 0.1, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(zoomed_column_width(c.design, c.scale), c.width) << c.design << " at " << c.scale;
}

TEST(TableLayout, TheNotebookGetsItsTabRowWhileTheTableKeepsItsFirstColumns) {
    // Seven titles 581 px wide in all: a row of 799 px at the designed padding, 687 at the least.
    TabRow tabs;
    tabs.text_width = 581;
    tabs.count = 7;
    ASSERT_EQ(tabs.width(12), 799);
    const struct {
        int paned, table_min, sash;
        PaneSplit split;
    } cases[] = {
        {1584, 328, 5, {780, 12}},   // 1600 px window: the table gets the rest
        {1334, 328, 5, {530, 12}},   // 1366 px screen
        {1334, 485, 5, {530, 12}},   // the same at 150 %: nothing moves
        {1248, 334, 5, {444, 12}},   // 1280 px screen
        {1248, 485, 5, {485, 9}},    // ... at 150 %: the tabs' padding gives way, not the table
        {1248, 485, 9, {485, 8}},    // a wider divider leaves a pixel less a side
        {1100, 485, 5, {408, 4}},    // narrower: at the least padding the table gives the rest
        {600, 485, 5, {198, 4}},     // far too narrow: the table keeps a third
        {3, 485, 5, {0, 12}},
        {2000, 328, 5, {1196, 12}},  // a wide screen: the table takes what the notebook leaves
    };
    for (const auto& c : cases) {
        const PaneSplit got = split_panes(c.paned, c.sash, tabs, c.table_min);
        EXPECT_EQ(got, c.split) << c.paned << " " << c.table_min << ": " << got.table << " " << got.tab_padding;
        if (c.paned >= 1000)  // a pane the tabs fit in at all
            EXPECT_LE(got.table + c.sash + tabs.width(got.tab_padding), c.paned) << c.paned << " the tabs fit";
    }
    // Across the zoom steps (the table's minimum grows with them) the table never narrows.
    for (int paned : {1248, 1334, 1584}) {
        int last = 0;
        for (int zoom = 80; zoom <= 150; zoom += 10) {
            const int table = split_panes(paned, 5, tabs, (80 + 80 + 150) * zoom / 100 + 20).table;
            EXPECT_GE(table, last) << paned << " at " << zoom << " %";
            last = table;
        }
    }
}

TEST(TableLayout, CardsStandFourTwoOrOneARow) {
    const struct {
        int width, need, count, cols;
    } cases[] = {{840, 200, 4, 4}, {799, 200, 4, 2}, {400, 200, 4, 2}, {399, 200, 4, 1},
                 {0, 200, 4, 1},   {900, 200, 1, 1}, {599, 200, 3, 2}, {599, 300, 3, 1}, {600, 200, 3, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(columns_that_fit(c.width, c.need, c.count), c.cols) << c.width << " " << c.need << " " << c.count;
}

TEST(DialogPlacement, CentredOverTheWindowBelowItsTopBarAndOnScreen) {
    const struct {
        int wx, wy, ww, wh, clear, w, h, sw, sh;
        DialogPos at;
    } cases[] = {
        {0, 0, 1600, 950, 200, 470, 180, 1600, 1000, {565, 385}},   // centred
        {0, 0, 1350, 688, 200, 470, 400, 1366, 768, {440, 200}},    // pushed below the bar
        {100, 50, 800, 600, 260, 470, 180, 1920, 1080, {265, 260}},
        {0, 0, 1350, 688, 200, 470, 700, 1366, 768, {440, 68}},     // taller than the room
        {1500, 0, 800, 600, 100, 470, 180, 1920, 1080, {1450, 210}},  // kept on screen
    };
    for (const auto& c : cases)
        EXPECT_EQ(dialog_position(c.wx, c.wy, c.ww, c.wh, c.clear, c.w, c.h, c.sw, c.sh), c.at)
            << c.wx << "," << c.wy << " " << c.ww << "x" << c.wh << " dialog " << c.w << "x" << c.h;
}

std::string value_after(const std::string& text, const std::string& key) {
    const auto at = text.find(key);
    if (at == std::string::npos) return "";
    const auto end = text.find('\n', at);
    return text.substr(at + key.size(), end - at - key.size());
}

// The real program on a 1366x768 screen: the whole window shows, desktops see its class and
// icon.
TEST(WindowOnALaptopScreen, TheWholeWindowShowsWithItsClassAndIcon) {
    static PrivateXvfb* laptop = new PrivateXvfb(1366, 768);  // outlives every connection
    ASSERT_EQ(std::getenv("DISPLAY"), laptop->display());
    TempDir state;
    fs::create_directory(state / "kqt9");
    ::chmod((state / "kqt9").c_str(), 0700);
    write_file(state / "kqt9" / "settings.json", returning_user_settings());

    EnvGuard env("XDG_STATE_HOME", state.path().string());
    RunningProgram program({}, state / "out");

    // Found by its class: what a desktop's task list and window rules go by.
    std::string id;
    ASSERT_TRUE(wait_for(
        [&] {
            const CommandResult r = run_command("xdotool search --onlyvisible --class TabloraPredictor 2>/dev/null");
            std::istringstream in(r.out);
            std::getline(in, id);
            return !id.empty();
        },
        "a visible window of class TabloraPredictor"))
        << read_file(state / "out");
    // The window is first mapped at its design size, then fitted to the screen.
    ASSERT_TRUE(wait_for(
        [&] {
            const CommandResult r = run_command("xwininfo -id " + id);
            if (r.exit_code != 0) return false;
            const std::string w = value_after(r.out, "Width:");
            return !w.empty() && std::stoi(w) <= 1366;
        },
        "the window fitted to the 1366x768 screen"));

    const CommandResult cls = run_command("xprop -id " + id + " WM_CLASS");
    EXPECT_NE(cls.out.find("\"TabloraPredictor\""), std::string::npos) << cls.out;
    EXPECT_EQ(cls.out.find("\"Tk\""), std::string::npos) << cls.out;
    const CommandResult icon = run_command("xprop -id " + id + " _NET_WM_ICON | head -c 200");
    EXPECT_NE(icon.out.find("Icon (64 x 64)"), std::string::npos) << icon.out;

    const CommandResult info = run_command("xwininfo -id " + id);
    const int x = std::stoi(value_after(info.out, "Absolute upper-left X:"));
    const int y = std::stoi(value_after(info.out, "Absolute upper-left Y:"));
    const int w = std::stoi(value_after(info.out, "Width:"));
    const int h = std::stoi(value_after(info.out, "Height:"));
    EXPECT_GE(x, 0) << info.out;
    EXPECT_GE(y, 0) << info.out;
    EXPECT_LE(x + w, 1366) << info.out;
    EXPECT_LE(y + h, 768) << info.out;
    EXPECT_GE(w, 1280) << info.out;  // still the full layout, not a shrunken one

    const char* keep = std::getenv("TP_KEEP_SCREENSHOTS");
    // Another process draws it: wait for its paint. The dark window fills the screen's top
    // left; beyond it only the bare root remains.
    Image shot;
    EXPECT_TRUE(wait_for(
        [&] {
            shot = screenshot_root(keep && *keep ? fs::path(keep) / "window_1366x768.png" : fs::path());
            return share_of(shot, 0, 0, w, h, colour(THEME.bg_base)) + share_of(shot, 0, 0, w, h, colour(THEME.bg_panel)) +
                       share_of(shot, 0, 0, w, h, colour(THEME.bg_card)) + share_of(shot, 0, 0, w, h, colour(ROOT_BG)) >
                   0.5;
        },
        "the dark window over the screen's top left (over half of it in the window's colours)"));
}

class LeagueComboTest : public WindowTest {};

TEST_F(LeagueComboTest, FieldAndDropDownListFollowTheDarkTheme) {
    make_window();
    const std::string cb = win->league_menu;
    call({"wm", "deiconify", "."});
    call({"raise", "."});
    ASSERT_TRUE(wait_for(*ip, [&] { return call({"winfo", "ismapped", cb}) == "1"; }, "the league field on screen"));
    click_widget(*ip, cb);
    const std::string popdown = call({"ttk::combobox::PopdownWindow", cb});
    ASSERT_TRUE(pump_until(*ip, [&] { return call({"winfo", "ismapped", popdown}) == "1"; }))
        << "the list did not open";
    const std::string list = popdown + ".f.l";
    EXPECT_EQ(call({list, "cget", "-background"}), THEME.bg_card);
    EXPECT_EQ(call({list, "cget", "-foreground"}), THEME.text_primary);
    EXPECT_EQ(call({list, "cget", "-selectbackground"}), THEME.accent_primary);
    // The field: dark in its read-only and focused states, its text not marked in blue.
    EXPECT_EQ(call({"ttk::style", "lookup", "TCombobox", "-fieldbackground", tk::list({"readonly", "focus"})}),
              THEME.bg_card);
    EXPECT_EQ(call({"ttk::style", "lookup", "TCombobox", "-selectbackground", tk::list({"readonly", "focus"})}),
              THEME.bg_card);
    EXPECT_EQ(call({"ttk::style", "lookup", "TCombobox", "-foreground", tk::list({"readonly"})}),
              THEME.text_primary);

    // On screen: the open list is dark.
    const int lx = std::stoi(call({"winfo", "rootx", list})), ly = std::stoi(call({"winfo", "rooty", list}));
    const int lw = std::stoi(call({"winfo", "width", list})), lh = std::stoi(call({"winfo", "height", list}));
    const char* keep = std::getenv("TP_KEEP_SCREENSHOTS");
    const Image shot = screenshot_root(*ip, keep && *keep ? fs::path(keep) / "league_combobox.png" : fs::path());
    EXPECT_GT(share_of(shot, lx, ly, lw, lh, colour(THEME.bg_card)) +
                  share_of(shot, lx, ly, lw, lh, colour(THEME.accent_primary)),
              0.6);
    EXPECT_LT(share_of(shot, lx, ly, lw, lh, 0xFFFFFF), 0.05);
    xdotool(*ip, "key Escape");
}

}  // namespace
}  // namespace tp::test
