// Starting other programs with an argument vector: every word arrives as it was given.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "platform/launch.h"
#include "support/test_support.h"

namespace tp::platform {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// A program that writes its argument count and arguments, one a line, to `out`.
fs::path recorder(const TempDir& dir, const std::string& name) {
    const fs::path p = dir / name;
    // The script fills a temporary file and then renames it. The final name thus appears only with
    // its full content, and a test that waits for it cannot read half a list.
    write_file(p, "#!/bin/sh\nout='" + (dir / "args.txt").string() +
                      "'\n{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$out.tmp\" && "
                      "mv \"$out.tmp\" \"$out\"\n");
    ::chmod(p.c_str(), 0755);
    return p;
}

bool wait_for_file(const fs::path& p) {
    // Looks up to 500 times, 10 ms apart, so it gives up after about five seconds. The last look
    // decides the result.
    for (int i = 0; i < 500 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(p);
}

TEST(Launch, WordsReachTheProgramUnchangedAndUnsplit) {
    TempDir dir;
    const fs::path prog = recorder(dir, "record");
    // Holds a space, separators, quotes, a wildcard and a command substitution. A shell in between
    // would split the word or run the touch, and the file checked at the end would betray it.
    const std::string tricky = "a b;c|d$(touch " + (dir / "pwned").string() + ")'\"*";
    std::string error;
    ASSERT_TRUE(spawn_detached({prog.string(), tricky, "", "--x"}, error)) << error;
    ASSERT_TRUE(wait_for_file(dir / "args.txt"));
    // Three arguments are counted, then listed. The empty one shows as a blank line, which proves
    // that it was not dropped.
    EXPECT_EQ(read_file(dir / "args.txt"), "3\n" + tricky + "\n\n--x\n");
    EXPECT_FALSE(fs::exists(dir / "pwned"));
}

TEST(Launch, TheOpenerIsFoundOnThePathAndGetsTheAddressAsItsOneArgument) {
    TempDir dir;
    recorder(dir, "xdg-open");
    // The temporary folder comes first, so the recorder is found before an installed opener. The
    // system folders stay in because the script itself needs mv.
    test::EnvGuard path("PATH", dir.path().string() + ":/usr/bin:/bin");
    std::string error;
    // The & and $( ) have a meaning in a shell, so they arrive intact only if none interprets the
    // address.
    const std::string url = "https://example.org/a?b=1&c=$(id)";
    ASSERT_TRUE(open_url(url, error)) << error;
    ASSERT_TRUE(wait_for_file(dir / "args.txt"));
    EXPECT_EQ(read_file(dir / "args.txt"), "1\n" + url + "\n");
}

TEST(Launch, TheOpenerGetsTheEnvironmentWithoutTheServiceKey) {
    TempDir dir;
    const fs::path opener = dir / "xdg-open";
    // Stores the environment that the opener was started with, again by way of a rename.
    write_file(opener, "#!/bin/sh\nenv > '" + (dir / "env.tmp").string() + "' && mv '" +
                           (dir / "env.tmp").string() + "' '" + (dir / "env.txt").string() + "'\n");
    ::chmod(opener.c_str(), 0755);
    test::EnvGuard path("PATH", dir.path().string() + ":/usr/bin:/bin");
    // The key and the token end in the same characters, so a single search below covers both
    // values.
    test::EnvGuard key("KQ9_API_KEY", "k-0123456789abcdef");
    test::EnvGuard token("KQ9_UPDATE_TOKEN", "t-0123456789abcdef");
    test::EnvGuard plain("KQ9_APP_DATA_DIR", dir.path().string());
    std::string error;
    ASSERT_TRUE(open_url("https://example.org/release", error)) << error;
    ASSERT_TRUE(wait_for_file(dir / "env.txt"));
    const std::string env = read_file(dir / "env.txt");
    EXPECT_EQ(env.find("0123456789abcdef"), std::string::npos) << env;
    // The variable must be gone altogether, not just emptied.
    EXPECT_EQ(env.find("KQ9_API_KEY"), std::string::npos);
    // The rest of the environment is handed on.
    EXPECT_NE(env.find("KQ9_APP_DATA_DIR=" + dir.path().string()), std::string::npos);
    EXPECT_NE(env.find("PATH=" + dir.path().string()), std::string::npos);
}

TEST(Launch, RefusalsAndMissingPrograms) {
    TempDir dir;
    recorder(dir, "xdg-open");
    test::EnvGuard path("PATH", dir.path().string());
    // An address with a leading dash would be read by the opener as an option. Such addresses and
    // the empty one are refused with a message.
    for (const char* url : {"-x", "--help", ""}) {
        std::string error;
        EXPECT_FALSE(open_url(url, error)) << url;
        EXPECT_FALSE(error.empty()) << url;
    }
    std::string error;
    EXPECT_FALSE(spawn_detached({"no-such-program-here"}, error));
    EXPECT_FALSE(error.empty());
    // An empty vector names no program to start, and is reported as a failure like the missing
    // one.
    EXPECT_FALSE(spawn_detached({}, error));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(dir / "args.txt"));
}

}  // namespace
}  // namespace tp::platform
