// Starting another program for the restart: the command line handed over unchanged, and no
// open descriptor of ours leaking into it.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/spawn.h"
#include "support/test_support.h"

// Starts real /bin/sh children and lets them write what they see into files in a temporary folder,
// which the tests then read back and compare. A child must be waited for with wait_for before its
// file is read, because the shell may still be writing until it exits. Refused starts are checked
// through the -1 result, and the last test looks at this test program's own command line and path.
extern char** environ;

namespace tp::test {
namespace {

namespace fs = std::filesystem;

// Blocks until the child ends. A failed waitpid or a death by signal gives -1, so a check against
// 0 covers those cases too.
int wait_for(long pid) {
    int status = 0;
    if (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Lists the shell's own open descriptors, one per line, into the file $1.
const char* const kListFds = "for f in /proc/$$/fd/*; do echo \"${f##*/}\"; done > \"$1\"";

// A descriptor without close-on-exec, as a library might leave one, at a number no shell uses.
struct LeakyFd {
    explicit LeakyFd(const fs::path& file) {
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0600);
        // dup2 puts the file at exactly 57, whatever number open gave, so the tests can look for
        // that name in the child's listing.
        number = ::dup2(fd, 57);
        ::close(fd);
        ::fcntl(number, F_SETFD, 0);
    }
    ~LeakyFd() { ::close(number); }
    int number = -1;
};

// An empty line is kept as an empty string, which the empty argument in the next test but one
// relies on; text after the last newline is dropped.
std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> out;
    std::string text = read_file(file), line;
    for (char c : text) {
        if (c == '\n') {
            out.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return out;
}

TEST(Spawn, TheNewProcessInheritsNoDescriptorBeyondTheStandardStreams) {
    TempDir dir;
    LeakyFd leak(dir / "held");
    ASSERT_EQ(leak.number, 57);

    // The control: a plain spawn hands the descriptor on, so the check below can fail.
    {
        const std::string out = (dir / "plain").string();
        // The shell takes the word after the script as $0 and the next as $1, so the second "sh"
        // is only a name.
        std::vector<std::string> w{"sh", "-c", kListFds, "sh", out};
        std::vector<char*> argv;
        // argv points into the strings of w, so w must stay alive and unchanged until the spawn
        // call returns.
        for (auto& s : w) argv.push_back(s.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        ASSERT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ), 0);
        ASSERT_EQ(wait_for(pid), 0);
        const auto fds = lines_of(out);
        EXPECT_NE(std::find(fds.begin(), fds.end(), "57"), fds.end());
    }

    const fs::path out = dir / "restart";
    std::string error;
    // waitpid accepts only children of the caller, so the pid returned here must belong to a
    // direct child.
    const long pid = platform::spawn_detached("/bin/sh", {"sh", "-c", kListFds, "sh", out.string()}, &error);
    ASSERT_GT(pid, 0) << error;
    ASSERT_EQ(wait_for(pid), 0);
    const auto fds = lines_of(out);
    EXPECT_EQ(std::find(fds.begin(), fds.end(), "57"), fds.end());
    for (const char* std_fd : {"0", "1", "2"})
        EXPECT_NE(std::find(fds.begin(), fds.end(), std_fd), fds.end()) << std_fd;
}

TEST(Spawn, ArgumentsArriveUnchangedInTheCurrentFolder) {
    TempDir dir;
    const fs::path out = dir / "args";
    const std::vector<std::string> args = {"--date", "2026-12-21", "a b", "$HOME", "'q\"", ""};
    // The script writes the folder to $1, shifts it away and appends the rest to $0, hence out
    // twice.
    std::vector<std::string> argv = {"sh", "-c", "pwd > \"$1\"; shift; printf '%s\\n' \"$@\" >> \"$0\"",
                                     out.string(), out.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const fs::path cwd = fs::current_path();
    // The child inherits the working folder at its start; it is put back before an assertion can
    // leave the test.
    fs::current_path(dir.path());
    std::string error;
    const long pid = platform::spawn_detached("/bin/sh", argv, &error);
    fs::current_path(cwd);
    ASSERT_GT(pid, 0) << error;
    ASSERT_EQ(wait_for(pid), 0);
    std::vector<std::string> expected = {fs::canonical(dir.path()).string()};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(lines_of(out), expected);
}

TEST(Spawn, AMissingProgramIsReportedNotStarted) {
    std::string error;
    EXPECT_EQ(platform::spawn_detached("/nonexistent/tablora", {"tablora"}, &error), -1);
    EXPECT_NE(error.find("/nonexistent/tablora"), std::string::npos) << error;
    EXPECT_EQ(platform::spawn_detached("/bin/sh", {}, &error), -1);
}

TEST(Spawn, OwnCommandLineAndExecutable) {
    const std::vector<std::string> own = platform::own_command_line();
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(fs::path(own[0]).filename(), "test_platform");
    EXPECT_EQ(platform::executable_path(), fs::canonical("/proc/self/exe"));
    EXPECT_EQ(platform::executable_path().filename(), "test_platform");
}

}  // namespace
}  // namespace tp::test
