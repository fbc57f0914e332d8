// Temporary files of killed writers: which are removed at start and which stay.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/leftovers.h"
#include "support/test_support.h"

namespace tp::test {
namespace {

namespace fs = std::filesystem;

TEST(LeftoverTempFiles, AKilledWritersFilesGoALiveWritersStay) {
    TempDir dir;
    const long dead = reaped_child_pid();
    const long live = ::getppid();
    const std::string d = std::to_string(dead), l = std::to_string(live);
    struct Case {
        std::string name;
        bool old;  // last written an hour ago
        bool removed;
    };
    const std::vector<Case> cases = {
        {"predictions.db.bak.tmp-" + d + "-3", false, true},
        {"predictions.db.bak.tmp-" + d + "-3-journal", false, true},
        {"predictions.db.bak.tmp-" + l + "-4", false, false},
        {"predictions.db.bak.tmp-" + l + "-4-journal", false, false},
        {"predictions.db.bak.tmp-" + l + "-5", true, true},  // no write takes an hour
        {"settings.json.tmp-" + d + "-Ab3dE9", false, true},
        {"settings.json.tmp-" + l + "-Ab3dE9", false, false},
        {"settings.json.tmpAb3dE9", true, true},
        {"settings.json.tmpAb3dE8", false, false},  // may be a save in progress
        {"settings.json", true, false},
        {"predictions.db", true, false},
        {"predictions.db-journal", true, false},
        {"notes.tmp-abc-1", true, false},
        {"settings.json.tmpAb3d", true, false},
        {".tmp-" + d + "-1", true, false},
    };
    for (const Case& c : cases) {
        write_file(dir / c.name, "x");
        if (c.old)
            fs::last_write_time(dir / c.name, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    const std::vector<fs::path> removed =
        remove_leftover_temp_files(dir.path(), [&](long pid) { return pid == live; });
    for (const Case& c : cases) {
        EXPECT_EQ(!fs::exists(dir / c.name), c.removed) << c.name;
        EXPECT_EQ(std::count(removed.begin(), removed.end(), dir / c.name), c.removed ? 1 : 0) << c.name;
    }
    EXPECT_TRUE(remove_leftover_temp_files(dir / "missing", [](long) { return false; }).empty());
}

}  // namespace
}  // namespace tp::test
