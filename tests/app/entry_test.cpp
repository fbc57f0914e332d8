/*
 * Checks how the program starts and ends, in two ways. The Entry tests run the executable through
 * a shell, with XDG_STATE_HOME set to a temporary folder, and look at the exit code, the output
 * and the files left behind. The EntryInProcess tests call run_entry directly with hooks made of
 * lambdas, which lets them observe the order of steps, the thread they run on and the handling of
 * exceptions. In both, the program's data folder is kqt9 inside the state folder.
 */
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

#include "app/version.h"
#include "app/crash.h"
#include "app/entry.h"
#include "app/logging.h"
#include "app/paths.h"
#include "app/threads.h"
#include "app_test_util.h"
#include "records/json.h"

namespace tp::test {
namespace {

namespace fs = std::filesystem;

// Gives the exact text expected at the start of the output. Callers also use its length to cut
// that text off and look at the rest. The first line depends on the environment the child
// inherits, the other two on the state folder.
std::string folder_lines_for(const fs::path& state) {
    fs::path data = state / "kqt9";
    // The test main points KQ9_APP_DATA_DIR into this run's private folder, so no run of the
    // program leaves a "KQ9_data" beside it.
    const char* api = std::getenv("KQ9_APP_DATA_DIR");
    return "📁 Папка данных (API кэш): " + std::string(api ? api : "") + "\n" +
           "📁 Временная папка (все остальные файлы): " + data.string() + "\n" +
           "📁 Файл матчей (кэш): " + (data / "matches_cache.dat").string() + "\n";
}

// env comes before the XDG_STATE_HOME assignment, so it can be a plain assignment such as
// KQ9_API_KEY=... or an env command with options, which then takes the assignment and the program
// as its arguments. args is not quoted, so the shell splits it into words. Error output is merged
// into r.out, where the tests look for messages.
CommandResult run_exe(const fs::path& state, const std::string& args, const std::string& env = "") {
    return run_command(env + " XDG_STATE_HOME='" + state.string() + "' '" + TABLORA_EXE + "' " + args +
                       " 2>&1");
}

TEST(Entry, EveryStartPrintsTheFolderLinesAndMakesAPrivateDataFolder) {
    TempDir t;
    // "abc" is not a number, so that start ends with code 2, but the folder lines must have been
    // printed before.
    const std::pair<std::string, int> runs[] = {{"--crash-report", 0}, {"--help", 0}, {"--min-prob abc", 2}};
    for (const auto& [args, code] : runs) {
        auto r = run_exe(t.path(), args);
        EXPECT_EQ(r.exit_code, code) << args << "\n" << r.out;
        EXPECT_EQ(r.out.rfind(folder_lines_for(t.path()), 0), 0u) << args << "\n" << r.out;
    }
    struct stat st {};
    // lstat does not follow a symbolic link, so a link to a folder would fail the S_ISDIR check.
    // The mask 0777 leaves only the permission bits, and 0700 lets in the owner alone.
    ASSERT_EQ(::lstat((t / "kqt9").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Entry, AWindowStartWithoutADisplaySaysSoInOneLineNamingHeadless) {
    struct Case {
        const char* env;
        const char* reason;  // inside the line's brackets
    };
    // The first case has no DISPLAY at all. The second names a display that is expected not to
    // answer, so the reason comes from Tk's attempt to connect.
    const Case cases[] = {{"env -u DISPLAY", "(переменная DISPLAY не задана)"},
                          {"env DISPLAY=:9997", "(Tk: couldn't connect to display \":9997\")"}};
    for (const Case& c : cases) {
        TempDir t;
        auto r = run_exe(t.path(), "", c.env);
        EXPECT_EQ(r.exit_code, 1) << c.env << "\n" << r.out;
        const std::string lines = folder_lines_for(t.path());
        ASSERT_EQ(r.out.rfind(lines, 0), 0u) << r.out;
        // Everything after the folder lines is compared, so an extra line of output would fail the
        // test too.
        EXPECT_EQ(r.out.substr(lines.size()),
                  std::string("tablora_predictor: окну нужен графический сеанс ") + c.reason +
                      "; без окна: tablora_predictor --headless --output ФАЙЛ\n")
            << c.env;
    }
}

TEST(Entry, UnsafeDataFoldersAreRefused) {
    struct Case {
        const char* name;
        // Puts something unacceptable at the kqt9 path before the program starts. Only the symlink
        // case uses elsewhere, as the target of the link.
        std::function<void(const fs::path& kqt9, const fs::path& elsewhere)> prepare;
        const char* reason;
    };
    const Case cases[] = {
        {"symlink", [](const fs::path& k, const fs::path& e) { fs::create_directory_symlink(e, k); },
         "символическая ссылка"},
        {"world-writable",
         [](const fs::path& k, const fs::path&) {
             // The umask takes bits away from the mode of a new folder, so chmod sets 0777
             // afterwards.
             fs::create_directory(k);
             ::chmod(k.c_str(), 0777);
         },
         "доступна для записи другим"},
        {"a file", [](const fs::path& k, const fs::path&) { write_file(k, "x"); }, "не папка"},
        {"foreign-owned",
         [](const fs::path& k, const fs::path&) {
             fs::create_directory(k);
             // A failed chown throws, because the folder would otherwise keep its owner and the
             // case would test nothing.
             if (::geteuid() == 0 && ::chown(k.c_str(), 65534, 65534) != 0) throw std::runtime_error("chown");
         },
         "другому пользователю"},
    };
    // The skip is reported after the loop, since GTEST_SKIP returns from the test at once and
    // would drop the cases still to come.
    bool skipped = false;
    for (const auto& c : cases) {
        if (std::string(c.name) == "foreign-owned" && ::geteuid() != 0) {
            skipped = true;  // needs chown
            continue;
        }
        TempDir t, elsewhere;
        c.prepare(t / "kqt9", elsewhere.path());
        auto r = run_exe(t.path(), "--crash-report");
        EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.out;
        EXPECT_NE(r.out.find(c.reason), std::string::npos) << c.name << "\n" << r.out;
        // The refusal has to come before the folder lines are printed.
        EXPECT_EQ(r.out.find("📁"), std::string::npos) << c.name;
        // No log may have been written through the link into the folder it points to.
        EXPECT_FALSE(fs::exists(elsewhere / "tablora_predictor.log")) << c.name;
    }
    if (skipped) GTEST_SKIP() << "the foreign-owned case needs root (chown); the other cases ran";
}

TEST(Entry, CrashReportFollowsTheFolderLinesWithSecretsMasked) {
    TempDir t;
    fs::create_directory(t / "kqt9");
    // Sets 0700, the mode the program gives a folder it makes itself, so the umask of the test run
    // cannot lead to a refusal.
    fs::permissions(t / "kqt9", fs::perms::owner_all);
    // The secret is already in the log before the program starts, so masking new log lines would
    // not be enough: the report has to mask what it reads.
    write_file(t / "kqt9" / "tablora_predictor.jsonl", "{\"msg\": \"GET ?apikey=k3y-s3cr3t-value\"}\n");
    write_file(t / "kqt9" / "settings.json", "{\"TIMEOUT\": 30, \"MAX_WORKERS\": 4}");
    auto r = run_exe(t.path(), "--crash-report", "KQ9_API_KEY=k3y-s3cr3t-value");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::string report = r.out.substr(folder_lines_for(t.path()).size());
    auto lines = lines_of(report);
    // The events that start-up itself logs (the API cache's first-run warnings) follow ours.
    ASSERT_GE(lines.size(), 14u) << report;
    EXPECT_EQ(lines[0], "Tablora Predictor v" + std::string(APP_VERSION));
    // The settings begin at index 5 with CACHE_TTL, so MAX_WORKERS is at 6 and TIMEOUT at 7. Both
    // values come from the settings.json written above, not from the defaults of 20 and None.
    EXPECT_EQ(lines[6], "  MAX_WORKERS = 4");
    EXPECT_EQ(lines[7], "  TIMEOUT = 30");
    EXPECT_EQ(lines[12], "Последние события:");
    EXPECT_EQ(lines[13], "  {\"msg\": \"GET ?apikey=***REDACTED***\"}");
    EXPECT_EQ(report.find("k3y-s3cr3t-value"), std::string::npos);
    // Asking for a report is not a crash and must leave no crash log.
    EXPECT_FALSE(fs::exists(t / "kqt9" / "crash.log"));
}

TEST(Entry, ResetPrintsWhatItRemovedAndRunsBeforeTheCrashReport) {
    TempDir t;
    // With both options given only the reset shows: the exact comparison below leaves no room for
    // report text.
    auto first = run_exe(t.path(), "--reset-data --crash-report");
    EXPECT_EQ(first.exit_code, 0);
    // Start-up has just created the prediction database, so even a fresh machine lists it.
    EXPECT_EQ(first.out, folder_lines_for(t.path()) + "Удалено: история прогнозов\n");

    // With a settings file present the second reset names two things, the settings first.
    write_file(t / "kqt9" / "settings.json", "{}");
    auto second = run_exe(t.path(), "--reset-data stray-word");
    EXPECT_EQ(second.exit_code, 0);
    // The stray word is still ignored, but named.
    EXPECT_EQ(second.out, folder_lines_for(t.path()) + "⚠️ Неизвестные аргументы пропущены: stray-word\n" +
                              "Удалено: настройки, история прогнозов\n");
    EXPECT_FALSE(fs::exists(t / "kqt9" / "settings.json"));
}

TEST(Entry, ResetIsRefusedWhileAnotherLiveCopyHoldsTheSlot) {
    TempDir t;
    // This first start creates the data folder that the files below are written into.
    run_exe(t.path(), "--help");
    // This test process is alive and is not the program started below.
    write_file(t / "kqt9" / "running_instance.json",
               "{\"pid\": " + std::to_string(::getpid()) + ", \"port\": 0, \"started_at\": 1}");
    write_file(t / "kqt9" / "settings.json", "{}");
    auto r = run_exe(t.path(), "--reset-data");
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("закройте её"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Удалено"), std::string::npos);
    // The refusal must come before anything is deleted, so the settings file is still there.
    EXPECT_TRUE(fs::exists(t / "kqt9" / "settings.json"));
}

// A full disk (no file may grow) or a slot path that cannot be replaced: not "already
// running" with code 0, but one line naming the folder and the reason, and code 1.
TEST(Entry, AWindowStartThatCannotWriteTheSlotSaysWhyAndEndsWithCode1) {
    struct Case {
        const char* name;
        const char* limit;  // shell words before the start
        bool busy_slot;     // a folder with a file in it at the slot path
        int reason;         // errno of the reason named
    };
    // With ulimit -f 0 a write that would make a file grow raises SIGXFSZ, which ends a process by
    // default. The empty trap makes the shell ignore the signal, the program inherits that, and
    // the write fails with EFBIG instead. In the second case the file inside the folder gives
    // ENOTEMPTY.
    const Case cases[] = {{"full disk", "trap '' XFSZ; ulimit -f 0;", false, EFBIG},
                          {"slot path held by a folder", "", true, ENOTEMPTY}};
    for (const Case& c : cases) {
        TempDir t;
        // This start runs without the limit, so the data folder is already in place and the second
        // start fails at the slot.
        run_exe(t.path(), "--help");
        if (c.busy_slot) {
            fs::create_directory(t / "kqt9" / "running_instance.json");
            write_file(t / "kqt9" / "running_instance.json" / "x", "x");
        }
        // run_exe does not fit here, because the limit is a list of shell statements that must
        // stand before the command.
        auto r = run_command(std::string(c.limit) + " env DISPLAY=:9997 XDG_STATE_HOME='" + t.path().string() +
                             "' '" + TABLORA_EXE + "' 2>&1");
        EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.out;
        EXPECT_NE(r.out.find("❌ Папка данных " + (t / "kqt9").string() + " недоступна для записи (" +
                             std::error_code(c.reason, std::generic_category()).message() + "), запуск прерван\n"),
                  std::string::npos)
            << c.name << "\n" << r.out;
        EXPECT_EQ(r.out.find("Программа уже запущена"), std::string::npos) << c.name << "\n" << r.out;
        // The file x must exist exactly when the case planted it, so a start that cleared the
        // folder at the slot path would fail here.
        EXPECT_FALSE(fs::exists(t / "kqt9" / "running_instance.json" / "x") != c.busy_slot) << c.name;
    }
}

// In-process runs of the entry with the hooks a higher layer gives it.
class EntryInProcess : public ::testing::Test {
protected:
    // Calls run_entry with an argument list like the one main gets: the program name first and a
    // null pointer at the end. The pointers lead into the strings of words, so words must not
    // change once they are collected.
    int run(std::vector<std::string> words, const EntryHooks& hooks) {
        words.insert(words.begin(), "tablora_predictor");
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        int rc = run_entry(static_cast<int>(words.size()), argv.data(), hooks);
        // run_entry has pointed the process-wide paths and logging at the state folder. Moving
        // both to the parked folder lets a test read or delete data() without the logger still
        // writing there.
        set_paths_for_test(parked_.path());
        setup_logging();
        return rc;
    }
    fs::path data() const { return state_.path() / "kqt9"; }

    // xdg_ takes its value from state_, so it must be declared after it. The variable is set
    // before the test body runs, and run_entry finds the folder through it.
    TempDir state_, parked_;
    EnvGuard xdg_{"XDG_STATE_HOME", state_.path().string()};
};

TEST_F(EntryInProcess, TheMainPathThrowingIsACrashWithExitCode1) {
    std::vector<std::string> order;
    EntryHooks hooks;
    // The steps must run in the order given and before run, which the recorded order shows.
    hooks.init_steps = {[&] { order.push_back("db"); }, [&] { order.push_back("singletons"); }};
    hooks.run = [&](const Args& args) -> int {
        order.push_back("run");
        // Month 13 reaches the run as plain text: the argument parser does not refuse it.
        EXPECT_EQ(args.date, "2024-13-01");
        throw std::invalid_argument("month 13");
    };
    EXPECT_EQ(run({"--date", "2024-13-01"}, hooks), 1);
    EXPECT_EQ(order, (std::vector<std::string>{"db", "singletons", "run"}));
    auto crash = lines_of(read_file(data() / "crash.log"));
    // The entry has the layout of a process crash: a rule of equals signs, the version line and
    // the exception.
    ASSERT_EQ(crash.size(), 3u);
    EXPECT_EQ(crash[0], std::string(70, '='));
    EXPECT_EQ(crash[2], "std::invalid_argument: month 13");
    auto events = lines_of(read_file(data() / "tablora_predictor.jsonl"));
    ASSERT_EQ(events.size(), 1u);
    Json ev = json_parse(events[0]);
    EXPECT_EQ(ev["msg"], "crash");
    EXPECT_EQ(ev["type"], "std::invalid_argument");
}

TEST_F(EntryInProcess, AKeyboardBreakEndsWithCode1AndNoCrashEntry) {
    EntryHooks hooks;
    // KeyboardInterrupt stands for a break by the user: the exit code is 1, as for a crash, but
    // neither the crash log nor the JSON log may mention one.
    hooks.run = [](const Args&) -> int { throw KeyboardInterrupt(); };
    EXPECT_EQ(run({}, hooks), 1);
    EXPECT_FALSE(fs::exists(data() / "crash.log"));
    EXPECT_EQ(read_file(data() / "tablora_predictor.jsonl").find("crash"), std::string::npos);
}

TEST_F(EntryInProcess, AFailingInitStepEndsWithoutACrashEntry) {
    bool ran = false;
    EntryHooks hooks;
    // The failed step must keep run from being called, and it is reported by the exit code rather
    // than as a crash.
    hooks.init_steps = {[] { throw std::runtime_error("database is locked"); }};
    hooks.run = [&](const Args&) {
        ran = true;
        return 0;
    };
    EXPECT_EQ(run({}, hooks), 1);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(fs::exists(data() / "crash.log"));
}

TEST_F(EntryInProcess, AWindowStartRunsItsStepsBesideTheRunAndWaitsForThemBeforeUse) {
    // The flag says whether the steps are expected on the thread "init-steps". Only the start
    // without arguments opens a window, so only that one runs them beside the run; the other three
    // still run both steps, on another thread name.
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{}, true}, {{"--headless"}, false}, {{"--crash-report"}, false}, {{"--help"}, false}};
    for (const auto& [words, beside] : cases) {
        const std::string name = words.empty() ? "<none>" : words[0];
        // The vector has no lock. The steps may write it on the worker thread, so the run reads it
        // only after await_init_steps() has returned.
        std::vector<std::string> steps_seen;  // the steps' thread, then what the run saw
        bool ran = false;
        EntryHooks hooks;
        hooks.init_beside_window = true;
        hooks.init_steps = {[&] { steps_seen.push_back(current_thread_name()); },
                            [&] { steps_seen.push_back("cache"); }};
        hooks.run = [&](const Args&) {
            ran = true;
            await_init_steps();
            EXPECT_EQ(steps_seen.size(), 2u) << name;
            return 0;
        };
        EXPECT_EQ(run(words, hooks), 0) << name;
        ASSERT_EQ(steps_seen.size(), 2u) << name;
        EXPECT_EQ(steps_seen[0] == "init-steps", beside) << name << ": " << steps_seen[0];
        // The crash report and the help end without calling run, although their init steps have
        // run.
        EXPECT_EQ(ran, words.empty() || words[0] == "--headless") << name;
    }
}

TEST_F(EntryInProcess, AStepFailingBesideTheWindowStartEndsItWithCode1AndNoCrashEntry) {
    // The run waits and is stopped there; it ends before waiting; it fails on its own first.
    enum class Run { waits, returns, throws };
    // The failed step decides the result in all three cases. A run that returns 0 still ends with
    // code 1, and the std::logic_error, which would otherwise be recorded as a crash, leaves no
    // entry.
    for (const Run how : {Run::waits, Run::returns, Run::throws}) {
        bool went_on = false;
        EntryHooks hooks;
        hooks.init_beside_window = true;
        hooks.init_steps = {[] { throw std::runtime_error("database is locked"); }};
        hooks.run = [&](const Args&) -> int {
            if (how == Run::throws) throw std::logic_error("no slot");
            if (how == Run::returns) return 0;
            await_init_steps();
            // Reached only if await_init_steps() returns normally; after a failed step it must
            // leave the run by an exception.
            went_on = true;
            return 0;
        };
        // Clears what the previous pass left, so a crash.log found below belongs to this one. On
        // the first pass there is nothing to remove, which is no error.
        fs::remove_all(data());
        EXPECT_EQ(run({}, hooks), 1) << static_cast<int>(how);
        EXPECT_FALSE(went_on) << static_cast<int>(how);
        EXPECT_FALSE(fs::exists(data() / "crash.log")) << static_cast<int>(how);
    }
}

TEST_F(EntryInProcess, DebugLevelLetsDebugEventsReachTheFiles) {
    // "verbose" is not an accepted level: the start goes on with code 0 and, as without the
    // option, the debug event is not written.
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"--log-level", "debug"}, true}, {{"--log-level", "verbose"}, false}, {{}, false}};
    for (const auto& [words, written] : cases) {
        EntryHooks hooks;
        hooks.run = [](const Args&) {
            log_debug_event("window_raised", Json{{"via", "x11"}});
            return 0;
        };
        // Without a fresh folder the event written in the first case would still be found in the
        // next two.
        fs::remove_all(data());
        EXPECT_EQ(run(words, hooks), 0);
        bool found = read_file(data() / "tablora_predictor.jsonl").find("window_raised") != std::string::npos;
        EXPECT_EQ(found, written) << (words.empty() ? "<none>" : words[1]);
    }
}

}  // namespace
}  // namespace tp::test
