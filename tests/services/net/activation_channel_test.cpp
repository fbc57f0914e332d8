// The loopback activation channel: what the listener queues for each kind of client, the
// second start's client, and the hand-over line a second start prints.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/loopback.h"
#include "services/activation_channel.h"
#include "services/single_instance.h"
#include "support/test_support.h"

namespace tp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::TempDir;
using test::write_file;

// Waits (bounded) until the listener has served `n` connections.
bool wait_served(const ActivationListener& l, std::size_t n) {
    for (int i = 0; i < 500 && l.served() < n; ++i) std::this_thread::sleep_for(10ms);
    return l.served() >= n;
}

std::vector<std::string> drain(ActivationListener& l) {
    std::vector<std::string> out;
    while (auto t = l.next_text()) out.push_back(*t);
    return out;
}

// A raw client: connect, optionally send, then close or hold the connection.
platform::UniqueFd connect_to(int port) {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {};
    return fd;
}

void send_and_close(int port, const std::string& bytes) {
    platform::UniqueFd fd = connect_to(port);
    ASSERT_TRUE(fd);
    if (!bytes.empty()) {
        ASSERT_EQ(::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
}

// Short waits, so that a silent client costs the test little time.
ActivationListener::Options quick_timeouts() {
    ActivationListener::Options o;
    o.read_timeout = 300ms;
    o.accept_timeout = 100ms;
    return o;
}

// A port on which nothing listens: bound and closed again.
int closed_port() { return platform::listen_loopback(1).port; }

TEST(ActivationText, OnlyTheCommandInAnyCaseWithOuterBlanksActivates) {
    struct Case {
        std::string text;
        bool activates;
    };
    const Case cases[] = {
        {"activate", true},        {"ACTIVATE\n", true},         {"  Activate \r\n", true},
        {"\tactivate\t", true},    {"activate now", false},      {"activ ate", false},
        {"", false},               {"activated", false},         {"act", false},
        {"activate\x01", false},   {"\xD0\xB0" "ctivate", false},  // Cyrillic а
    };
    for (const auto& c : cases) EXPECT_EQ(is_activate_command(c.text), c.activates) << c.text;
}

TEST(ActivationText, DecodedWithInvalidBytesReplacedAndTrimmed) {
    EXPECT_EQ(decode_channel_text("  activate\r\n"), "activate");
    EXPECT_EQ(decode_channel_text("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(decode_channel_text(" \n\t "), "");
    EXPECT_EQ(decode_channel_text("\xD0\x9F\xD1\x80\xD0\xB8"), "\xD0\x9F\xD1\x80\xD0\xB8");  // "При"
}

TEST(ActivationListenerTest, ListensOnLoopbackOnlyWithACloseOnExecSocket) {
    ActivationListener l;
    ASSERT_GT(l.port(), 0);
    char hex_port[8];
    std::snprintf(hex_port, sizeof hex_port, ":%04X", l.port());
    std::ifstream tcp("/proc/net/tcp");
    std::string line, inode;
    while (std::getline(tcp, line)) {
        std::istringstream ss(line);
        std::string sl, local, remote, state, queues, timer, retr, uid, timeout, ino;
        ss >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> ino;
        if (state != "0A" || local.size() < 5 || local.substr(local.size() - 5) != hex_port) continue;
        EXPECT_EQ(local.substr(0, 8), "0100007F") << line;  // 127.0.0.1, not any address
        inode = ino;
    }
    ASSERT_FALSE(inode.empty());
    std::string flags;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(fd.path(), ec).string() != "socket:[" + inode + "]") continue;
        std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
        std::string key, value;
        while (info >> key >> value)
            if (key == "flags:") flags = value;
    }
    ASSERT_FALSE(flags.empty());
    EXPECT_NE(std::stoul(flags, nullptr, 8) & 02000000u, 0u) << flags;  // O_CLOEXEC
}

TEST(ActivationListenerTest, QueuesWhatEachClientSends) {
    ActivationListener l(quick_timeouts());
    l.start();
    const std::string long_ascii(3000, 'x');
    // 2047 ASCII bytes and then a two-byte letter: the read ends inside the letter.
    const std::string cut = std::string(2047, 'y') + "\xD0\x96" + "tail";
    struct Case {
        const char* name;
        std::string sent;
        std::vector<std::string> queued;
    };
    const Case cases[] = {
        {"command", "activate", {"activate"}},
        {"blanks and case", "  ACTIVATE\n", {"ACTIVATE"}},
        {"other text", "hello", {"hello"}},
        {"empty connection", "", {}},
        {"only blanks", " \r\n", {}},
        {"3000 bytes", long_ascii, {std::string(2048, 'x')}},
        {"cut letter", cut, {std::string(2047, 'y') + "\xEF\xBF\xBD"}},
    };
    std::size_t served = 0;
    for (const auto& c : cases) {
        send_and_close(l.port(), c.sent);
        ASSERT_TRUE(wait_served(l, ++served)) << c.name;
        EXPECT_EQ(drain(l), c.queued) << c.name;
    }
}

TEST(ActivationListenerTest, ASilentClientHoldsTheListenerOnlyUntilItsReadTimeout) {
    ActivationListener l(quick_timeouts());
    l.start();
    platform::UniqueFd silent = connect_to(l.port());
    ASSERT_TRUE(silent);
    send_and_close(l.port(), "activate");  // waits in the backlog meanwhile
    ASSERT_TRUE(wait_served(l, 2));
    EXPECT_EQ(drain(l), std::vector<std::string>{"activate"});
}

TEST(ActivationListenerTest, TwoQuickActivationsAreBothQueuedInOrder) {
    ActivationListener l;
    l.start();
    send_and_close(l.port(), "activate");
    send_and_close(l.port(), "Activate");
    ASSERT_TRUE(wait_served(l, 2));
    EXPECT_EQ(drain(l), (std::vector<std::string>{"activate", "Activate"}));
}

TEST(ActivationListenerTest, StopEndsTheThreadAndClosesThePort) {
    ActivationListener l;  // default one-second accept time-out: stop must not wait for it
    l.start();
    const int port = l.port();
    l.stop();
    EXPECT_TRUE(l.stopped());
    std::error_code ec;
    EXPECT_FALSE(platform::send_to_loopback(port, "activate", 1s, ec));
    EXPECT_EQ(ec, std::errc::connection_refused) << ec.message();
}

TEST(ActivationClient, SendsTheCommandOnlyToAUsablePort) {
    ActivationListener l;
    l.start();
    TempDir t;
    const fs::path slot = t / "running_instance.json";
    struct Case {
        const char* name;
        std::optional<std::string> record;
        bool delivered;
    };
    const Case cases[] = {
        {"no file", std::nullopt, false},
        {"port 0", single_instance_record(::getppid(), 0, 1.0), false},
        {"no port", std::string(R"({"pid": 1})"), false},
        {"port out of range", single_instance_record(::getppid(), 70000, 1.0), false},
        {"closed port", single_instance_record(::getppid(), closed_port(), 1.0), false},
        {"listening port", single_instance_record(::getppid(), l.port(), 1.0), true},
        {"port as text", R"({"pid": 1, "port": ")" + std::to_string(l.port()) + R"("})", true},
    };
    std::size_t delivered = 0;
    for (const auto& c : cases) {
        fs::remove(slot);
        if (c.record) write_file(slot, *c.record);
        EXPECT_EQ(activate_running_instance(slot, 1s), c.delivered) << c.name;
        if (c.delivered) {
            ASSERT_TRUE(wait_served(l, ++delivered)) << c.name;
            EXPECT_EQ(drain(l), std::vector<std::string>{"activate"}) << c.name;
        }
    }
    EXPECT_EQ(l.served(), delivered);  // the unusable ports never connected here
}

// The start of a window run against each kind of slot: owned or not, the line printed, and
// the slot file afterwards.
TEST(WindowSlotClaim, HandOverLineAndSlotFileForEachKindOfHolder) {
    ActivationListener l;
    l.start();
    const long live = ::getppid();
    struct Case {
        const char* name;
        std::optional<std::string> before;
        bool owned;
        std::string printed;
        bool raised;
    };
    const Case cases[] = {
        {"missing", std::nullopt, true, "", false},
        {"stale pid", single_instance_record(test::reaped_child_pid(), l.port(), 1.0), true, "",
         false},
        {"live pid, port 0", single_instance_record(live, 0, 1.0), false,
         "Программа уже запущена\n", false},
        {"live pid, closed port", single_instance_record(live, closed_port(), 1.0), false,
         "Программа уже запущена\n", false},
        {"live pid, listening", single_instance_record(live, l.port(), 1.0), false,
         "Программа уже запущена — окно выведено на передний план\n", true},
    };
    std::size_t raised = 0;
    for (const auto& c : cases) {
        TempDir t;
        const fs::path slot_file = t / "running_instance.json";
        if (c.before) write_file(slot_file, *c.before);
        SingleInstanceSlot slot(slot_file);
        std::ostringstream out;
        EXPECT_EQ(claim_window_slot(slot, out), c.owned) << c.name;
        EXPECT_EQ(out.str(), c.printed) << c.name;
        if (c.owned) {
            EXPECT_EQ(slot_pid(read_single_instance_info(slot_file)), ::getpid()) << c.name;
        } else {
            EXPECT_EQ(read_file(slot_file), *c.before) << c.name;
        }
        if (c.raised) {
            ASSERT_TRUE(wait_served(l, ++raised));
            EXPECT_EQ(drain(l), std::vector<std::string>{"activate"});
        }
    }
    EXPECT_EQ(l.served(), raised);
}

}  // namespace
}  // namespace tp
