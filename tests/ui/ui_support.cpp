/*
 * Gives the window tests a private X server, real clicks, screenshots and control of child
 * programs. Setting up a window test first points DISPLAY at that server, then moves the paths
 * into a temporary directory, and only then creates the Tk interpreter. Waiting helpers run Tk's
 * events while they wait, so handlers work on the test's own thread. For a click, Tk supplies root
 * coordinates, xdotool sends the event through the X server, and a round trip brings it back to
 * its handler. Screenshots and xdotool find the server through the environment, which must
 * therefore stay in step with it.
 */
#include "ui_support.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/logging.h"
#include "app/paths.h"
#include "net/health.h"
#include "records/json.h"

// POSIX leaves this declaration to the program. It hands the current environment on to the spawned
// shell.
extern char** environ;

namespace tp::test {

// Either joins the server that the environment already names, or starts one and returns once it
// has reported its number. When it joins, it records no process and sets no environment guards,
// since both belong to the one that started the server.
PrivateXvfb::PrivateXvfb(int width, int height) {
    // A death test's child runs in the server of the parent that started it: a server of its
    // own would hold the parent's death-test pipe open and the parent would wait forever.
    screen_ = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // All three must agree: the mark, the DISPLAY in use and the screen size, for example
    // "1280x800x24". A request for another size therefore starts a server of its own.
    if (const char* mine = std::getenv("TABLORA_PRIVATE_DISPLAY"); mine && *mine) {
        const char* d = std::getenv("DISPLAY");
        const char* size = std::getenv("TABLORA_PRIVATE_SCREEN");
        if (d && std::string(d) == mine && size && size == screen_) {
            display_ = mine;
            return;
        }
    }
    // Xvfb picks a free display number itself and reports it through -displayfd: test
    // processes started together would otherwise race for the same number and share a screen.
    int fds[2];
    // The write end is inherited down to Xvfb, which gets its number as $1 of the script. The read
    // end stays with this process.
    if (::pipe(fds) != 0) throw std::runtime_error("cannot create a pipe for Xvfb");
    // A small shell guard owns the server and stops it once this test process is gone: the
    // process-wide server is never destroyed (Tk keeps its display connection to the end), and
    // without the guard every test binary would leave an Xvfb running.
    static const char* guard =
        "Xvfb -displayfd \"$1\" -screen 0 \"$2\" -nolisten tcp & x=$!; "
        "trap 'kill $x 2>/dev/null; exit 0' TERM; "
        "while kill -0 \"$3\" 2>/dev/null && kill -0 $x 2>/dev/null; do sleep 0.3; done; "
        "kill $x 2>/dev/null; wait $x";
    // The word after the script is the shell's $0, so the descriptor, the screen and this
    // process's id become $1, $2 and $3. The guard loop tests $3 with kill -0 to see whether the
    // test process still lives.
    std::vector<std::string> argv_s{"/bin/sh", "-c", guard, "sh", std::to_string(fds[1]), screen_,
                                    std::to_string(::getpid())};
    std::vector<char*> argv;
    // These pointers lead into the strings above, so argv_s must neither change nor go away before
    // the spawn.
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    // The guard and the server may outlive the test for a moment. With its output inherited, they
    // would keep a pipe to the test runner open that long.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, "/bin/sh", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    // posix_spawn returns the error number itself and does not report through errno.
    if (rc != 0) {
        ::close(fds[0]);
        throw std::runtime_error("cannot start Xvfb");
    }
    pid_ = pid;
    std::string number;
    // Reads digits up to the newline. This process has closed its write end by now, so if Xvfb
    // dies without a number, the read meets the end of the pipe once the guard shell exits and
    // does not wait forever.
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not report a display");
    display_ = ":" + number;
    env_ = std::make_unique<EnvGuard>("DISPLAY", display_);
    // This mark and the next are inherited by child processes, and by them a death test's child
    // recognises the server at the top of this constructor.
    mark_ = std::make_unique<EnvGuard>("TABLORA_PRIVATE_DISPLAY", display_);
    size_mark_ = std::make_unique<EnvGuard>("TABLORA_PRIVATE_SCREEN", screen_);
}

// Sets all three variables together, because the constructor accepts a server only when all of
// them match.
void PrivateXvfb::use() const {
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::setenv("TABLORA_PRIVATE_DISPLAY", display_.c_str(), 1);
    ::setenv("TABLORA_PRIVATE_SCREEN", screen_.c_str(), 1);
}

// The environment goes back in the reverse order of setting, before the server stops. The signal
// goes to the guard shell, whose trap kills Xvfb; the shell runs the trap after its current sleep,
// so this can take about 0.3 s. The wait then reaps the shell.
PrivateXvfb::~PrivateXvfb() {
    size_mark_.reset();
    mark_.reset();
    env_.reset();
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

PrivateXvfb& shared_private_xvfb() {
    // One per process: Tk keeps its display connection after an interpreter is deleted,
    // so a server must outlive every interpreter that used it.
    static PrivateXvfb* server = new PrivateXvfb();
    // A test of another size may have pointed DISPLAY at its own server meanwhile.
    server->use();
    return *server;
}

// The sink writes into this object's stream by reference. The pattern leaves only the message, so
// tests can compare text without times or levels.
LogCapture::LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_st>(out_)) {
    sink_->set_pattern("%v");
    attach_log_sink(sink_);
}

// Must come before the stream is gone, or a later log line would be written into a destroyed
// object.
LogCapture::~LogCapture() {
    detach_log_sink(sink_);
}

std::string LogCapture::text() const {
    logger().flush();
    return out_.str();
}

// Pixels lie row by row, three bytes each: in an image 10 wide, (2, 1) starts at (1 x 10 + 2) x 3
// = 36. The caller keeps x and y inside the image. Red ends up in the highest of the three bytes,
// the same form that colour() returns.
std::uint32_t Image::at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                           static_cast<std::size_t>(x)) * 3;
    return (std::uint32_t{rgb[i]} << 16) | (std::uint32_t{rgb[i + 1]} << 8) | rgb[i + 2];
}

// Skips the leading "#" and reads the rest as hexadecimal, so "#ff8000" gives 0xff8000.
std::uint32_t colour(std::string_view hex) {
    return static_cast<std::uint32_t>(std::stoul(std::string(hex.substr(1)), nullptr, 16));
}

// Captures whatever the server named by DISPLAY shows, and goes through a binary PPM because its
// pixels can be read without an image library. The temporary file vanishes on return; keep_png
// asks for a lasting copy.
Image screenshot_root(const std::filesystem::path& keep_png) {
    TempDir tmp;
    const auto ppm = tmp / "shot.ppm";
    CommandResult r = run_command("xwd -root -silent | convert xwd:- -depth 8 " + ppm.string() + " 2>&1");
    if (r.exit_code != 0) throw std::runtime_error("screenshot failed: " + r.out);
    if (!keep_png.empty()) run_command("convert " + ppm.string() + " " + keep_png.string());
    std::ifstream in(ppm, std::ios::binary);
    std::string magic;
    int maxval = 0;
    Image img;
    // Header words, with "#" comment lines (ImageMagick writes one) skipped.
    auto word = [&in]() {
        std::string w;
        while (in >> w) {
            if (w[0] != '#') return w;
            std::string rest;
            std::getline(in, rest);
        }
        return w;
    };
    magic = word();
    img.width = std::stoi(word());
    img.height = std::stoi(word());
    maxval = std::stoi(word());
    // Exactly one whitespace byte separates the header from the pixels. Skipping more could
    // swallow pixel bytes that happen to look like spaces.
    in.get();
    // P6 with a maximum of 255 means one byte per channel, which the size computed below relies
    // on.
    if (magic != "P6" || maxval != 255) throw std::runtime_error("unexpected image format");
    img.rgb.resize(static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height) * 3);
    in.read(reinterpret_cast<char*>(img.rgb.data()), static_cast<std::streamsize>(img.rgb.size()));
    // read sets the fail state when fewer bytes arrive than asked for, so a truncated file does
    // not pass as an image with black pixels.
    if (!in) throw std::runtime_error("short image");
    return img;
}

Image screenshot_root(tk::Interp& ip, const std::filesystem::path& keep_png) {
    // update draws what is pending and ends with XSync: the server has drawn it all.
    ip.update();
    // xwd is another client with its own connection. The reply to this query shows that the server
    // has handled our drawing requests before xwd asks for the picture.
    ip.call({"winfo", "pointerxy", "."});
    return screenshot_root(keep_png);
}

// The rectangle is clipped at the right and bottom edges, and the share is taken of the pixels
// really looked at: 100 columns from x = 1230 in an image 1280 wide count as 50. x and y must not
// be negative. Only exact matches count, so blended edge pixels of text do not, and an empty area
// gives 0.
double share_of(const Image& img, int x, int y, int w, int h, std::uint32_t rgb) {
    long hits = 0;
    long all = 0;
    for (int j = y; j < y + h && j < img.height; ++j)
        for (int i = x; i < x + w && i < img.width; ++i) {
            ++all;
            if (img.at(i, j) == rgb) ++hits;
        }
    return all ? static_cast<double>(hits) / static_cast<double>(all) : 0.0;
}

// Clipped in the same way as share_of. A result of 1 means a plain area with nothing drawn on it,
// and 0 means that the rectangle lies outside the image.
int distinct_colours(const Image& img, int x, int y, int w, int h) {
    std::set<std::uint32_t> seen;
    for (int j = y; j < y + h && j < img.height; ++j)
        for (int i = x; i < x + w && i < img.width; ++i) seen.insert(img.at(i, j));
    return static_cast<int>(seen.size());
}

bool pump_until(tk::Interp& ip, const std::function<bool()>& done, int limit_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    // The condition is tested before the clock, so it is asked at least once, and one that came
    // true during the last event still counts even if the limit has passed.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // Sleeps only when no event was waiting, so a full queue is worked off without pauses and
        // an idle wait does not keep the processor busy.
        if (!ip.do_one_event(false)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

::testing::AssertionResult wait_for(tk::Interp& ip, const std::function<bool()>& done,
                                    const std::string& what, int limit_ms) {
    if (pump_until(ip, done, limit_ms)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "waited " << limit_ms / 1000.0 << " s for: " << what;
}

::testing::AssertionResult pass_delay(tk::Interp& ip, int ms) {
    // Shared with the timer, because the timer may still fire after this function has given up; a
    // reference to a local would then be dangling.
    auto fired = std::make_shared<bool>(false);
    ip.after(ms, [fired] { *fired = true; });
    return wait_for(ip, [fired] { return *fired; },
                    "a timer of " + std::to_string(ms) + " ms set after the moment checked", ms + kWaitMs);
}

void pump_for(tk::Interp& ip, int ms) {
    // The condition is never true, so events are handled for the whole time and the false result
    // is the expected one.
    pump_until(ip, [] { return false; }, ms);
}

void sync_x(tk::Interp& ip) {
    // A request with a reply: every event the server made for us before it is on our
    // connection when the answer comes; update then runs their handlers and idle work.
    ip.call({"winfo", "pointerxy", "."});
    ip.update();
}

// The first update settles pending layout, so the pointer acts on what is really shown; the sync
// afterwards lets handlers finish before the test goes on. The arguments pass through a shell, so
// the caller quotes what needs it. A failed command is reported, but the test continues.
void xdotool(tk::Interp& ip, const std::string& args) {
    ip.update();
    CommandResult r = run_command("xdotool " + args + " 2>&1");
    EXPECT_EQ(r.exit_code, 0) << "xdotool " << args << ": " << r.out;
    sync_x(ip);
}

// A bare JSON member without braces, so that it can be joined with others. The last tip carries
// today's date, which makes it count as already shown.
std::string returning_user_onboarding() {
    return "\"onboarding\": {\"tour_done\": true, \"last_tip\": \"" + local_day(0) + "\"}";
}

// members is the inside of an object, without braces or a leading comma: passing "A": 1 yields the
// onboarding member, a comma and that member.
std::string returning_user_settings(const std::string& members) {
    return "{" + returning_user_onboarding() + (members.empty() ? "" : ", " + members) + "}";
}

namespace {
// A death by signal becomes 128 plus the signal's number, as in a shell: SIGKILL (9) gives 137.
// The result is never negative, which leaves -1 free for the callers.
int exit_code_of(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
}  // namespace

// Polls with WNOHANG, so the limit holds even if the child hangs. -1 means either that time ran
// out or that there is no such child to wait for, for example because it was already reaped.
int wait_child(long pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
        if (r == static_cast<pid_t>(pid)) return exit_code_of(status);
        if (r < 0 || std::chrono::steady_clock::now() > end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int stop_child(long pid, int sig, std::chrono::milliseconds limit) {
    // To kill(), zero or a negative number means a group of processes, so a failed start must not
    // get that far.
    if (pid <= 0) return -1;
    ::kill(static_cast<pid_t>(pid), sig);
    const int code = wait_child(pid, limit);
    // A child that ignored the signal is killed below and reaped with a blocking wait. The -1 then
    // says that it did not end by itself in time.
    if (code >= 0) return code;
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
    return -1;
}

RunningProgram::RunningProgram(const std::vector<std::string>& args, const std::filesystem::path& output,
                               bool with_errors)
    : pid_(start_process(TABLORA_EXE, args, output, with_errors)) {}

RunningProgram::~RunningProgram() {
    // Once the child has been reaped its id may belong to another process, so nothing more is sent
    // to it.
    if (!ended_) stop();
}

::testing::AssertionResult RunningProgram::wait_for_window(std::string* info, int limit_ms) {
    if (pid_ <= 0) return ::testing::AssertionFailure() << "the program did not start";
    CommandResult r;
    // Also ends the wait when the program has exited, so a crash at startup is reported at once
    // and not after the full limit.
    auto viewable = [&] {
        r = run_command("xwininfo -name '" + kWindowTitle + "' 2>/dev/null");
        if (r.exit_code == 0 && r.out.find("IsViewable") != std::string::npos) return true;
        int status = 0;
        // This call reaps the child, and its status can be had only once. The code is therefore
        // stored for wait_exit and stop.
        if (!ended_ && ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG) == static_cast<pid_t>(pid_)) {
            ended_ = true;
            code_ = exit_code_of(status);
        }
        return ended_;
    };
    ::testing::AssertionResult ok = wait_for(viewable, "the program's window to be viewable", limit_ms);
    // Filled before either return, so the caller has the last xwininfo output after a failure as
    // well.
    if (info) *info = r.out;
    if (ended_) return ::testing::AssertionFailure() << "the program ended (code " << code_ << ") before its window showed";
    return ok;
}

int RunningProgram::wait_exit(std::chrono::milliseconds limit) {
    if (ended_) return code_;
    code_ = wait_child(pid_, limit);
    // After a timeout the program still runs and the flag stays false, so a later stop or the
    // destructor can still end it.
    ended_ = code_ >= 0;
    return code_;
}

int RunningProgram::stop(int sig) {
    if (ended_) return code_;
    code_ = stop_child(pid_, sig);
    // True in either case: stop_child has reaped the child, by force if the signal was not enough.
    ended_ = true;
    return code_;
}

std::filesystem::path kept_screenshot(const std::string& name) {
    const char* keep = std::getenv("TP_KEEP_SCREENSHOTS");
    // An empty path tells screenshot_root to keep nothing, so callers can pass the result on
    // unchecked.
    if (!keep || !*keep) return {};
    return std::filesystem::path(keep) / name;
}

// Returns at once and works from timers, which also run inside the event loop of an open message
// box. Call it before the box is opened, as the code that opens it does not return until it is
// answered. The returned record is filled in later, and its seen flag tells whether a box came.
std::shared_ptr<MessageBoxSeen> answer_message_box(tk::Interp& ip, const std::string& button, bool real_click,
                                                   const std::filesystem::path& keep_png) {
    auto seen = std::make_shared<MessageBoxSeen>();
    auto poll = std::make_shared<std::function<void()>>();
    // The timer holds the only owner of the poll while it waits; it drops it once answered.
    *poll = [&ip, seen, button, real_click, keep_png, weak = std::weak_ptr<std::function<void()>>(poll)] {
        const std::string box = ".__tk__messagebox";
        const std::string b = box + "." + button;
        auto self = weak.lock();
        // The order matters: asking whether a window is mapped is a Tcl error when the window does
        // not exist. A button that exists but is not mapped yet could not be clicked.
        if (ip.call({"winfo", "exists", box}) != "1" || ip.call({"winfo", "exists", b}) != "1" ||
            ip.call({"winfo", "ismapped", b}) != "1") {
            if (self) ip.after(20, [self] { (*self)(); });
            return;
        }
        seen->seen = true;
        seen->title = ip.call({"wm", "title", box});
        seen->text = ip.call({box + ".msg", "cget", "-text"});
        try {
            seen->icon = ip.call({box + ".bitmap", "cget", "-image"});
        } catch (const tk::TclError&) {
            seen->icon.clear();  // a box without an icon
        }
        // Must come before the answer, which closes the box.
        if (!keep_png.empty()) screenshot_root(ip, keep_png);
        if (real_click) {
            ip.update();
            // The middle of the button in root coordinates: a left edge at 300 and a width of 80
            // give 340.
            const int x = std::stoi(ip.call({"winfo", "rootx", b})) + std::stoi(ip.call({"winfo", "width", b})) / 2;
            const int y = std::stoi(ip.call({"winfo", "rooty", b})) + std::stoi(ip.call({"winfo", "height", b})) / 2;
            // This only puts the click into the X server. The box's own event loop handles it
            // after this callback has returned.
            run_command("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
        } else {
            ip.try_call({b, "invoke"});
        }
    };
    // Gives the timer its share in the poll; when this function returns, that share is the only
    // one left.
    ip.after(20, [poll] { (*poll)(); });
    return seen;
}

// For comparing settings while ignoring the interface section. Text that is no JSON object comes
// back unchanged; otherwise the spacing is that of json_dump, so compare with another result of
// this function.
std::string settings_but_ui(const std::string& text) {
    std::optional<Json> j = json_try_parse(text);
    if (!j || !j->is_object()) return text;
    j->erase("ui");
    return json_dump(*j);
}

void click_widget(tk::Interp& ip, const std::string& widget) {
    ip.update();
    const int x = std::stoi(ip.call({"winfo", "rootx", widget})) +
                  std::stoi(ip.call({"winfo", "width", widget})) / 2;
    const int y = std::stoi(ip.call({"winfo", "rooty", widget})) +
                  std::stoi(ip.call({"winfo", "height", widget})) / 2;
    xdotool(ip, "mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

// Waits up to 20 s for the label to differ from the exact text of the unchecked state, whatever
// the probe's outcome. False means that the text never changed.
bool wait_for_first_probe(tk::Interp& ip, ZaroduzodAro& w) {
    const std::string unchecked = std::string(NOT_CHECKED_ICON) + " " + std::string(NOT_CHECKED_TEXT);
    const bool probed = pump_until(ip, [&] { return ip.call({w.conn_lbl, "cget", "-text"}) != unchecked; }, 20000);
    ip.update();
    return probed;
}

// Adds up the widths of the columns before the wanted one: with widths 100, 60 and 80 the third is
// clicked at 160 + 40 = 200. The tree column #0 is not in -columns and scrolling is not counted,
// so the tree must show headings only and stand at its left end.
void click_heading(tk::Interp& ip, const std::string& tree, const std::string& col) {
    ip.update();
    int x = 0;
    for (const std::string& c : ip.call_list({tree, "cget", "-columns"})) {
        const int width = std::stoi(ip.call({tree, "column", c, "-width"}));
        if (c == col) {
            x += width / 2;
            break;
        }
        x += width;
    }
    const int rx = std::stoi(ip.call({"winfo", "rootx", tree})) + x;
    const int ry = std::stoi(ip.call({"winfo", "rooty", tree})) + 8;
    // Checks that the point lies on a heading before clicking, as a click on a row would select it
    // and sort nothing.
    ASSERT_EQ(ip.call({tree, "identify", "region", x, 8}), "heading") << col;
    xdotool(ip, "mousemove " + std::to_string(rx) + " " + std::to_string(ry) + " click 1");
}

void click_notebook_tab(tk::Interp& ip, const std::string& notebook, const std::string& page) {
    ip.update();
    const std::string index = ip.call({notebook, "index", page});
    const int width = std::stoi(ip.call({"winfo", "width", notebook}));
    for (int x = 2; x < width; x += 3) {
        for (int y : {8, 14}) {
            // ttk does not tell where a tab is drawn, so points are tried every 3 pixels at two
            // heights until one belongs to the page. The click then goes 4 pixels further in, away
            // from the tab's edge.
            if (ip.call({notebook, "identify", "tab", x, y}) != index) continue;
            const int rx = std::stoi(ip.call({"winfo", "rootx", notebook})) + x + 4;
            const int ry = std::stoi(ip.call({"winfo", "rooty", notebook})) + y;
            xdotool(ip, "mousemove " + std::to_string(rx) + " " + std::to_string(ry) + " click 1");
            return;
        }
    }
    ADD_FAILURE() << "no tab of " << page << " is drawn in " << notebook;
}

namespace {

/// Each tab's drawn width (the columns that identify names it, at the row's middle).
std::map<int, int> drawn_tab_widths(tk::Interp& ip, const std::string& notebook) {
    // A tab with no visible pixel gets no entry, and reading it later through operator[] gives 0.
    std::map<int, int> drawn;
    const int width = std::stoi(ip.call({"winfo", "width", notebook}));
    for (int x = 0; x < width; ++x) {
        const std::string t = ip.call({notebook, "identify", "tab", x, 8});
        if (!t.empty()) ++drawn[std::stoi(t)];
    }
    return drawn;
}

}  // namespace

std::vector<std::string> cut_tab_titles(tk::Interp& ip, const std::string& notebook) {
    ip.update();
    // The same titles in a notebook of the same style with room to spare give each tab's
    // natural width: ttk squeezes a row too wide for its notebook and cuts the titles.
    const std::string probe = ".tp_test_tab_probe";
    ip.call({"ttk::notebook", probe, "-style", ip.call({notebook, "cget", "-style"})});
    const int tabs = std::stoi(ip.call({notebook, "index", "end"}));
    for (int i = 0; i < tabs; ++i) {
        const std::string page = probe + ".p" + std::to_string(i);
        ip.call({"frame", page, "-width", 10, "-height", 10});
        ip.call({probe, "add", page, "-text", ip.call({notebook, "tab", i, "-text"})});
    }
    // The same tab is selected in both notebooks, because a style may draw the selected tab in
    // another size.
    ip.call({probe, "select", ip.call({notebook, "index", "current"})});
    ip.call({"place", probe, "-x", 0, "-y", 0, "-width", 4000, "-height", 60});
    ip.update();
    std::map<int, int> natural = drawn_tab_widths(ip, probe);
    // Removed before the real notebook is measured, so the probe neither covers it nor blocks the
    // name for the next call.
    ip.call({"destroy", probe});
    ip.update();
    std::map<int, int> drawn = drawn_tab_widths(ip, notebook);
    std::vector<std::string> cut;
    for (int i = 0; i < tabs; ++i) {
        // One pixel of difference is allowed: at a natural width of 80, a tab drawn 79 wide passes
        // and one of 78 is listed. A tab without a natural width is listed too, since nothing
        // could be compared.
        if (drawn[i] + 1 >= natural[i] && natural[i] > 0) continue;
        cut.push_back(ip.call({notebook, "tab", i, "-text"}) + " (" + std::to_string(drawn[i]) + " of " +
                      std::to_string(natural[i]) + " px)");
    }
    return cut;
}

void require_display() {
    // Always our own server, never the screen of whoever runs the tests.
    shared_private_xvfb();
    const char* d = std::getenv("DISPLAY");
    ASSERT_TRUE(d && *d) << "the private Xvfb did not start";
}

// The order is needed: the interpreter connects to the server DISPLAY names, and the settings must
// lie in the temporary directory before a window reads them.
void WindowTest::SetUp() {
    require_display();
    dir = std::make_unique<TempDir>();
    set_paths_for_test(dir->path());
    // A returning user who has had today's tip: no tour window or toast over the window
    // unless a test removes this file first.
    write_file(paths().SETTINGS_FILE, returning_user_settings());
    ip = std::make_unique<tk::Interp>(nullptr, true);
}

// The window goes first because it works on the interpreter it was given. The root is destroyed
// next and the interpreter last; the check covers a setup that ended before creating one.
void WindowTest::TearDown() {
    win.reset();
    if (ip) ip->try_call({"destroy", "."});
    ip.reset();
}

// Unlike build_window, also runs the pending events, so the window is laid out and drawn when the
// test gets it.
ZaroduzodAro& WindowTest::make_window(WindowOptions options) {
    build_window(std::move(options));
    ip->update();
    return *win;
}

ZaroduzodAro& WindowTest::build_window(WindowOptions options) {
    // On a second call the new window is built before the old one is destroyed, so both exist on
    // the same interpreter for a moment.
    win = std::make_unique<ZaroduzodAro>(*ip, options);
    return *win;
}

}  // namespace tp::test
