// The window really renders: screenshots of a private X server, read pixel by pixel.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ui_support.h"
#include "app/paths.h"
#include "ui/theme.h"

namespace tp::test {
namespace {

namespace fs = std::filesystem;

struct Box {
    int x, y, w, h;
};

std::filesystem::path keep_path(const char* name) {
    const char* keep = std::getenv("TP_KEEP_SCREENSHOTS");
    if (!keep || !*keep) return {};
    return std::filesystem::path(keep) / name;
}

class RenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        shared_private_xvfb();
        set_paths_for_test(dir.path());
        // A returning user: the first-run tour would otherwise come up over the window as soon
        // as building it has taken its 400 ms, which a loaded machine does.
        write_file(paths().SETTINGS_FILE, returning_user_settings());
        ip = std::make_unique<tk::Interp>(nullptr, true);
        win = std::make_unique<ZaroduzodAro>(*ip, WindowOptions{});
        ip->update();
    }
    void TearDown() override {
        win.reset();
        ip.reset();
    }
    Box box(const std::string& w) {
        return {std::stoi(ip->call({"winfo", "rootx", w})), std::stoi(ip->call({"winfo", "rooty", w})),
                std::stoi(ip->call({"winfo", "width", w})), std::stoi(ip->call({"winfo", "height", w}))};
    }
    TempDir dir;
    std::unique_ptr<tk::Interp> ip;
    std::unique_ptr<ZaroduzodAro> win;
};

TEST_F(RenderTest, DarkBackgroundsAndDrawnTextWhereTheBarTableAndTabsAre) {
    Image img = screenshot_root(*ip, keep_path("window-inprocess.png"));
    ASSERT_EQ(img.width, 1600);
    ZaroduzodAro& w = *win;

    // Empty table body: the deepest background.
    Box tv = box(w.tree_football);
    EXPECT_GT(share_of(img, tv.x + 10, tv.y + 60, tv.w - 20, tv.h - 80, colour(THEME.bg_base)), 0.95);
    // Top bar: panel background right of the last action button.
    Box pdf = box(w.btn_export_pdf);
    Box row1 = box(".top.row1");
    EXPECT_GT(share_of(img, pdf.x + pdf.w + 20, row1.y + 2, 300, row1.h - 4, colour(THEME.bg_panel)), 0.95);
    // Buttons are filled with their style and carry text.
    struct ButtonCase {
        std::string widget;
        std::string_view fill;
    };
    const ButtonCase buttons[] = {{w.btn_update, THEME.accent_primary},
                                  {w.btn_reset_filters, THEME.bg_card},
                                  {w.btn_sport_football, "#3ddc84"},
                                  {w.btn_set_date, THEME.bg_card}};
    for (const ButtonCase& b : buttons) {
        SCOPED_TRACE(b.widget);
        Box bx = box(b.widget);
        EXPECT_GT(share_of(img, bx.x, bx.y, bx.w, bx.h, colour(b.fill)), 0.4);
        EXPECT_GT(distinct_colours(img, bx.x, bx.y, bx.w, bx.h), 8);
    }
    // Top bar labels draw their text on the panel.
    for (const std::string& l : {std::string(".top.sport_bar.caption"), w.tb15_label_cap, w.zoom_lbl}) {
        Box bx = box(l);
        EXPECT_GT(distinct_colours(img, bx.x, bx.y, bx.w, bx.h), 4) << l;
    }
    // Each heading of the football table has drawn text.
    int x = tv.x;
    for (const TableColumn& c : FOOTBALL_COLUMNS) {
        const int width = std::stoi(ip->call({w.tree_football, "column", std::string(c.id), "-width"}));
        if (x + width > tv.x + tv.w) break;  // off the visible part of the table
        EXPECT_GT(distinct_colours(img, x + 2, tv.y + 2, width - 4, 20), 4) << c.heading;
        x += width;
    }
    // Seven tabs: each tab strip position maps to a tab, and every tab shows drawn text.
    Box nb = box(w.notebook);
    std::vector<int> first_x(7, -1);
    for (int px = 0; px < nb.w; ++px) {
#pragma GCC diagnostic push
        // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
        std::string idx = ip->call({w.notebook, "index", "@" + std::to_string(px) + ",12"});
#pragma GCC diagnostic pop
        if (idx.empty() || idx == "-1") continue;
        const int i = std::stoi(idx);
        if (i >= 0 && i < 7 && first_x[static_cast<std::size_t>(i)] < 0) first_x[static_cast<std::size_t>(i)] = px;
    }
    for (std::size_t i = 0; i < 7; ++i) {
        ASSERT_GE(first_x[i], 0) << "tab " << i << " not on screen";
        EXPECT_GT(distinct_colours(img, nb.x + first_x[i] + 4, nb.y + 4, 30, 16), 4) << "tab " << i;
    }
}

TEST_F(RenderTest, SwitchedToBasketballTheOtherHeadingsAndAccentShow) {
    win->_switch_sport("basketball");
    Image img = screenshot_root(*ip);
    Box bb = box(win->btn_sport_basketball);
    EXPECT_GT(share_of(img, bb.x, bb.y, bb.w, bb.h, colour("#ff8c42")), 0.4);
    Box fb = box(win->btn_sport_football);
    EXPECT_GT(share_of(img, fb.x, fb.y, fb.w, fb.h, colour(THEME.bg_panel)), 0.4);
}

TEST_F(RenderTest, RowTagsColourRowsTierOverZebraSelectionOverAll) {
    ZaroduzodAro& w = *win;
    struct Case {
        std::vector<std::string> tags;
        std::string_view background;
    };
    const Case cases[] = {{{"zebra_even", "tier_high"}, "#1f5a2f"},
                          {{"zebra_odd", "tier_mid"}, "#5a4a1f"},
                          {{"zebra_even", "tier_none"}, "#181a23"},
                          {{"zebra_odd", "tier_none", "row_live"}, "#0f1117"},
                          {{"zebra_odd", "tier_low"}, "#2b4a8a"}};  // selected below
    std::vector<std::string> items;
    for (const Case& c : cases)
        items.push_back(ip->call({w.tree, "insert", "", "end", "-values",
                                  tk::list({"   ", "12:00", "A - B", "L", "—", "—", "—"}), "-tags",
                                  tk::list_of(c.tags)}));
    ip->call({w.tree, "selection", "set", items.back()});
    Image img = screenshot_root(*ip);
    Box tv = box(w.tree);
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::vector<std::string> b = ip->call_list({w.tree, "bbox", items[i], "#1"});
        ASSERT_EQ(b.size(), 4u);
        EXPECT_GT(share_of(img, tv.x + std::stoi(b[0]) + 2, tv.y + std::stoi(b[1]) + 2, 8,
                           std::stoi(b[3]) - 4, colour(cases[i].background)), 0.9)
            << "row " << i;
    }
}

// The real program, started as a user would, on a data folder with only the settings of a
// returning user (no tour over the window).
TEST(ProgramWindow, MapsWithTitleSizeMinimumAndDarkBackground) {
    shared_private_xvfb();
    TempDir data;
    make_dirs(data / "kqt9");
    fs::permissions(data / "kqt9", fs::perms::owner_all, fs::perm_options::replace);
    write_file(data / "kqt9" / "settings.json", returning_user_settings());
    EnvGuard state("XDG_STATE_HOME", data.path().string());
    EnvGuard cache("XDG_CACHE_HOME", data.path().string());
    RunningProgram program;
    std::string info;
    ASSERT_TRUE(program.wait_for_window(&info));
    EXPECT_NE(info.find("Width: 1600"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 950"), std::string::npos) << info;
    CommandResult hints = run_command("xprop -name '" + kWindowTitle + "' WM_NORMAL_HINTS");
    EXPECT_NE(hints.out.find("minimum size: 1280 by 720"), std::string::npos) << hints.out;
    // Another process draws it: wait for its first paint of the table and the bar.
    Image img;
    auto painted = [&] {
        img = screenshot_root(keep_path("window-program.png"));
        return share_of(img, 30, 400, 500, 300, colour(THEME.bg_base)) > 0.9 &&
               share_of(img, 1000, 50, 300, 20, colour(THEME.bg_panel)) > 0.9;
    };
    EXPECT_TRUE(wait_for(painted, "the table body and the top bar painted"));
    EXPECT_GT(distinct_colours(img, 0, 0, 1600, 200), 50);
    EXPECT_EQ(program.wait_exit(std::chrono::milliseconds(0)), -1) << "the program ended early";
}

}  // namespace
}  // namespace tp::test
