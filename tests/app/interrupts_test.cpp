#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "app/interrupts.h"
#include "app_test_util.h"

namespace tp::test {
namespace {

using namespace std::chrono_literals;

// Runs `body` in a child process and returns how it ended: the exit code, or 128 + signal.
// `signals` are sent by the parent, in order, once the child reports ready through a pipe.
int run_child(const std::function<int(int ready_fd)>& body, std::vector<int> signals,
              std::chrono::milliseconds between = 100ms) {
    int p[2];
    if (::pipe(p) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        ::_exit(body(p[1]));
    }
    ::close(p[1]);
    char byte = 0;
    if (::read(p[0], &byte, 1) != 1) byte = 0;
    ::close(p[0]);
    for (int sig : signals) {
        ::kill(pid, sig);
        std::this_thread::sleep_for(between);
    }
    // The child must end by itself within a generous bound; a hung child is killed and fails.
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(50ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -2;
}

void ready(int fd) {
    const char b = 1;
    (void)!::write(fd, &b, 1);
    ::close(fd);
}

class InterruptTest : public DataDirTest {};

const char* name_of(int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP"; }

TEST_F(InterruptTest, TheFirstSignalLogsOnceRunsTheActionsAndDoesNotKill) {
    // SIGHUP: a closed terminal or a dropped session.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        const int code = run_child(
            [&](int fd) {
                ::signal(SIGHUP, SIG_DFL);  // as a start from a terminal has it
                InterruptHandling handling;
                std::atomic<int> ran{0};
                InterruptAction action([&] { ++ran; });
                ready(fd);
                (void)wait_for([&] { return ran.load() != 0; }, "the action run");
                if (ran.load() != 1 || !interrupted() || interrupt_signal() != sig) return 3;
                // An action registered after the signal runs at once.
                std::atomic<int> late{0};
                InterruptAction after([&] { ++late; });
                return late.load() == 1 ? 0 : 4;
            },
            {sig});
        EXPECT_EQ(code, 0) << sig;
        const std::string log = read_file(p().LOG_FILE);
        const std::string line = std::string("Получен сигнал ") + name_of(sig);
        std::size_t n = 0;
        for (std::size_t pos = log.find(line); pos != std::string::npos; pos = log.find(line, pos + 1)) ++n;
        EXPECT_EQ(n, 1u) << log;
        write_file(p().LOG_FILE, "");
    }
}

TEST_F(InterruptTest, ASecondSignalEndsAtOnceEvenWhileTheFirstIsStillBeingHandled) {
    // The first signal's work hangs (a save stuck on a full network disk, say).
    const int code = run_child(
        [](int fd) {
            InterruptHandling handling;
            InterruptAction stuck([] {
                for (;;) std::this_thread::sleep_for(1s);
            });
            ready(fd);
            for (;;) std::this_thread::sleep_for(1s);
            return 0;
        },
        {SIGINT, SIGINT});
    EXPECT_EQ(code, 1);
}

// Started under nohup (SIGHUP ignored): the run was asked to outlive its terminal.
TEST_F(InterruptTest, AnIgnoredSighupStaysIgnored) {
    const int code = run_child(
        [](int fd) {
            ::signal(SIGHUP, SIG_IGN);
            InterruptHandling handling;
            std::atomic<int> ran{0};
            InterruptAction action([&] { ++ran; });
            ready(fd);
            // Then a SIGTERM, which is handled: the SIGHUP before it changed nothing.
            (void)wait_for([&] { return ran.load() != 0; }, "the action run");
            return ran.load() == 1 && interrupt_signal() == SIGTERM ? 0 : 3;
        },
        {SIGHUP, SIGTERM});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read_file(p().LOG_FILE).find("SIGHUP"), std::string::npos);
}

TEST_F(InterruptTest, WithoutTheHandlingTheDefaultsComeBack) {
    // Handling installed and removed again: a signal then ends the process the usual way.
    const int code = run_child(
        [](int fd) {
            { InterruptHandling handling; }
            ready(fd);
            for (int i = 0; i < 100; ++i) std::this_thread::sleep_for(50ms);
            return 0;
        },
        {SIGTERM});
    EXPECT_EQ(code, 128 + SIGTERM);
    EXPECT_FALSE(interrupted());
}

}  // namespace
}  // namespace tp::test
