// Temporary files of killed writers: which are removed at start and which stay.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/leftovers.h"
#include "app/paths.h"
#include "app_test_util.h"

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
        // The folder may be one the user keeps files in: only temporaries of our own files go.
        {"budget.xlsx.tmp-" + d + "-1", true, false},
        {"budget.xlsx.tmp-4242-1", true, false},
        {"letter.tmpABC123", true, false},
        {"letter.tmp-" + d + "-Ab3dE9", true, false},
        {"settings.json.bak.tmp-" + d + "-1", false, true},
        {"api_cache.dat.tmp-" + d + "-1", false, false},  // not this folder's file
        {"xsettings.json.tmp-" + d + "-1", true, false},
    };
    const std::vector<std::string> own = {"settings.json", "settings.json.bak", "predictions.db",
                                          "predictions.db.bak"};
    for (const Case& c : cases) {
        write_file(dir / c.name, "x");
        if (c.old)
            fs::last_write_time(dir / c.name, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    const std::vector<fs::path> removed =
        remove_leftover_temp_files(dir.path(), own, [&](long pid) { return pid == live; });
    for (const Case& c : cases) {
        EXPECT_EQ(!fs::exists(dir / c.name), c.removed) << c.name;
        EXPECT_EQ(std::count(removed.begin(), removed.end(), dir / c.name), c.removed ? 1 : 0) << c.name;
    }
    EXPECT_TRUE(remove_leftover_temp_files(dir / "missing", own, [](long) { return false; }).empty());
}

// The names the start sweeps for: every file the program writes in that folder and its
// ".bak", nothing of the other folder.
class LeftoverNames : public DataDirTest {};

TEST_F(LeftoverNames, TheProgramsOwnFilesOfEachFolder) {
    const Paths& p = this->p();
    const std::vector<std::string> data = program_file_names(p, p.TEMP_DATA_DIR);
    for (const char* name : {"settings.json", "settings.json.bak", "predictions.db", "predictions.db.bak",
                             "matches_cache.dat", "matches_cache.dat.bak", "favorites.dat", "state.dat", "state.key",
                             ".bb_predictor_history.dat", ".bb_predictor_history.dat.bak"})
        EXPECT_EQ(std::count(data.begin(), data.end(), name), 1) << name;
    EXPECT_EQ(std::count(data.begin(), data.end(), "api_cache.dat"), 0);
    // A folder given with a trailing "/" is the same folder.
    EXPECT_EQ(program_file_names(p, p.APP_DATA_DIR.string() + "/"),
              (std::vector<std::string>{"api_cache.dat", "api_cache.dat.bak"}));
}

// The API cache folder may be any folder the user owns (KQ9_APP_DATA_DIR): the sweep at
// start takes the program's own leftovers out of both folders and leaves the user's files.
TEST_F(LeftoverNames, TheStartsSweepLeavesTheUsersFilesInBothFolders) {
    const std::string dead = std::to_string(reaped_child_pid());
    const std::vector<fs::path> users = {p().APP_DATA_DIR / "budget.xlsx.tmp-4242-1",
                                         p().APP_DATA_DIR / "letter.tmpABC123",
                                         p().TEMP_DATA_DIR / ("report.pdf.tmp-" + dead + "-1")};
    const std::vector<fs::path> ours = {p().APP_DATA_DIR / ("api_cache.dat.tmp-" + dead + "-Ab3dE9"),
                                        p().TEMP_DATA_DIR / ("favorites.dat.tmp-" + dead + "-7")};
    for (const auto& f : users) {
        write_file(f, "mine");
        fs::last_write_time(f, fs::file_time_type::clock::now() - std::chrono::hours(24));
    }
    for (const auto& f : ours) write_file(f, "x");
    std::vector<fs::path> removed = remove_program_leftovers(p(), [](long) { return false; });
    std::sort(removed.begin(), removed.end());
    std::vector<fs::path> expected = ours;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
    for (const auto& f : users) EXPECT_EQ(read_file(f), "mine") << f;
}

}  // namespace
}  // namespace tp::test
