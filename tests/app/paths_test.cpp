/*
 * Checks where the program puts its files and which folders it refuses, and that an uncaught
 * exception leaves a report in the crash log before the process dies. The tests that call
 * init_paths() set environment variables first, and they move the process-wide paths() to another
 * test folder before they end. The crash tests run the failing code in a child process through the
 * death-test macro and read its report from the parent.
 */
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "app/crash.h"
#include "app/paths.h"
#include "app_test_util.h"

namespace tp::test {
namespace {

namespace fs = std::filesystem;

TEST(Paths, TestRootHoldsBothFoldersAndEveryFile) {
    TempDir t;
    set_paths_for_test(t.path());
    const Paths& p = paths();
    EXPECT_TRUE(fs::is_directory(t / "KQ9_data"));
    EXPECT_TRUE(fs::is_directory(t / "kqt9"));
    // The API cache is the one file checked outside the data folder; the rest of the list below
    // sits together in "kqt9".
    EXPECT_EQ(p.CACHE_FILE, t / "KQ9_data" / "api_cache.dat");
    const std::pair<fs::path, const char*> in_data[] = {
        {p.PERSISTENT_CONFIG_PATH, "state.dat"}, {p.MATCHES_FILE, "matches_cache.dat"},
        {p.FAVORITES_FILE, "favorites.dat"},     {p.SETTINGS_FILE, "settings.json"},
        {p.DB_PATH, "predictions.db"},           {p.LOG_FILE, "tablora_predictor.log"},
        {p.JSON_LOG_FILE, "tablora_predictor.jsonl"}, {p.CRASH_LOG, "crash.log"},
        {p.BB_HISTORY_FILE, ".bb_predictor_history.dat"}, {p.BB_HISTORY_LEGACY, ".bb_predictor_history.json"},
        {p.SINGLE_INSTANCE_FILE, "running_instance.json"}, {p.CACHE_LOAD_ERRORS_LOG, "cache_load_errors.log"},
    };
    for (const auto& [path, name] : in_data) EXPECT_EQ(path, t / "kqt9" / name);
}

// An empty string means the folder can be used; otherwise the text is the reason for refusing it.
TEST(Paths, UnsafeFolderReasons) {
    TempDir t;
    // The modes are set with chmod because the umask trims the mode a new folder gets.
    fs::create_directory(t / "ok");
    ::chmod((t / "ok").c_str(), 0700);
    fs::create_directory(t / "shared");
    ::chmod((t / "shared").c_str(), 0777);
    // The link leads to a folder that passes by itself, so the refusal can only come from the
    // link.
    fs::create_directory_symlink(t / "ok", t / "link");
    write_file(t / "file", "x");
    EXPECT_EQ(unsafe_folder_reason(t / "ok"), "");
    EXPECT_EQ(unsafe_folder_reason(t / "link"), "это символическая ссылка");
    EXPECT_EQ(unsafe_folder_reason(t / "shared"), "папка доступна для записи другим пользователям");
    EXPECT_EQ(unsafe_folder_reason(t / "file"), "это не папка");
    // Only some reason is required here, not a given text.
    EXPECT_NE(unsafe_folder_reason(t / "missing"), "");
}

TEST(Paths, RelativeXdgFolderIsIgnoredForTheHomeDefault) {
    TempDir home;
    EnvGuard h("HOME", home.path().string());
    EnvGuard s("XDG_STATE_HOME", "relative/state");
    // The guards must be in place before this call, which works out the folders from the
    // environment and creates the data folder.
    init_paths();
    EXPECT_EQ(paths().TEMP_DATA_DIR, home / ".local" / "state" / "kqt9");
    EXPECT_TRUE(fs::is_directory(home / ".local" / "state" / "kqt9"));
    // Moves paths() off the home folder of this test before the test ends.
    TempDir parked;
    set_paths_for_test(parked.path());
}

TEST(Paths, AnUnsafeCacheFolderIsPassedOverForThePerUserOne) {
    struct Case {
        const char* name;
        // Puts the unusable folder at the first path; the second is an existing folder that a link
        // can lead to.
        std::function<void(const fs::path&, const fs::path&)> make;  // (folder, elsewhere)
    };
    const Case cases[] = {
        {"symlink", [](const fs::path& d, const fs::path& elsewhere) { fs::create_directory_symlink(elsewhere, d); }},
        {"writable by others",
         [](const fs::path& d, const fs::path&) {
             fs::create_directory(d);
             ::chmod(d.c_str(), 0777);
         }},
    };
    for (const auto& c : cases) {
        TempDir t;
        fs::create_directory(t / "elsewhere");
        // Made before init_paths(), so that it meets a folder that is already there.
        c.make(t / "cache", t / "elsewhere");
        EnvGuard app("KQ9_APP_DATA_DIR", (t / "cache").string());
        EnvGuard cache_home("XDG_CACHE_HOME", (t / "xdg").string());
        EnvGuard state("XDG_STATE_HOME", (t / "state").string());
        init_paths();
        // "KQ9_data" is added below XDG_CACHE_HOME but not to a folder named by KQ9_APP_DATA_DIR,
        // as the last check of this test shows.
        EXPECT_EQ(paths().APP_DATA_DIR, t / "xdg" / "KQ9_data") << c.name;
        EXPECT_EQ(unsafe_folder_reason(paths().APP_DATA_DIR), "") << c.name;
        TempDir parked;
        set_paths_for_test(parked.path());
    }
    // A safe folder is used as it is.
    TempDir t;
    // This folder does not exist yet. That alone does not make init_paths() pass it over, although
    // unsafe_folder_reason() gives a reason for a missing folder.
    EnvGuard app("KQ9_APP_DATA_DIR", (t / "cache").string());
    EnvGuard state("XDG_STATE_HOME", (t / "state").string());
    init_paths();
    EXPECT_EQ(paths().APP_DATA_DIR, t / "cache");
    TempDir parked;
    set_paths_for_test(parked.path());
}

// An exception escaping a thread that did not start through start_thread reaches
// std::terminate; the hook records it before the runtime aborts.
TEST(CrashHookDeathTest, UncaughtExceptionInAForeignThreadIsRecorded) {
    TempDir t;
    // Set before the child process starts, so that it writes to the crash log the parent reads
    // afterwards.
    set_paths_for_test(t.path());
    // The empty pattern accepts any error output; what counts is that the child dies, and the file
    // tells the rest.
    EXPECT_DEATH(
        {
            install_excepthook();
            std::thread([] {
                // The report names the thread by this system name, as "thread stray:" below.
                pthread_setname_np(pthread_self(), "stray");
                throw std::logic_error("escaped");
            }).join();
        },
        "");
    auto lines = lines_of(read_file(paths().CRASH_LOG));
    // Stops the test here if the report is short, before the fixed indexes below read past its
    // end.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(70, '-'));
    EXPECT_EQ(lines[1], "thread stray: std::logic_error: escaped");
    EXPECT_EQ(lines[2], "Traceback (most recent call last):");
    EXPECT_EQ(lines.back(), "std::logic_error: escaped");
}

TEST(CrashHookDeathTest, UncaughtExceptionOnTheMainPathIsAProcessEntry) {
    TempDir t;
    set_paths_for_test(t.path());
    EXPECT_DEATH(
        {
            install_excepthook();
            // A noexcept frame keeps the test framework's own catch out of the way.
            auto thrower = [] { throw std::runtime_error("no handler"); };
            auto no_handler = [&]() noexcept { thrower(); };
            no_handler();
        },
        "");
    auto lines = lines_of(read_file(paths().CRASH_LOG));
    ASSERT_GE(lines.size(), 3u);
    // A line of "=" opens an entry for the whole process, a line of "-" one for a single thread.
    EXPECT_EQ(lines[0], std::string(70, '='));
    EXPECT_EQ(lines.back(), "std::runtime_error: no handler");
}

}  // namespace
}  // namespace tp::test
