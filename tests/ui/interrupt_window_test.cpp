// The real program's window and Ctrl+C / SIGTERM: the window closes as with its close button
// and the program ends with code 1, logging the signal once.

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <thread>

#include <gtest/gtest.h>

#include "ui_support.h"

namespace tp::test {
namespace {

TEST(ProgramWindowSignals, TheFirstSignalClosesTheWindowAndTheProgramExitsOne) {
    for (int sig : {SIGINT, SIGTERM}) {
        shared_private_xvfb();
        TempDir data;
        EnvGuard state("XDG_STATE_HOME", data.path().string());
        EnvGuard cache("XDG_CACHE_HOME", data.path().string());
        const pid_t pid = static_cast<pid_t>(start_process(TABLORA_EXE, {}));
        ASSERT_GT(pid, 0);

        const std::string title = "Tablora Predictor v1.2 Professional";
        CommandResult info;
        for (int i = 0; i < 200; ++i) {
            info = run_command("xwininfo -name '" + title + "' 2>/dev/null");
            if (info.exit_code == 0 && info.out.find("IsViewable") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_NE(info.out.find("IsViewable"), std::string::npos) << info.out;
        ::kill(pid, sig);
        int st = 0;
        bool ended = false;
        for (int i = 0; i < 300 && !ended; ++i) {
            ended = ::waitpid(pid, &st, WNOHANG) == pid;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &st, 0);
        }
        ASSERT_TRUE(ended) << "the window did not close after signal " << sig;
        ASSERT_TRUE(WIFEXITED(st)) << "killed by signal " << WTERMSIG(st);
        EXPECT_EQ(WEXITSTATUS(st), 1) << sig;
        const std::string log = read_file(data.path() / "kqt9" / "tablora_predictor.log");
        const std::string line = std::string("Получен сигнал ") + (sig == SIGINT ? "SIGINT" : "SIGTERM");
        EXPECT_NE(log.find(line), std::string::npos) << log;
        EXPECT_EQ(log.find(line), log.rfind(line)) << log;
    }
}

}  // namespace
}  // namespace tp::test
