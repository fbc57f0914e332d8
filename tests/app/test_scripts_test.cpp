// The scripts that run the suite: a stress run takes as many tests at once as CI's run, so
// what it shows under load is what CI meets.

#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tp::test {
namespace {

namespace fs = std::filesystem;

// The -j of every ctest call a script made, from the stand-in's log; -1 when there is none.
int jobs_of(const std::string& log) {
    static const std::regex jobs(R"((^|\s)-j\s+(\d+))");
    std::smatch m;
    if (!std::regex_search(log, m, jobs)) return -1;
    return std::stoi(m[2]);
}

TEST(TestScripts, AStressRunTakesAsManyTestsAtOnceAsTheCiRun) {
    TempDir dir;
    // A stand-in ctest first on PATH: it logs its arguments and writes an empty result file.
    make_dirs(dir / "bin");
    write_file(dir / "bin" / "ctest", R"(#!/bin/sh
echo "$*" >> "$TP_CTEST_LOG"
while [ $# -gt 0 ]; do
  [ "$1" = --output-junit ] && echo '<testsuite/>' > "$2"
  shift
done
echo "100% tests passed, 0 tests failed out of 0"
)");
    fs::permissions(dir / "bin" / "ctest", fs::perms::owner_all, fs::perm_options::add);
    make_dirs(dir / "build");
    write_file(dir / "build" / "CTestTestfile.cmake", "");
    const std::string scripts = std::string(TABLORA_SOURCE_DIR) + "/scripts/";
    auto run = [&](const std::string& script, const std::string& args, const char* log) {
        // A display is set so that the CI script starts no X server of its own.
        const CommandResult r = run_command("PATH='" + (dir / "bin").string() + "':\"$PATH\" TP_CTEST_LOG='" +
                                            (dir / log).string() + "' DISPLAY=:0 " + scripts + script + " " +
                                            args + " '" + (dir / "build").string() + "' 2>&1");
        EXPECT_EQ(r.exit_code, 0) << script << ": " << r.out;
        return jobs_of(read_file(dir / log));
    };
    const int ci = run("run-tests", "", "ci.log");
    const int stress = run("stress-tests", "-n 1", "stress.log");
    const CommandResult cores = run_command("nproc");
    ASSERT_EQ(cores.exit_code, 0);
    EXPECT_EQ(ci, std::stoi(cores.out));
    EXPECT_EQ(stress, ci);
    // An explicit count still decides.
    EXPECT_EQ(run("stress-tests", "-n 1 -j 3", "explicit.log"), 3);
}

}  // namespace
}  // namespace tp::test
