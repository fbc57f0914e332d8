#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "records/json.h"
#include "records/records.h"
#include "records/shared.h"

namespace tp {
namespace {

std::vector<std::string>& lines() {
    static std::vector<std::string> v;
    return v;
}
void capture(const std::string& line) { lines().push_back(line); }

class SharedRecordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        lines().clear();
        set_record_error_sink(&capture);
    }
    void TearDown() override { set_record_error_sink(nullptr); }
};

TEST(SharedText, ReadsComparesAndCopiesLikeAString) {
    const std::string source = "Команда хозяев с длинным названием";
    SharedText a = source;
    SharedText b = a;
    EXPECT_TRUE(b.shares_with(a));
    EXPECT_EQ(b, source);
    EXPECT_EQ(source, b);
    EXPECT_EQ(b, "Команда хозяев с длинным названием");
    EXPECT_NE(b, "Команда");
    EXPECT_LT(SharedText("a"), SharedText("b"));
    EXPECT_LT(SharedText("a"), std::string("b"));
    const std::string& as_string = b;
    const std::string_view as_view = b;
    EXPECT_EQ(as_string, source);
    EXPECT_EQ(as_view, source);
    EXPECT_EQ(b.size(), source.size());

    // A changed copy gets a text of its own; the other keeps its text.
    b = "другая";
    EXPECT_EQ(a, source);
    EXPECT_EQ(b, "другая");
    EXPECT_FALSE(b.shares_with(a));

    // The empty text: nothing held, equal to any other empty text.
    SharedText empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty, "");
    EXPECT_EQ(empty, SharedText(std::string()));
    EXPECT_STREQ(empty.c_str(), "");
    EXPECT_FALSE(empty.shares_with(SharedText()));
    // Equal texts in separate buffers are still equal.
    EXPECT_EQ(SharedText(source), a);
}

TEST(SharedText, CopiesOnManyThreadsKeepTheTextAlive) {
    std::vector<SharedText> copies(8);
    {
        const SharedText original(std::string(64, 'x'));
        std::vector<std::thread> threads;
        for (auto& slot : copies)
            threads.emplace_back([&original, &slot] {
                for (int i = 0; i < 10000; ++i) {
                    SharedText t = original;
                    slot = t;
                }
            });
        for (auto& t : threads) t.join();
    }
    for (const auto& c : copies) EXPECT_EQ(c, std::string(64, 'x'));
}

TEST(SharedList, ReadsAsAVectorAndAChangedCopyLeavesTheOtherAlone) {
    SharedList<StandingRow> a = {{"Зенит", 10, 25, 7}, {"Локомотив", 10, 12, 14}};
    SharedList<StandingRow> b = a;
    EXPECT_TRUE(b.shares_with(a));
    const std::vector<StandingRow>& rows = b;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(b[1].team, "Локомотив");
    EXPECT_EQ(b.at(0).goals_for, 25);
    EXPECT_EQ(b.front().team, "Зенит");
    EXPECT_EQ(b.back().team, "Локомотив");
    EXPECT_EQ(std::vector<StandingRow>(b.begin(), b.end()), rows);

    b.push_back({"Спартак", 9, 10, 10});
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(b.size(), 3u);
    EXPECT_FALSE(b.shares_with(a));
    b.edit()[0].played = 99;
    EXPECT_EQ(a[0].played, 10);
    EXPECT_EQ(b[0].played, 99);

    // Equality is by rows, whether shared or not.
    SharedList<StandingRow> c = std::vector<StandingRow>(a.begin(), a.end());
    EXPECT_FALSE(c.shares_with(a));
    EXPECT_EQ(c, a);
    EXPECT_NE(b, a);
    b.clear();
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(b, std::vector<StandingRow>{});
    EXPECT_EQ(a.size(), 2u);
}

Json match_json(const std::string& id, const std::string& league, const Json& standings) {
    return Json{{"basic", {{"id", id}, {"home", "Команда хозяев " + id}, {"away", "Команда гостей " + id},
                           {"league", league}}},
                {"h2h", Json::array({{{"date", "2024-05-01"}, {"home", "Команда хозяев " + id},
                                      {"away", "Команда гостей " + id}, {"score", "2-1"}}})},
                {"home_form", Json::array({{{"date", "2024-04-10"}, {"opponent", "Соперник из другой лиги"},
                                            {"score", "1-0"}, {"location", "H"}}})},
                {"standings", standings}};
}

Json table(int played) {
    Json rows = Json::array();
    for (int k = 0; k < 3; ++k)
        rows.push_back({{"team", "Команда " + std::to_string(k)}, {"played", played}, {"goals_for", 25}, {"goals_against", 22}});
    return rows;
}

TEST_F(SharedRecordsTest, InsideASharingScopeEqualTablesAndTextsAreHeldOnce) {
    Json with_float_team = table(19);
    with_float_team[0]["team"] = 5.0;
    Json with_int_team = table(19);
    with_int_team[0]["team"] = 5;
    Json with_bad_row = table(19);
    with_bad_row.push_back({{"played", 1}});  // no team: dropped with an error line

    std::vector<MatchFull> m;
    {
        RecordSharing sharing;
        for (const Json& j : {match_json("1", "Лига 1", table(19)), match_json("2", "Лига 1", table(19)),
                              match_json("3", "Лига 2", table(20)), match_json("4", "Лига 3", with_float_team),
                              match_json("5", "Лига 3", with_int_team), match_json("6", "Лига 4", with_bad_row),
                              match_json("7", "Лига 4", with_bad_row)})
            m.push_back(from_dict<MatchFull>(j));
    }
    EXPECT_TRUE(m[0].standings.shares_with(m[1].standings));
    EXPECT_FALSE(m[0].standings.shares_with(m[2].standings));
    EXPECT_EQ(m[2].standings[0].played, 20);
    // 5.0 and 5 are equal numbers but rebuild to the texts "5.0" and "5".
    EXPECT_FALSE(m[3].standings.shares_with(m[4].standings));
    EXPECT_EQ(m[3].standings[0].team, "5.0");
    EXPECT_EQ(m[4].standings[0].team, "5");
    // A table whose rebuild reported an error is rebuilt (and reported) for every match.
    EXPECT_FALSE(m[5].standings.shares_with(m[6].standings));
    EXPECT_EQ(m[5].standings, m[6].standings);
    ASSERT_EQ(lines().size(), 4u);  // two lines for the row, for each of the two matches

    // Texts: the same team names across the lists and the rows, one buffer each.
    EXPECT_TRUE(m[0].standings[1].team.shares_with(m[2].standings[1].team));
    EXPECT_TRUE(m[0].home_form[0].opponent.shares_with(m[6].home_form[0].opponent));
    EXPECT_TRUE(m[0].h2h[0].date.shares_with(m[5].h2h[0].date));
    EXPECT_FALSE(m[0].h2h[0].home.shares_with(m[1].h2h[0].home));
    EXPECT_EQ(m[1].h2h[0].home, "Команда хозяев 2");

    // A changed copy of a shared table leaves the other matches' table as it was.
    MatchFull changed = m[1];
    changed.standings.edit()[0].team = "Новая";
    EXPECT_EQ(m[0].standings[0].team, "Команда 0");
    EXPECT_EQ(m[1].standings[0].team, "Команда 0");
    EXPECT_TRUE(m[0].standings.shares_with(m[1].standings));

    // Outside a scope nothing is shared, and the records are the same.
    const MatchFull a = from_dict<MatchFull>(match_json("1", "Лига 1", table(19)));
    const MatchFull b = from_dict<MatchFull>(match_json("2", "Лига 1", table(19)));
    EXPECT_FALSE(a.standings.shares_with(b.standings));
    EXPECT_FALSE(a.standings[0].team.shares_with(b.standings[0].team));
    EXPECT_EQ(json_dump(to_json(a)), json_dump(to_json(m[0])));
    EXPECT_EQ(record_text(b), record_text(m[1]));
}

}  // namespace
}  // namespace tp
