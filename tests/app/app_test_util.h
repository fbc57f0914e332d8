#pragma once
// Shared bits of the app tests: a data folder per test with fresh log handlers.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/logging.h"
#include "app/paths.h"
#include "support/test_support.h"

namespace tp::test {

/// Points every path at a fresh temporary folder and reopens the log handlers there.
class DataDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_paths_for_test(dir_.path());
        setup_logging();
    }
    void TearDown() override { set_paths_for_test(parked_.path()); }
    const Paths& p() const { return paths(); }

    TempDir dir_;
    TempDir parked_;
};

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

}  // namespace tp::test
