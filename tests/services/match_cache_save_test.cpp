// The cache save's text (written straight from the records, in slices on several threads)
// against json_dump of the records' JSON objects, and what the save does with the files: a
// list the file already holds leaves it in place, every changed list is written, the backup
// is the previous file and nothing else.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "app/atomic_file.h"
#include "app/paths.h"
#include "records/json.h"
#include "services/match_cache.h"
#include "services/match_cache_writer.h"
#include "support/test_support.h"

namespace tp::test {
namespace {

namespace fs = std::filesystem;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One record of each shape a day holds, by `i % 5`: odd names and every optional set, a
// football match with the real model's outputs, a basketball match, a record left at its
// defaults, and non-finite numbers with escapes everywhere.
MatchFull fixture_match(int i) {
    MatchFull m;
    m.basic.id = std::to_string(7000 + i);
    switch (i % 5) {
        case 0:
            m.basic.home = "Динамо [exit] {x} $y \"q\" \\";
            m.basic.away = "Локомотив; ⚽ «Москва» 🏟";
            m.basic.home_id = std::numeric_limits<std::int64_t>::max();
            m.basic.away_id = std::numeric_limits<std::int64_t>::min();
            m.basic.start_dt = parse_datetime("2026-12-21T18:30:00+03:00");
            m.basic._notified = true;
            m.standings.push_back({"Зенит", 19, -3, 0});
            m.injuries = {Json{{"player", "Иванов"}, {"reason", "травма"}, {"games", 3}}, Json::object()};
            m.last_home_avg_goals = 1.5;
            m._cached_lmbda = 2.6;
            m._xg = std::make_pair(1.25, 0.75);
            break;
        case 1:
            m.basic.home = "Хозяева " + std::to_string(i);
            m.basic.away = "Гости " + std::to_string(i);
            m.basic.league = "Премьер-лига";
            for (int k = 1; k <= 5; ++k) {
                const std::string day = "2025-0" + std::to_string(k) + "-1" + std::to_string(i % 10);
                m.h2h.push_back({day, m.basic.away, m.basic.home, std::to_string(k % 3) + "-" + std::to_string(i % 4)});
                m.home_form.push_back({day, "Соперник " + std::to_string(k), std::to_string(k % 4) + "-1", k % 2 ? "H" : "A"});
                m.away_form.push_back({day, "Соперник " + std::to_string(k + 5), "0-" + std::to_string(k % 3), k % 2 ? "A" : "H"});
            }
            m.odds = {"2.05", "3.30", "3.80"};
            m.odds_totals = {"1.25", "4.00"};
            default_cache_completion()(m);
            break;
        case 2:
            m = make_basketball_match("bb_https://site/game/" + std::to_string(i), "Альфа", "Бета", "20:00",
                                      "upcoming", "ВТБ", "u", "");
            m.prob_bb_winner = 0.62;
            m.bb_predictions = {{"pick", "P1"}, {"total_ci", {148.2, 176.4}},
                                {"quarters", Json::array({{{"quarter", 1}, {"p1", 27.4}}, Json::object()})},
                                {"reasoning", Json::array()}, {"ai_summary", "строка 1\nстрока 2"}};
            break;
        case 3:
            break;  // empty texts, lists and objects, no optional value
        case 4:
            m.basic.home = std::string("tab\tnl\ncr\rbs\\q\"ctl\x01\x1f del\x7f") + "й";
            m.basic.away = "🏀 Ж";
            m.prob_tb15 = kNaN;
            m.prob_bb_total = kInf;
            m.bb_kelly = -kInf;
            m.prob_bb_handicap = -0.0;
            m._cached_lmbda = -kInf;
            m._xg = std::make_pair(kNaN, kInf);
            m.last_away_avg_goals = 5e-324;
            m.predictions = {{"prob_1x2", {0.5, 0.30000000000000004, 0.2}},
                             {"big", 1e22},
                             {"unsigned", Json(std::uint64_t{18446744073709551615ull})},
                             {"neg", -7},
                             {"nothing", nullptr},
                             {"flags", {true, false}},
                             {"nested", {{"a", Json::array()}, {"b", Json::object()}, {"c", {kNaN, -kInf}}}}};
            m.value_1x2 = {{"kelly_home", 0.0123}};
            m.value_totals = {{"edge", kNaN}, {"lines", Json::array()}};
            break;
    }
    return m;
}

std::vector<MatchFull> fixture_day(int n) {
    std::vector<MatchFull> day;
    for (int i = 0; i < n; ++i) day.push_back(fixture_match(i));
    return day;
}

// What the save wrote before it wrote from the records.
std::string text_through_json(const std::vector<MatchFull>& list) {
    Json all = Json::array();
    for (const auto& m : list) all.push_back(to_json(m));
    JsonWriteOptions o;
    o.indent = 2;
    return json_dump(all, o);
}

// Empty when the texts are equal, else where they part (a full diff of megabytes of text
// would swamp the test's output).
std::string first_difference(const std::string& got, const std::string& want) {
    if (got == want) return "";
    const std::size_t at = static_cast<std::size_t>(
        std::mismatch(got.begin(), got.begin() + static_cast<long>(std::min(got.size(), want.size())), want.begin()).first -
        got.begin());
    const std::size_t from = at < 60 ? 0 : at - 60;
    return "byte " + std::to_string(at) + " of " + std::to_string(got.size()) + " / " +
           std::to_string(want.size()) + ":\n got: " + got.substr(from, 120) + "\nwant: " + want.substr(from, 120);
}

TEST(MatchCacheText, SameBytesAsTheRecordsJsonInEverySlicing) {
    const std::vector<MatchFull> day = fixture_day(1001);
    // Lengths around the slice size, on one thread and on several.
    for (std::size_t n : {1, 5, 199, 200, 401, 1001}) {
        const std::vector<MatchFull> list(day.begin(), day.begin() + static_cast<long>(n));
        const std::string want = text_through_json(list);
        for (unsigned workers : {1u, 3u, 4u})
            EXPECT_EQ(first_difference(match_cache_text(list, workers), want), "") << n << " records, " << workers << " workers";
    }
}

TEST(MatchCacheText, InvalidUtf8FailsTheWholeTextAndTheSave) {
    TempDir dir;
    set_paths_for_test(dir.path());
    std::vector<MatchFull> day = fixture_day(1000);
    ASSERT_TRUE(_save_matches_to_cache(day));
    const std::string before = read_file(paths().MATCHES_FILE);
    day[900].basic.league = "Лига \xd0";  // cut in the middle of a letter, in the last slice
    for (unsigned workers : {1u, 4u}) EXPECT_THROW(match_cache_text(day, workers), JsonError) << workers;
    EXPECT_FALSE(_save_matches_to_cache(day));
    EXPECT_EQ(first_difference(read_file(paths().MATCHES_FILE), before), "");
}

struct Inode {
    ino_t ino = 0;
    nlink_t links = 0;
};
Inode inode_of(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return {st.st_ino, st.st_nlink};
}

class MatchCacheSaveTest : public ::testing::Test {
protected:
    void SetUp() override { set_paths_for_test(dir_.path()); }
    void TearDown() override { set_atomic_rename_error_for_test(0); }
    fs::path main_file() const { return paths().MATCHES_FILE; }
    fs::path bak_file() const { return fs::path(main_file().string() + ".bak"); }
    void expect_no_temporary_files() const {
        for (const auto& n : file_names(dir_.path())) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
    }
    TempDir dir_;
};

TEST_F(MatchCacheSaveTest, TheListTheFileHoldsLeavesItInPlaceAndTheBackupBecomesItsCopy) {
    const std::vector<MatchFull> list = fixture_day(12);
    ASSERT_TRUE(_save_matches_to_cache(fixture_day(3)));
    ASSERT_TRUE(_save_matches_to_cache(list));
    const Inode written = inode_of(main_file());
    ASSERT_TRUE(_save_matches_to_cache(list));
    EXPECT_EQ(inode_of(main_file()).ino, written.ino);  // not rewritten
    EXPECT_EQ(first_difference(read_file(main_file()), match_cache_text(list)), "");
    EXPECT_EQ(first_difference(read_file(bak_file()), read_file(main_file())), "");
    EXPECT_NE(inode_of(bak_file()).ino, written.ino);  // a copy of its own, not a second name
    EXPECT_EQ(inode_of(main_file()).links, 1u);
    expect_no_temporary_files();
}

TEST_F(MatchCacheSaveTest, AListLoadedAndSavedUnchangedLeavesTheFileInPlace) {
    std::vector<MatchFull> list = fixture_day(10);
    ASSERT_TRUE(_save_matches_to_cache(list));
    // A start reads the file this process did not write.
    write_file(main_file(), read_file(main_file()));
    const Inode before = inode_of(main_file());
    const CacheLoadResult loaded = _load_matches_from_cache([](MatchFull&) {});
    ASSERT_EQ(loaded.matches.size(), list.size());
    ASSERT_TRUE(_save_matches_to_cache(loaded.matches));
    EXPECT_EQ(inode_of(main_file()).ino, before.ino);
    EXPECT_EQ(first_difference(read_file(bak_file()), read_file(main_file())), "");
}

// Each change is applied to the list the file holds and saved: the file then holds exactly the
// changed list, and the backup the list before it. Most changes keep the text's length, so
// only the comparison of the bytes tells them apart.
TEST_F(MatchCacheSaveTest, EveryChangedListIsWritten) {
    const struct Change {
        const char* what;
        std::function<void(std::vector<MatchFull>&)> apply;
    } changes[] = {
        {"a letter of a name", [](auto& l) { l[0].basic.away.replace(0, 2, "М"); }},
        {"the same letter back", [](auto& l) { l[0].basic.away = fixture_match(0).basic.away; }},
        {"a digit of a probability", [](auto& l) { l[1].prob_tb15 = 0.74; }},
        {"the reminder mark", [](auto& l) { l[3].basic._notified = !l[3].basic._notified; }},
        {"two records swapped", [](auto& l) { std::swap(l[3], l[8]); }},
        {"NaN to Infinity", [](auto& l) { l[4].prob_tb15 = kInf; }},
        {"a score of the same length", [](auto& l) { l[1].h2h[0].score = "1-2"; }},
        {"a model output", [](auto& l) { l[9].predictions["ai_priority"] = "HIGH"; }},
        {"a record more", [](auto& l) { l.push_back(fixture_match(3)); }},
        {"the last record gone", [](auto& l) { l.pop_back(); }},
    };
    std::vector<MatchFull> list = fixture_day(10);
    ASSERT_TRUE(_save_matches_to_cache(list));
    for (const Change& c : changes) {
        const std::string before = read_file(main_file());
        c.apply(list);
        const std::string want = match_cache_text(list);
        ASSERT_NE(want, before) << c.what;
        ASSERT_TRUE(_save_matches_to_cache(list)) << c.what;
        EXPECT_EQ(first_difference(read_file(main_file()), want), "") << c.what;
        EXPECT_EQ(first_difference(read_file(bak_file()), before), "") << c.what;
    }
    // A file another writer put in place, of the very length of the next text, is no reason
    // to skip the write either.
    list[0].basic.away.replace(0, 2, "Б");
    const std::string want = match_cache_text(list);
    std::string other = want;
    other[other.find("Б")] = 'X', other[other.find("Б") + 1] = 'Y';
    write_file(main_file(), other);
    ASSERT_TRUE(_save_matches_to_cache(list));
    EXPECT_EQ(first_difference(read_file(main_file()), want), "");
    expect_no_temporary_files();
}

// The backup is the previous file under a second name, which the rename of the new file
// leaves alone with the old text; also after a write that failed with both names on it.
TEST_F(MatchCacheSaveTest, TheBackupIsThePreviousFileAlone) {
    const std::vector<MatchFull> a = fixture_day(2), b = fixture_day(4), c = fixture_day(6), d = fixture_day(8);
    ASSERT_TRUE(_save_matches_to_cache(a));
    ASSERT_TRUE(_save_matches_to_cache(b));
    EXPECT_EQ(first_difference(read_file(bak_file()), match_cache_text(a)), "");
    EXPECT_EQ(first_difference(read_file(main_file()), match_cache_text(b)), "");
    EXPECT_EQ(inode_of(main_file()).links, 1u);
    EXPECT_EQ(inode_of(bak_file()).links, 1u);

    set_atomic_rename_error_for_test(EACCES);
    EXPECT_FALSE(_save_matches_to_cache(c));
    set_atomic_rename_error_for_test(0);
    EXPECT_EQ(first_difference(read_file(main_file()), match_cache_text(b)), "");
    EXPECT_EQ(first_difference(read_file(bak_file()), match_cache_text(b)), "");

    ASSERT_TRUE(_save_matches_to_cache(d));
    EXPECT_EQ(first_difference(read_file(main_file()), match_cache_text(d)), "");
    EXPECT_EQ(first_difference(read_file(bak_file()), match_cache_text(b)), "");
    EXPECT_EQ(inode_of(main_file()).links, 1u);
    EXPECT_EQ(inode_of(bak_file()).links, 1u);
    expect_no_temporary_files();
}

}  // namespace
}  // namespace tp::test
