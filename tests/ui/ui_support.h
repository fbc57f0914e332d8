#pragma once
// Shared pieces of the window tests: a private X server, log capture, a window fixture and
// screenshots.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "app/version.h"
#include "support/test_support.h"
#include "ui/tk/interp.h"
#include "ui/window.h"

namespace tp::test {

/// An Xvfb of our own on a free display number, so screenshots see only our windows.
/// Sets DISPLAY while it lives. A server of the asked size: the running private server of
/// this process (or of a death test's parent) is reused only when its size is the same.
class PrivateXvfb {
public:
    PrivateXvfb(int width = 1600, int height = 1000);
    ~PrivateXvfb();
    PrivateXvfb(const PrivateXvfb&) = delete;
    PrivateXvfb& operator=(const PrivateXvfb&) = delete;
    const std::string& display() const { return display_; }
    /// Points DISPLAY (and the private-server mark) at this server again.
    void use() const;

private:
    int pid_ = -1;
    std::string display_;
    std::string screen_;  // "WxHx24"
    std::unique_ptr<EnvGuard> env_;
    std::unique_ptr<EnvGuard> mark_;  // TABLORA_PRIVATE_DISPLAY: a server of this test run
    std::unique_ptr<EnvGuard> size_mark_;  // TABLORA_PRIVATE_SCREEN: its size
};

/// The private server of this test process (1600x1000), started on first use and left
/// running until the process ends; DISPLAY points at it after every call.
PrivateXvfb& shared_private_xvfb();

/// Collects what the program logger writes while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::string text() const;

private:
    std::ostringstream out_;
    std::shared_ptr<spdlog::sinks::ostream_sink_st> sink_;
};

/// An RGB image read from a PPM (P6) file.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    std::uint32_t at(int x, int y) const;  // 0xRRGGBB
};

/// "#rrggbb" as 0xRRGGBB.
std::uint32_t colour(std::string_view hex);

/// The whole screen of $DISPLAY, through xwd and ImageMagick. Throws on failure.
Image screenshot_root(const std::filesystem::path& keep_png = {});
/// The same after this interpreter's drawing has reached the server: pending redraws run,
/// then a round trip (the server has executed every request before it answers).
Image screenshot_root(tk::Interp& ip, const std::filesystem::path& keep_png = {});
/// Where a screenshot named `name` is kept: in $TP_KEEP_SCREENSHOTS, or nowhere (empty)
/// when that is not set.
std::filesystem::path kept_screenshot(const std::string& name);

/// Share of pixels in the rectangle equal to `rgb`, and number of distinct colours.
double share_of(const Image& img, int x, int y, int w, int h, std::uint32_t rgb);
int distinct_colours(const Image& img, int x, int y, int w, int h);

/// Runs Tk events until `done` or until `limit_ms` passed; true when `done` became true.
bool pump_until(tk::Interp& ip, const std::function<bool()>& done, int limit_ms = 20000);

/// Runs Tk events until `done`; a failure naming `what` (the awaited state) when it has not
/// happened within `limit_ms`. Use as ASSERT_TRUE(wait_for(*ip, [&] {...}, "the tour window")).
::testing::AssertionResult wait_for(tk::Interp& ip, const std::function<bool()>& done,
                                    const std::string& what, int limit_ms = kWaitMs);
/// The same without an interpreter: wait_for in support/test_support.h.

/// Runs Tk events until a timer of `ms` milliseconds set now has fired. Tk fires timers in
/// the order they fall due, so every timer of at most `ms` set before this call has fired
/// by then, however slow the machine: the check that something does NOT follow within a
/// delay, without a wall-clock pause. A failure when the marker never fired.
::testing::AssertionResult pass_delay(tk::Interp& ip, int ms);

/// Runs Tk events for `ms` milliseconds whatever happens (for benchmarks and for a check
/// that something does NOT happen within a stretch; never as a wait for a state).
void pump_for(tk::Interp& ip, int ms);

/// Brings every X event already made for this interpreter's connection in and runs its
/// handlers: a round trip to the server, then the pending events and idle work.
void sync_x(tk::Interp& ip);

/// Runs `xdotool <args>` (real X input on $DISPLAY) and then sync_x: once xdotool has
/// exited the server has made the events, and their bindings have run when this returns.
/// Work those bindings start later (timers, workers) needs a wait_for; there is no pause.
/// A failing xdotool fails the test.
void xdotool(tk::Interp& ip, const std::string& args);

/// The settings file text of a returning user who has had today's tip (no tour window or
/// toast over the window), with `members` (JSON object members, e.g. "\"ui\": {...}") beside
/// its "onboarding" object.
std::string returning_user_settings(const std::string& members = "");
/// The "onboarding" member of that file alone, for tests that build their own file.
std::string returning_user_onboarding();

/// Stops a child process: `sig`, then up to `limit` for it to end, then SIGKILL. Its exit
/// code (128 + signal for a signal), or -1 when it had to be killed.
int stop_child(long pid, int sig = SIGTERM, std::chrono::milliseconds limit = std::chrono::seconds(15));

/// The exit code of a child (128 + signal) once it has ended within `limit`, or -1.
int wait_child(long pid, std::chrono::milliseconds limit = std::chrono::milliseconds(kWaitMs));

/// The real program started as a user would (this environment, $DISPLAY), stopped with
/// stop_child at scope exit unless it has ended.
class RunningProgram {
public:
    explicit RunningProgram(const std::vector<std::string>& args = {},
                            const std::filesystem::path& output = "/dev/null", bool with_errors = true);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    long pid() const { return pid_; }
    /// Waits until the main window is viewable; xwininfo's text of it, or a failure.
    ::testing::AssertionResult wait_for_window(std::string* info = nullptr, int limit_ms = kWaitMs);
    /// Waits for the exit: its code, or -1 when it still runs after `limit`.
    int wait_exit(std::chrono::milliseconds limit = std::chrono::milliseconds(kWaitMs));
    /// Stops it (stop_child); its exit code.
    int stop(int sig = SIGTERM);
    bool ended() const { return ended_; }

private:
    long pid_ = -1;
    bool ended_ = false;
    int code_ = -1;
};

/// The main window's title, as xwininfo and xdotool find it.
inline const std::string kWindowTitle = "Tablora Predictor v" + std::string(APP_VERSION) + " Professional";

/// What a Tk message box (tk_messageBox) showed before the test pressed one of its buttons.
struct MessageBoxSeen {
    bool seen = false;
    std::string title, text, icon;
};
/// Presses `button` ("ok", "yes", "no", ...) of the next message box of this interpreter
/// once it is on screen, from a timer (the box runs its own event loop), keeping what it
/// showed; `real_click` presses it with a real pointer click, else through its "invoke".
/// The screenshot `keep_png` is taken first when given.
std::shared_ptr<MessageBoxSeen> answer_message_box(tk::Interp& ip, const std::string& button = "ok",
                                                   bool real_click = false,
                                                   const std::filesystem::path& keep_png = {});

/// A settings file's text without its "ui" object (the window writes its interface
/// preferences there shortly after every start), compact; a text that is not a JSON object
/// is returned as it is. For tests of the other writers of the file.
std::string settings_but_ui(const std::string& text);

/// Waits (bounded) for the window's first health probe, which runs a second after the start
/// and may add the offline banner above everything: tests that measure the layout or click
/// by coordinates start after it. False when no probe answered in time.
bool wait_for_first_probe(tk::Interp& ip, ZaroduzodAro& w);

/// A real left click in the middle of a widget.
void click_widget(tk::Interp& ip, const std::string& widget);
/// A real left click on the heading of column `col` of table `tree` (its middle).
void click_heading(tk::Interp& ip, const std::string& tree, const std::string& col);
/// A real left click on the tab of notebook page `page`.
void click_notebook_tab(tk::Interp& ip, const std::string& notebook, const std::string& page);

/// The titles of `notebook`'s tabs drawn narrower than the same tab in a notebook of the same
/// style with room to spare (ttk squeezes a row too wide and cuts its titles), with what each
/// needs.
std::vector<std::string> cut_tab_titles(tk::Interp& ip, const std::string& notebook);

/// Fails the test when no display is set (the gui label needs one).
void require_display();

/// A bare Tk interpreter (no program window) for the bridge, theme and widget tests.
class InterpTest : public ::testing::Test {
protected:
    void SetUp() override {
        require_display();
        ip = std::make_unique<tk::Interp>(nullptr, true);
    }
    std::unique_ptr<tk::Interp> ip;
};

/// A Tk interpreter and, on request, the main window, with the data folders in a temp dir.
/// The settings file there marks the first-run tour done and today's tip shown; a test of
/// a first start removes it before make_window.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    ZaroduzodAro& make_window(WindowOptions options = {});
    /// The window as its constructor leaves it, before any event or timer has run (for the
    /// state a start shows before its delayed steps, whatever the machine's load).
    ZaroduzodAro& build_window(WindowOptions options = {});
    std::string call(std::initializer_list<tk::Word> words) { return ip->call(words); }

    std::unique_ptr<TempDir> dir;
    std::unique_ptr<tk::Interp> ip;
    std::unique_ptr<ZaroduzodAro> win;
};

}  // namespace tp::test
