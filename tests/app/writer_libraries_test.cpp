// The program's start does not load the PDF and spreadsheet writers' libraries (nor what
// only they depend on): each costs milliseconds before main, and both load on first use.

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace tp::test {
namespace {

TEST(ProgramLibraries, TheWritersAreNotLoadedAtStart) {
    // Everything the dynamic loader maps before main, dependencies included.
    const CommandResult ldd = run_command(std::string("ldd '") + TABLORA_EXE + "'");
    ASSERT_EQ(ldd.exit_code, 0) << ldd.out;
    ASSERT_NE(ldd.out.find("libtk8.6.so"), std::string::npos) << ldd.out;
    for (const char* lib : {"libcairo.so", "libpango-1.0.so", "libpangocairo-1.0.so", "libpangoft2-1.0.so",
                            "libharfbuzz.so", "libfribidi.so", "libthai.so", "libpixman-1.so",
                            "libxlsxwriter.so", "libminizip.so"})
        EXPECT_EQ(ldd.out.find(lib), std::string::npos) << lib << " is loaded at start:\n" << ldd.out;
}

}  // namespace
}  // namespace tp::test
