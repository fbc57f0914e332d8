// The keyboard and the pointer under a real window manager on a private X server: the
// table's focus row after a sport switch, a message box that keeps its keys after a click on
// the window, the zoom buttons' place over the zoom steps and, on a laptop screen at the
// largest zoom, the accuracy page scrolled down to its last table. Real X events throughout.

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/paths.h"
#include "basketball/bb_site.h"
#include "ui/tabs/accuracy_tab.h"
#include "ui_support.h"
#include "x_events.h"

namespace tp::test {
namespace {

MatchFull football_row(const std::string& id, const std::string& home, const std::string& time) {
    MatchFull m;
    m.basic.id = id;
    m.basic.home = home;
    m.basic.away = "Гости " + id;
    m.basic.league = "Англия. Премьер-лига";
    m.basic.status = "scheduled";
    m.basic.time = time;
    m.prob_tb15 = 0.7;
    return m;
}

std::vector<MatchFull> day_of_both() {
    std::vector<MatchFull> out{football_row("f1", "Арсенал", "18:00"), football_row("f2", "Челси", "19:00"),
                               football_row("f3", "Эвертон", "20:00")};
    for (const char* id : {"b1", "b2", "b3"}) {
        MatchFull m = make_basketball_match(id, std::string("Хозяева ") + id, std::string("Гости ") + id, "19:00",
                                            "upcoming", "Австралия. NBL", "", "");
        m.basic.start_dt = bb_start_time("2026-12-27", "19:00");
        out.push_back(std::move(m));
    }
    return out;
}

/// A window on a private X server of its own size with a real window manager running on it.
class ManagedScreen : public WindowTest {
protected:
    void SetUp() override {}  // open_screen does the set-up once the test knows its screen
    void TearDown() override {
        WindowTest::TearDown();
        wm_.reset();
    }

    void open_screen(int width, int height, const std::string& manager) {
        require_display();  // the shared server first, so that it never takes DISPLAY back
        {
            EnvGuard unmark("TABLORA_PRIVATE_DISPLAY", std::nullopt);
            server_ = new PrivateXvfb(width, height);  // outlives every Tk connection to it
        }
        server_->use();
        manager_ = manager;
        // A manager started right after its server may be refused and end: ready() starts it again.
        wm_ = std::make_unique<WindowManagerRun>(manager, (dir_for_manager_.path() / "manager.log").string());
        ASSERT_TRUE(wait_for([&] { return wm_->ready(); }, manager + " managing the screen"));
        dir = std::make_unique<TempDir>();
        set_paths_for_test(dir->path());
        write_file(paths().SETTINGS_FILE, returning_user_settings());
        ip = std::make_unique<tk::Interp>(nullptr, true);
    }

    /// The window with the day's rows, mapped, its table holding the keyboard.
    ZaroduzodAro& open_window_with_rows() {
        ZaroduzodAro& w = make_window();
        w._replace_matches(std::make_shared<const std::vector<MatchFull>>(day_of_both()));
        EXPECT_TRUE(wait_for(*ip, [&] { return call({"winfo", "viewable", "."}) == "1"; }, "the window mapped"));
        EXPECT_TRUE(wait_for(*ip, [&] { return rows(w.tree_football).size() == 3; }, "the football rows"));
        // A real click on the caption: every manager then gives the window the keyboard.
        click_widget(*ip, w.tree_caption_lbl);
        EXPECT_TRUE(wait_for(*ip, [&] { return call({"focus"}) == w.tree_football; }, "the table's first focus"));
        return w;
    }

    std::vector<std::string> rows(const std::string& tv) { return ip->call_list({tv, "children", ""}); }
    /// The toplevel that holds the keyboard, or "" when no widget of ours has it.
    std::string focus_top() {
        const std::string f = call({"focus"});
        return f.empty() ? f : call({"winfo", "toplevel", f});
    }
    /// Waits until the manager has framed the window and the window sits within the work
    /// area: the start's frame fit may move it once after its first map.
    ::testing::AssertionResult frame_fitted() {
        std::string why;
        const std::string title = call({"wm", "title", "."});
        ::testing::AssertionResult fitted = wait_for(*ip, [&] {
            const unsigned long client = xwin::client_named(title);
            return client != 0 && xwin::frame_in_work_area(client, &why);
        }, std::string("the window's frame within the work area"));
        return fitted << " " << why;
    }
    int num(std::initializer_list<tk::Word> words) { return std::stoi(call(words)); }
    std::pair<int, int> centre(const std::string& w) {
        ip->update();
        return {num({"winfo", "rootx", w}) + num({"winfo", "width", w}) / 2,
                num({"winfo", "rooty", w}) + num({"winfo", "height", w}) / 2};
    }
    void click_at(std::pair<int, int> p) {
        xdotool(*ip, "mousemove " + std::to_string(p.first) + " " + std::to_string(p.second) + " click 1");
    }
    void shot(const std::string& what) { screenshot_root(*ip, kept_screenshot(what + "_" + manager_ + ".png")); }

    std::string manager_;
    TempDir dir_for_manager_;
    std::unique_ptr<WindowManagerRun> wm_;
    PrivateXvfb* server_ = nullptr;
};

class KeyboardUnderManager : public ManagedScreen, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override { open_screen(1600, 1000, GetParam()); }
};

TEST_P(KeyboardUnderManager, TheShownTableHasAFocusRowSoTheArrowsWorkAtOnce) {
    ZaroduzodAro& w = open_window_with_rows();
    // The user picks a football row (which the switch drops with the detail view), then goes
    // to basketball and back by keys: each table comes with a focus row, its first.
    const std::vector<std::string> football = rows(w.tree_football);
    const std::vector<std::string> box = ip->call_list({w.tree_football, "bbox", football[1]});
    ASSERT_EQ(box.size(), 4u);
    click_at({num({"winfo", "rootx", w.tree_football}) + std::stoi(box[0]) + std::stoi(box[2]) / 2,
              num({"winfo", "rooty", w.tree_football}) + std::stoi(box[1]) + std::stoi(box[3]) / 2});
    ASSERT_TRUE(wait_for(*ip, [&] { return call({w.tree_football, "selection"}) == football[1]; }, "the clicked row"));

    struct Step {
        const char* keys;
        std::string* table;
    };
    const Step steps[] = {{"alt+Right", &w.tree_basketball}, {"alt+Left", &w.tree_football}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.keys);
        const std::string tv = *s.table;
        xdotool(*ip, std::string("key ") + s.keys);
        ASSERT_TRUE(wait_for(*ip, [&] { return w.tree == tv && call({"focus"}) == tv && rows(tv).size() == 3; },
                             "the switched table with the keyboard and its rows"));
        const std::vector<std::string> items = rows(tv);
        ASSERT_TRUE(wait_for(*ip, [&] { return !call({tv, "focus"}).empty(); }, "a focus row"));
        EXPECT_EQ(call({tv, "focus"}), items[0]);
        xdotool(*ip, "key Down");
        ASSERT_TRUE(wait_for(*ip, [&] { return call({tv, "selection"}) == items[1]; }, "Down moving the selection"));
        EXPECT_EQ(call({tv, "focus"}), items[1]);
        xdotool(*ip, "key Down");
        ASSERT_TRUE(wait_for(*ip, [&] { return call({tv, "selection"}) == items[2]; }, "Down again"));
        xdotool(*ip, "key Up");
        ASSERT_TRUE(wait_for(*ip, [&] { return call({tv, "selection"}) == items[1]; }, "Up moving it back"));
    }
    shot("focus_row_after_switch");
}

const std::string kMessageBox = ".__tk__messagebox";

/// How a notice box's steps went.
struct BoxSteps {
    bool started = false;
    bool closed_by_deadline = false;  // the steps' last key did not close it
};

/// Shows a notice box and runs `steps` from inside the box's own wait once `ready` holds
/// (the box on screen first); the steps end with the key meant to close it. A box that key
/// did not close is closed through its button a wait later. A failure when it never closed.
::testing::AssertionResult steps_inside_notice(tk::Interp& ip, ZaroduzodAro& w, const std::string& title,
                                               const std::string& text, std::function<bool()> ready,
                                               std::function<void()> steps, BoxSteps& out) {
    struct State {
        bool returned = false;
        bool abandoned = false;
        std::optional<tk::TimerId> deadline;
        std::function<void()> poll;
    };
    auto st = std::make_shared<State>();
    ip.after(0, [&ip, &w, st, title, text] {
        w._notify("info", title, text);
        st->returned = true;
    });
    std::weak_ptr<State> weak = st;
    st->poll = [&ip, &out, weak, ready = std::move(ready), steps = std::move(steps)] {
        const std::shared_ptr<State> s = weak.lock();
        if (!s || s->abandoned) return;
        if (ip.call({"winfo", "exists", kMessageBox}) != "1" || ip.call({"winfo", "viewable", kMessageBox}) != "1" ||
            !ready()) {
            if (!s->returned) ip.after(20, [weak] { if (auto again = weak.lock()) again->poll(); });
            return;
        }
        out.started = true;
        steps();
        // Closed by that key, the box's wait ends as soon as this step returns.
        s->deadline = ip.after(kWaitMs, [&ip, &out] {
            if (ip.call({"winfo", "exists", kMessageBox}) == "1") {
                out.closed_by_deadline = true;
                ip.call({kMessageBox + ".ok", "invoke"});
            }
        });
    };
    ip.after(20, [weak] { if (auto s = weak.lock()) s->poll(); });
    ::testing::AssertionResult closed = wait_for(ip, [&] { return st->returned; }, "the box closed", 3 * kWaitMs);
    st->abandoned = true;
    if (st->deadline) ip.after_cancel(*st->deadline);
    return closed;
}

/// What the user's steps inside the box saw.
struct BoxRun {
    bool keyboard_left_box = false;
    bool keyboard_back_in_box = false;
    std::string sport_after_alt_in_box;
    std::string sport_after_alt_right;
};

TEST_P(KeyboardUnderManager, AMessageBoxKeepsReturnAndEscapeAfterAClickOnTheWindow) {
    ZaroduzodAro& w = open_window_with_rows();
    ASSERT_TRUE(pass_delay(*ip, 400));  // the notices are shown at once from here on
    const std::string& mb = kMessageBox;
    // Marks the moment the manager takes the keyboard from the box.
    call({"bind", "all", "<FocusOut>", "+if {[winfo toplevel %W] eq {" + mb + "}} {set ::tp_test_left_box 1}"});
    for (const char* key : {"Return", "Escape"}) {
        SCOPED_TRACE(key);
        BoxRun run;
        BoxSteps box;
        // The user's steps, from inside the box's wait once it has the keyboard.
        const auto steps = [&] {
            // A window shortcut pressed in the box does not act behind it.
            xdotool(*ip, "key alt+Right");
            run.sport_after_alt_in_box = ip->get_var(w.sport_view);
            call({"set", "::tp_test_left_box", 0});
            // A click into the table behind the box, as a user working there makes.
            const auto [tx, ty] = centre(w.tree_football);
            click_at({tx, ty});
            run.keyboard_left_box =
                wait_for(*ip, [&] { return call({"set", "::tp_test_left_box"}) == "1"; }, "the click taking the keyboard");
            run.keyboard_back_in_box =
                wait_for(*ip, [&] { return focus_top() == mb; }, "the keyboard back in the box");
            shot(std::string("message_box_after_click_") + key);
            xdotool(*ip, "key alt+Right");
            run.sport_after_alt_right = ip->get_var(w.sport_view);
            xdotool(*ip, std::string("key ") + key);
        };
        ASSERT_TRUE(steps_inside_notice(*ip, w, "Скоро начало", "Арсенал — Гости f1 начинается через 15 минут",
                                        [&] { return focus_top() == mb; }, steps, box));
        ASSERT_TRUE(box.started) << "the box came up with the keyboard";
        EXPECT_TRUE(run.keyboard_left_box) << "the click took the keyboard from the box";
        EXPECT_TRUE(run.keyboard_back_in_box);
        EXPECT_EQ(run.sport_after_alt_in_box, "football") << "Alt+Right in the box acted behind it";
        EXPECT_EQ(run.sport_after_alt_right, "football") << "Alt+Right acted behind the box";
        EXPECT_FALSE(box.closed_by_deadline) << key << " did not answer the box";
        EXPECT_EQ(call({"winfo", "exists", mb}), "0");
        // The keyboard is back on a widget the user sees.
        ASSERT_TRUE(wait_for(*ip, [&] {
            const std::string f = call({"focus"});
            return !f.empty() && call({"winfo", "viewable", f}) == "1";
        }, "the focus on a visible widget"));
        EXPECT_EQ(ip->get_var(w.sport_view), "football");
    }
    // With the box gone the shortcuts work again.
    xdotool(*ip, "key alt+Right");
    ASSERT_TRUE(wait_for(*ip, [&] { return ip->get_var(w.sport_view) == "basketball"; }, "Alt+Right after the box"));
}

INSTANTIATE_TEST_SUITE_P(Managers, KeyboardUnderManager, ::testing::Values("openbox", "icewm", "xfwm4"),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

// A manager quick to focus a new window (xfwm4 on a busy machine) gives the keyboard to the
// box's own window before its button is mapped, so no button has the focus yet: a Return
// pressed then still answers the box.
using BoxOwnWindowKeys = WindowTest;

TEST_F(BoxOwnWindowKeys, ReturnAnswersABoxWhoseOwnWindowHasTheKeyboard) {
    ZaroduzodAro& w = make_window();
    ASSERT_TRUE(wait_for(*ip, [&] { return call({"winfo", "viewable", "."}) == "1"; }, "the window mapped"));
    ASSERT_TRUE(pass_delay(*ip, 400));  // the notices are shown at once from here on
    // Whether its button has had the keyboard before (it then no longer shows as the default).
    for (const bool button_had_it : {false, true}) {
        SCOPED_TRACE(button_had_it ? "after its button" : "before its button");
        std::string focus_at_return;
        BoxSteps box;
        const auto steps = [&] {
            if (button_had_it) {
                call({"focus", "-force", kMessageBox + ".ok"});
                sync_x(*ip);
            }
            // The state that manager leaves: the keyboard on the box itself, not on its button.
            call({"focus", "-force", kMessageBox});
            sync_x(*ip);
            focus_at_return = call({"focus"});
            xdotool(*ip, "key Return");
        };
        ASSERT_TRUE(steps_inside_notice(*ip, w, "Экспорт", "Нет данных", [] { return true; }, steps, box));
        ASSERT_TRUE(box.started);
        EXPECT_EQ(focus_at_return, kMessageBox) << "the box's own window had the keyboard";
        EXPECT_FALSE(box.closed_by_deadline) << "Return did not answer the box";
    }
}

class ZoomUnderManager : public ManagedScreen, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override { open_screen(1600, 1000, GetParam()); }
};

TEST_P(ZoomUnderManager, FiveClicksAtOneSpotGoUpFiveStepsAndFiveBackDown) {
    ZaroduzodAro& w = make_window();
    ASSERT_TRUE(wait_for(*ip, [&] { return call({"winfo", "viewable", w.btn_zoom_in}) == "1"; }, "the zoom buttons"));
    ASSERT_TRUE(frame_fitted());
    // No service here: the first probe's offline banner would push every row down.
    ASSERT_TRUE(wait_for_first_probe(*ip, w));
    shot("window_fitted");
    const auto in_spot = centre(w.btn_zoom_in);
    const auto out_spot = centre(w.btn_zoom_out);
    struct Run {
        std::pair<int, int> spot;
        std::vector<std::string> labels;
    };
    const Run runs[] = {{in_spot, {"110%", "120%", "130%", "140%", "150%"}},
                        {out_spot, {"140%", "130%", "120%", "110%", "100%"}}};
    for (const Run& r : runs) {
        for (const std::string& want : r.labels) {
            SCOPED_TRACE(want);
            const std::string before = call({w.zoom_lbl, "cget", "-text"});
            click_at(r.spot);
            ASSERT_TRUE(wait_for(*ip, [&] { return call({w.zoom_lbl, "cget", "-text"}) != before; }, "a zoom step"));
            EXPECT_EQ(call({w.zoom_lbl, "cget", "-text"}), want);
            // Both buttons stand where they stood at 100 %: across, to the pixel; down, the
            // offline banner above the rows grows a few pixels with the zoom, but each spot
            // still lies on its own button.
            for (const auto& [button, spot] : {std::pair{w.btn_zoom_in, in_spot}, std::pair{w.btn_zoom_out, out_spot}}) {
                const auto now = centre(button);
                EXPECT_NEAR(now.first, spot.first, 1) << button;
                EXPECT_EQ(call({"winfo", "containing", spot.first, spot.second}), button);
            }
            if (want == "150%") shot("zoom_buttons_at_150");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Managers, ZoomUnderManager, ::testing::Values("icewm", "xfwm4"),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

class SmallScreen : public ManagedScreen {
protected:
    void SetUp() override { open_screen(1366, 768, "openbox"); }
    /// The scrollbar of a page as a whole: one whose frame holds no table.
    std::string page_scrollbar(const std::string& page) {
        std::vector<std::string> todo{page};
        while (!todo.empty()) {
            const std::string wdg = todo.back();
            todo.pop_back();
            if (call({"winfo", "class", wdg}) == "TScrollbar") {
                bool beside_table = false;
                for (const std::string& s : ip->call_list({"winfo", "children", call({"winfo", "parent", wdg})}))
                    beside_table = beside_table || call({"winfo", "class", s}) == "Treeview";
                if (!beside_table) return wdg;
            }
            for (const std::string& c : ip->call_list({"winfo", "children", wdg})) todo.push_back(c);
        }
        return {};
    }
};

TEST_F(SmallScreen, AtTheLargestZoomTheAccuracyPageScrollsDownToItsLastTable) {
    ZaroduzodAro& w = make_window();
    ASSERT_TRUE(wait_for(*ip, [&] { return call({"winfo", "viewable", w.btn_zoom_in}) == "1"; }, "the window"));
    ASSERT_TRUE(frame_fitted());
    ASSERT_TRUE(wait_for_first_probe(*ip, w));
    click_widget(*ip, w.tree_caption_lbl);
    for (int step = 0; step < 5; ++step) {
        const std::string before = call({w.zoom_lbl, "cget", "-text"});
        xdotool(*ip, "key ctrl+plus");
        ASSERT_TRUE(wait_for(*ip, [&] { return call({w.zoom_lbl, "cget", "-text"}) != before; }, "a zoom step"));
    }
    ASSERT_EQ(call({w.zoom_lbl, "cget", "-text"}), "150%");
    // A real click on the page's tab.
    ip->update();
    int tab_x = -1;
    for (int x = 0; x < num({"winfo", "width", w.notebook}) && tab_x < 0; ++x)
        if (call({w.notebook, "identify", "tab", x, 8}) == "3") tab_x = x + 10;
    ASSERT_GE(tab_x, 0);
    click_at({num({"winfo", "rootx", w.notebook}) + tab_x, num({"winfo", "rooty", w.notebook}) + 8});
    ASSERT_TRUE(wait_for(*ip, [&] { return call({w.notebook, "select"}) == w.tab_accuracy; }, "the accuracy page"));
    ip->update();
    shot("accuracy_150_top");

    const std::string sb = page_scrollbar(w.tab_accuracy);
    ASSERT_FALSE(sb.empty()) << "the accuracy page has no scrollbar of its own";
    ASSERT_EQ(call({"winfo", "viewable", sb}), "1");
    const std::string view = ip->call_list({sb, "cget", "-command"}).at(0);
    const std::string adv = w.accuracy_tab->adv_tree;
    const std::string calib = w.accuracy_tab->calib_tree;
    auto bottom = [&](const std::string& x) { return num({"winfo", "rooty", x}) + num({"winfo", "height", x}); };
    // Real clicks on the scrollbar's trough below its slider until its end is in view.
    const int sx = num({"winfo", "rootx", sb}) + num({"winfo", "width", sb}) / 2;
    auto below_slider = [&]() -> std::optional<int> {
        for (int y = num({"winfo", "height", sb}) - 1; y >= 0; --y) {
            const std::string e = call({sb, "identify", num({"winfo", "width", sb}) / 2, y});
            if (e.find("thumb") != std::string::npos) return std::nullopt;
            if (e.find("trough") != std::string::npos) return y;
        }
        return std::nullopt;
    };
    for (int i = 0; i < 30 && std::stod(ip->call_list({view, "yview"}).at(1)) < 1.0; ++i) {
        const std::optional<int> y = below_slider();
        ASSERT_TRUE(y) << "trough below the slider while the page's end is out of view";
        const std::string before = call({view, "yview"});
        click_at({sx, num({"winfo", "rooty", sb}) + *y});
        ASSERT_TRUE(wait_for(*ip, [&] { return call({view, "yview"}) != before; }, "a click scrolling the page"));
    }
    ip->update();
    shot("accuracy_150_scrolled");
    ASSERT_EQ(std::stod(ip->call_list({view, "yview"}).at(1)), 1.0) << "the page scrolls to its end";
    // The last table and the export button under it stand whole inside the page, the
    // tables at their asked height (headings and rows, not squeezed).
    const int top = num({"winfo", "rooty", view});
    const int foot = bottom(view);
    for (const std::string& x : {adv, w.accuracy_tab->btn_export}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(call({"winfo", "viewable", x}), "1");
        EXPECT_GE(num({"winfo", "rooty", x}), top);
        EXPECT_LE(bottom(x), foot);
    }
    for (const std::string& t : {calib, adv}) EXPECT_GE(num({"winfo", "height", t}), num({"winfo", "reqheight", t})) << t;
    EXPECT_GT(num({"winfo", "reqheight", adv}), 3 * 20) << "the advanced table shows rows, not its headings only";
}

/// A screen and the manager on it.
struct SplitCase {
    int width, height;
    const char* manager;
};

class SplitUnderManager : public ManagedScreen, public ::testing::WithParamInterface<SplitCase> {
protected:
    void SetUp() override { open_screen(GetParam().width, GetParam().height, GetParam().manager); }
    int table_width() {
        ip->update();
        return num({"winfo", "width", win->left_frame});
    }
    unsigned long client() { return xwin::client_named(call({"wm", "title", "."})); }
    bool maximised() {
        for (const std::string& a : xwin::atoms(client(), "_NET_WM_STATE"))
            if (a == "_NET_WM_STATE_MAXIMIZED_HORZ") return true;
        return false;
    }
    /// A real double click on the window's title bar, as a user maximises and restores.
    void double_click_title() {
        ip->update();
        const std::vector<int> area = xwin::root_area(client());
        const std::vector<long> frame = xwin::cardinals(client(), "_NET_FRAME_EXTENTS");
        ASSERT_EQ(area.size(), 4u);
        ASSERT_EQ(frame.size(), 4u);
        ASSERT_GT(frame[2], 4) << "a title bar above the window";
        xdotool(*ip, "mousemove " + std::to_string(area[0] + area[2] / 2) + " " +
                         std::to_string(area[1] - frame[2] / 2) + " click --repeat 2 --delay 80 1");
    }
    /// The offline banner (no service here) keeps its retry button and its whole text.
    std::string banner_cut() {
        if (!win->offline_banner) return "no banner";
        ip->update();
        const std::string b = *win->offline_banner;
        const int right = num({"winfo", "rootx", "."}) + num({"winfo", "width", "."});
        for (const std::string& part : {b + ".retry", b + ".text"}) {
            if (num({"winfo", "width", part}) < num({"winfo", "reqwidth", part}) ||
                num({"winfo", "height", part}) < num({"winfo", "reqheight", part}) ||
                num({"winfo", "rootx", part}) + num({"winfo", "width", part}) > right)
                return part + " is cut";
        }
        return {};
    }
    std::string zoom_step(const char* keys) {
        const std::string before = call({win->zoom_lbl, "cget", "-text"});
        xdotool(*ip, std::string("key ") + keys);
        EXPECT_TRUE(wait_for(*ip, [&] { return call({win->zoom_lbl, "cget", "-text"}) != before; }, "a zoom step"));
        return call({win->zoom_lbl, "cget", "-text"});
    }
};

TEST_P(SplitUnderManager, TheTableHoldsItsWidthOverTheZoomStepsAndAMaximiseAndRestore) {
    ZaroduzodAro& w = open_window_with_rows();
    ASSERT_TRUE(frame_fitted());
    ASSERT_TRUE(wait_for_first_probe(*ip, w));
    std::map<std::string, int> width_at{{"100%", table_width()}};
    EXPECT_EQ(cut_tab_titles(*ip, w.notebook), std::vector<std::string>{}) << "at 100 %";
    EXPECT_EQ(banner_cut(), "") << "at 100 %";
    // A maximise takes nothing from the table, and the restore gives back exactly what it
    // had, also when a page that wraps its texts to its width was on view while maximised.
    auto maximise_and_restore = [&](const std::string& page_while_maximised) {
        const int before = table_width();
        const int window_before = num({"winfo", "width", "."});
        double_click_title();
        ASSERT_TRUE(wait_for(*ip, [&] {
            return maximised() && num({"winfo", "width", "."}) > window_before && table_width() >= before;
        }, "the maximised window")) << table_width() << " px, window " << window_before << " -> "
                                    << num({"winfo", "width", "."});
        EXPECT_EQ(cut_tab_titles(*ip, w.notebook), std::vector<std::string>{}) << "maximised";
        if (!page_while_maximised.empty()) {
            click_notebook_tab(*ip, w.notebook, page_while_maximised);
            ASSERT_TRUE(wait_for(*ip, [&] { return call({w.notebook, "select"}) == page_while_maximised; }, "the page"));
            ip->update();
            click_notebook_tab(*ip, w.notebook, w.tab_main);
            ASSERT_TRUE(wait_for(*ip, [&] { return call({w.notebook, "select"}) == w.tab_main; }, "the first page"));
        }
        double_click_title();
        EXPECT_TRUE(wait_for(*ip, [&] { return !maximised() && table_width() == before; }, "the restored width"))
            << table_width() << " px after the restore, " << before << " px before";
    };
    // A match on view in the detail panel, as a user has it.
    const std::string first = rows(w.tree_football).at(0);
    const std::vector<std::string> box = ip->call_list({w.tree_football, "bbox", first});
    ASSERT_EQ(box.size(), 4u);
    click_at({num({"winfo", "rootx", w.tree_football}) + std::stoi(box[0]) + 20,
              num({"winfo", "rooty", w.tree_football}) + std::stoi(box[1]) + std::stoi(box[3]) / 2});
    ASSERT_TRUE(wait_for(*ip, [&] { return call({w.tree_football, "selection"}) == first; }, "the clicked row"));
    EXPECT_EQ(table_width(), width_at["100%"]) << "the detail panel moved the divider";
    maximise_and_restore(w.tab_accuracy);
    // Up the zoom steps: the columns grow, the table never narrows, every tab title stays whole.
    int last = width_at["100%"];
    for (int step = 0; step < 5; ++step) {
        const std::string label = zoom_step("ctrl+plus");
        SCOPED_TRACE(label);
        EXPECT_TRUE(wait_for(*ip, [&] {
            return table_width() >= last && cut_tab_titles(*ip, w.notebook).empty() && banner_cut().empty();
        }, "the table no narrower, the tab titles and the banner whole"))
            << table_width() << " px after " << last << " px; tabs cut: " << cut_tab_titles(*ip, w.notebook).size()
            << "; " << banner_cut();
        last = width_at[label] = table_width();
    }
    ASSERT_EQ(call({w.zoom_lbl, "cget", "-text"}), "150%");
    shot("split_at_150");
    maximise_and_restore(w.tab_faq);
    // Back down: each step gives the width it had on the way up.
    for (int step = 0; step < 5; ++step) {
        const std::string label = zoom_step("ctrl+minus");
        SCOPED_TRACE(label);
        EXPECT_TRUE(wait_for(*ip, [&] { return table_width() == width_at[label]; }, "the width of the way up"))
            << table_width() << " px, " << width_at[label] << " px on the way up";
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, SplitUnderManager,
                         ::testing::Values(SplitCase{1366, 768, "openbox"}, SplitCase{1280, 720, "icewm"},
                                           SplitCase{1280, 720, "xfwm4"}),
                         [](const ::testing::TestParamInfo<SplitCase>& i) {
                             return std::to_string(i.param.width) + "x" + std::to_string(i.param.height) + "_" +
                                    i.param.manager;
                         });

}  // namespace
}  // namespace tp::test
