#include <chrono>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/test_support.h"

namespace tp::platform {
namespace {

using test::reaped_child_pid;

TEST(Process, Liveness) {
    // A child that has ended but is not collected yet: a zombie, no longer running.
    const pid_t zombie = ::fork();
    if (zombie == 0) ::_exit(0);
    ASSERT_GT(zombie, 0);
    siginfo_t info{};
    for (int i = 0; i < 400 && info.si_pid != zombie; ++i) {
        // Looks without collecting it.
        ::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT | WNOHANG);
        if (info.si_pid != zombie) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(info.si_pid, zombie);
    const std::pair<long, bool> cases[] = {
        {current_pid(), true}, {static_cast<long>(::getppid()), true}, {reaped_child_pid(), false},
        {0, false}, {-1, false}, {static_cast<long>(zombie), false},
        // Beyond what the system's ids can hold: would wrap to pid 1 in a plain cast.
        {4294967297L, false}, {1L << 40, false},
    };
    for (const auto& [pid, alive] : cases) EXPECT_EQ(pid_alive(pid), alive) << pid;
    ::waitpid(zombie, nullptr, 0);
}

TEST(Process, DescriptionsOfThisSystem) {
    EXPECT_FALSE(executable_dir().empty());
    EXPECT_TRUE(executable_dir().is_absolute());
    EXPECT_EQ(os_description().rfind("Linux ", 0), 0u);
    EXPECT_EQ(current_uid(), static_cast<unsigned>(::geteuid()));
}

TEST(Process, ThreadNamesAreCutToWhatTheSystemTakes) {
    std::string seen;
    std::thread([&] {
        set_current_thread_name("kq9-a-very-long-thread-name");
        seen = current_thread_name();
    }).join();
    EXPECT_EQ(seen, "kq9-a-very-long");
}

}  // namespace
}  // namespace tp::platform
