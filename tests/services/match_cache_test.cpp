/*
 * Saves lists of matches with _save_matches_to_cache, alters or removes the files on disk, and
 * checks what _load_matches_from_cache makes of them. A save moves the previous main file to the
 * backup if that file reads, and a load turns to the backup when the main file is missing or
 * unreadable. The result carries the matches, a status text and a replace flag that tells an empty
 * cache from one that gave nothing usable. Both functions find their files through the global
 * paths, which the fixture points at a temporary folder, so a test must not touch them before
 * SetUp has run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <thread>


#include "app/atomic_file.h"
#include "app/paths.h"
#include "records/json.h"
#include "services/match_cache.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace tp::test {
namespace {

namespace fs = std::filesystem;

// A football match whose names hold brackets, braces, a dollar sign, quotes, a backslash and an
// emoji, and whose numbers include NaN and both infinities. Ids are 4000 + i, which lets a test
// tell which list a record came from, and the reminder mark is set for even i.
MatchFull odd_names_match(int i) {
    MatchFull m;
    m.basic.id = std::to_string(4000 + i);
    m.basic.home = "Динамо [exit] {x} $y \"q\" \\";
    m.basic.away = "Локомотив; ⚽ «Москва»";
    m.basic.league = "Премьер-лига";
    m.basic.status = "scheduled";
    m.basic._notified = i % 2 == 0;
    m.prob_tb15 = 0.73;
    m.predictions = {{"lambda_total", 2.6}, {"ai_comment", "ок"}, {"prob_1x2", {0.5, 0.3, 0.2}}};
    m.value_1x2 = {{"kelly_home", 0.01}};
    m.value_totals = {{"edge", std::numeric_limits<double>::quiet_NaN()}};
    m.value_handicap = {{"edge", -std::numeric_limits<double>::infinity()}};
    m._cached_lmbda = std::numeric_limits<double>::infinity();
    m._xg = std::make_pair(1.25, 0.75);
    m.h2h.push_back({"2024-05-01", "Динамо", "Локомотив", "2-1"});
    return m;
}

// Compares records by their JSON text, since NaN is not equal to itself and a comparison by value
// would fail on records that are the same.
std::string dump_all(const std::vector<MatchFull>& list) {
    std::string out;
    for (const auto& m : list) out += json_dump(to_json(m)) + "\n";
    return out;
}

// A completion step that does nothing, so the loaded records show just what the file held.
const CacheCompletion kNoModel = [](MatchFull&) {};

// GoogleTest builds a new fixture object for each test, so every test starts with its own empty
// folder and no cache files.
class MatchCacheTest : public ::testing::Test {
protected:
    void SetUp() override { set_paths_for_test(dir_.path()); }
    fs::path main_file() const { return paths().MATCHES_FILE; }
    fs::path bak_file() const { return fs::path(main_file().string() + ".bak"); }
    TempDir dir_;
};

TEST_F(MatchCacheTest, SaveThenLoadRoundTripsOddNamesAndNonFiniteNumbers) {
    std::vector<MatchFull> list = {odd_names_match(0), odd_names_match(1)};
    list.push_back(make_basketball_match("bb_u", "Альфа", "Бета", "20:00", "upcoming", "ВТБ", "u", ""));
    list.back().bb_predictions = {{"pick", "P1"}, {"total_ci", {150.0, 170.0}}};
    ASSERT_TRUE(_save_matches_to_cache(list));
    const std::string text = read_file(main_file());
    // Standard JSON has no non-finite numbers; the cache writes them as bare words, and its own
    // reader has to accept them.
    EXPECT_NE(text.find("Infinity"), std::string::npos);
    EXPECT_NE(text.find("NaN"), std::string::npos);
    EXPECT_NE(text.find("Локомотив"), std::string::npos);  // written as is, not escaped
    EXPECT_FALSE(fs::exists(main_file().string() + ".tmp"));
    const auto r = _load_matches_from_cache(kNoModel);
    ASSERT_TRUE(r.replace);
    EXPECT_TRUE(r.refresh);
    EXPECT_EQ(dump_all(r.matches), dump_all(list));
    EXPECT_TRUE(std::isnan(r.matches[0].value_totals["edge"].get<double>()));
    // Index 0 is even and carries the reminder mark, index 1 does not; both values must survive
    // the round trip.
    EXPECT_EQ(r.matches[0].basic._notified, true);
    EXPECT_EQ(r.matches[1].basic._notified, false);
    EXPECT_EQ(r.status, "✅ Загружено 3 матчей из кэша");
}

// A day as a collection leaves it: two leagues whose matches carry the league's table, the
// same teams in head-to-head and form lists, model outputs of every JSON kind, a basketball
// record.
std::vector<MatchFull> collected_day() {
    std::vector<MatchFull> day;
    for (int i = 0; i < 6; ++i) {
        MatchFull m = odd_names_match(i);
        // Even matches belong to one league and odd ones to the other, so 0, 2 and 4 share a
        // league, as do 1, 3 and 5.
        m.basic.league = i % 2 ? "Лига Европы" : "Премьер-лига";
        m.basic.home = "Команда хозяев " + std::to_string(i);
        for (int k = 0; k < 3; ++k) {
            m.h2h.push_back({"2024-05-0" + std::to_string(k + 1), m.basic.home, m.basic.away, "1-1"});
            m.home_form.push_back({"2024-04-1" + std::to_string(k), "Соперник «Б»", "1-0", "H"});
            m.away_form.push_back({"2024-04-1" + std::to_string(k), m.basic.home, "0-2", "A"});
        }
        // The club names and one of the numbers depend on the league, so the tables are equal
        // within a league and different between the two.
        for (int k = 0; k < 4; ++k)
            m.standings.push_back({"Клуб " + std::to_string(k) + m.basic.league, 19, 25 + i % 2, 22});
        // Match 4 gets a table that differs from that of 0 and 2 in a single number, 20 against 19
        // in the last row.
        if (i == 4) m.standings.edit()[3].played = 20;  // the table moved on during the day
        m.odds = {"1.95", "", "4.10"};
        m.predictions["half_probs"] = {{"1st", {{"ТБ 0.5", 0.6308}}}, {"2nd", Json::object()}};
        // A list mixing a boolean and a text, to show that element types need not agree.
        m.predictions["btts"] = {false, "Вероятность ОЗ: 49.2%"};
        m.predictions["ai_confidence"] = 70;
        m.injuries = {Json{{"player", "Иванов"}, {"out", true}}, Json::object()};
        m.last_home_avg_goals = 1.0;
        day.push_back(std::move(m));
    }
    day.push_back(make_basketball_match("bb_u", "Альфа", "Бета", "20:00", "upcoming", "ВТБ", "u", ""));
    day.back().bb_predictions = {{"pick", "P1"}, {"total_ci", {150.0, 170.0}}, {"kelly", 0.0125}};
    return day;
}

TEST_F(MatchCacheTest, ALoadedDaySavesByteForByteAndSharesEachLeaguesTable) {
    ASSERT_TRUE(_save_matches_to_cache(collected_day()));
    const std::string written = read_file(main_file());
    const auto r = _load_matches_from_cache(kNoModel);
    // Six football matches and one basketball record. Fatal, because the checks below index into
    // the list.
    ASSERT_EQ(r.matches.size(), 7u);
    ASSERT_TRUE(_save_matches_to_cache(r.matches));
    // Saving what was just loaded must give the same bytes, so loading may not normalise, reorder
    // or drop anything that reaches the text.
    EXPECT_EQ(read_file(main_file()), written);
    EXPECT_EQ(dump_all(r.matches), dump_all(collected_day()));

    const auto& m = r.matches;
    // Sharing goes by content: matches of one league with equal tables hold one table, while match
    // 4 keeps its own because of the one changed row.
    EXPECT_TRUE(m[0].standings.shares_with(m[2].standings));
    EXPECT_TRUE(m[1].standings.shares_with(m[5].standings));
    EXPECT_FALSE(m[0].standings.shares_with(m[1].standings));
    EXPECT_FALSE(m[0].standings.shares_with(m[4].standings));
    EXPECT_EQ(m[4].standings[3].played, 20);
    // Both texts are the home name of match 0, once in a head-to-head row and once in a form row,
    // so equal texts are shared across different lists.
    EXPECT_TRUE(m[0].h2h[1].home.shares_with(m[0].away_form[2].opponent));
    // The same opponent name is shared even between matches of different leagues.
    EXPECT_TRUE(m[0].home_form[0].opponent.shares_with(m[3].home_form[1].opponent));

    // A record changed after the load (as the live refresh does on a copy) leaves the
    // league's other matches as they were.
    MatchFull changed = m[2];
    // The copied record starts out sharing its table with match 2, and so with match 0. edit()
    // must give it a table of its own first, or the new number would show up in the whole league.
    changed.standings.edit()[0].played = 20;
    changed.h2h[1].score = "3-3";
    EXPECT_EQ(m[0].standings[0].played, 19);
    EXPECT_EQ(m[2].standings[0].played, 19);
    EXPECT_EQ(m[2].h2h[1].score, "1-1");
    EXPECT_EQ(changed.standings[0].played, 20);
}

TEST_F(MatchCacheTest, FootballRecordsWithoutOutputsAreCompletedBasketballLeftAlone) {
    MatchFull f;
    f.basic.id = "1";
    f.basic.home = "A";
    f.basic.away = "B";
    MatchFull b = make_basketball_match("bb_1", "C", "D", "", "upcoming", "", "u", "");
    ASSERT_TRUE(_save_matches_to_cache({f, b}));
    // Collects the ids passed to the completion. Both records are saved without predictions, so
    // only the sport can explain why basketball is left out.
    std::vector<std::string> seen;
    const auto r = _load_matches_from_cache([&](MatchFull& m) {
        seen.push_back(m.basic.id);
        m.predictions["lambda_total"] = 2.5;
    });
    ASSERT_EQ(r.matches.size(), 2u);
    EXPECT_EQ(seen, std::vector<std::string>{"1"});
    EXPECT_EQ(r.matches[0].predictions["lambda_total"], 2.5);
    EXPECT_TRUE(r.matches[1].predictions.empty());
}

TEST_F(MatchCacheTest, TheRealModelFillsMissingFootballOutputs) {
    MatchFull f;
    f.basic.id = "7";
    f.basic.home = "A";
    f.basic.away = "B";
    ASSERT_TRUE(_save_matches_to_cache({f}));
    // With no argument the load uses its default completion, which runs the real model on a
    // football record that has nothing but an id and two names.
    const auto r = _load_matches_from_cache();
    ASSERT_EQ(r.matches.size(), 1u);
    const Json& p = r.matches[0].predictions;
    for (const char* key : {"lambda_total", "1x2", "btts", "handicap", "half_probs", "tb15_strategy", "ai_comment"})
        EXPECT_TRUE(p.contains(key)) << key;
    // Completion has to set the record's own probability field as well as the JSON outputs.
    EXPECT_GT(r.matches[0].prob_tb15, 0.0);
}

TEST_F(MatchCacheTest, DamagedMainFileFallsBackToTheBackup) {
    ASSERT_TRUE(_save_matches_to_cache({odd_names_match(0)}));
    ASSERT_TRUE(_save_matches_to_cache({odd_names_match(1), odd_names_match(2)}));
    // The second save moved the one-record file to the backup, so the sizes 1 and 2 tell the two
    // files apart.
    EXPECT_EQ(_read_cache_file(bak_file())->size(), 1u);  // the backup holds the first list
    write_file(main_file(), "[{\"basic\": ");
    LogCapture log;
    const auto r = _load_matches_from_cache(kNoModel);
    const auto lines = log.lines();
    // Exactly three lines, in this order: the read error with the path, the attempt on the backup,
    // and the recovery.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("[error]"), std::string::npos);
    EXPECT_NE(lines[0].find("Кэш " + main_file().string() + " не читается: "), std::string::npos);
    EXPECT_NE(lines[1].find("Основной кэш повреждён — пробуем .bak"), std::string::npos);
    EXPECT_NE(lines[2].find("Основной кэш повреждён — восстановлен из .bak"), std::string::npos);
    EXPECT_TRUE(r.restored_from_bak);
    EXPECT_EQ(r.status, "⚠️ Кэш восстановлен из резервной копии (1 матчей)");
    EXPECT_EQ(r.matches.size(), 1u);
}

TEST_F(MatchCacheTest, AFileThatBreaksAfterABadRecordLeavesNoErrorLine) {
    // The records are built while the file is read; one that fails before the text breaks
    // off must not be reported, since the whole file counts as unreadable.
    ASSERT_TRUE(_save_matches_to_cache({odd_names_match(0)}));
    // The second save puts the record with id 4000 in the backup, which is what the load must
    // return.
    ASSERT_TRUE(_save_matches_to_cache({odd_names_match(1)}));
    // A value that is no record, then a complete record, then text that breaks off. Even the good
    // record "7" must not reach the result.
    write_file(main_file(), "[\"not a record\", {\"basic\": {\"id\": \"7\", \"home\": \"a\", \"away\": \"b\"}}, {\"basic\": ");
    const auto r = _load_matches_from_cache(kNoModel);
    EXPECT_TRUE(r.restored_from_bak);
    ASSERT_EQ(r.matches.size(), 1u);
    EXPECT_EQ(r.matches[0].basic.id, "4000");
    EXPECT_FALSE(fs::exists(paths().CACHE_LOAD_ERRORS_LOG));
}

TEST_F(MatchCacheTest, MissingMainFileUsesTheBackupWithOneWarning) {
    ASSERT_TRUE(_save_matches_to_cache({odd_names_match(0)}));
    ASSERT_TRUE(_save_matches_to_cache({odd_names_match(1)}));
    // With the main file gone and not damaged, the load skips the line about trying the backup and
    // logs only the recovery.
    fs::remove(main_file());
    LogCapture log;
    const auto r = _load_matches_from_cache(kNoModel);
    EXPECT_EQ(log.count("пробуем .bak"), 0);
    EXPECT_EQ(log.count("восстановлен из .bak"), 1);
    EXPECT_EQ(r.status, "⚠️ Кэш восстановлен из резервной копии (1 матчей)");
}

TEST_F(MatchCacheTest, NoUsableFileLeavesTheListAlone) {
    {
        LogCapture log;
        const auto r = _load_matches_from_cache(kNoModel);
        // False tells the caller to keep the list it has. Having no cache at all is also not worth
        // a log line.
        EXPECT_FALSE(r.replace);
        EXPECT_EQ(r.status, "Кэш не найден, выполните загрузку матчей");
        EXPECT_TRUE(log.lines().empty());
    }
    write_file(main_file(), "not json");
    // This backup is valid JSON, but null is no list of matches, so it is turned down just like
    // the text that does not parse.
    write_file(bak_file(), "null");
    const auto r = _load_matches_from_cache(kNoModel);
    EXPECT_FALSE(r.replace);
    EXPECT_EQ(r.status, "Кэш не найден, выполните загрузку матчей");
}

TEST_F(MatchCacheTest, FileShapes) {
    const std::string match = json_dump(to_json(odd_names_match(0)));
    struct Case {
        std::string text;
        bool replace;
        std::size_t n;
        std::string status;
    };
    // A plain list, an object with a "matches" list and a single bare record are all accepted. An
    // object with "h2h" but no "basic" is taken for a record and then dropped, which leaves an
    // empty list with replace set; an object with no known key leaves replace false. In the last
    // case the null and the incomplete "basic" are kept as records and the number is dropped,
    // hence two.
    const Case cases[] = {
        {"[]", true, 0, "Кэш пуст или повреждён, выполните загрузку"},
        {"{\"version\": 3, \"matches\": [" + match + "]}", true, 1, "✅ Загружено 1 матчей из кэша"},
        {match, true, 1, "✅ Загружено 1 матчей из кэша"},
        {"{\"h2h\": []}", true, 0, "Кэш пуст или повреждён, выполните загрузку"},
        {"{\"other\": 1}", false, 0, "Кэш повреждён (неизвестная структура)"},
        {"42", false, 0, "Кэш повреждён (не список и не словарь)"},
        {"\"text\"", false, 0, "Кэш повреждён (не список и не словарь)"},
        {"[{\"basic\": null}, {\"basic\": {\"home\": \"x\"}}, 7]", true, 2, "✅ Загружено 2 матчей из кэша"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        write_file(main_file(), c.text);
        const auto r = _load_matches_from_cache(kNoModel);
        EXPECT_EQ(r.replace, c.replace);
        EXPECT_EQ(r.matches.size(), c.n);
        EXPECT_EQ(r.status, c.status);
        for (const auto& m : r.matches) {
            // Picks out the records that came from a null or incomplete "basic". Their id and both
            // names are blank, so the lone home name "x" does not survive.
            if (m.basic.home != "Динамо [exit] {x} $y \"q\" \\") {
                EXPECT_EQ(m.basic.id + m.basic.home + m.basic.away, "");
            }
        }
    }
}

TEST_F(MatchCacheTest, DroppedRecordsAreListedInTheErrorLog) {
    write_file(main_file(), "[{\"h2h\": []}, {\"basic\": {\"id\": \"9\", \"home\": \"a\", \"away\": \"b\"}, "
                            "\"standings\": 5}, \"x\"]");
    // Record "9" gets as far as the completion in spite of its odd standings value, so its log
    // line carries the exception's own text and its id.
    const auto r = _load_matches_from_cache([](MatchFull& m) {
        if (m.basic.id == "9") throw std::runtime_error("model failed");
    });
    EXPECT_TRUE(r.matches.empty());
    const std::string log = read_file(paths().CACHE_LOAD_ERRORS_LOG);
    // One line per dropped record: an ISO time with optional microseconds, the reason, then the
    // match id. The reason may not contain a line break, or the count below would not come to
    // three.
    const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?: [^\n]* \| match_id=[^\n]*\n)");
    std::size_t n = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) ++n;
    EXPECT_EQ(n, 3u) << log;
    EXPECT_NE(log.find(": model failed | match_id=9\n"), std::string::npos);
    EXPECT_NE(log.find(" | match_id=unknown\n"), std::string::npos);
}

TEST_F(MatchCacheTest, UnwritableErrorLogEndsTheLoadWithAnEmptyList) {
    // A folder in place of the log file makes it impossible to open for writing, and the record
    // without "basic" forces the load to write to it.
    fs::create_directories(paths().CACHE_LOAD_ERRORS_LOG);
    write_file(main_file(), "[{\"h2h\": []}]");
    LogCapture log;
    const auto r = _load_matches_from_cache(kNoModel);
    // Here replace is true with an empty list, unlike the case of no usable file, so the caller's
    // list is cleared and the status shows the error.
    EXPECT_TRUE(r.replace);
    EXPECT_TRUE(r.matches.empty());
    EXPECT_EQ(r.status.rfind("Ошибка кэша: ", 0), 0u);
    EXPECT_EQ(log.count("Ошибка загрузки кэша: "), 1);
}

TEST_F(MatchCacheTest, EmptySaveWritesNothing) {
    ASSERT_TRUE(_save_matches_to_cache({odd_names_match(0)}));
    const std::string before = read_file(main_file());
    // Saving an empty list reports success but touches neither file; a rotation would have created
    // the backup.
    EXPECT_TRUE(_save_matches_to_cache({}));
    EXPECT_EQ(read_file(main_file()), before);
    EXPECT_FALSE(fs::exists(bak_file()));
}

TEST_F(MatchCacheTest, FailedSaveLeavesNoTemporaryFileAndReportsFalse) {
    fs::create_directories(main_file());  // the rename onto a folder fails
    LogCapture log;
    EXPECT_FALSE(_save_matches_to_cache({odd_names_match(0)}));
    EXPECT_EQ(log.count("Ошибка сохранения кэша: "), 1);
    // Temporary names may vary, so the whole folder is searched for the suffix.
    for (const auto& n : file_names(dir_.path())) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
    EXPECT_TRUE(fs::is_directory(main_file()));
}

TEST_F(MatchCacheTest, ConcurrentSavesLeaveOneWholeList) {
    // The sizes 50 and 80 differ, so the length of the final list shows that it is one whole list
    // and not a mix.
    std::vector<MatchFull> a(50, odd_names_match(1)), b(80, odd_names_match(2));
    std::thread t1([&] { for (int i = 0; i < 10; ++i) EXPECT_TRUE(_save_matches_to_cache(a)); });
    std::thread t2([&] { for (int i = 0; i < 10; ++i) EXPECT_TRUE(_save_matches_to_cache(b)); });
    t1.join();
    t2.join();
    const auto data = _read_cache_file(main_file());
    ASSERT_TRUE(data.has_value());
    // Either thread may finish last, so both sizes are right.
    EXPECT_TRUE(data->size() == 50 || data->size() == 80);
    for (const auto& n : file_names(dir_.path())) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
}

TEST_F(MatchCacheTest, AMainFileThatDoesNotReadNeverReplacesAGoodBackup) {
    ASSERT_TRUE(_save_matches_to_cache({odd_names_match(0)}));
    ASSERT_TRUE(_save_matches_to_cache({odd_names_match(1), odd_names_match(2)}));
    const std::string good_bak = read_file(bak_file());
    write_file(main_file(), "[{\"basic\": ");  // cut short by a crash
    // The save itself must succeed over a broken main file; only the rotation is skipped, which
    // leaves the one-record backup in place.
    ASSERT_TRUE(_save_matches_to_cache({odd_names_match(3), odd_names_match(4), odd_names_match(5)}));
    EXPECT_EQ(read_file(bak_file()), good_bak);
    EXPECT_EQ(_read_cache_file(main_file())->size(), 3u);
    // A main file that reads is rotated as before.
    ASSERT_TRUE(_save_matches_to_cache({odd_names_match(6)}));
    // The main file from the previous save held three records, so that is what the backup now
    // holds.
    EXPECT_EQ(_read_cache_file(bak_file())->size(), 3u);
}

// The save knows the file it wrote last and copies it to ".bak" unparsed; a file put in its
// place by anyone else, even one of the very same size, is checked before it is copied.
TEST_F(MatchCacheTest, OnlyTheFileThisProcessWroteSkipsTheCheckBeforeTheBackup) {
    ASSERT_TRUE(_save_matches_to_cache({odd_names_match(0)}));
    ASSERT_TRUE(_save_matches_to_cache({odd_names_match(1), odd_names_match(2)}));
    EXPECT_EQ(_read_cache_file(bak_file())->size(), 1u);  // our own file, rotated
    const std::string good_bak = read_file(bak_file());
    const std::string ours = read_file(main_file());
    // Keeps the size and breaks the content, so a check by size alone would take this for the file
    // just saved and copy it over the good backup.
    write_file(main_file(), std::string(ours.size(), '{'));  // torn by another writer, same size
    ASSERT_TRUE(_save_matches_to_cache({odd_names_match(3)}));
    EXPECT_EQ(read_file(bak_file()), good_bak);
    // Another writer's good file is rotated as ours is.
    write_file(main_file(), "[]");
    ASSERT_TRUE(_save_matches_to_cache({odd_names_match(4)}));
    // An empty array reads as a valid cache, so it is rotated even though it holds no match.
    EXPECT_EQ(read_file(bak_file()), "[]");
    ASSERT_TRUE(_save_matches_to_cache({odd_names_match(5)}));
    // The main file is this process's own again, so the last rotation carries the list of match 4.
    EXPECT_EQ(_read_cache_file(bak_file())->at(0)["basic"]["home"], odd_names_match(4).basic.home);
}

TEST_F(MatchCacheTest, TwoProcessesSavingAtOnceAlwaysLeaveAWholeFile) {
    // Two runs (two cron jobs, or cron beside the window) saving with a slowed write: with a
    // shared temporary name one truncated the other's file before it was renamed into place.
    ASSERT_TRUE(_save_matches_to_cache({odd_names_match(0)}));
    // Has to be on before the children start, so that their writes are slow enough to overlap.
    set_atomic_write_delay_for_test(1);
    constexpr int kRounds = 15;
    ChildProcesses kids(2, [](int k) {
        // The lists have 30 and 60 records and the first file has one, so a parsed size names the
        // save it came from.
        std::vector<MatchFull> list(k == 0 ? 30 : 60, odd_names_match(k));
        bool all = true;
        // The save stands on the left of && so that it runs in every round, even after an earlier
        // one failed.
        for (int i = 0; i < kRounds; ++i) all = _save_matches_to_cache(list) && all;
        return all ? 0 : 3;
    });
    // Reads both files over and over while the children write. A rename swaps in a finished file,
    // so a read at any moment must parse and have one of the three known sizes.
    for (int reads = 0; kids.running(); ++reads) {
        for (const fs::path& f : {main_file(), bak_file()}) {
            if (f == bak_file() && !fs::exists(f)) continue;  // before the first rotation
            const auto parsed = json_try_parse(read_file(f));
            ASSERT_TRUE(parsed.has_value()) << f << " read " << reads;
            EXPECT_TRUE(parsed->size() == 1 || parsed->size() == 30 || parsed->size() == 60);
        }
    }
    // A child that had a failed save exits with 3 and is counted here.
    EXPECT_EQ(kids.failed(), 0);
    set_atomic_write_delay_for_test(0);
    for (const auto& n : file_names(dir_.path())) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
}

}  // namespace
}  // namespace tp::test
