// Expected goals per side and the league-average store.

#include <sys/stat.h>

#include <cmath>
#include <thread>
#include <vector>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/paths.h"
#include "app/settings.h"
#include "app/state_file.h"
#include "football/league_store.h"
#include "football_fixture.h"

namespace tp::test {
namespace {

class LambdasTest : public FootballTest {
protected:
    static std::vector<StandingRow> table(int rows, std::int64_t played, std::int64_t gf) {
        std::vector<StandingRow> t;
        for (int i = 0; i < rows; ++i) t.push_back(row("T" + std::to_string(i), played, gf, gf));
        return t;
    }
};

TEST_F(LambdasTest, NoDataGivesTheBaseline) {
    MatchFull m = bare_match();
    const auto [lh, la] = ENGINE._calc_lambdas(m);
    EXPECT_NEAR(lh, 2.45 / 2 * 1.12, 1e-12);
    EXPECT_NEAR(la, 1.225, 1e-12);
    EXPECT_NEAR(lh, 1.372, 1e-12);
}

TEST_F(LambdasTest, HomeAdvantageIsReadThroughTheInstance) {
    MatchFull m = bare_match();
    ENGINE.set_home_advantage(1.3);
    EXPECT_NEAR(ENGINE._calc_lambdas(m).first, 2.45 / 2 * 1.3, 1e-12);
    EXPECT_NEAR(ENGINE.home_advantage(), 1.3, 0);
}

TEST_F(LambdasTest, AFreshEngineTakesTheHomeAdvantageFromTheSettingsFile) {
    // Every other football test sets the factor by hand; here it comes from settings.json,
    // as at a real start, and a value that is no number falls back to 1.12.
    struct Case {
        const char* stored;
        double used;
    };
    const Json saved = SETTINGS.snapshot();
    for (const Case& c : {Case{"1.4", 1.4}, Case{"1", 1.0}, Case{"NaN", 1.12}, Case{"\"high\"", 1.12}}) {
        std::ofstream(paths().SETTINGS_FILE) << "{\"HOME_ADVANTAGE\": " << c.stored << "}";
        SETTINGS.replace(load_settings());
        const PredictionEngine fresh;
        EXPECT_DOUBLE_EQ(fresh.home_advantage(), c.used) << c.stored;
        EXPECT_NEAR(fresh._calc_lambdas(bare_match()).first, 2.45 / 2 * c.used, 1e-12) << c.stored;
    }
    SETTINGS.replace(saved);
}

TEST_F(LambdasTest, LeagueAverageAndItsStore) {
    // 3 rows: nothing stored, the default is used.
    EXPECT_DOUBLE_EQ(ENGINE._get_league_avg(table(3, 10, 15), "L"), 2.45);
    EXPECT_FALSE(get_league_average_gf_from_db("L"));

    // 20 rows, 100 goals in 20 games: 5.0 held and stored as 3.4.
    EXPECT_DOUBLE_EQ(ENGINE._get_league_avg(table(20, 2, 5), "L"), 3.4);
    EXPECT_EQ(get_league_average_gf_from_db("L"), 3.4);
    // Too short now: the stored value is used.
    EXPECT_DOUBLE_EQ(ENGINE._get_league_avg(table(3, 10, 15), "L"), 3.4);
    // Four rows that played nothing: nothing stored, the stored value is used.
    EXPECT_DOUBLE_EQ(ENGINE._get_league_avg(table(4, 0, 0), "L"), 3.4);

    // 1.0 goals per match is held and stored as 1.6; other leagues keep theirs.
    EXPECT_DOUBLE_EQ(ENGINE._get_league_avg(table(4, 2, 1), "M"), 1.6);
    EXPECT_EQ(get_league_average_gf_from_db("M"), 1.6);
    EXPECT_EQ(get_league_average_gf_from_db("L"), 3.4);

    // An in-range average is stored exactly.
    EXPECT_DOUBLE_EQ(ENGINE._get_league_avg(table(4, 10, 13), "L"), 2.6);
    EXPECT_EQ(get_league_average_gf_from_db("L"), 2.6);

    // A stored 0 counts as no entry.
    save_league_average_gf("Z", 0.0);
    EXPECT_DOUBLE_EQ(ENGINE._get_league_avg({}, "Z"), 2.45);
}

TEST_F(LambdasTest, StoringTheSameAverageLeavesTheFileAlone) {
    save_league_average_gf("L", 2.7);
    const auto file = paths().PERSISTENT_CONFIG_PATH;
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    save_league_average_gf("L", 2.7);
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    save_league_average_gf("L", 2.8);  // a new value is written (atomically, a new file)
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(get_league_average_gf_from_db("L"), 2.8);
}

TEST_F(LambdasTest, StoreSeesWritesMadeBehindItsBack) {
    // The store keeps what it read; a write by another writer (another process, the reset)
    // replaces the file and must be seen at the next lookup.
    save_league_average_gf("L", 2.7);
    EXPECT_EQ(get_league_average_gf_from_db("L"), 2.7);
    ASSERT_TRUE(update_persistent_config([](Json& cfg) { cfg["league_avg_cache"]["L"] = 3.1; }));
    EXPECT_EQ(get_league_average_gf_from_db("L"), 3.1);
    std::filesystem::remove(paths().PERSISTENT_CONFIG_PATH);
    EXPECT_FALSE(get_league_average_gf_from_db("L"));
    save_league_average_gf("L", 2.9);
    // A damaged file (same size, in place) fails its signature: no entry.
    const auto file = paths().PERSISTENT_CONFIG_PATH;
    std::string bytes = read_file(file);
    ASSERT_FALSE(bytes.empty());
    bytes[0] = bytes[0] == '0' ? '1' : '0';
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(1));
    EXPECT_FALSE(get_league_average_gf_from_db("L"));
}

TEST_F(LambdasTest, StoreSurvivesConcurrentWriters) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 5; ++i) save_league_average_gf("L" + std::to_string(t * 10 + i), 2.0 + t);
        });
    }
    for (auto& th : threads) th.join();
#pragma GCC diagnostic push
    // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 5; ++i) EXPECT_EQ(get_league_average_gf_from_db("L" + std::to_string(t * 10 + i)), 2.0 + t);
#pragma GCC diagnostic pop
}

TEST_F(LambdasTest, ShrinkDependsOnTheDataCount) {
    // Only forms: the table stays empty so strengths stay neutral. Home form gives
    // form_h = 1.15 (every entry won by one); the away form is all draws (neutral).
    struct Case {
        int home_forms, away_forms;
        double shrink;
    } cases[] = {{4, 0, 0.3}, {5, 0, 0.15}, {5, 4, 0.15}, {5, 5, 0.05}};
    for (const auto& c : cases) {
        MatchFull m = bare_match();
        for (int i = 0; i < c.home_forms; ++i) m.home_form.push_back(form("1-0", "H"));
        for (int i = 0; i < c.away_forms; ++i) m.away_form.push_back(form("1-1", "A"));
        const double base_h = 2.45 / 2 * 1.12;
        const double raw_h = base_h * 1.15;
        EXPECT_NEAR(ENGINE._calc_lambdas(m).first, (1 - c.shrink) * raw_h + c.shrink * base_h, 1e-12)
            << c.home_forms << "+" << c.away_forms;
    }
}

TEST_F(LambdasTest, RecentAveragesInjuriesXgAndBounds) {
    const double base_h = 1.372;
    const double base_a = 1.225;
    MatchFull m = bare_match();

    m.last_home_avg_goals = 0.0;  // a zero is present and pulls the home side to 70 %
    EXPECT_NEAR(ENGINE._calc_lambdas(m).first, 0.7 * (0.7 * base_h) + 0.3 * base_h, 1e-12);
    EXPECT_NEAR(ENGINE._calc_lambdas(m).second, base_a, 1e-12);
    m.last_home_avg_goals.reset();

    m.basic.home_id = 11;
    m.basic.away_id = 22;
    for (int i = 0; i < 5; ++i) m.injuries.push_back(Json{{"teamId", 11}});
    m.injuries.push_back(Json{{"teamId", 99}});
    m.injuries.push_back(Json{{"player", "no team"}});
    auto [lh, la] = ENGINE._calc_lambdas(m);
    EXPECT_NEAR(lh, base_h * 0.85, 1e-12);
    EXPECT_NEAR(la, base_a, 1e-12);
    for (int i = 0; i < 6; ++i) m.injuries.push_back(Json{{"teamId", 11}});
    EXPECT_NEAR(ENGINE._calc_lambdas(m).first, base_h * 0.7, 1e-12);

    // An entry without a team id never counts, also for a side whose id is absent.
    MatchFull no_ids = bare_match();
    no_ids.injuries = {Json{{"player", "x"}}, Json{{"teamId", nullptr}}, Json::object()};
    std::tie(lh, la) = ENGINE._calc_lambdas(no_ids);
    EXPECT_NEAR(lh, base_h, 1e-12);
    EXPECT_NEAR(la, base_a, 1e-12);

    MatchFull xg = bare_match();
    xg._xg = std::pair{1.8, std::nan("")};
    std::tie(lh, la) = ENGINE._calc_lambdas(xg);
    EXPECT_NEAR(lh, 0.5 * base_h + 0.5 * 1.8, 1e-12);
    EXPECT_NEAR(la, base_a, 1e-12);

    MatchFull high = bare_match();
    high.last_home_avg_goals = 30.0;  // raw 0.3 * 30 + ... > 3.8
    high.last_away_avg_goals = -10.0;
    std::tie(lh, la) = ENGINE._calc_lambdas(high);
    EXPECT_EQ(lh, 3.8);
    EXPECT_EQ(la, 0.45);
}

TEST_F(LambdasTest, MalformedInjuryEntryIsAnError) {
    MatchFull m = bare_match();
    m.injuries.push_back(Json::array({1, 2}));
    EXPECT_THROW(ENGINE._calc_lambdas(m), std::invalid_argument);
}

}  // namespace
}  // namespace tp::test
