// One window per user, seen from the window: the listener's port in the slot record, the
// window coming forward on "activate" and on nothing else, a silent client that does not
// freeze the window, and two real program processes on one X server.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <netinet/in.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/logging.h"
#include "app/paths.h"
#include "platform/loopback.h"
#include "services/activation_channel.h"
#include "services/single_instance.h"
#include "ui/instance/raise_plan.h"
#include "ui/instance/single_instance_area.h"
#include "ui_support.h"
#include "x_events.h"

namespace tp::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

std::string last_line(const std::string& out) {
    const std::string t = trimmed(out);
    return t.substr(t.rfind('\n') + 1);
}

std::string map_state(const std::string& window_id) {
    CommandResult r = run_command("xwininfo -id " + window_id + " 2>&1 | sed -n 's/.*Map State: //p'");
    return trimmed(r.out);
}

class SingleInstanceWindowTest : public WindowTest {
protected:
    void SetUp() override {
        shared_private_xvfb();  // our own screen: the key events below go to our window
        WindowTest::SetUp();
    }
    void TearDown() override {
        area.reset();
        WindowTest::TearDown();
    }
    void start_area() {
        make_window();
        slot.emplace(paths().SINGLE_INSTANCE_FILE);
        ASSERT_TRUE(slot->acquire().owned);
        area = std::make_shared<SingleInstanceArea>(*ip);
        ASSERT_TRUE(area->start(*slot));
    }
    // Sends the slot's token and `bytes` as one connection (or `bytes` alone) and runs the
    // window until the listener has served it and two drain periods (200 ms each) have
    // passed: the drain timers armed by then fire before a 400 ms timer set now.
    void deliver(const std::string& bytes, bool with_token = true) {
        const std::size_t before = area->listener()->served();
        std::error_code ec;
        ASSERT_TRUE(platform::send_to_loopback(area->listener()->port(),
                                               with_token ? slot->token() + "\n" + bytes : bytes, 1s, ec))
            << ec.message();
        ASSERT_TRUE(pump_until(*ip, [&] { return area->listener()->served() > before; }, kWaitMs));
        ASSERT_TRUE(pass_delay(*ip, 400));
        sync_x(*ip);  // what the drain asked of the server has happened
    }

    std::optional<SingleInstanceSlot> slot;
    std::shared_ptr<SingleInstanceArea> area;
};

TEST_F(SingleInstanceWindowTest, TheListenersPortIsWrittenIntoTheSlotRecord) {
    start_area();
    Json info = read_single_instance_info(paths().SINGLE_INSTANCE_FILE);
    EXPECT_EQ(slot_pid(info), ::getpid());
    EXPECT_EQ(slot_port(info), area->listener()->port());
    EXPECT_TRUE(info.at("started_at").is_number_float());
}

TEST_F(SingleInstanceWindowTest, OnlyTheActivateCommandBringsAHiddenWindowBack) {
    start_area();
    LogCapture log;
    const auto level = logger().level();
    logger().set_level(spdlog::level::debug);  // the raise is a debug event
    struct Restore {
        spdlog::level::level_enum level;
        ~Restore() { logger().set_level(level); }
    } restore{level};
    ASSERT_TRUE(pump_until(*ip, [&] { return call({"winfo", "ismapped", "."}) == "1"; }));
    // (Without a window manager on this screen "wm iconify" changes nothing; the process test
    // below unmaps the window from outside, which Tk takes for iconified.)
    call({"wm", "withdraw", "."});
    ASSERT_TRUE(pump_until(*ip, [&] { return call({"winfo", "ismapped", "."}) == "0"; }));
    ASSERT_EQ(call({"wm", "state", "."}), "withdrawn");
    for (const std::string& text : {std::string("hello"), std::string("activate now"), std::string(),
                                    std::string(3000, 'a'), std::string(" \r\n")}) {
        deliver(text);
        EXPECT_EQ(call({"wm", "state", "."}), "withdrawn") << text.substr(0, 20);
    }
    // Without the token from the 0600 record, or with another one, the command is refused.
    for (const std::string& text : {std::string("activate"), std::string("0123456789abcdef0123456789abcdef\nactivate"),
                                    slot->token() + "activate"}) {
        deliver(text, false);
        EXPECT_EQ(call({"wm", "state", "."}), "withdrawn") << text;
    }
    EXPECT_EQ(area->times_raised(), 0u);

    deliver("ACTIVATE\n");
    EXPECT_EQ(call({"wm", "state", "."}), "normal");
    EXPECT_TRUE(pump_until(*ip, [&] { return call({"winfo", "ismapped", "."}) == "1"; }));
    EXPECT_EQ(area->times_raised(), 1u);
    const std::size_t raised = 1;
    EXPECT_NE(log.text().find("window_raised"), std::string::npos);

    // Two activations in quick succession raise it twice.
    call({"wm", "withdraw", "."});
    activate_running_instance(paths().SINGLE_INSTANCE_FILE, 1s);
    activate_running_instance(paths().SINGLE_INSTANCE_FILE, 1s);
    EXPECT_TRUE(pump_until(*ip, [&] { return area->times_raised() == raised + 2; }, kWaitMs));
    EXPECT_EQ(call({"wm", "state", "."}), "normal");
}

TEST(RaisePlan, TheManagerIsAskedWhenItCanAndTheFocusGoesWhereTheUserWas) {
    struct Case {
        const char* ws;
        bool supported;
        bool ask;
    };
    for (const Case c : {Case{"x11", true, true}, Case{"x11", false, false}, Case{"win32", true, false},
                         Case{"aqua", false, false}}) {
        EXPECT_EQ(raise_plan(c.ws, c.supported).ask_window_manager, c.ask) << c.ws << c.supported;
    }
    // A window elsewhere is moved to the current desktop before it is activated.
    struct Desk {
        std::optional<long> window, current, join;
    };
    for (const Desk d : {Desk{2, 0, 0}, Desk{0, 3, 3}, Desk{1, 1, std::nullopt}, Desk{ALL_DESKTOPS, 0, std::nullopt},
                         Desk{std::nullopt, 0, std::nullopt}, Desk{2, std::nullopt, std::nullopt}})
        EXPECT_EQ(desktop_to_join(d.window, d.current), d.join)
            << d.window.value_or(-1) << " " << d.current.value_or(-1);
    EXPECT_EQ(net_wm_desktop_data(1)[0], 1);
    EXPECT_EQ(net_wm_desktop_data(1)[1], 2);
    const auto words = net_active_window_data();
    EXPECT_EQ(words[0], 2);  // on the user's behalf
    EXPECT_EQ(words[1], 0);
    EXPECT_EQ(focus_after_raise({}, ".top.search"), ".top.search");
    EXPECT_EQ(focus_after_raise({}, ""), ".");
    EXPECT_EQ(focus_after_raise({".__tk__messagebox.ok"}, ".top.search"), ".__tk__messagebox.ok");
    EXPECT_EQ(focus_after_raise({".a.x", ".b.y"}, "."), ".b.y");
}

// With a window manager that offers _NET_ACTIVE_WINDOW the raise asks it (only that makes it
// switch desktops); on a bare server Tk's own calls bring the window back. Either way the
// focus returns to the widget that had it.
TEST_F(SingleInstanceWindowTest, ARaiseAsksTheWindowManagerWhenItCanAndKeepsTheFocus) {
    start_area();
    ZaroduzodAro& w = *win;
    RootWatch root;
    ASSERT_TRUE(root.ok());
    ASSERT_TRUE(pump_until(*ip, [&] { return call({"winfo", "ismapped", "."}) == "1"; }, 20000));
    call({"focus", "-force", w.search_entry});
    ASSERT_TRUE(pump_until(*ip, [&] { return call({"focus"}) == w.search_entry; }, 20000));

    root.advertise({"_NET_SUPPORTED", "_NET_ACTIVE_WINDOW"});
    root.take();
    deliver("activate\n");
    std::vector<RootWatch::Message> got;
    ASSERT_TRUE(pump_until(*ip, [&] {
        for (const auto& m : root.take()) got.push_back(m);
        return !got.empty();
    }, 20000)) << "no request reached the root window";
    // (Tk's own raise that follows may send messages of its own.)
    std::erase_if(got, [](const RootWatch::Message& m) { return m.type != "_NET_ACTIVE_WINDOW"; });
    ASSERT_EQ(got.size(), 1u);
    // The client window, Tk's wrapper round "." (not `wm frame`: a manager's frame, or without
    // one the inner window, neither of which a manager takes in this request).
    EXPECT_EQ(got[0].window, xwin::client_named(call({"wm", "title", "."})));
    EXPECT_NE(got[0].window, std::stoul(call({"wm", "frame", "."}), nullptr, 16));
    EXPECT_EQ(got[0].data[0], 2);
    EXPECT_EQ(area->times_raised(), 1u);
    EXPECT_TRUE(pump_until(*ip, [&] { return call({"focus", "-lastfor", "."}) == w.search_entry; }, 20000));

    // A bare server: no request, Tk brings the withdrawn window back and the focus with it.
    root.advertise({});
    call({"wm", "withdraw", "."});
    ASSERT_TRUE(pump_until(*ip, [&] { return call({"winfo", "ismapped", "."}) == "0"; }, 20000));
    deliver("activate\n");
    EXPECT_TRUE(pump_until(*ip, [&] { return call({"winfo", "ismapped", "."}) == "1"; }, 20000));
    EXPECT_EQ(area->times_raised(), 2u);
    for (const auto& m : root.take()) EXPECT_NE(m.type, "_NET_ACTIVE_WINDOW");  // Tk's -topmost sends its own
    EXPECT_TRUE(pump_until(*ip, [&] { return call({"focus"}) == w.search_entry; }, 20000))
        << "focus on " << call({"focus"});
}

TEST_F(SingleInstanceWindowTest, ASilentClientDoesNotFreezeTheWindow) {
    start_area();
    // Connected, sending nothing: the listener waits on it for its read time-out.
    platform::UniqueFd silent(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(area->listener()->port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(silent.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

    // Meanwhile real key presses reach the search field and are read back from it.
    call({"wm", "deiconify", "."});
    ip->update();
    const int x = std::stoi(call({"winfo", "rootx", win->search_entry})) + 10;
    const int y = std::stoi(call({"winfo", "rooty", win->search_entry})) + 5;
    run_command("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    ASSERT_TRUE(wait_for(*ip, [&] { return call({"focus"}) == win->search_entry; }, "the focus in the search field"));
    run_command("xdotool type --delay 20 abc");
    EXPECT_TRUE(pump_until(*ip, [&] { return ip->get_var(win->search_var) == "abc"; }, kWaitMs))
        << "search field: " << ip->get_var(win->search_var);
    EXPECT_EQ(area->listener()->served(), 0u);  // the silent connection is still open

    // After it, an activation still gets through.
    call({"wm", "withdraw", "."});
    activate_running_instance(paths().SINGLE_INSTANCE_FILE, 1s);
    EXPECT_TRUE(pump_until(*ip, [&] { return area->times_raised() == 1; }, kWaitMs));
    EXPECT_EQ(call({"wm", "state", "."}), "normal");
}

// The real program, started as a separate process on this test's X server, its state
// folder (and so its single-instance slot) under `state`.
std::unique_ptr<RunningProgram> start_program(const fs::path& state, const std::vector<std::string>& args) {
    EnvGuard env("XDG_STATE_HOME", state.string());
    return std::make_unique<RunningProgram>(args, state / "first.out", true);
}

// xdotool names windows in decimal; the close request takes the "0x..." form.
std::string hex_id(const std::string& decimal) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%lx", std::stoul(decimal));
    return buf;
}

std::vector<std::string> program_windows() {
    CommandResult r = run_command("xdotool search --name 'Tablora Predictor' 2>/dev/null");
    std::vector<std::string> ids;
    std::string line;
    std::istringstream in(r.out);
    while (std::getline(in, line))
        if (!line.empty()) ids.push_back(line);
    return ids;
}

TEST(SingleInstanceProcesses, ASecondStartBringsTheFirstWindowForwardAndEnds) {
    shared_private_xvfb();
    TempDir state;
    const fs::path data = state / "kqt9";
    const fs::path slot_file = data / "running_instance.json";
    struct Case {
        const char* name;
        bool foreign_slot_before_close;  // another live process rewrote the slot meanwhile
    };
    for (const Case c : {Case{"normal close", false}, Case{"slot taken over", true}}) {
        const auto first = start_program(state.path(), {"--log-level", "DEBUG"});
        ASSERT_TRUE(wait_for([&] { return slot_port(read_single_instance_info(slot_file)) != 0; }, "the slot's port"))
            << c.name << ": " << read_file(state / "first.out");
        EXPECT_EQ(slot_pid(read_single_instance_info(slot_file)), first->pid()) << c.name;
        ASSERT_TRUE(wait_for([] { return program_windows().size() == 1; }, "one program window")) << c.name;
        const std::string window = program_windows().front();

        if (!c.foreign_slot_before_close) {
            run_command("xdotool windowunmap " + window);
            ASSERT_TRUE(wait_for([&] { return map_state(window) == "IsUnMapped"; }, "the window unmapped"));
            CommandResult second = run_command("XDG_STATE_HOME='" + state.path().string() + "' '" +
                                               TABLORA_EXE + "' 2>&1");
            EXPECT_EQ(second.exit_code, 0) << second.out;
            EXPECT_EQ(last_line(second.out), "Программа уже запущена — окно выведено на передний план")
                << second.out;
            EXPECT_TRUE(wait_for([&] { return map_state(window) == "IsViewable"; }, "the window raised again")) << map_state(window);
            EXPECT_TRUE(wait_for([&] { return read_file(data / "tablora_predictor.jsonl").find(
                                                  R"("via": "x11", "event": "window_raised")") != std::string::npos; },
                                 "the raise in the event log"));
            EXPECT_EQ(program_windows().size(), 1u);  // the second start built no window
            EXPECT_EQ(slot_pid(read_single_instance_info(slot_file)), first->pid());
            if (fs::path keep = [] {
                    const char* k = std::getenv("TP_KEEP_SCREENSHOTS");
                    return k && *k ? fs::path(k) / "single_instance_raised.png" : fs::path();
                }();
                !keep.empty())
                screenshot_root(keep);  // the other process's window, found raised above
        } else {
            write_file(slot_file, single_instance_record(::getpid(), 1, 1.0));
        }

        ASSERT_TRUE(send_wm_delete(hex_id(window)));
        EXPECT_EQ(first->wait_exit(), 0) << c.name << ": " << read_file(state / "first.out");
        if (c.foreign_slot_before_close) {
            EXPECT_EQ(read_file(slot_file), single_instance_record(::getpid(), 1, 1.0)) << c.name;
            fs::remove(slot_file);
        } else {
            EXPECT_FALSE(fs::exists(slot_file)) << c.name;
        }
    }
}

// After a crash or a reboot the recorded pid belongs to some other program: the slot is stale
// and the window starts.
TEST(SingleInstanceProcesses, ARecordNamingAnotherProgramsProcessDoesNotBlockTheWindow) {
    shared_private_xvfb();
    const pid_t sleeper = static_cast<pid_t>(start_process("/bin/sleep", {"sleep", "60"}));
    ASSERT_GT(sleeper, 0);
    struct Reap {
        pid_t pid;
        ~Reap() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reap{sleeper};
    // Something even answers on the recorded port: only the program check can tell.
    const platform::LoopbackListener busy = platform::listen_loopback(4);
    const int listening = busy.port;
    for (const long holder : {static_cast<long>(sleeper), 1L}) {
        SCOPED_TRACE(holder);
        TempDir state;
        const fs::path slot_file = state / "kqt9" / "running_instance.json";
        make_dirs(slot_file.parent_path());
        write_file(slot_file, single_instance_record(holder, listening, 1.0));
        const auto first = start_program(state.path(), {});
        ASSERT_TRUE(wait_for([&] { return slot_pid(read_single_instance_info(slot_file)) == first->pid() &&
                                          slot_port(read_single_instance_info(slot_file)) != 0; },
                             "the slot taken by the new window"))
            << read_file(state / "first.out");
        ASSERT_TRUE(wait_for([] { return program_windows().size() == 1; }, "one program window"));
        ASSERT_TRUE(send_wm_delete(hex_id(program_windows().front())));
        EXPECT_EQ(first->wait_exit(), 0) << read_file(state / "first.out");
        ASSERT_TRUE(wait_for([] { return program_windows().empty(); }, "no program window"));
    }
}

}  // namespace
}  // namespace tp::test
