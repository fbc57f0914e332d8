// The real program's window and Ctrl+C / SIGTERM: the window closes as with its close button
// and the program ends with code 1, logging the signal once.

#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>

#include <gtest/gtest.h>

#include "ui_support.h"

namespace tp::test {
namespace {

const char* const MAIN_TITLE = "Tablora Predictor v1.2 Professional";

// Waits (bounded) until the program's main window is on screen; its xwininfo text.
std::string wait_for_main_window() {
    CommandResult info;
    for (int i = 0; i < 400; ++i) {
        info = run_command(std::string("xwininfo -name '") + MAIN_TITLE + "' 2>/dev/null");
        if (info.exit_code == 0 && info.out.find("IsViewable") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return info.out;
}

// Waits (bounded, 20 s) for `pid` to end; its wait status, or nullopt after killing it.
std::optional<int> wait_for_exit(pid_t pid, double* seconds = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    int st = 0;
    bool ended = false;
    for (int i = 0; i < 800 && !ended; ++i) {
        ended = ::waitpid(pid, &st, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (seconds) *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (ended) return st;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
    return std::nullopt;
}

TEST(ProgramWindowSignals, TheFirstSignalClosesTheWindowAndTheProgramExitsOne) {
    for (int sig : {SIGINT, SIGTERM}) {
        shared_private_xvfb();
        TempDir data;
        EnvGuard state("XDG_STATE_HOME", data.path().string());
        EnvGuard cache("XDG_CACHE_HOME", data.path().string());
        const pid_t pid = static_cast<pid_t>(start_process(TABLORA_EXE, {}));
        ASSERT_GT(pid, 0);
        const std::string info = wait_for_main_window();
        EXPECT_NE(info.find("IsViewable"), std::string::npos) << info;
        ::kill(pid, sig);
        const std::optional<int> st = wait_for_exit(pid);
        ASSERT_TRUE(st) << "the window did not close after signal " << sig;
        ASSERT_TRUE(WIFEXITED(*st)) << "killed by signal " << WTERMSIG(*st);
        EXPECT_EQ(WEXITSTATUS(*st), 1) << sig;
        const std::string log = read_file(data.path() / "kqt9" / "tablora_predictor.log");
        const std::string line = std::string("Получен сигнал ") + (sig == SIGINT ? "SIGINT" : "SIGTERM");
        EXPECT_NE(log.find(line), std::string::npos) << log;
        EXPECT_EQ(log.find(line), log.rfind(line)) << log;
    }
}

// The update question is on screen (a message box opened from the GUI queue, with its own
// event loop) when SIGTERM comes: the box goes as cancelled and the close sequence runs.
TEST(ProgramWindowSignals, SigtermWhileAMessageBoxIsOpenStillRunsTheCloseSequence) {
    shared_private_xvfb();
    TempDir data;
    EnvGuard state("XDG_STATE_HOME", data.path().string());
    EnvGuard cache("XDG_CACHE_HOME", data.path().string());
    const std::filesystem::path folder = data.path() / "kqt9";
    make_dirs(folder);
    // A newer release found an hour ago: the question comes at start without a request.
    const long now = static_cast<long>(std::time(nullptr));
    write_file(folder / "settings.json", "{\"LAST_UPDATE_CHECK\": " + std::to_string(now - 3600) +
                                             ".0, \"LATEST_VERSION\": \"1.3\", \"LATEST_URL\": "
                                             "\"https://example.org/releases/1.3\"}");
    const pid_t pid = static_cast<pid_t>(start_process(TABLORA_EXE, {}));
    ASSERT_GT(pid, 0);
    CommandResult box;
    for (int i = 0; i < 400; ++i) {
        // (xdotool's name search does not match Cyrillic: the names are listed instead.)
        box = run_command("xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null");
        if (box.out.find("Обновление\n") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(box.out.find("Обновление\n"), std::string::npos) << "no update question on screen: " << box.out;
    ::kill(pid, SIGTERM);
    double seconds = 0;
    const std::optional<int> st = wait_for_exit(pid, &seconds);
    ASSERT_TRUE(st) << "the window stayed up with the question open after SIGTERM";
    std::printf("SIGTERM with the question open: ended after %.2f s\n", seconds);
    ASSERT_TRUE(WIFEXITED(*st)) << "killed by signal " << WTERMSIG(*st);
    EXPECT_EQ(WEXITSTATUS(*st), 1);
    // The close sequence ran: the interface preferences and the database backup are written.
    EXPECT_NE(read_file(folder / "settings.json").find("\"ui\""), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(folder / "predictions.db.bak"));
}

// The X server goes away under a running window (a logout, a crashed display): the part of
// the close sequence that needs no window still runs before the process ends.
TEST(ProgramWindowSignals, ALostDisplayStillWritesTheSessionsFiles) {
    TempDir data;
    EnvGuard state("XDG_STATE_HOME", data.path().string());
    EnvGuard cache("XDG_CACHE_HOME", data.path().string());
    const std::filesystem::path folder = data.path() / "kqt9";
    auto display = std::make_unique<PrivateXvfb>();  // ours alone: it is ended below
    const pid_t pid = static_cast<pid_t>(start_process(TABLORA_EXE, {}));
    ASSERT_GT(pid, 0);
    const std::string info = wait_for_main_window();
    ASSERT_NE(info.find("IsViewable"), std::string::npos) << info;
    ASSERT_FALSE(std::filesystem::exists(folder / "predictions.db.bak"));
    display.reset();
    const std::optional<int> st = wait_for_exit(pid);
    ASSERT_TRUE(st) << "the window did not end without its display";
    ASSERT_TRUE(WIFEXITED(*st)) << "killed by signal " << WTERMSIG(*st);
    EXPECT_EQ(WEXITSTATUS(*st), 1);
    EXPECT_TRUE(std::filesystem::exists(folder / "predictions.db.bak"));
    EXPECT_NE(read_file(folder / "tablora_predictor.log").find("Соединение с X-сервером потеряно"), std::string::npos);
}

}  // namespace
}  // namespace tp::test
