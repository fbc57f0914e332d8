// What the program says on the terminal when a start goes wrong: exit code, the one line on
// stderr, the log line. Every run has a sealed environment of its own (env -i), so nothing
// the user has exported changes the result.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fakes/fake_live_score.h"
#include "support/test_support.h"

namespace tp {
namespace {

namespace fs = std::filesystem;
using test::CommandResult;
using test::FakeFixture;
using test::FakeLiveScore;
using test::TempDir;

// Serves both as the --date argument and as the date of the fixture the fake service returns; the
// two must agree for the successful run to find its one match.
constexpr const char* kDay = "2026-12-21";

// Makes one shell word. Nothing expands inside single quotes, so a quote in the text closes the
// string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct Outcome {
    int code = -1;
    std::string out, err, log;
};

// Each test gets a fresh `dir`, but all runs within one test share it, so a test that loops must
// clear leftovers or use a new file name for each run.
class StartMessages : public ::testing::Test {
protected:
    TempDir dir;

    // `env` are extra NAME=value words; `shell` runs first (a umask, say).
    Outcome run(const std::string& args, const std::string& env = "", const std::string& shell = "",
                const std::string& exe = TABLORA_EXE) {
        const fs::path out = dir / "stdout", err = dir / "stderr";
        // `shell` is pasted in as it is and must bring its own separator, as "umask 022;" does.
        // `env` comes after the defaults, so a repeated name wins: KQ9_APP_DATA_DIR=rel/cache
        // replaces the folder set here. `env` and `args` are not quoted, so that they split into
        // words; paths inside them must be quoted by the caller.
        std::string cmd = shell + " env -i PATH=/usr/bin:/bin HOME=" + quote((dir / "home").string()) +
                          " XDG_STATE_HOME=" + quote((dir / "state").string()) +
                          " KQ9_APP_DATA_DIR=" + quote((dir / "api").string()) + " " + env + " " +
                          quote(exe) + " " + args + " >" + quote(out.string()) + " 2>" +
                          quote(err.string());
        Outcome r;
        r.code = test::run_command(cmd).exit_code;
        r.out = test::read_file(out);
        r.err = test::read_file(err);
        // The redirections start stdout and stderr afresh on each run, but nothing here clears the
        // log.
        r.log = test::read_file(dir / "state" / "kqt9" / "tablora_predictor.log");
        return r;
    }
    // The result is already quoted for the command line. Filesystem calls and expected messages
    // need the plain `dir / name` instead.
    std::string output(const std::string& name) const { return quote((dir / name).string()); }
};

int closed_port() {
    int port = 0;
    {
        // The inner scope destroys the probe before the port is returned, which is why the number
        // is copied out first.
        FakeLiveScore probe;
        port = probe.port();
    }
    return port;  // nothing listens there any more
}

TEST_F(StartMessages, Table) {
    fs::create_directories(dir / "exports");
    // A folder with a valid export extension, so the refusal has to come from what the path is and
    // not from its name.
    fs::create_directories(dir / "exports" / "a-folder.xlsx");
    // Root writes into a folder of mode 0555; not into /sys.
    fs::create_directories(dir / "read-only");
    ::chmod((dir / "read-only").c_str(), 0555);
    const fs::path read_only = ::geteuid() == 0 ? fs::path("/sys") : dir / "read-only";
    // Kept apart from `closed` because the expected error text repeats the address.
    const std::string closed_url = "http://127.0.0.1:" + std::to_string(closed_port());
    const std::string closed = "KQ9_API_KEY=k KQ9_API_BASE_URL=" + closed_url;
    struct Case {
        const char* name;
        std::string args, env;
        int code;
        std::string err;  // a line stderr holds ("" - stderr is empty)
        std::string log;  // a text the log holds ("" - not checked)
        // Checked in both directions: a start that should stop early fails the test if it
        // collects.
        bool collects;    // the collection started
        bool own_copy = false;  // run a link of the program in this test's folder: its API
                                // cache falls back to beside the program
    };
    const std::string head = std::string("--headless --date ") + kDay + " --output ";
    // Exit code 2 goes with an argument refused before collecting, 1 with a collection that had
    // nothing to export, 0 with the --crash-report runs, which only warn. The --min-prob 2 and 70
    // cases warn and carry on, then end with 1 because they have no service configured.
    const Case cases[] = {
        {"no configuration", head + output("exports/day.xlsx"), "", 1,
         "tablora_predictor: ошибка: нет данных для экспорта: Сервис данных не настроен: задайте "
         "KQ9_API_BASE_URL и KQ9_API_KEY\n",
         "Нет данных для экспорта.", true},
        {"closed port", head + output("exports/day.xlsx"), closed, 1,
         "tablora_predictor: ошибка: нет данных для экспорта: Async запрос не удался: " + closed_url +
             "/Games/list - Failed to connect",
         "Нет данных для экспорта.", true},
        {"output folder missing", head + output("nowhere/day.xlsx"), "", 2,
         "tablora_predictor: error: argument --output: folder " + (dir / "nowhere").string() +
             " does not exist\n",
         "", false},
        {"output folder read-only", head + quote(read_only.string() + "/day.xlsx"), "", 2,
         "tablora_predictor: error: argument --output: no permission to write in folder " + read_only.string() +
             "\n",
         "", false},
        {"output is a folder", head + output("exports/a-folder.xlsx"), "", 2,
         "tablora_predictor: error: argument --output: " + (dir / "exports" / "a-folder.xlsx").string() +
             " is a folder, not a file\n",
         "", false},
        {"min-prob nan", head + output("exports/day.xlsx") + " --min-prob nan", "", 2,
         "tablora_predictor: error: argument --min-prob: not a finite number: 'nan'\n", "", false},
        {"min-prob 2", head + output("exports/day.xlsx") + " --min-prob 2", "", 1,
         "⚠️ --min-prob 2.0 больше 1: ни один матч не достигнет порога (вероятность задаётся от 0 до 1, "
         "например 0.7)\n",
         "--min-prob 2.0 больше 1", true},
        {"min-prob 70", head + output("exports/day.xlsx") + " --min-prob 70", "", 1,
         "⚠️ --min-prob 70.0 больше 1: ни один матч не достигнет порога", "", true},
        {"mistyped option", "--crash-report --outptu x.xlsx", "", 0,
         "⚠️ Неизвестные аргументы пропущены: --outptu x.xlsx\n", "Неизвестные аргументы пропущены", false},
        {"invalid window date", "--date 2026-13-01", "", 2,
         "tablora_predictor: error: argument --date: invalid date '2026-13-01' (expected YYYY-MM-DD)\n", "",
         false},
        {"relative cache folder", "--crash-report", "KQ9_APP_DATA_DIR=rel/cache", 0,
         "⚠️ KQ9_APP_DATA_DIR=rel/cache — не абсолютный путь, не используется; кэш API: " +
             (dir / "bin" / "KQ9_data").string(),
         "", false, true},
        {"refused scheme", "--crash-report", "KQ9_API_BASE_URL=ftp://127.0.0.1/ KQ9_BB_BASE_URL=file:///etc", 0,
         "⚠️ KQ9_API_BASE_URL=ftp://127.0.0.1/ — адрес отклонён: поддерживаются только http:// и https://\n"
         "⚠️ KQ9_BB_BASE_URL=file:///etc — адрес отклонён",
         "", false},
    };
    fs::create_directories(dir / "bin");
    // A hard link gives the same program a second location, so "beside the program" means this
    // test's bin folder. It throws if the temporary folder is on another filesystem than the
    // build.
    fs::create_hard_link(TABLORA_EXE, dir / "bin" / "tablora_predictor");
    for (const auto& c : cases) {
        // Without this, a log line left by an earlier case could satisfy a later one, or make it
        // look as if it had collected.
        fs::remove_all(dir / "state");
        const Outcome r = run(c.args, c.env, "", c.own_copy ? (dir / "bin" / "tablora_predictor").string() : TABLORA_EXE);
        EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.err << r.log;
        // A substring search, so a case may give only the start of a line, as "min-prob 70" does.
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << "\n" << r.err;
        if (!c.log.empty()) {
            EXPECT_NE(r.log.find(c.log), std::string::npos) << c.name << "\n" << r.log;
        }
        EXPECT_EQ(r.log.find("Headless режим") != std::string::npos, c.collects) << c.name << "\n" << r.log;
        EXPECT_FALSE(fs::exists(dir / "state" / "kqt9" / "crash.log")) << c.name;
        // The exports folder is not cleared between cases, so a file written by one case also
        // fails those after it.
        EXPECT_FALSE(fs::exists(dir / "exports" / "day.xlsx")) << c.name;
    }
}

TEST_F(StartMessages, ASuccessfulRunPrintsTheExportLineAndKeepsTheUsersUmask) {
    FakeLiveScore live;
    FakeFixture f;
    f.id = "701";
    f.home_id = 1;
    f.away_id = 2;
    f.home = "Спартак";
    f.away = "ЦСКА";
    f.date = std::string(kDay) + "T18:00:00Z";
    test::serve_football_day(live, kDay, {f});
    const std::string env = "KQ9_API_KEY=k KQ9_API_BASE_URL=" + live.base_url();
    const struct {
        const char* umask;
        unsigned mode;
        const char* file;
    } cases[] = {{"022", 0644, "day.xlsx"}, {"027", 0640, "day.csv"}, {"002", 0664, "day.CSV"}};
    // The expected mode is 0666 with the umask bits removed: 0666 & ~027 = 0640. A different file
    // name each time means the mode comes from creating the file, not from an earlier run.
    for (const auto& c : cases) {
        const fs::path file = dir / c.file;
        const Outcome r = run(std::string("--headless --date ") + kDay + " --output " + quote(file.string()), env,
                          std::string("umask ") + c.umask + ";");
        // Stops the test here, since the checks below need the exported file.
        ASSERT_EQ(r.code, 0) << c.file << "\n" << r.err << r.log;
        EXPECT_NE(r.out.find("Headless экспорт завершён: 1 матчей → " + file.string() + "\n"), std::string::npos)
            << r.out;
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0) << c.file;
        EXPECT_EQ(st.st_mode & 0777, c.mode) << c.file << " under umask " << c.umask;
        // ".CSV" selects the CSV writer in any letter case.
        const bool csv = std::string(c.file).find(".xlsx") == std::string::npos;
        // rfind at position 0 means "starts with": a CSV export must begin with the UTF-8 byte
        // order mark, an xlsx must not.
        EXPECT_EQ(test::read_file(file).rfind("\xEF\xBB\xBF", 0) == 0, csv) << c.file;
        // `env` sets no basketball address, so this also shows that a missing basketball site is
        // logged without failing the football export.
        EXPECT_NE(r.log.find("Сайт баскетбола не настроен (KQ9_BB_BASE_URL не задан)"), std::string::npos)
            << r.log;
        // The data folder stays private whatever the umask.
        ASSERT_EQ(::stat((dir / "state" / "kqt9" / "predictions.db").c_str(), &st), 0);
        // No bit for group or others may be set: 0600 passes, while 0640 leaves 0040 and fails.
        EXPECT_EQ(st.st_mode & 0077, 0u);
    }
}

}  // namespace
}  // namespace tp
