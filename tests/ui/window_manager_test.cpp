// The real program under real window managers (icewm, openbox, xfwm4) on a private X server: a
// second start brings the window back from another desktop and from behind another window,
// with the keyboard; the windows over it stay off the task bar; its frame fits the work area.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "records/json.h"
#include "support/test_support.h"
#include "ui_support.h"
#include "x_events.h"

namespace tp::test {
namespace {

namespace fs = std::filesystem;

std::string hex(unsigned long id) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%lx", id);
    return buf;
}

long desktop_of(unsigned long w) {
    const std::vector<long> d = xwin::cardinals(w, "_NET_WM_DESKTOP");
    return d.empty() ? -1 : d[0];
}

unsigned long active_window() {
    const std::vector<unsigned long> a = xwin::root_windows("_NET_ACTIVE_WINDOW");
    return a.empty() ? 0 : a[0];
}

bool has_atom(const std::vector<std::string>& atoms, const std::string& a) {
    return std::find(atoms.begin(), atoms.end(), a) != atoms.end();
}

std::string describe(unsigned long w) {
    std::string s = hex(w) + ": desktop " + std::to_string(desktop_of(w)) + " of current " +
                    std::to_string(xwin::current_desktop()) + ", viewable " + std::to_string(xwin::viewable(w)) +
                    ", active " + hex(active_window()) + ", top " + hex(xwin::topmost_client()) + ", focus " +
                    hex(xwin::input_focus());
    return s;
}

void keep_screenshot(const std::string& name) {
    if (const fs::path keep = kept_screenshot(name); !keep.empty()) screenshot_root(keep);
}

// The zoom the window last wrote into its settings file (0 while there is none).
double saved_scale(const fs::path& data) {
    try {
        return json_parse(read_file(data / "settings.json")).at("ui").at("scale").get<double>();
    } catch (const std::exception&) {
        return 0;  // not written yet, or caught mid-write
    }
}

// A manager running on a private server of its own, and the program's state folder.
class UnderManager {
public:
    explicit UnderManager(const std::string& manager)
        : xvfb_(1600, 1000), wm_(manager, (state_ / "manager.out").string()) {}
    ::testing::AssertionResult ready() {
        return wait_for([&] { return wm_.ready(); }, "the window manager on the root window")
               << " on " << xvfb_.display() << ": " << read_file(state_ / "manager.out");
    }
    const fs::path& state() const { return state_.path(); }
    fs::path data() const { return state_ / "kqt9"; }
    std::unique_ptr<RunningProgram> start(bool returning_user) {
        if (returning_user) {
            make_dirs(data());
            write_file(data() / "settings.json", returning_user_settings());
        }
        EnvGuard env("XDG_STATE_HOME", state_.path().string());
        return std::make_unique<RunningProgram>(std::vector<std::string>{"--log-level", "DEBUG"},
                                                state_ / "first.out", true);
    }
    // The second start: its exit code and last line.
    CommandResult second_start() {
        return run_command("XDG_STATE_HOME='" + state_.path().string() + "' '" + TABLORA_EXE + "' 2>&1 | tail -n 1");
    }

private:
    TempDir state_;
    PrivateXvfb xvfb_;
    WindowManagerRun wm_;
};

// The main window as the manager manages it: its client window, once listed and viewable.
unsigned long managed_main_window() {
    unsigned long main = 0;
    const bool found = static_cast<bool>(wait_for(
        [&] {
            main = xwin::client_named(kWindowTitle);
            const std::vector<unsigned long> listed = xwin::root_windows("_NET_CLIENT_LIST");
            return main != 0 && xwin::viewable(main) &&
                   std::find(listed.begin(), listed.end(), main) != listed.end();
        },
        "the main window managed and viewable"));
    return found ? main : 0;
}

// One manager per test, so that ctest runs them side by side.
class WindowManagers : public ::testing::TestWithParam<std::string> {};

TEST_P(WindowManagers, ASecondStartBringsTheWindowBackWithTheKeyboard) {
    enum class Away { OtherDesktop, Covered };
    const std::string manager = GetParam();
    for (const Away away : {Away::OtherDesktop, Away::Covered}) {
        const std::string what = manager + (away == Away::OtherDesktop ? ", other desktop" : ", covered");
        SCOPED_TRACE(what);
        UnderManager under(manager);
        ASSERT_TRUE(under.ready());
        const auto first = under.start(true);
        const unsigned long main = managed_main_window();
        ASSERT_NE(main, 0u) << describe(xwin::client_named(kWindowTitle)) << " listed "
                            << xwin::root_windows("_NET_CLIENT_LIST").size() << "\n"
                            << read_file(under.state() / "first.out");

        std::unique_ptr<PlainWindow> cover;
        if (away == Away::OtherDesktop) {
            ASSERT_EQ(run_command("xdotool set_desktop_for_window " + std::to_string(main) + " 2").exit_code, 0);
            ASSERT_TRUE(wait_for([&] { return desktop_of(main) == 2 && !xwin::viewable(main); },
                                 "the window away on desktop 2"))
                << describe(main);
            ASSERT_EQ(xwin::current_desktop(), 0);
        } else {
            cover = std::make_unique<PlainWindow>("Another program", 1600, 1000);
            // Asked again until done: a request before the manager has taken the window is lost.
            ASSERT_TRUE(wait_for(
                [&] {
                    if (xwin::topmost_client() == cover->id() && active_window() == cover->id()) return true;
                    cover->activate();
                    return false;
                },
                "the other window on top with the keyboard"))
                << describe(main);
        }
        keep_screenshot(manager + (away == Away::OtherDesktop ? "_desktop_before.png" : "_covered_before.png"));

        const CommandResult second = under.second_start();
        EXPECT_EQ(second.exit_code, 0) << second.out;
        EXPECT_NE(second.out.find("окно выведено на передний план"), std::string::npos) << second.out;
        EXPECT_TRUE(wait_for(
            [&] {
                return desktop_of(main) == xwin::current_desktop() && xwin::viewable(main) && xwin::topmost_client() == main &&
                       active_window() == main && xwin::inside(xwin::input_focus(), main);
            },
            "the window on this desktop, on top, active, with the input focus"))
            << describe(main);
        keep_screenshot(manager + (away == Away::OtherDesktop ? "_desktop_after.png" : "_covered_after.png"));

        // The keyboard is really the window's: a zoom step typed now reaches the settings file.
        ASSERT_EQ(run_command("xdotool key ctrl+equal").exit_code, 0);
        EXPECT_TRUE(wait_for([&] { return saved_scale(under.data()) == 1.1; }, "the zoom step saved"))
            << read_file(under.data() / "settings.json");
        ASSERT_TRUE(send_wm_delete(hex(main)));
        EXPECT_EQ(first->wait_exit(), 0) << read_file(under.state() / "first.out");
    }
}

// The tour's step and a message box are transient for the main window and kept off the task
// bar (a manager such as icewm lists transient windows there too); the main window's frame
// fits the work area beside the manager's panel.
TEST_P(WindowManagers, WindowsOverTheMainOneStayOffTheTaskBarAndTheFrameFitsTheWorkArea) {
    const std::string manager = GetParam();
    UnderManager under(manager);
    ASSERT_TRUE(under.ready());
    const auto first = under.start(false);  // a first start: the tour comes
    const unsigned long main = managed_main_window();
    ASSERT_NE(main, 0u) << read_file(under.state() / "first.out");
    std::string why;
    EXPECT_TRUE(wait_for([&] { return xwin::frame_in_work_area(main, &why); }, "the frame within the work area")) << why;

    struct Over {
        const char* title;
        const char* open_keys;  // what the user presses to bring it (none: it comes itself)
        const char* close_keys;
    };
    for (const Over over : {Over{"Знакомство с программой", nullptr, "Escape"}, Over{"Экспорт", "ctrl+e", "Return"}}) {
        SCOPED_TRACE(over.title);
        if (over.open_keys) {
            ASSERT_EQ(run_command(std::string("xdotool key ") + over.open_keys).exit_code, 0);
        }
        unsigned long w = 0;
        ASSERT_TRUE(wait_for([&] { return (w = xwin::client_named(over.title)) != 0 && xwin::viewable(w); },
                             "the window on screen"))
            << describe(main);
        EXPECT_EQ(xwin::transient_for(w), main);
        const auto off_taskbar = [&] { return has_atom(xwin::atoms(w, "_NET_WM_STATE"), "_NET_WM_STATE_SKIP_TASKBAR"); };
        EXPECT_TRUE(wait_for(off_taskbar, "the manager keeping it off the task bar"));
        keep_screenshot(manager + "_" + (over.open_keys ? "message_box" : "tour") + ".png");
        // It has the keyboard: its key closes it.
        ASSERT_TRUE(wait_for([&] { return xwin::inside(xwin::input_focus(), w); }, "the keyboard in it")) << describe(w);
        ASSERT_EQ(run_command(std::string("xdotool key ") + over.close_keys).exit_code, 0);
        ASSERT_TRUE(wait_for([&] { return xwin::client_named(over.title) == 0; }, "it closed"))
            << describe(w) << "\n" << read_file(under.state() / "first.out");
        ASSERT_TRUE(wait_for([&] { return xwin::inside(xwin::input_focus(), main); }, "the keyboard back in the window"))
            << describe(main);
    }
    ASSERT_TRUE(send_wm_delete(hex(main)));
    EXPECT_EQ(first->wait_exit(), 0) << read_file(under.state() / "first.out");
}

INSTANTIATE_TEST_SUITE_P(Each, WindowManagers, ::testing::Values("icewm", "openbox", "xfwm4"),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace
}  // namespace tp::test
