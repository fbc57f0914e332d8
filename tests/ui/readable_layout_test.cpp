// Everything on screen reads at the window's designed size, on a laptop screen and at every
// zoom step: the notebook's tab titles, every table column (in view or through the horizontal
// scrollbar), the faces under the pointer, tooltips after a rebuild, the tour's place and keys,
// and the texts that used to be cut off. Real pointer and key events under private X servers.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/paths.h"
#include "basketball/bb_site.h"
#include "ui/onboarding/onboarding.h"
#include "ui/tabs/accuracy_tab.h"
#include "ui/tabs/help_tab.h"
#include "ui/theme.h"
#include "ui_support.h"

namespace tp::test {
namespace {

/// A server with a screen of `w` x `h`, started once per test process (the shared one for
/// the designed screen).
PrivateXvfb& screen_server(int w, int h) {
    // Fetched even when another size is wanted, because the display is handed back to it further
    // down.
    PrivateXvfb& shared = shared_private_xvfb();
    if (w == 1600 && h == 1000) return shared;
    // Lives as long as the process, so each size is started on its first request and found again
    // by later tests.
    static std::map<std::pair<int, int>, PrivateXvfb*> servers;
    auto it = servers.find({w, h});
    if (it == servers.end()) {
        PrivateXvfb* server = nullptr;
        {
            // Unmarked, the constructor starts a server of its own instead of handing back ours.
            EnvGuard unmark("TABLORA_PRIVATE_DISPLAY", std::nullopt);
            server = new PrivateXvfb(w, h);  // outlives every Tk connection to it
        }
        // Makes the shared server current again; a test moves to the new one itself, through use()
        // in its set-up.
        shared.use();
        it = servers.emplace(std::pair{w, h}, server).first;
    }
    return *it->second;
}

// Relative luminance as WCAG defines it, from 0 for black to 1 for white. Each channel of 0xRRGGBB
// is scaled to 0..1, freed from the sRGB curve and weighted, green most and blue least.
double luminance(std::uint32_t rgb) {
    auto lin = [](std::uint32_t c) {
        const double v = c / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin((rgb >> 16) & 0xff) + 0.7152 * lin((rgb >> 8) & 0xff) + 0.0722 * lin(rgb & 0xff);
}

// The WCAG contrast ratio. The lighter colour goes on top, so the order of the arguments does not
// matter: black and white give 1.05 / 0.05 = 21, two equal colours give 1.
double contrast(std::uint32_t a, std::uint32_t b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What the pixels of a drawn widget show, whatever colours its options claim.
struct Face {
    std::uint32_t background = 0;
    double text_contrast = 1.0;  // of the pixel that stands out most from the background
};

/// The drawn face of a rectangle: its commonest colour and the strongest contrast against it.
Face face_of(const Image& img, int x, int y, int w, int h) {
    // Counts each colour in the rectangle, stopping at the picture's right and bottom edges; x and
    // y must not be negative.
    std::map<std::uint32_t, int> count;
    for (int j = y; j < y + h && j < img.height; ++j)
        for (int i = x; i < x + w && i < img.width; ++i) ++count[img.at(i, j)];
    Face f;
    int most = 0;
    // A strict comparison over an ordered map: on a tie the smaller colour value stays the
    // background.
    for (const auto& [c, n] : count)
        if (n > most) {
            most = n;
            f.background = c;
        }
    // Smoothed letter edges lie between the text colour and the background, so the strongest pixel
    // stands for the text itself. The background is compared with itself as well, so an empty
    // rectangle gives 1.0.
    for (const auto& [c, n] : count) f.text_contrast = std::max(f.text_contrast, contrast(c, f.background));
    return f;
}

// A scheduled football match with filled-in figures. League, time and probabilities are the same
// for each one; only the id and the teams differ.
MatchFull football(const std::string& id, const std::string& home, const std::string& away) {
    MatchFull m;
    m.basic.id = id;
    m.basic.home = home;
    m.basic.away = away;
    m.basic.league = "Германия. Бундеслига";
    m.basic.status = "scheduled";
    m.basic.time = "19:30";
    m.prob_tb15 = 0.81;
    m.predictions = Json{{"1x2", Json::array({"1", "", 0.52, 0.26, 0.22})}};
    m.value_1x2 = Json{{"kelly_home", 0.05}};
    return m;
}

// An upcoming basketball game. The day enters through start_dt, while the time text is the same
// for both games in day_list(), so the day is what tells them apart.
MatchFull basketball(const std::string& id, const std::string& day, const std::string& time) {
    MatchFull m = make_basketball_match(id, "Мельбурн Юнайтед", "Иллаварра Хокс", time, "upcoming",
                                        "Австралия. NBL", "", "");
    m.basic.start_dt = bb_start_time(day, time);
    m.bb_predictions = Json{{"confidence", "High"},
                            {"pick", "P1"},
                            {"total_pick", "МЕНЬШЕ 153.0"},
                            {"handicap_pick", "Мельбурн Юнайтед -5.5"}};
    m.prob_bb_total = 0.55;
    m.prob_bb_winner = 0.7;
    m.prob_bb_handicap = 0.6;
    return m;
}

// Two matches for each sport. The long names strain the match column, and "Bayern" is the only
// name that holds "Bay", which the search test types to get down to one row.
std::vector<MatchFull> day_list() {
    return {football("f1", "Боруссия Мёнхенгладбах", "Айнтрахт Франкфурт"),
            football("f2", "Bayern", "Union Berlin"),
            basketball("bb1", "2026-12-27", "19:00"),
            basketball("bb2", "2026-12-28", "19:00")};  // the same pairing the next day
}

/// A window on a private screen of the given size.
class ScreenWindowTest : public WindowTest {
protected:
    /// The window of the test goes to a screen of `w` x `h`; call before SetUp.
    void use_screen(int w, int h) { screen_ = &screen_server(w, h); }
    void SetUp() override {
        WindowTest::SetUp();  // on the shared server
        // Without a screen of its own the test stays on the shared server, with the interpreter
        // the base has made.
        if (!screen_) return;
        // The next test's set-up points DISPLAY back at the shared server.
        ip.reset();
        // Comes between dropping the old interpreter and making the new one, since an interpreter
        // connects to the display that is current when it is made.
        screen_->use();
        ip = std::make_unique<tk::Interp>(nullptr, true);
    }
    // The usual start of these tests: a window that holds day_list(). The wait is an EXPECT
    // because gtest's fatal assertions need a function that returns void.
    ZaroduzodAro& open_with_matches() {
        ZaroduzodAro& w = make_window();
        w._replace_matches(std::make_shared<const std::vector<MatchFull>>(day_list()));
        EXPECT_TRUE(wait_for_first_probe(*ip, w));
        return w;
    }
    // Tk answers in text. std::stoi reads the leading number and throws when there is none, so an
    // unexpected answer ends the test and does not pass as 0.
    int num(std::initializer_list<tk::Word> words) { return std::stoi(call(words)); }
    int winfo(const char* what, const std::string& w) { return num({"winfo", what, w}); }
    // Two rounds, because handlers that run in the first can queue new work, which the second then
    // carries out.
    void settle() {
        ip->update();
        ip->update();
    }
    /// A real click on the sport's button, then the wait for its table.
    void show_sport(const std::string& sport) {
        ZaroduzodAro& w = *win;
        click_widget(*ip, sport == "football" ? w.btn_sport_football : w.btn_sport_basketball);
        const std::string& want = sport == "football" ? w.tree_football : w.tree_basketball;
        // w.tree names the table on show and changes once the switch is done, so the wait is for
        // that and not for the click alone.
        ASSERT_TRUE(pump_until(*ip, [&] { return w.tree == want; }, 20000)) << "the " << sport << " table";
        settle();
    }
    /// Real clicks on "A+" up to `percent`.
    void zoom_to(int percent) {
        ZaroduzodAro& w = *win;
        // One click for each step of ten per cent: none for 100, three for 130. Each is awaited
        // through the label before the next, so a click that has no effect is noticed at its own
        // step.
        for (int p = 110; p <= percent; p += 10) {
            click_widget(*ip, w.btn_zoom_in);
            const std::string want = std::to_string(p) + "%";
            ASSERT_TRUE(pump_until(*ip, [&] { return call({w.zoom_lbl, "cget", "-text"}) == want; }, 20000))
                << "zoom label " << want;
        }
        settle();
    }
    /// The widgets below `w` (itself included) of a Tk class.
    std::vector<std::string> widgets_of_class(const std::string& w, const std::string& cls) {
        // Depth first with the parent before its children, so element 0 is the first match in the
        // order of the widget tree.
        std::vector<std::string> out;
        if (call({"winfo", "class", w}) == cls) out.push_back(w);
        for (const std::string& c : ip->call_list({"winfo", "children", w})) {
            std::vector<std::string> more = widgets_of_class(c, cls);
            out.insert(out.end(), more.begin(), more.end());
        }
        return out;
    }

    // Null means the shared server. Not owned: screen_server() keeps its servers for the whole
    // process.
    PrivateXvfb* screen_ = nullptr;
};

// One screen size and one zoom step; the layout test runs once for each.
struct LayoutCase {
    int screen_w, screen_h;
    int zoom;  // per cent
};

// Gives names like "1366x768_at_120". gtest accepts only letters, digits and underscores in a
// test's suffix, hence no per cent sign.
std::string layout_name(const ::testing::TestParamInfo<LayoutCase>& i) {
    return std::to_string(i.param.screen_w) + "x" + std::to_string(i.param.screen_h) + "_at_" +
           std::to_string(i.param.zoom);
}

class ReadableLayout : public ScreenWindowTest, public ::testing::WithParamInterface<LayoutCase> {
protected:
    void SetUp() override {
        use_screen(GetParam().screen_w, GetParam().screen_h);
        ScreenWindowTest::SetUp();
    }
    // Borrows the case's name for the picture, as in football_1366x768_at_120.png. The 0 fills the
    // index field, which layout_name() does not read.
    std::string shot_name(const std::string& what) { return what + "_" + layout_name({GetParam(), 0}) + ".png"; }

    void expect_tab_titles_in_full() {
        // Fixes the number of tabs first, so that a missing tab cannot pass for one whose title is
        // not cut.
        ASSERT_EQ(num({win->notebook, "index", "end"}), 7);
        EXPECT_EQ(cut_tab_titles(*ip, win->notebook), std::vector<std::string>{}) << "tab titles cut off";
    }

    /// Every column's right edge against the visible area, or reachable through the
    /// horizontal scrollbar; the match column in view; widths at the zoom.
    void expect_columns_reachable(const std::vector<TableColumn>& design) {
        ZaroduzodAro& w = *win;
        const std::string tv = w.tree;
        const std::string xsb = w._kq9_xscroll.at(tv);
        const int visible = winfo("width", tv);
        // The right edge of each column, measured from the table's left edge: the running sum of
        // the widths in display order.
        std::vector<int> right;
        int total = 0;
        int match_left = 0, match_width = 0;
        for (const TableColumn& c : design) {
            const int cw = num({tv, "column", std::string(c.id), "-width"});
            // Rounded to the nearest pixel: a column designed 75 wide is 82.5 at 110 % and must be
            // 83.
            const int zoomed = static_cast<int>(std::lround(c.width * GetParam().zoom / 100.0));
            if (c.id == std::string_view("home_away")) {
                // The match column takes up spare room, so the zoomed width is its minimum; the
                // other columns must match theirs exactly.
                EXPECT_GE(cw, zoomed) << c.id;
                match_left = total;
                match_width = cw;
            } else {
                EXPECT_EQ(cw, zoomed) << c.id << " follows the zoom";
            }
            total += cw;
            right.push_back(total);
        }
        // The part of the match column in view before any scrolling must be at least half of it.
        // Starting at 200 and 300 wide in a table of 400, it shows min(500, 400) - 200 = 200,
        // which is enough for a half of 150.
        EXPECT_GE(std::min(match_left + match_width, visible) - match_left, match_width / 2)
            << "the match column stays readable: " << visible << " px of table";
        if (total <= visible) {
            EXPECT_EQ(call({"winfo", "ismapped", xsb}), "0") << "no scrollbar while all columns fit";
            return;
        }
        ASSERT_EQ(call({"winfo", "ismapped", xsb}), "1")
            << "columns " << total << " px wide in a table of " << visible << " px need a scrollbar";
        // Real clicks on the scrollbar's trough, right of its slider, until the end is in view.
        const int sx = winfo("rootx", xsb) + winfo("width", xsb) - 20;
        const int sy = winfo("rooty", xsb) + winfo("height", xsb) / 2;
        // `xview` gives the visible range as two fractions, and the second is 1 once the end is in
        // view. The limit of 20 clicks makes a scrollbar that never gets there fail below, not
        // loop for ever.
        for (int i = 0; i < 20 && std::stod(ip->call_list({tv, "xview"}).at(1)) < 1.0; ++i) {
            const std::string before = call({tv, "xview"});
            xdotool(*ip, "mousemove " + std::to_string(sx) + " " + std::to_string(sy) + " click 1");
            ASSERT_TRUE(pump_until(*ip, [&] { return call({tv, "xview"}) != before; }, 20000))
                << "a click on the scrollbar moves the table";
        }
        const std::vector<std::string> view = ip->call_list({tv, "xview"});
        ASSERT_EQ(std::stod(view.at(1)), 1.0) << "the scrollbar reaches the last column";
        // The first fraction times the total width is how many pixels are scrolled away. With 1200
        // in total and a view starting at 0.25 that is 300, so a right edge at 1200 appears at
        // 900. One pixel is allowed for rounding.
        const double offset = std::stod(view.at(0)) * total;
        for (std::size_t i = 0; i < design.size(); ++i)
            EXPECT_LE(right[i] - offset, visible + 1.0) << design[i].id << " is reachable";
        // Back to the left edge, so the screenshot and the next checks see the table as it first
        // stands.
        ip->call({tv, "xview", "moveto", 0});
        settle();
    }
};

// One pass through the window at the case's size and zoom: announcement, tab titles, both tables,
// the help and the accuracy tab. Widths are judged by asking Tk how wide the text is in the
// widget's own font, so the check does not depend on which fonts are installed.
TEST_P(ReadableLayout, TabsColumnsAndTextsReadInFull) {
    ZaroduzodAro& w = open_with_matches();
    zoom_to(GetParam().zoom);
    // At 100 zoom_to() makes no click, so there is no zoom announcement to expect.
    if (GetParam().zoom > 100) {
        // The announcement on show (the last zoom step's, or the start-up one that may follow
        // it): room for all of it beside the zoom controls.
        const std::string text = call({w._live_lbl, "cget", "-text"});
        ASSERT_FALSE(text.empty()) << "an announcement after the zoom";
        EXPECT_GE(winfo("width", w._live_lbl), num({"font", "measure", call({w._live_lbl, "cget", "-font"}), text}))
            << "the announcement \"" << text << "\" is cut off";
    }
    // The connection indicator beside it keeps its text too.
    if (const std::string conn = call({w.conn_lbl, "cget", "-text"}); !conn.empty()) {
        EXPECT_GE(winfo("width", w.conn_lbl), num({"font", "measure", call({w.conn_lbl, "cget", "-font"}), conn}))
            << "the connection indicator \"" << conn << "\" is cut off";
    }
    expect_tab_titles_in_full();
    show_sport("football");
    expect_columns_reachable(FOOTBALL_COLUMNS);
    screenshot_root(kept_screenshot(shot_name("football")));
    show_sport("basketball");
    expect_columns_reachable(BASKETBALL_COLUMNS);
    // One pairing on two days: the later game says its day.
    std::vector<std::string> times;
    // Value 1 of a row is its time cell; the status stands before it and the pairing after it.
    for (const std::string& item : ip->call_list({w.tree, "children", ""}))
        times.push_back(ip->call_list({w.tree, "item", item, "-values"}).at(1));
    EXPECT_EQ(times, (std::vector<std::string>{"19:00", "28.12 19:00"}));
    const std::string row_font = call({"ttk::style", "lookup", "Treeview", "-font"});
    // Takes the longer of the two times and adds 8 pixels for the space around a cell's text.
    EXPECT_LE(num({"font", "measure", row_font, times.back()}) + 8, num({w.tree, "column", "time", "-width"}))
        << "the time cell with its day is cut off";
    screenshot_root(kept_screenshot(shot_name("basketball")));

    // The help: its count in full, and the buttons it names are the window's own.
    call({w.notebook, "select", w.tab_faq});
    settle();
    const std::string faq_text = widgets_of_class(w.tab_faq, "Text").at(0);
    const std::string help = call({faq_text, "get", "1.0", "end"});
    // The labels are read from the buttons themselves, so renaming a button without changing the
    // help fails here.
    for (const std::string& b : {w.btn_update, w.btn_export_excel, w.btn_export_pdf}) {
        const std::string label = call({b, "cget", "-text"});
        EXPECT_NE(help.find("«" + label + "»"), std::string::npos) << label;
    }
    // Without this flag a help page that lacks the label would pass, as the loop would have
    // nothing to check.
    bool count_seen = false;
    for (const std::string& l : widgets_of_class(w.tab_faq, "Label")) {
        const std::string text = call({l, "cget", "-text"});
        if (text.rfind("Тем: ", 0) != 0) continue;
        count_seen = true;
        EXPECT_GE(winfo("width", l), num({"font", "measure", call({l, "cget", "-font"}), text})) << text;
    }
    EXPECT_TRUE(count_seen) << "the help shows its topic count";

    // The accuracy tab: card titles whole (wrapped where narrow), the advanced table's
    // columns inside it.
    call({w.notebook, "select", w.tab_accuracy});
    settle();
    for (const auto& [key, body] : w.accuracy_tab->acc_metric_labels) {
        // The map holds the label with a card's value; its title is a sibling, reached through the
        // common parent.
        const std::string title = call({"winfo", "parent", body}) + ".title";
        const std::string text = call({title, "cget", "-text"});
        // The width of the whole text on one line, as the font draws it.
        const int need = num({"font", "measure", call({title, "cget", "-font"}), text});
        EXPECT_GE(winfo("width", title), need) << text << " is cut off";
    }
    screenshot_root(kept_screenshot(shot_name("accuracy")));
    // Up to 120 %; beyond, a 768-pixel screen has no height left for the table at all.
    if (GetParam().zoom > 120) return;
    const std::string adv = w.accuracy_tab->adv_tree;
    int sum = 0;
    // Adds up the widths of all the columns: when the sum fits inside the table, the last one is
    // in view without scrolling.
    for (const std::string& c : ip->call_list({adv, "cget", "-columns"})) sum += num({adv, "column", c, "-width"});
    EXPECT_LE(sum, winfo("width", adv)) << "the advanced table's last column is cut off";
}

// The two larger screens go through each zoom step from 100 to 150; the smallest one takes just
// the two ends.
INSTANTIATE_TEST_SUITE_P(ScreensAndZooms, ReadableLayout,
                         ::testing::Values(LayoutCase{1600, 1000, 100}, LayoutCase{1600, 1000, 110},
                                           LayoutCase{1600, 1000, 120}, LayoutCase{1600, 1000, 130},
                                           LayoutCase{1600, 1000, 140}, LayoutCase{1600, 1000, 150},
                                           LayoutCase{1366, 768, 100}, LayoutCase{1366, 768, 110},
                                           LayoutCase{1366, 768, 120}, LayoutCase{1366, 768, 130},
                                           LayoutCase{1366, 768, 140}, LayoutCase{1366, 768, 150},
                                           LayoutCase{1280, 720, 100}, LayoutCase{1280, 720, 150}),
                         layout_name);

using ReadableLayoutLater = ScreenWindowTest;

TEST_F(ReadableLayoutLater, AScrollbarComesAndGoesAsThePaneChanges) {
    ZaroduzodAro& w = open_with_matches();
    show_sport("basketball");
    const std::string xsb = w._kq9_xscroll.at(w.tree);
    // The user drags the divider: wide enough for every column, the scrollbar goes; narrow
    // again, it comes back, and the columns keep their widths throughout.
    const std::string sash_before = call({w.main_paned, "sashpos", 0});
    const std::vector<std::string> widths_before = [&] {
        std::vector<std::string> v;
        for (const TableColumn& c : BASKETBALL_COLUMNS) v.push_back(call({w.tree, "column", std::string(c.id), "-width"}));
        return v;
    }();
    // First a place far to the right, where every column fits and the scrollbar must be unmapped,
    // then back to the start, where it must be mapped again.
    for (const auto& [pos, mapped] : {std::pair{1400, "0"}, std::pair{std::stoi(sash_before), "1"}}) {
        const int y = winfo("rooty", w.main_paned) + winfo("height", w.main_paned) / 2;
        // The sash position is its left edge, so 2 more pixels put the pointer on the sash. The
        // target gets the same 2, and the divider ends up at `pos`.
        const int from = winfo("rootx", w.main_paned) + std::stoi(call({w.main_paned, "sashpos", 0})) + 2;
        const int to = winfo("rootx", w.main_paned) + pos + 2;
        xdotool(*ip, "mousemove " + std::to_string(from) + " " + std::to_string(y) + " mousedown 1 mousemove " +
                         std::to_string(to) + " " + std::to_string(y) + " mouseup 1");
        ASSERT_TRUE(pump_until(*ip, [&] { return call({"winfo", "ismapped", xsb}) == mapped; }, 20000))
            << "scrollbar mapped " << mapped << " with the divider at " << pos;
        for (std::size_t i = 0; i < BASKETBALL_COLUMNS.size(); ++i) {
            if (BASKETBALL_COLUMNS[i].id == std::string_view("home_away")) continue;  // it stretches
            EXPECT_EQ(call({w.tree, "column", std::string(BASKETBALL_COLUMNS[i].id), "-width"}), widths_before[i]);
        }
    }
}

using HoverFaces = ScreenWindowTest;

// Takes the faces from the screen and not from the options, because themes and states change what
// is drawn. 4.5 to 1 is the contrast WCAG asks for normal text at level AA.
TEST_F(HoverFaces, HoveredPressedAndDisabledFacesReadAtFourAndAHalfToOne) {
    ZaroduzodAro& w = open_with_matches();
    show_sport("football");
    // The band of the widget that holds its text, in root coordinates: 12 pixels high around the
    // middle and as wide as the text, at most the widget's width less 4. Buttons centre their
    // text; radio and check buttons have it at the right, after the indicator.
    auto text_rect = [&](const std::string& widget, const std::string& text, bool right_aligned) {
        const int wd = winfo("width", widget);
        const int ht = winfo("height", widget);
        std::string font = "TkDefaultFont";  // a themed button's font comes from its style
        try {
            // A themed button has no -font option, so cget raises an error there and the default
            // font stays.
            if (std::string own = call({widget, "cget", "-font"}); !own.empty()) font = own;
        } catch (const tk::TclError&) {
        }
        const int tw = std::min(wd - 4, num({"font", "measure", font, text}));
        const int x = winfo("rootx", widget) + (right_aligned ? wd - tw - 3 : (wd - tw) / 2);
        return std::array<int, 4>{x, winfo("rooty", widget) + ht / 2 - 6, tw, 12};
    };
    auto face = [&](const std::array<int, 4>& r, const std::string& name) {
        // Draws what is still pending, so the picture shows the state just reached.
        ip->update();
        const Image img = screenshot_root(kept_screenshot(name + ".png"));
        return face_of(img, r[0], r[1], r[2], r[3]);
    };
    auto point = [](const std::array<int, 4>& r) {
        return std::to_string(r[0] + r[2] / 2) + " " + std::to_string(r[1] + r[3] / 2);
    };

    // A status radio button under the pointer.
    const std::string rb = call({"winfo", "parent", w.league_menu}) + ".status_frame.rb_scheduled";
    const auto rb_rect = text_rect(rb, "Назначены", true);
    xdotool(*ip, "mousemove " + point(rb_rect));
    ASSERT_TRUE(pump_until(*ip, [&] { return call({rb, "cget", "-state"}) == "active"; }, 20000)) << "radio hovered";
    const Face radio = face(rb_rect, "hover_radio");
    EXPECT_GE(radio.text_contrast, 4.5) << "hovered radio button";
    // The pointer must not change the background either: it stays the panel's colour.
    EXPECT_EQ(radio.background, colour(THEME.bg_panel));

    // A column heading under the pointer, then pressed.
    const std::string tv = w.tree;
    // The middle of the second heading: the width of the status column plus half of the time
    // column.
    const int hx = winfo("rootx", tv) + num({tv, "column", "status", "-width"}) + num({tv, "column", "time", "-width"}) / 2;
    const int hy = winfo("rooty", tv) + 10;
    const std::array<int, 4> head{hx - 18, hy - 6, 36, 12};
    // Taken while the pointer is still on the radio button; the hover face is recognised by its
    // difference from this one.
    const Face idle = face(head, "heading_idle");
    xdotool(*ip, "mousemove " + std::to_string(hx) + " " + std::to_string(hy));
    Face hovered;
    // The condition stores each new picture in `hovered`, so the contrast checked below belongs to
    // the picture that ended the wait.
    ASSERT_TRUE(pump_until(*ip, [&] { return (hovered = face(head, "hover_heading")).background != idle.background; }, 20000))
        << "the heading shows its hover face";
    EXPECT_GE(hovered.text_contrast, 4.5) << "hovered heading";
    // The button stays down while the pressed face is read and is let go further on; left down, it
    // would turn the next pointer moves into a drag.
    xdotool(*ip, "mousedown 1");
    Face pressed;
    ASSERT_TRUE(pump_until(*ip, [&] { return (pressed = face(head, "pressed_heading")).background != hovered.background; }, 20000))
        << "the heading shows its pressed face";
    EXPECT_GE(pressed.text_contrast, 4.5) << "pressed heading";
    xdotool(*ip, "mouseup 1");

    // A blue button under the pointer, and the faces of disabled controls.
    const auto upd = text_rect(w.btn_update, "⟳ Обновить", false);
    xdotool(*ip, "mousemove " + point(upd));
    ASSERT_TRUE(pump_until(*ip, [&] { return call({w.btn_update, "instate", "active"}) == "1"; }, 20000));
    EXPECT_GE(face(upd, "hover_update").text_contrast, 4.5) << "hovered \"⟳ Обновить\"";
    // Moves the pointer to a corner and waits, so no hover face is left when the disabled controls
    // are read.
    xdotool(*ip, "mousemove 5 5");
    ASSERT_TRUE(pump_until(*ip, [&] { return call({w.btn_update, "instate", "active"}) == "0"; }, 20000));
    // Checks the state first: a control that happened to be enabled would say nothing about the
    // disabled face.
    ASSERT_EQ(call({w.btn_cancel, "instate", "disabled"}), "1");
    EXPECT_GE(face(text_rect(w.btn_cancel, "✕ Отмена", false), "disabled_cancel").text_contrast, 4.5)
        << "disabled \"✕ Отмена\"";
    ASSERT_EQ(call({w.bb_only_high_chk, "cget", "-state"}), "disabled");
    EXPECT_GE(face(text_rect(w.bb_only_high_chk, "Только ББ ≥ 55%", true), "disabled_check").text_contrast, 4.5)
        << "disabled check button";

    // The scales: a dark trough and no value drawn over it (the label beside says it).
    for (const std::string& scale : {w.tb15_scale, w.bb_scale}) {
        ip->update();
        const Image img = screenshot_root();
        const int x = winfo("rootx", scale), y = winfo("rooty", scale);
        const int sw = winfo("width", scale), sh = winfo("height", scale);
        // The trough covers most of a scale, so its colour is the commonest one in the rectangle.
        EXPECT_EQ(face_of(img, x, y, sw, sh).background, colour(THEME.bg_base)) << scale << " trough";
        // A drawn value would bring pixels of the text colour, so not a single one is allowed.
        EXPECT_EQ(share_of(img, x, y, sw, sh, colour(THEME.text_primary)), 0.0) << scale << " draws a value";
    }
}

class TooltipAfterRebuild : public ScreenWindowTest {
protected:
    // A tooltip is a toplevel made as a child of the table, so those children are the tips on
    // show.
    std::vector<std::string> tips() {
        std::vector<std::string> out;
        for (const std::string& c : ip->call_list({"winfo", "children", win->tree}))
            if (call({"winfo", "class", c}) == "Toplevel") out.push_back(c);
        return out;
    }
    /// Rests the pointer on the first row's match cell until its tooltip shows.
    void show_tooltip() {
        const std::string tv = win->tree;
        ip->update();
        // `bbox` answers x, y, width and height of the cell, relative to the table, so the table's
        // root position is added. "#3" is the third displayed column, the match; the point is 20
        // pixels into the cell and halfway down.
        const auto box = ip->call_list({tv, "bbox", ip->call_list({tv, "children", ""}).at(0), "#3"});
        const int x = winfo("rootx", tv) + std::stoi(box.at(0)) + 20;
        const int y = winfo("rooty", tv) + std::stoi(box.at(1)) + std::stoi(box.at(3)) / 2;
        // Two moves: the pointer may rest on the spot already, and only a move is an event.
        xdotool(*ip, "mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousemove " +
                         std::to_string(x + 6) + " " + std::to_string(y));
        ASSERT_TRUE(pump_until(*ip, [&] { return tips().size() == 1; }, 20000)) << "the cell's tooltip";
    }
};

TEST_F(TooltipAfterRebuild, ASearchOrANewListHidesTheCellsTooltip) {
    // The cases run in order in one window. The first leaves the search at one row, so the second
    // clears it and calls up a new tooltip before it changes the list.
    ZaroduzodAro& w = open_with_matches();
    show_sport("football");
    const struct {
        const char* what;
        std::function<void()> rebuild;
    } cases[] = {
        {"a search typed with the pointer at rest",
         [&] {
             // The shortcut and not a click: the pointer has to stay on the cell, so that the
             // rebuild and not a movement takes the tooltip away.
             xdotool(*ip, "key ctrl+f");
             ASSERT_TRUE(pump_until(*ip, [&] { return call({"focus"}) == w.search_entry; }, 20000)) << "search focused";
             xdotool(*ip, "type --delay 15 Bay");
             ASSERT_TRUE(pump_until(*ip, [&] { return w.filtered_matches.size() == 1; }, 20000)) << "one row left";
         }},
        {"a new match list",
         [&] {
             ip->set_var(w.search_var, "");
             show_tooltip();
             // The same matches with the first two exchanged, so the row under the resting pointer
             // now belongs to another match.
             std::vector<MatchFull> swapped = day_list();
             std::swap(swapped[0], swapped[1]);
             w._replace_matches(std::make_shared<const std::vector<MatchFull>>(swapped));
         }},
    };
    // The first case starts with a tooltip on show; the second brings its own.
    show_tooltip();
    for (const auto& c : cases) {
        c.rebuild();
        // Waits for the tooltip to go while the pointer rests, so no event of the mouse can help.
        EXPECT_TRUE(pump_until(*ip, [&] { return tips().empty(); }, 20000)) << c.what << " leaves the tooltip up";
    }
}

class TourPlacement : public ScreenWindowTest, public ::testing::WithParamInterface<std::pair<int, int>> {
protected:
    void SetUp() override {
        use_screen(GetParam().first, GetParam().second);
        ScreenWindowTest::SetUp();
        // After the base set-up and before the window is built, since start-up reads the file to
        // decide about the tour.
        std::filesystem::remove(paths().SETTINGS_FILE);  // a first start
    }
};

TEST_P(TourPlacement, TheTourStandsOverTheWindowBelowTheTopBarAndAnswersTheKeys) {
    ZaroduzodAro& w = make_window();
    // The onboarding object may not be there yet, so it is checked before it is asked.
    auto tour = [&] { return w.onboarding ? w.onboarding->tour_window() : std::nullopt; };
    // `viewable` also asks that the window is mapped; a step that exists but is not on screen has
    // no final place to measure.
    ASSERT_TRUE(pump_until(*ip, [&] { return tour() && call({"winfo", "viewable", *tour()}) == "1"; }, 20000))
        << "the tour's first step";
    ip->update();
    const std::string t = *tour();
    const int tx = winfo("rootx", t), ty = winfo("rooty", t), tw = winfo("width", t), th = winfo("height", t);
    const int mx = winfo("rootx", "."), my = winfo("rooty", "."), mw = winfo("width", "."), mh = winfo("height", ".");
    // All four edges of the tour must lie inside the main window.
    EXPECT_TRUE(tx >= mx && ty >= my && tx + tw <= mx + mw && ty + th <= my + mh)
        << "tour " << tw << "x" << th << "+" << tx << "+" << ty << " outside the window " << mw << "x" << mh;
    // Compares the two centres; halving whole numbers can cost a pixel on each side.
    EXPECT_LE(std::abs((tx + tw / 2) - (mx + mw / 2)), 2) << "centred across";
    for (const std::string& b : widgets_of_class(".top", "TButton")) {
        const int bx = winfo("rootx", b), by = winfo("rooty", b), bw = winfo("width", b), bh = winfo("height", b);
        // Two rectangles are apart when one ends before the other begins, across or down. Touching
        // edges count as apart.
        const bool apart = tx >= bx + bw || bx >= tx + tw || ty >= by + bh || by >= ty + th;
        EXPECT_TRUE(apart) << "the tour covers " << call({b, "cget", "-text"});
    }
    screenshot_root(kept_screenshot("tour_" + std::to_string(GetParam().first) + "x" + std::to_string(GetParam().second) + ".png"));

    // Keys: Tab walks the buttons in the order they stand, Return goes on.
    xdotool(*ip, "mousemove " + std::to_string(tx + tw / 2) + " " + std::to_string(ty + 10));
    const std::string row = t + ".buttons.";
    ASSERT_TRUE(pump_until(*ip, [&] { return call({"focus"}) == row + "next"; }, 20000))
        << "\"Далее →\" has the focus, not " << call({"focus"});
    // Starting from "next", Tab wraps round to "skip" on the left, then goes on to "back" and
    // returns to "next", where Return is then pressed.
    for (const char* next : {"skip", "back", "next"}) {
        xdotool(*ip, "key Tab");
        ASSERT_TRUE(pump_until(*ip, [&] { return call({"focus"}) == row + next; }, 20000))
            << "Tab to " << next << ", focus on " << call({"focus"});
    }
    xdotool(*ip, "key Return");
    // A new path shows that the step has changed, as each step has a window of its own; the
    // counter then tells which one it is.
    ASSERT_TRUE(pump_until(*ip, [&] { return tour() && *tour() != t; }, 20000)) << "Return goes to the next step";
    EXPECT_EQ(call({*tour() + ".buttons.counter", "cget", "-text"}), "2 / 5");
}

// The designed screen and a laptop's; the tour's place is worked out in a window of each size.
INSTANTIATE_TEST_SUITE_P(Screens, TourPlacement,
                         ::testing::Values(std::pair{1600, 1000}, std::pair{1366, 768}),
                         [](const ::testing::TestParamInfo<std::pair<int, int>>& i) {
                             return std::to_string(i.param.first) + "x" + std::to_string(i.param.second);
                         });

}  // namespace
}  // namespace tp::test
