/*
 * Pins down the names of the markets and their outcomes for known scores. Two fixed lists, split
 * by words, give the expected order of keys and groups, and the tests check that key building,
 * grouping and labelling agree with them. The truth tests then turn the goals of both halves into
 * 0 or 1 per key, first for scores worked out by hand and then over a grid of scores where
 * complementary keys must add up to 1. The market key is the shared link: groups, labels and
 * outcomes are all looked up by its text.
 */
#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ensemble/v10_markets.h"

namespace tp {
namespace {

// Splits at white space, so each literal of a list needs a blank before the next one; without it
// two neighbouring names would fuse into one.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The published key order of the model files.
const char* const kKeysInOrder =
    "MS_1 MS_X MS_2 MS_1X MS_12 MS_X2 MS_KG_VAR MS_KG_YOK IY_1 IY_X IY_2 IY_1X IY_12 IY_X2 "
    "IY_KG_VAR IY_KG_YOK 2Y_1 2Y_X 2Y_2 2Y_1X 2Y_12 2Y_X2 2Y_KG_VAR 2Y_KG_YOK "
    "MS_TOT_OVER_0.5 MS_TOT_UNDER_0.5 MS_TOT_OVER_1.5 MS_TOT_UNDER_1.5 MS_TOT_OVER_2.5 "
    "MS_TOT_UNDER_2.5 MS_TOT_OVER_3.5 MS_TOT_UNDER_3.5 MS_TOT_OVER_4.5 MS_TOT_UNDER_4.5 "
    "MS_TOT_OVER_5.5 MS_TOT_UNDER_5.5 MS_TOT_OVER_6.5 MS_TOT_UNDER_6.5 MS_EV_OVER_0.5 "
    "MS_EV_UNDER_0.5 MS_DEP_OVER_0.5 MS_DEP_UNDER_0.5 MS_EV_OVER_1.5 MS_EV_UNDER_1.5 "
    "MS_DEP_OVER_1.5 MS_DEP_UNDER_1.5 MS_EV_OVER_2.5 MS_EV_UNDER_2.5 MS_DEP_OVER_2.5 "
    "MS_DEP_UNDER_2.5 MS_EV_OVER_3.5 MS_EV_UNDER_3.5 MS_DEP_OVER_3.5 MS_DEP_UNDER_3.5 "
    "IY_TOT_OVER_0.5 IY_TOT_UNDER_0.5 IY_TOT_OVER_1.5 IY_TOT_UNDER_1.5 IY_TOT_OVER_2.5 "
    "IY_TOT_UNDER_2.5 IY_TOT_OVER_3.5 IY_TOT_UNDER_3.5 IY_EV_OVER_0.5 IY_EV_UNDER_0.5 "
    "IY_DEP_OVER_0.5 IY_DEP_UNDER_0.5 IY_EV_OVER_1.5 IY_EV_UNDER_1.5 IY_DEP_OVER_1.5 "
    "IY_DEP_UNDER_1.5 2Y_TOT_OVER_0.5 2Y_TOT_UNDER_0.5 2Y_TOT_OVER_1.5 2Y_TOT_UNDER_1.5 "
    "2Y_TOT_OVER_2.5 2Y_TOT_UNDER_2.5 2Y_TOT_OVER_3.5 2Y_TOT_UNDER_3.5 2Y_EV_OVER_0.5 "
    "2Y_EV_UNDER_0.5 2Y_DEP_OVER_0.5 2Y_DEP_UNDER_0.5 2Y_EV_OVER_1.5 2Y_EV_UNDER_1.5 "
    "2Y_DEP_OVER_1.5 2Y_DEP_UNDER_1.5";

// A group stands where its first key stands in the key list, so the two lists must be changed
// together.
const char* const kGroupsInOrder =
    "MS_SONUC MS_CIFTE MS_KG IY_SONUC IY_CIFTE IY_KG 2Y_SONUC 2Y_CIFTE 2Y_KG MS_TOT_0.5 "
    "MS_TOT_1.5 MS_TOT_2.5 MS_TOT_3.5 MS_TOT_4.5 MS_TOT_5.5 MS_TOT_6.5 MS_EV_0.5 MS_DEP_0.5 "
    "MS_EV_1.5 MS_DEP_1.5 MS_EV_2.5 MS_DEP_2.5 MS_EV_3.5 MS_DEP_3.5 IY_TOT_0.5 IY_TOT_1.5 "
    "IY_TOT_2.5 IY_TOT_3.5 IY_EV_0.5 IY_DEP_0.5 IY_EV_1.5 IY_DEP_1.5 2Y_TOT_0.5 2Y_TOT_1.5 "
    "2Y_TOT_2.5 2Y_TOT_3.5 2Y_EV_0.5 2Y_DEP_0.5 2Y_EV_1.5 2Y_DEP_1.5";

TEST(V10MarketKeys, The86KeysInOrder) {
    const auto& keys = v10_market_keys();
    EXPECT_EQ(keys, words(kKeysInOrder));
    EXPECT_EQ(keys.size(), V10_MARKET_COUNT);
    // A set drops duplicates, so equal sizes prove that the names are unique.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
    EXPECT_EQ(keys, V10_build_market_keys());
    std::map<std::string, int> per_period;
    for (const auto& k : keys) ++per_period[k.substr(0, 2)];
    // MS has 7 total lines and 4 team lines, the halves 4 and 2. With 8 other keys each, that is 8
    // + 14 + 16 = 38 and 8 + 8 + 8 = 24.
    EXPECT_EQ(per_period["MS"], 38);
    EXPECT_EQ(per_period["IY"], 24);
    EXPECT_EQ(per_period["2Y"], 24);
}

TEST(V10MarketKeys, LineKeys) {
    const struct {
        const char* per;
        const char* mid;
        double line;
        const char* want;
    } cases[] = {
        {"MS", "TOT_OVER_", 2.5, "MS_TOT_OVER_2.5"},
        {"IY", "EV_UNDER_", 0.5, "IY_EV_UNDER_0.5"},
        {"2Y", "DEP_OVER_", 1.5, "2Y_DEP_OVER_1.5"},
        {"MS", "TOT_UNDER_", 6.5, "MS_TOT_UNDER_6.5"},
    };
    // The underscore after the period is added by the function, while the one before the number
    // belongs to the middle part.
    for (const auto& c : cases) EXPECT_EQ(V10_line_key(c.per, c.mid, c.line), c.want);
    // Every line key of the fixed list is built the same way.
    const auto& keys = v10_market_keys();
    for (const auto& c : cases)
        EXPECT_NE(std::find(keys.begin(), keys.end(), c.want), keys.end()) << c.want;
}

TEST(V10MarketGroups, The40GroupsInOrderWithMembers) {
    const auto& groups = v10_market_group_members();
    std::vector<std::string> names;
    std::size_t members = 0;
    for (const auto& g : groups) {
        names.push_back(g.name);
        members += g.keys.size();
        // The 6 groups of three and 34 pairs hold 18 + 68 = 86 keys.
        const bool three = g.name.ends_with("_SONUC") || g.name.ends_with("_CIFTE");
        EXPECT_EQ(g.keys.size(), three ? 3u : 2u) << g.name;
        // Both directions must agree: a key listed under a group has to map back to that group's
        // name.
        for (const auto& k : g.keys) EXPECT_EQ(V10_market_group(k), g.name) << k;
    }
    EXPECT_EQ(names, words(kGroupsInOrder));
    EXPECT_EQ(members, V10_MARKET_COUNT);
    // Members keep the key order.
    EXPECT_EQ(groups[11].keys, (std::vector<std::string>{"MS_TOT_OVER_2.5", "MS_TOT_UNDER_2.5"}));
    EXPECT_EQ(groups[1].keys, (std::vector<std::string>{"MS_1X", "MS_12", "MS_X2"}));
}

TEST(V10MarketGroups, GroupOfSingleKeys) {
    struct Case {
        const char* key;
        const char* group;
    };
    // Over and under share a group, so that word is dropped from the name while side and line
    // remain.
    for (const Case& c : std::vector<Case>{{"MS_KG_YOK", "MS_KG"},
                                           {"2Y_12", "2Y_CIFTE"},
                                           {"IY_X", "IY_SONUC"},
                                           {"MS_DEP_UNDER_3.5", "MS_DEP_3.5"},
                                           {"IY_EV_OVER_0.5", "IY_EV_0.5"},
                                           {"MS_TOT_OVER_2.5", "MS_TOT_2.5"}})
        EXPECT_EQ(V10_market_group(c.key), c.group) << c.key;
}

TEST(V10Label, Labels) {
    struct Case {
        const char* key;
        const char* label;
    };
    // A key without a label of its own comes back unchanged. MS_1_EXTRA shows that the whole key
    // has to match, not just a known beginning.
    for (const Case& c : std::vector<Case>{{"MS_1", "Maç Sonucu Ev (1)"},
                                           {"MS_X", "Maç Sonucu Beraberlik (X)"},
                                           {"MS_2", "Maç Sonucu Deplasman (2)"},
                                           {"IY_1X", "İlk Yarı 1X (Ev/Ber)"},
                                           {"MS_12", "Maç Sonucu 12 (Ev/Dep)"},
                                           {"2Y_X2", "İkinci Yarı X2 (Ber/Dep)"},
                                           {"IY_KG_VAR", "İlk Yarı KG Var"},
                                           {"IY_KG_YOK", "İlk Yarı KG Yok"},
                                           {"2Y_EV_OVER_0.5", "2Y_EV_OVER_0.5"},
                                           {"MS_TOT_OVER_2.5", "MS_TOT_OVER_2.5"},
                                           {"XYZ", "XYZ"},
                                           {"MS_1_EXTRA", "MS_1_EXTRA"}})
        EXPECT_EQ(V10_label(c.key), c.label) << c.key;
    // Counts the keys returned unchanged. Each of the 3 periods has 8 labelled keys, so 86 - 24 =
    // 62 line keys remain.
    int own = 0;
    for (const auto& k : v10_market_keys()) own += V10_label(k) == k;
    EXPECT_EQ(own, 62);
}

// The arguments are first-half home and away goals, then second-half home and away goals, not
// full-time scores.
std::map<std::string, int> truth(int a, int b, int c, int d) {
    const auto t = V10_market_truth(a, b, c, d);
    return {t.begin(), t.end()};
}

TEST(V10MarketTruth, WorkedResults) {
    struct Case {
        int ht_h, ht_a, sh_h, sh_a;
        std::vector<std::pair<const char*, int>> want;
    };
    const std::vector<Case> cases = {
        {1, 0, 1, 1,
         {{"MS_1", 1}, {"MS_1X", 1}, {"MS_12", 1}, {"MS_KG_VAR", 1}, {"MS_X2", 0},
          {"MS_TOT_OVER_2.5", 1}, {"MS_TOT_OVER_3.5", 0}, {"IY_1", 1}, {"IY_KG_YOK", 1},
          {"2Y_X", 1}, {"2Y_KG_VAR", 1}, {"2Y_TOT_OVER_1.5", 1}, {"MS_EV_OVER_1.5", 1},
          {"MS_DEP_OVER_0.5", 1}, {"MS_DEP_OVER_1.5", 0}, {"MS_DEP_UNDER_1.5", 1}}},
        {0, 2, 3, 0,
         {{"IY_2", 1}, {"2Y_1", 1}, {"MS_1", 1}, {"MS_TOT_OVER_4.5", 1},
          {"MS_TOT_OVER_5.5", 0}, {"IY_EV_UNDER_0.5", 1}, {"2Y_DEP_UNDER_0.5", 1}}},
    };
    for (const auto& c : cases) {
        const auto t = truth(c.ht_h, c.ht_a, c.sh_h, c.sh_a);
        for (const auto& [k, v] : c.want) EXPECT_EQ(t.at(k), v) << k;
    }
}

TEST(V10MarketTruth, GoallessMatch) {
    for (const auto& [k, v] : V10_market_truth(0, 0, 0, 0)) {
        // "_X" does not match a key ending in "_1X", where a 1 stands before the X, so the double
        // chances that include a draw are listed separately.
        const bool winner = k.ends_with("_X") || k.ends_with("_1X") || k.ends_with("_X2") ||
                            k.ends_with("KG_YOK") || k.find("_UNDER_") != std::string::npos;
        EXPECT_EQ(v, winner ? 1 : 0) << k;
    }
}

TEST(V10MarketTruth, CoversEveryKeyAndPairsAreComplementary) {
    const auto& keys = v10_market_keys();
    // The grid has 4 * 4 * 3 * 3 = 144 scores with 0 to 10 goals in total, enough to fall on both
    // sides of the highest line, 6.5.
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            for (int c = 0; c < 3; ++c)
                for (int d = 0; d < 3; ++d) {
                    const auto t = truth(a, b, c, d);
                    ASSERT_EQ(t.size(), keys.size());
                    for (const auto& k : keys) {
                        // Checked before t.at, which would throw on a missing key without naming
                        // it.
                        ASSERT_TRUE(t.count(k)) << k;
                        ASSERT_TRUE(t.at(k) == 0 || t.at(k) == 1);
                    }
                    for (const char* per : {"MS", "IY", "2Y"}) {
                        const std::string p(per);
                        // Exactly one of home win, draw and away win holds in each period.
                        EXPECT_EQ(t.at(p + "_1") + t.at(p + "_X") + t.at(p + "_2"), 1);
                        EXPECT_EQ(t.at(p + "_KG_VAR") + t.at(p + "_KG_YOK"), 1);
                    }
                    for (const auto& k : keys) {
                        const auto pos = k.find("_OVER_");
                        if (pos == std::string::npos) continue;
                        const std::string under = k.substr(0, pos) + "_UNDER_" + k.substr(pos + 6);
                        EXPECT_EQ(t.at(k) + t.at(under), 1) << k;
                    }
                    // The sum checks above would still pass with over and under swapped, so one
                    // line is also compared with the goal count itself.
                    EXPECT_EQ(t.at("MS_TOT_OVER_2.5"), (a + b + c + d) > 2 ? 1 : 0);
                }
}

}  // namespace
}  // namespace tp
