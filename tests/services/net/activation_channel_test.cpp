// The loopback activation channel: what the listener queues for each kind of client, the
// second start's client, and the hand-over line a second start prints.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <sys/wait.h>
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
#include "platform/process.h"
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
    // At most 500 sleeps of 10 ms, so about five seconds before giving up. The count is read once
    // more after the loop, so a connection finished during the last sleep still counts.
    for (int i = 0; i < 500 && l.served() < n; ++i) std::this_thread::sleep_for(10ms);
    return l.served() >= n;
}

// Takes out what is queued at this moment and does not wait for more, so the tests call
// wait_served() first; otherwise a text still being read would be missed.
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
    // A failed connect gives back an empty descriptor, which the callers catch with ASSERT_TRUE.
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {};
    return fd;
}

// Leaving the function closes the connection, and that end of stream tells the reader that the
// message is complete. An ASSERT that fails here returns from this helper only; the calling test
// goes on and then fails at its own wait.
void send_and_close(int port, const std::string& bytes) {
    platform::UniqueFd fd = connect_to(port);
    ASSERT_TRUE(fd);
    if (!bytes.empty()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error result, where SIGPIPE would end
        // the whole test process.
        ASSERT_EQ(::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
}

// Short waits, so that a silent client costs the test little time.
ActivationListener::Options quick_timeouts() {
    ActivationListener::Options o;
    o.read_timeout = 300ms;
    o.accept_timeout = 100ms;
    o.texts_per_second = 1000;  // the rate limit has tests of its own
    return o;
}

// A port on which nothing listens: bound and closed again.
int closed_port() { return platform::listen_loopback(1).port; }

TEST(ActivationText, OnlyTheCommandInAnyCaseWithOuterBlanksActivates) {
    struct Case {
        std::string text;
        bool activates;
    };
    // The text must match as a whole once the outer blanks are gone: a control byte at the end is
    // not a blank, and a look-alike first letter is a different character. The literal is split
    // after \xB0 because the "c" that follows is a hex digit and would be read as part of the
    // escape.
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
    // The byte FF cannot occur in UTF-8, so it becomes U+FFFD, written EF BF BD, while its
    // neighbours stay. The split literals keep "b" out of the hex escape.
    EXPECT_EQ(decode_channel_text("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(decode_channel_text(" \n\t "), "");
    EXPECT_EQ(decode_channel_text("\xD0\x9F\xD1\x80\xD0\xB8"), "\xD0\x9F\xD1\x80\xD0\xB8");  // "При"
}

TEST(ActivationListenerTest, ListensOnLoopbackOnlyWithACloseOnExecSocket) {
    // Never started: the port must already be bound and listening after construction.
    ActivationListener l;
    ASSERT_GT(l.port(), 0);
    char hex_port[8];
    // The kernel's table writes ports as four upper-case hex digits, so port 8080 is looked for as
    // ":1F90".
    std::snprintf(hex_port, sizeof hex_port, ":%04X", l.port());
    std::ifstream tcp("/proc/net/tcp");
    std::string line, inode;
    while (std::getline(tcp, line)) {
        std::istringstream ss(line);
        std::string sl, local, remote, state, queues, timer, retr, uid, timeout, ino;
        ss >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> ino;
        // State 0A is LISTEN. The local address looks like "0100007F:1F90", so its last five
        // characters are compared with the colon and port.
        if (state != "0A" || local.size() < 5 || local.substr(local.size() - 5) != hex_port) continue;
        EXPECT_EQ(local.substr(0, 8), "0100007F") << line;  // 127.0.0.1, not any address
        inode = ino;
    }
    ASSERT_FALSE(inode.empty());
    std::string flags;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // The inode links the table's row to a descriptor of this process, whose link reads
        // "socket:[inode]". The error code keeps an entry that has vanished during the walk from
        // throwing.
        if (fs::read_symlink(fd.path(), ec).string() != "socket:[" + inode + "]") continue;
        std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
        std::string key, value;
        while (info >> key >> value)
            if (key == "flags:") flags = value;
    }
    ASSERT_FALSE(flags.empty());
    // fdinfo prints the flags in octal, hence base 8 for both the parsing and the mask.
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
    // The queue holds trimmed text with its case kept, whether or not it is the command. One
    // message is read up to 2048 bytes: in the cut case these are 2047 letters and the first byte
    // of the two-byte letter, and that lone byte becomes U+FFFD.
    const Case cases[] = {
        {"command", "activate", {"activate"}},
        {"blanks and case", "  ACTIVATE\n", {"ACTIVATE"}},
        {"other text", "hello", {"hello"}},
        {"empty connection", "", {}},
        {"only blanks", " \r\n", {}},
        {"3000 bytes", long_ascii, {std::string(2048, 'x')}},
        {"cut letter", cut, {std::string(2047, 'y') + "\xEF\xBF\xBD"}},
    };
    // served() is a running total that also counts connections which queued nothing, so each case
    // waits for one more than the last.
    std::size_t served = 0;
    for (const auto& c : cases) {
        send_and_close(l.port(), c.sent);
        ASSERT_TRUE(wait_served(l, ++served)) << c.name;
        EXPECT_EQ(drain(l), c.queued) << c.name;
    }
}

TEST(ActivationListenerTest, AnActivationGetsPastASilentClient) {
    ActivationListener l(quick_timeouts());
    l.start();
    platform::UniqueFd silent = connect_to(l.port());
    ASSERT_TRUE(silent);
    send_and_close(l.port(), "activate");  // served while the silent one waits
    // The silent client neither sends nor closes, so the count reaches two only once its 300 ms
    // read time-out has ended it.
    ASSERT_TRUE(wait_served(l, 2));
    EXPECT_EQ(drain(l), std::vector<std::string>{"activate"});
}

TEST(ActivationListenerTest, TwoQuickActivationsAreBothQueuedInOrder) {
    ActivationListener l;
    l.start();
    send_and_close(l.port(), "activate");
    send_and_close(l.port(), "Activate");
    ASSERT_TRUE(wait_served(l, 2));
    // The different spelling of the two commands is what makes their order visible.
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
    // Refused, not timed out: a socket still listening without a thread to accept would let the
    // kernel complete the connection from its backlog.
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
    // The holder's pid is not judged here, as the last case delivers with pid 1; what counts is a
    // port from which a connection results. 70000 lies above the highest port, 65535, and a port
    // written as a string is accepted like a number.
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
    // The parent is alive and has another pid than this process, so a slot left to it can be told
    // from one taken over.
    const long live = ::getppid();  // taken for a copy of this program below
    struct Case {
        const char* name;
        std::optional<std::string> before;
        bool owned;
        std::string printed;
        bool raised;
    };
    // A dead pid loses the slot even though its recorded port answers. A live one with port 0
    // keeps it, as it may still be starting, and gets the shorter line because nothing could be
    // raised.
    const Case cases[] = {
        {"missing", std::nullopt, true, "", false},
        {"stale pid", single_instance_record(test::reaped_child_pid(), l.port(), 1.0), true, "",
         false},
        {"live pid, port 0", single_instance_record(live, 0, 1.0), false,
         "Программа уже запущена\n", false},
        {"live pid, closed port: stale", single_instance_record(live, closed_port(), 1.0), true, "", false},
        {"live pid, listening", single_instance_record(live, l.port(), 1.0), false,
         "Программа уже запущена — окно выведено на передний план\n", true},
    };
    std::size_t raised = 0;
    for (const auto& c : cases) {
        TempDir t;
        const fs::path slot_file = t / "running_instance.json";
        if (c.before) write_file(slot_file, *c.before);
        SingleInstanceSlot::Hooks hooks;
        hooks.runs_this_program = [live](long pid, const Json&) { return pid == live; };
        SingleInstanceSlot slot(slot_file, hooks);
        std::ostringstream out;
        EXPECT_EQ(claim_window_slot(slot, out, 200ms), c.owned) << c.name;
        EXPECT_EQ(out.str(), c.printed) << c.name;
        if (c.owned) {
            // Taking the slot rewrites the record with this process's pid; being turned away must
            // leave the holder's file byte for byte as it was.
            EXPECT_EQ(slot_pid(read_single_instance_info(slot_file)), ::getpid()) << c.name;
        } else {
            EXPECT_EQ(read_file(slot_file), *c.before) << c.name;
        }
        if (c.raised) {
            raised += 2;  // the probe whether the holder answers, then the message
            ASSERT_TRUE(wait_served(l, raised));
            EXPECT_EQ(drain(l), std::vector<std::string>{"activate"});
        }
    }
    // The stale record names this listener's port too, so an equal total shows that no connection
    // was made for a dead holder.
    EXPECT_EQ(l.served(), raised);
}

}  // namespace
}  // namespace tp

namespace tp {
namespace {

TEST(ActivationText, TheTokenMustLeadTheMessage) {
    const std::string token = "5f0c2a9e";
    struct Case {
        std::string text;
        std::optional<std::string> command;
    };
    // A separator must stand between token and command, either a line break or a blank, and the
    // command comes back trimmed with its case kept. The wrong token differs in its last digit
    // only.
    const Case cases[] = {
        {activation_message(token), "activate"},
        {token + " ACTIVATE ", "ACTIVATE"},
        {"activate", std::nullopt},
        {token + "activate", std::nullopt},
        {"5f0c2a9f\nactivate", std::nullopt},
        {token, std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(text_after_token(c.text, token), c.command) << c.text;
    EXPECT_EQ(text_after_token("activate", ""), "activate");
}

TEST(ActivationText, RateLimitAllowsABurstThenAFewASecond) {
    RateLimit limit(3.0, 3.0);
    // The times are passed in, so ten seconds of requests are tested without sleeping.
    const auto t0 = RateLimit::Clock::time_point{} + 100s;
    int allowed = 0;
    // The last request comes at 999 × 25 µs, about 25 ms. At three a second that earns back less
    // than a tenth of a request, so nothing is added to the burst.
    for (int i = 0; i < 1000; ++i) allowed += limit.allow(t0 + std::chrono::microseconds(i * 25));
    EXPECT_EQ(allowed, 3);  // 1,000 raises in 25 ms: the burst only
    // Ten seconds of one request every 10 ms: about three a second.
    allowed = 0;
    // By one second the burst has come back. Three plus 9.99 s at three a second makes about 33,
    // and the bounds leave room for rounding.
    for (int i = 0; i < 1000; ++i) allowed += limit.allow(t0 + 1s + std::chrono::milliseconds(i * 10));
    EXPECT_GE(allowed, 29);
    EXPECT_LE(allowed, 34);
}

TEST(ActivationListenerTest, WithATokenOnlyMessagesCarryingItAreQueuedAndRaisesAreLimited) {
    ActivationListener::Options o;
    o.token = "0123456789abcdef0123456789abcdef";
    ActivationListener l(o);
    l.start();
    send_and_close(l.port(), "activate");
    send_and_close(l.port(), "ffffffffffffffffffffffffffffffff\nactivate");
    ASSERT_TRUE(wait_served(l, 2));
    EXPECT_TRUE(drain(l).empty());
    // Refused messages count as served as well, which is why the wait above can be for two and the
    // one after the flood for 2 + 40.
    EXPECT_EQ(l.refused(), 2u);
    // A flood with the right token: a burst of three at once, the rest dropped.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 40; ++i) send_and_close(l.port(), activation_message(o.token));
    ASSERT_TRUE(wait_served(l, 42));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::vector<std::string> queued = drain(l);
    EXPECT_GE(queued.size(), 3u);
    // Burst, plus three for each second passed, plus one for rounding: after half a second the
    // limit is 5.5, so five texts at most. The clock is read after the wait, which can only widen
    // the bound.
    EXPECT_LE(static_cast<double>(queued.size()), 3.0 + 3.0 * seconds + 1.0) << seconds << " s";
    for (const std::string& q : queued) EXPECT_EQ(q, "activate");
}

TEST(ActivationListenerTest, SilentClientsHoldOnlyTheirOwnConnections) {
    ActivationListener::Options o;
    o.read_timeout = 60s;  // far beyond the wait below: a held listener cannot pass
    ActivationListener l(o);
    l.start();
    // Declared after the listener and so destroyed before it: the clients close first, and reads
    // still pending end there, not after 60 s.
    std::vector<platform::UniqueFd> silent;
    for (int i = 0; i < 8; ++i) {
        silent.push_back(connect_to(l.port()));
        ASSERT_TRUE(silent.back());
    }
    const auto start = std::chrono::steady_clock::now();
    send_and_close(l.port(), "activate");
    // wait_served() gives up after about five seconds, so a listener that reads one client at a
    // time would fail here.
    ASSERT_TRUE(wait_served(l, 1)) << "the activation waited behind the silent clients";
    const auto delay = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(drain(l), std::vector<std::string>{"activate"});
    EXPECT_EQ(l.served(), 1u);  // the eight are still open
    std::printf("activation behind 8 silent clients: %.1f ms\n",
                std::chrono::duration<double, std::milli>(delay).count());
}

// A copy of this program (a forked child of this test binary) that waits until told to end.
class CopyOfThisProgram {
public:
    // The child blocks reading a pipe whose write end the parent keeps. It must close its own copy
    // of that end, or it would never see the end of the stream. It leaves by _exit, which skips
    // the exit handlers and stream flushing inherited from the test binary. If pipe or fork fails,
    // pid_ stays or becomes -1, which the test checks.
    CopyOfThisProgram() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[1]);
            char byte;
            [[maybe_unused]] auto n = ::read(fds[0], &byte, 1);
            ::_exit(0);
        }
        ::close(fds[0]);
        release_ = fds[1];
    }
    // The order matters: closing the pipe lets the child's read return and the child exit, and
    // only then can waitpid finish. The other way round both would wait for ever. The wait also
    // keeps the child from staying a zombie.
    ~CopyOfThisProgram() {
        if (release_ >= 0) ::close(release_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    long pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
};

TEST(WindowSlotClaim, OnlyALiveCopyOfThisProgramThatAnswersHoldsTheSlot) {
    ActivationListener l;
    l.start();
    CopyOfThisProgram copy;
    ASSERT_GT(copy.pid(), 0);
    // Pids are reused, so the start time tells this very child from a later process with the same
    // number.
    const unsigned long long ticks = platform::process_start_ticks(copy.pid());
    ASSERT_NE(ticks, 0u);
    auto record = [](long pid, int port, unsigned long long start) {
        return single_instance_record(pid, port, 1.0, SlotIdentity{start, ""});
    };
    struct Case {
        const char* name;
        std::string before;
        bool owned;
    };
    // One tick of difference stands for a reused pid and gives up the slot. A record without a
    // start time is still honoured when the program matches and the port answers. The parent loses
    // here, unlike in the test above, because no hook passes it off as a copy.
    const Case cases[] = {
        {"an unrelated live process", single_instance_record(::getppid(), l.port(), 1.0), true},
        {"pid 1", single_instance_record(1, l.port(), 1.0), true},
        {"a copy, its start time, listening", record(copy.pid(), l.port(), ticks), false},
        {"a copy without a start time, listening", single_instance_record(copy.pid(), l.port(), 1.0), false},
        {"a copy, another start time", record(copy.pid(), l.port(), ticks + 1), true},
        {"a copy, nothing listening", record(copy.pid(), closed_port(), ticks), true},
    };
    for (const Case& c : cases) {
        TempDir t;
        const fs::path slot_file = t / "running_instance.json";
        write_file(slot_file, c.before);
        SingleInstanceSlot slot(slot_file);  // the real liveness and program tests
        std::ostringstream out;
        EXPECT_EQ(claim_window_slot(slot, out, 200ms), c.owned) << c.name << ": " << out.str();
        if (c.owned) {
            EXPECT_EQ(slot_pid(read_single_instance_info(slot_file)), ::getpid()) << c.name;
            EXPECT_EQ(out.str(), "") << c.name;
        } else {
            EXPECT_EQ(read_file(slot_file), c.before) << c.name;
        }
    }
}

TEST(WindowSlotClaim, AHolderStillWithoutAPortIsWaitedForThenRaised) {
    ActivationListener::Options o;
    o.token = "feedfacefeedfacefeedfacefeedface";
    ActivationListener l(o);
    l.start();
    TempDir t;
    const fs::path slot_file = t / "running_instance.json";
    const long holder = ::getppid();
    write_file(slot_file, single_instance_record(holder, 0, 1.0, SlotIdentity{0, o.token}));
    // Counts the claim's looks at the holder; atomic because the claiming thread adds to it while
    // the owner thread reads it.
    std::atomic<int> looks{0};
    SingleInstanceSlot::Hooks hooks;
    hooks.runs_this_program = [&](long pid, const Json&) {
        ++looks;
        return pid == holder;
    };
    SingleInstanceSlot slot(slot_file, hooks);
    // The holder's listener starts while the second start waits.
    std::thread owner([&] {
        // The port is written after the second look, so the claim has surely met the record
        // without one first. The deadline lets the thread end, and join() return, even if the
        // second look never comes.
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        while (looks < 2 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
        write_file(slot_file, single_instance_record(holder, l.port(), 2.0, SlotIdentity{0, o.token}));
    });
    std::ostringstream out;
    // An EXPECT, not an ASSERT: returning before join() would destroy a running std::thread and
    // terminate the process.
    EXPECT_FALSE(claim_window_slot(slot, out, 20s));
    owner.join();
    EXPECT_EQ(out.str(), "Программа уже запущена — окно выведено на передний план\n");
    ASSERT_TRUE(wait_served(l, 2));  // the probe whether it answers, then the message
    // The listener demands its token, so a queued command also shows that the claim took the token
    // from the slot file. The probe left no text.
    EXPECT_EQ(drain(l), std::vector<std::string>{"activate"});

    // One that never gets a port: the wait ends.
    write_file(slot_file, single_instance_record(holder, 0, 1.0));
    std::ostringstream again;
    // The same slot object can claim again after being turned away. Here the port stays 0 until
    // the 300 ms are over, and the holder keeps the slot without being raised.
    EXPECT_FALSE(claim_window_slot(slot, again, 300ms));
    EXPECT_EQ(again.str(), "Программа уже запущена\n");
}

}  // namespace
}  // namespace tp
