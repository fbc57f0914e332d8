#include <string>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/test_support.h"

namespace tp::platform {
namespace {

using test::reaped_child_pid;

TEST(Process, Liveness) {
    const std::pair<long, bool> cases[] = {
        {current_pid(), true}, {static_cast<long>(::getppid()), true}, {reaped_child_pid(), false},
        {0, false}, {-1, false},
    };
    for (const auto& [pid, alive] : cases) EXPECT_EQ(pid_alive(pid), alive) << pid;
}

TEST(Process, DescriptionsOfThisSystem) {
    EXPECT_FALSE(executable_dir().empty());
    EXPECT_TRUE(executable_dir().is_absolute());
    EXPECT_EQ(os_description().rfind("Linux ", 0), 0u);
    EXPECT_EQ(current_uid(), static_cast<unsigned>(::geteuid()));
    EXPECT_FALSE(shared_library_loadable("libdoes-not-exist-here.so.9"));
    EXPECT_TRUE(shared_library_loadable("libc.so.6"));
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
