#pragma once
// Shared pieces of the window tests: a private X server, log capture, a window fixture and
// screenshots.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "support/test_support.h"
#include "ui/tk/interp.h"
#include "ui/window.h"

namespace tp::test {

/// An Xvfb of our own on a free display number, so screenshots see only our windows.
/// Sets DISPLAY while it lives.
class PrivateXvfb {
public:
    PrivateXvfb(int width = 1600, int height = 1000);
    ~PrivateXvfb();
    PrivateXvfb(const PrivateXvfb&) = delete;
    PrivateXvfb& operator=(const PrivateXvfb&) = delete;
    const std::string& display() const { return display_; }

private:
    int pid_ = -1;
    std::string display_;
    std::unique_ptr<EnvGuard> env_;
    std::unique_ptr<EnvGuard> mark_;  // TABLORA_PRIVATE_DISPLAY: a server of this test run
};

/// The private server of this test process, started on first use and left running until
/// the process ends.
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

/// Share of pixels in the rectangle equal to `rgb`, and number of distinct colours.
double share_of(const Image& img, int x, int y, int w, int h, std::uint32_t rgb);
int distinct_colours(const Image& img, int x, int y, int w, int h);

/// Runs Tk events until `done` or until `limit_ms` passed; true when `done` became true.
bool pump_until(tk::Interp& ip, const std::function<bool()>& done, int limit_ms = 3000);

/// Runs Tk events for `ms` milliseconds whatever happens.
void pump_for(tk::Interp& ip, int ms);

/// Runs `xdotool <args>` (real X input on $DISPLAY), then Tk events for 150 ms; a failing
/// xdotool fails the test.
void xdotool(tk::Interp& ip, const std::string& args);

/// A settings file's text without its "ui" object (the window writes its interface
/// preferences there shortly after every start), compact; a text that is not a JSON object
/// is returned as it is. For tests of the other writers of the file.
std::string settings_but_ui(const std::string& text);

/// A real left click in the middle of a widget.
void click_widget(tk::Interp& ip, const std::string& widget);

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
    std::string call(std::initializer_list<tk::Word> words) { return ip->call(words); }

    std::unique_ptr<TempDir> dir;
    std::unique_ptr<tk::Interp> ip;
    std::unique_ptr<ZaroduzodAro> win;
};

}  // namespace tp::test
