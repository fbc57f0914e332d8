// Libraries bound on first use: all or nothing, once for the process, and a seam for tests.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/shared_library.h"

namespace tp::platform {
namespace {

// A small table from the C library's maths part, always present.
struct MathApi : BoundFunctions {
    double (*cos)(double) = nullptr;
    double (*floor)(double) = nullptr;
};

MathApi load_math(const char* soname, const char* second) {
    MathApi a;
    LibraryBinder b;
    void* lib = b.open(soname);
    b.bind(lib, "cos", a.cos);
    b.bind(lib, second, a.floor);
    return b.finish(a);
}

TEST(LibraryBinder, BindsAllOrNothingAndNamesWhatIsMissing) {
    struct Case {
        const char* soname;
        const char* second;
        bool ok;
        const char* named;  // what the reason names when not ok
    };
    const Case cases[] = {
        {"libm.so.6", "floor", true, ""},
        {"libtablora-missing.so.1", "floor", false, "libtablora-missing.so.1"},
        // The first function binds, the second does not: nothing is kept.
        {"libm.so.6", "tablora_no_such_function", false, "tablora_no_such_function"},
    };
    for (const Case& c : cases) {
        const MathApi a = load_math(c.soname, c.second);
        EXPECT_EQ(a.ok, c.ok) << c.soname << " " << c.second;
        if (c.ok) {
            ASSERT_TRUE(a.cos && a.floor);
            EXPECT_EQ(a.cos(0.0), 1.0);
            EXPECT_EQ(a.floor(2.5), 2.0);
            EXPECT_TRUE(a.error.empty()) << a.error;
        } else {
            EXPECT_EQ(a.cos, nullptr) << c.second;
            EXPECT_EQ(a.floor, nullptr) << c.second;
            EXPECT_NE(a.error.find(c.named), std::string::npos) << a.error;
        }
    }
}

std::atomic<int> loads{0};
MathApi counted_load() {
    loads.fetch_add(1);
    return load_math("libm.so.6", "floor");
}

TEST(LazyApi, LoadsOnceForAllThreadsAndTakesAnOverrideForAWhile) {
    LazyApi<MathApi> lazy(&counted_load);
    EXPECT_EQ(loads.load(), 0) << "nothing loads before the first use";
    std::vector<const MathApi*> seen(8, nullptr);
    {
        std::vector<std::jthread> threads;
        for (auto& s : seen) threads.emplace_back([&lazy, &s] { s = &lazy.get(); });
    }
    EXPECT_EQ(loads.load(), 1);
    for (const MathApi* s : seen) {
        EXPECT_EQ(s, seen.front());
        EXPECT_TRUE(s->ok);
    }
    const MathApi missing = load_math("libtablora-missing.so.1", "floor");
    {
        LazyApi<MathApi>::Override use(lazy, missing);
        EXPECT_EQ(&lazy.get(), &missing);
        EXPECT_FALSE(lazy.get().ok);
    }
    EXPECT_EQ(&lazy.get(), seen.front());
    EXPECT_EQ(loads.load(), 1);
}

}  // namespace
}  // namespace tp::platform
