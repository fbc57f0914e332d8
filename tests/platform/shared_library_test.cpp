#include "platform/shared_library.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tp::platform {
namespace {

using VersionFn = const char* (*)();
using ChecksumFn = unsigned long (*)(unsigned long, const unsigned char*, unsigned);

// zlib stands for any library: this test binary does not link it.
TEST(SymbolTable, BindsEverySymbolOrStopsAtTheFirstMissing) {
    struct Case {
        const char* name;
        const char* soname;
        std::vector<const char*> symbols;
        std::string error;  // "" when every symbol is found
    };
    const Case cases[] = {
        {"all found", "libz.so.1", {"zlibVersion", "crc32"}, ""},
        {"no library", "libz-missing.so.1", {"zlibVersion", "crc32"}, "libz-missing.so.1"},
        {"one symbol missing", "libz.so.1", {"zlibVersion", "no_such_function", "crc32"},
         "libz.so.1: no symbol no_such_function"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SymbolTable lib(c.soname);
        std::vector<void*> slots(c.symbols.size(), reinterpret_cast<void*>(1));
        for (std::size_t i = 0; i < c.symbols.size(); ++i) lib.bind(slots[i], c.symbols[i]);
        if (c.error.empty()) {
            EXPECT_EQ(lib.error(), "");
            for (void* s : slots) EXPECT_NE(s, nullptr);
            continue;
        }
        EXPECT_NE(lib.error().find(c.error), std::string::npos) << lib.error();
        // Nothing is looked up after the failure, and the failed symbol is null.
        bool failed = false;
        for (std::size_t i = 0; i < slots.size(); ++i) {
            failed = failed || slots[i] == nullptr;
            if (failed) {
                EXPECT_EQ(slots[i], nullptr) << c.symbols[i];
            }
        }
        EXPECT_TRUE(failed);
    }
}

TEST(SymbolTable, BoundFunctionsAreTheLibrarysAndStayLoaded) {
    VersionFn version = nullptr;
    ChecksumFn crc = nullptr;
    {
        SymbolTable lib("libz.so.1");
        lib.bind(version, "zlibVersion");
        lib.bind(crc, "crc32");
        ASSERT_EQ(lib.error(), "");
    }
    // Called after the table is gone: the library was not closed.
    EXPECT_EQ(std::string(version()).substr(0, 2), "1.");
    const unsigned char text[] = "123456789";
    EXPECT_EQ(crc(0, text, 9), 0xCBF43926ul);
}

}  // namespace
}  // namespace tp::platform
