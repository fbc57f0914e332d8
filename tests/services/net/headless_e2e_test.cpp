// The whole program in headless mode against the fake live-score service and the fake
// basketball site: a day collected, predicted, stored and exported, with no display.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <unistd.h>
#include <sys/wait.h>
#include <thread>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include "basketball/bb_site.h"
#include "fakes/fake_bb_site.h"
#include "fakes/fake_live_score.h"
#include "records/json.h"
#include "support/test_support.h"

namespace tp {
namespace {

namespace fs = std::filesystem;
using test::FakeBbGame;
using test::FakeBbLeague;
using test::FakeBbSite;
using test::FakeFixture;
using test::FakeLiveScore;
using test::FakeReply;
using test::local_day;

// Starts the built program as a child process and judges it from outside, by its exit code, log,
// history database and exported file. SetUp loads two football fixtures and three days of
// basketball into the in-process fakes, which must happen before a run starts. Environment
// variables then lead the child to those fakes and to folders inside one temporary directory. Most
// tests go through run(), which waits for the end; the signal tests fork the program themselves
// because they need its process id while it works.
constexpr const char* kDay = "2026-12-21";
// Handed to the program in the environment and searched for afterwards in the temporary folder, so
// it has to be text that nothing else there would contain.
constexpr const char* kKey = "e2e-secret-key-5d1f";

// Wraps the text in single quotes, inside which the shell expands nothing. A quote in the text
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

struct Row {
    std::string match_id, home, sport;
    double prob = 0.0;
};

class HeadlessEndToEnd : public ::testing::Test {
protected:
    void interrupt_mid_collection(int sig, const std::string& name);
    test::TempDir dir;
    FakeLiveScore live;
    FakeBbSite site;

    void SetUp() override {
        std::vector<FakeFixture> fixtures;
        // The second pair holds brackets, quotes and a leading "=", characters that a script, a
        // CSV file or a spreadsheet could take as syntax. The tests expect its home name back
        // character for character.
        const std::vector<std::pair<std::string, std::string>> names = {
            {"Спартак", "ЦСКА"}, {"[exec touch /tmp/x] {x \"y", "=HYPERLINK(\"http://x\")"}};
        int n = 0;
        for (auto& [h, a] : names) {
            FakeFixture f;
            // Ids must not overlap: the first fixture is 700 with teams 10 and 11, the second 701
            // with teams 12 and 13.
            f.id = std::to_string(700 + n);
            f.home_id = 10 + 2 * n;
            f.away_id = 11 + 2 * n;
            f.home = h;
            f.away = a;
            f.date = std::string(kDay) + "T18:00:00Z";
            // The fixtures get different strengths, 1.2 to 1.0 and 1.8 to 1.5, because the floor
            // test needs two different probabilities.
            f.home_xg = 1.2 + 0.6 * n;
            f.away_xg = 1.0 + 0.5 * n;
            fixtures.push_back(f);
            ++n;
        }
        test::serve_football_day(live, kDay, fixtures);

        // Today's page and the next two days', as the run reads them whatever --date says.
        for (int d = 0; d <= 2; ++d) {
            FakeBbLeague league{"Единая лига ВТБ", {}};
            // Two games on each of three days make the six basketball rows the tests count.
            for (int g = 0; g < 2; ++g) {
                FakeBbGame game;
                // Day and game number make the address unique; the match page is served under the
                // same address further down.
                game.href = fmt::format("/ru/basketball/game/d{}-g{}/", d, g);
                game.p1 = fmt::format("Химки {}{}", d, g);
                game.p2 = fmt::format("Зенит {}{}", d, g);
                game.status = "19:30";
                league.games.push_back(game);
                test::FakeBbMatchPage page;
                // Five past results for each side, under the same team name as in the day's list.
                // For g = 1 the first team scores 81 to 85 against 78.
                for (int k = 0; k < 5; ++k) {
                    page.t1.push_back({game.p1, std::to_string(80 + k + g), "Other", "78"});
                    page.t2.push_back({game.p2, std::to_string(75 + k), "Other", "81"});
                }
                site.set_match(game.href, page);
            }
            // An empty day stands for today's page; the later ones are set by their local date.
            site.set_day(d == 0 ? "" : local_day(d), {league});
        }
    }

    // Joins the environment and the arguments into one shell command. The args text goes in as it
    // is, so callers quote their own paths. Error output is merged into the result, which is how
    // the usage messages can be checked.
    test::CommandResult run(const std::string& args) {
        std::string cmd = "env -u DISPLAY KQ9_JSON_LOG=1";
        cmd += " XDG_STATE_HOME=" + shell_quote((dir / "state").string());
        cmd += " XDG_CACHE_HOME=" + shell_quote((dir / "cache").string());
        cmd += " KQ9_APP_DATA_DIR=" + shell_quote((dir / "api").string());
        cmd += " KQ9_API_BASE_URL=" + shell_quote(live.base_url());
        // Left unquoted, which works only while the key has no characters special to the shell.
        cmd += " KQ9_API_KEY=" + std::string(kKey);
        cmd += " KQ9_BB_BASE_URL=" + shell_quote(site.base_url());
        cmd += std::string(" ") + TABLORA_EXE + " --headless " + args + " 2>&1";
        return test::run_command(cmd);
    }

    // Lies under the state folder that both run() and the forked child receive, so the two must
    // stay in step.
    fs::path data_dir() const { return dir / "state" / "kqt9"; }

    std::vector<Row> stored_rows() const {
        // Opened read-only, a missing database throws instead of being created empty, so a run
        // that stored nothing at all cannot pass for one with no rows.
        SQLite::Database db((data_dir() / "predictions.db").string(), SQLite::OPEN_READONLY);
        // The order by id matters: the floor test takes the first football row to be the first
        // fixture. The columns are read by position below, so a change here needs the same change
        // there.
        SQLite::Statement q(db, "SELECT match_id, home, sport, prob_tb15 FROM predictions ORDER BY id");
        std::vector<Row> rows;
        while (q.executeStep())
            rows.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(),
                            q.getColumn(2).getString(), q.getColumn(3).getDouble()});
        return rows;
    }

    std::string log_text() const { return test::read_file(data_dir() / "tablora_predictor.log"); }
};

// Sheet name -> list of home-side names, read back with openpyxl.
Json read_workbook(const fs::path& path) {
    // Finds the home column by its heading instead of a fixed position. A sheet without that
    // heading raises an exception in Python, which gives a non-zero exit code.
    const std::string script =
        "import json,sys,openpyxl\n"
        "wb=openpyxl.load_workbook(sys.argv[1])\n"
        "out={}\n"
        "for ws in wb.worksheets:\n"
        "  rows=list(ws.iter_rows(values_only=True))\n"
        "  h=list(rows[0]); i=h.index('Хозяева')\n"
        "  out[ws.title]=[r[i] for r in rows[1:]]\n"
        "print(json.dumps(out))\n";
    // Run from a file beside the workbook, so that the script's own quotes need no shell quoting.
    test::write_file(path.string() + ".py", script);
    auto r = test::run_command("/usr/bin/python3 " + shell_quote(path.string() + ".py") + " " +
                               shell_quote(path.string()));
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return json_parse(r.out);
}

TEST_F(HeadlessEndToEnd, CollectsStoresAndExportsWithoutADisplay) {
    const fs::path out = dir / "day.xlsx";
    // A floor of 0 lets the basketball games through too; a higher one would drop them.
    auto r = run(std::string("--date ") + kDay + " --min-prob 0 --output " + shell_quote(out.string()));
    ASSERT_EQ(r.exit_code, 0) << r.out << log_text();
    ASSERT_TRUE(fs::exists(out));
    // No partial file may remain beside the finished export.
    EXPECT_FALSE(fs::exists(out.string() + ".tmp"));

    // One history row per collected match: both football fixtures and the six basketball games.
    auto rows = stored_rows();
    std::multiset<std::string> sports;
    for (auto& row : rows) sports.insert(row.sport);
    EXPECT_EQ(sports.count("football"), 2u);
    EXPECT_EQ(sports.count("basketball"), 6u);

    Json book = read_workbook(out);
    ASSERT_TRUE(book.contains("Футбол")) << book.dump();
    ASSERT_TRUE(book.contains("Баскетбол")) << book.dump();
    EXPECT_EQ(book["Футбол"].size(), 2u);
    EXPECT_EQ(book["Баскетбол"].size(), 6u);
    // Outside names arrive unchanged (a leading "=" is neutralised, nothing else).
    EXPECT_EQ(book["Футбол"][0], "Спартак");
    EXPECT_EQ(book["Футбол"][1], "[exec touch /tmp/x] {x \"y");
    EXPECT_NE(log_text().find("Headless экспорт завершён: 8 матчей."), std::string::npos);

    // The access key never lands in the data folder or the logs.
    auto grep = test::run_command("grep -r -l " + std::string(kKey) + " " +
                                  shell_quote(dir.path().string()) + " 2>/dev/null");
    // The output is compared, not the exit code, since grep also returns non-zero when it finds
    // nothing.
    EXPECT_EQ(grep.out, "");
}

// The floor is taken from the first run's stored numbers, so the test does not depend on what
// exact values the model gives.
TEST_F(HeadlessEndToEnd, FloorSelectsMatchesAndCsvWorksToo) {
    // First run fills the history with the model's numbers; the second exports above a floor.
    ASSERT_EQ(run(std::string("--date ") + kDay + " --output " + shell_quote((dir / "a.csv").string()))
                  .exit_code,
              0)
        << log_text();
    auto rows = stored_rows();
    std::vector<double> football;
    for (auto& row : rows)
        if (row.sport == "football") football.push_back(row.prob);
    ASSERT_EQ(football.size(), 2u);
    // With equal values both matches would reach the floor and the check for the absent one would
    // mean nothing.
    ASSERT_NE(football[0], football[1]);
    // Equal to the higher value, so the comparison has to include the floor itself: with 0.31 and
    // 0.42 the floor is 0.42 and only the second match stays. The number must also survive being
    // written as text and read back.
    const double floor = std::max(football[0], football[1]);

    const fs::path csv = dir / "b.csv";
    auto r = run(std::string("--date ") + kDay + " --min-prob " + repr_double(floor) + " --output " +
                 shell_quote(csv.string()));
    ASSERT_EQ(r.exit_code, 0) << r.out << log_text();
    const std::string text = test::read_file(csv);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u);  // BOM
    const std::string top = football[0] > football[1] ? "Спартак" : "[exec touch /tmp/x] {x \"y";
    const std::string other = football[0] > football[1] ? "[exec touch /tmp/x] {x \"y" : "Спартак";
    // Ten bytes are five Cyrillic letters, or the start of the bracketed name up to a point before
    // its quote mark, which CSV would write doubled.
    EXPECT_NE(text.find(top.substr(0, 10)), std::string::npos);
    EXPECT_EQ(text.find(other.substr(0, 10)), std::string::npos);
    EXPECT_EQ(text.find("Химки"), std::string::npos);  // basketball never reaches a floor > 0
}

// Finding nothing is a success with code 0 and no file; a wrong command line ends with code 2 and
// names the option at fault.
TEST_F(HeadlessEndToEnd, NoQualifyingMatchAndUsageErrors) {
    const fs::path out = dir / "none.xlsx";
    auto r = run(std::string("--date ") + kDay + " --min-prob 0.99 --output " + shell_quote(out.string()));
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_NE(log_text().find("Нет матчей, удовлетворяющих min_prob."), std::string::npos);

    auto no_output = run(std::string("--date ") + kDay);
    EXPECT_EQ(no_output.exit_code, 2);
    EXPECT_NE(no_output.out.find("--output"), std::string::npos);

    // Month 13 does not exist. The output option is given, so the date is the only thing wrong.
    auto bad_date = run("--date 2026-13-01 --output " + shell_quote((dir / "x.xlsx").string()));
    EXPECT_EQ(bad_date.exit_code, 2);
    EXPECT_NE(bad_date.out.find("--date"), std::string::npos);
}

// Football is collected at once; today's basketball page answers only after 60 s. A signal
// meanwhile must not kill the process mid-write: the run is cancelled, the two football
// records are stored and cached, and the program ends with code 1.
void HeadlessEndToEnd::interrupt_mid_collection(int sig, const std::string& name) {
    FakeReply slow = FakeReply::json("<html></html>");
    slow.content_type = "text/html";
    // Longer than both 20 s waits below, so the page cannot arrive by itself and let the run
    // finish normally.
    slow.delay = std::chrono::seconds(60);
    site.script(FakeBbSite::day_path(), {slow});
    const fs::path out = dir / "day.xlsx";

    // Forked directly so that the signal goes to the program and not to a shell around it.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::unsetenv("DISPLAY");
        ::signal(SIGHUP, SIG_DFL);  // as from a terminal, even when this runner ignores it
        ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
        ::setenv("KQ9_APP_DATA_DIR", (dir / "api").c_str(), 1);
        ::setenv("KQ9_API_BASE_URL", live.base_url().c_str(), 1);
        ::setenv("KQ9_API_KEY", kKey, 1);
        ::setenv("KQ9_BB_BASE_URL", site.base_url().c_str(), 1);
        const std::string out_arg = out.string();
        // Both output streams go to a file, which a failed wait below can print.
        std::FILE* sink = std::freopen((dir / "out.txt").c_str(), "w", stdout);
        (void)sink;
        ::dup2(::fileno(stdout), 2);
        ::execl(TABLORA_EXE, TABLORA_EXE, "--headless", "--date", kDay, "--output", out_arg.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The signal is sent only once the page has been requested, which places it in the middle of
    // the collection. The loop gives up after 400 pauses of 50 ms, 20 s.
    bool asked = false;
    for (int i = 0; i < 400 && !asked; ++i) {
        asked = !site.requests_for(FakeBbSite::day_path()).empty();
        if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(asked) << test::read_file(dir / "out.txt") << log_text();
    ASSERT_EQ(::kill(pid, sig), 0);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 400 && !ended; ++i) {
        // With WNOHANG the call returns 0 while the child runs and its id once it has ended, so a
        // hanging program fails the test instead of blocking it.
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A child that ignored the signal is killed and then waited for, so that neither a process nor
    // a zombie stays behind.
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << "the program did not end after " << name;
    // A process killed by the signal's default action would fail here; the program has to catch it
    // and exit by itself.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);

    const std::string log = log_text();
    std::size_t lines = 0;
    const std::string line = "Получен сигнал " + name;
    // Counts the lines that name the signal: exactly one means it was noticed and reported once.
    for (auto pos = log.find(line); pos != std::string::npos; pos = log.find(line, pos + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
    std::multiset<std::string> sports;
    for (auto& row : stored_rows()) sports.insert(row.sport);
    EXPECT_EQ(sports.count("football"), 2u) << log;
    // Only the two football records had been completed, so the cache holds two entries and no
    // basketball.
    const auto cached = json_parse(test::read_file(data_dir() / "matches_cache.dat"));
    EXPECT_EQ(cached.size(), 2u);
    // A cancelled run saves what it has but exports nothing.
    EXPECT_FALSE(fs::exists(out));
    // A crash log may exist for other reasons; it just must not mention this signal.
    EXPECT_FALSE(fs::exists(data_dir() / "crash.log") &&
                 test::read_file(data_dir() / "crash.log").find(name) != std::string::npos);
}

TEST_F(HeadlessEndToEnd, InterruptCancelsSavesWhatIsDoneAndExitsOne) { interrupt_mid_collection(SIGINT, "SIGINT"); }

// A closed terminal or a dropped session ends a headless run the same orderly way.
TEST_F(HeadlessEndToEnd, HangupCancelsSavesWhatIsDoneAndExitsOne) { interrupt_mid_collection(SIGHUP, "SIGHUP"); }

}  // namespace
}  // namespace tp
