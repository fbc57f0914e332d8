// The real program's window and Ctrl+C / SIGTERM: the window closes as with its close button
// and the program ends with code 1, logging the signal once.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ui_support.h"

namespace tp::test {
namespace {

// The exit code of the program once it has ended, timing the wait; -1 when it still ran
// after the deadline (it is then stopped with the test).
int exit_code_timed(RunningProgram& program, double* seconds = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    const int code = program.wait_exit();
    if (seconds) *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return code;
}

TEST(ProgramWindowSignals, TheFirstSignalClosesTheWindowAndTheProgramExitsOne) {
    // SIGHUP: the terminal the window was started from closed, or the session dropped.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        shared_private_xvfb();
        TempDir data;
        EnvGuard state("XDG_STATE_HOME", data.path().string());
        EnvGuard cache("XDG_CACHE_HOME", data.path().string());
        RunningProgram program({}, "/dev/null", false);
        ASSERT_TRUE(program.wait_for_window());
        ::kill(static_cast<pid_t>(program.pid()), sig);
        const int code = exit_code_timed(program);
        ASSERT_GE(code, 0) << "the window did not close after signal " << sig;
        EXPECT_EQ(code, 1) << sig << " (128 + n: killed by signal n)";
        const std::string log = read_file(data.path() / "kqt9" / "tablora_predictor.log");
        const std::string line =
            std::string("Получен сигнал ") + (sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP");
        EXPECT_NE(log.find(line), std::string::npos) << log;
        EXPECT_EQ(log.find(line), log.rfind(line)) << log;
        // The close sequence ran: the interface state and the database backup are written,
        // and the slot is free for the next start.
        const std::filesystem::path folder = data.path() / "kqt9";
        EXPECT_NE(read_file(folder / "settings.json").find("\"ui\""), std::string::npos) << sig;
        EXPECT_TRUE(std::filesystem::exists(folder / "predictions.db.bak")) << sig;
        EXPECT_FALSE(std::filesystem::exists(folder / "running_instance.json")) << sig;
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
                                             ".0, \"LATEST_VERSION\": \"1.4\", \"LATEST_URL\": "
                                             "\"https://example.org/releases/1.4\"}");
    RunningProgram program({}, "/dev/null", false);
    CommandResult box;
    ASSERT_TRUE(wait_for([&] {
        // (xdotool's name search does not match Cyrillic: the names are listed instead.)
        box = run_command("xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null");
        return box.out.find("Обновление\n") != std::string::npos;
    }, "the update question on screen")) << box.out;
    ::kill(static_cast<pid_t>(program.pid()), SIGTERM);
    double seconds = 0;
    const int code = exit_code_timed(program, &seconds);
    ASSERT_GE(code, 0) << "the window stayed up with the question open after SIGTERM";
    std::printf("SIGTERM with the question open: ended after %.2f s\n", seconds);
    EXPECT_EQ(code, 1) << "128 + n: killed by signal n";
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
    RunningProgram program({}, "/dev/null", false);
    ASSERT_TRUE(program.wait_for_window());
    ASSERT_FALSE(std::filesystem::exists(folder / "predictions.db.bak"));
    display.reset();
    const int code = exit_code_timed(program);
    ASSERT_GE(code, 0) << "the window did not end without its display";
    EXPECT_EQ(code, 1) << "128 + n: killed by signal n";
    EXPECT_TRUE(std::filesystem::exists(folder / "predictions.db.bak"));
    EXPECT_NE(read_file(folder / "tablora_predictor.log").find("Соединение с X-сервером потеряно"), std::string::npos);
}

}  // namespace
}  // namespace tp::test
