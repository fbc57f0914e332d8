#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basketball/bb_records.h"

namespace tp {
namespace {

TEST(BasketballRecords, GameDefaults) {
    // Every field of a new game at its documented default (C++ members are values, so two
    // games never share a list; what can go wrong is a default itself).
    const BB_Match b;
    EXPECT_EQ(b.winner, 0);
    EXPECT_EQ(b.h2h_p1, 0);
    EXPECT_EQ(b.h2h_p2, 0);
    for (const std::string* text : {&b.url, &b.league, &b.time, &b.status, &b.p1, &b.p2, &b.score, &b.data_type})
        EXPECT_TRUE(text->empty()) << *text;
    for (const std::vector<int>* list : {&b.p1_form_wins, &b.p1_form_pts, &b.p1_form_opp, &b.p2_form_wins,
                                         &b.p2_form_pts, &b.p2_form_opp, &b.p1_last, &b.p1_pts, &b.p2_pts})
        EXPECT_TRUE(list->empty()) << list->size();
}

TEST(BasketballRecords, HistoryEntryFromJson) {
    Json full = Json::object();
    full["created_at"] = "2026-12-21 10:00";
    full["url"] = "http://h/g/1";
    full["p1"] = "Химки";
    full["p2"] = "ЦСКА";
    full["pick"] = "P2";
    full["p1_prob"] = 0.41;
    full["p2_prob"] = 0.59;
    full["total_line"] = "Тотал очков БОЛЬШЕ 160.5";
    full["expected_total"] = 161;
    full["confidence"] = "Low";
    full["status"] = "won";
    full["final_score"] = "80:90";
    full["checked_at"] = "2026-12-22 10:00";
    const BB_HistoryEntry e = bb_history_entry_from_json(full);
    EXPECT_EQ(e.p1, "Химки");
    EXPECT_EQ(e.expected_total, 161.0);
    EXPECT_EQ(e.status, "won");
    EXPECT_EQ(bb_history_entry_from_json(to_json(e)), e);
    std::string keys;
    const Json written = to_json(e);
    for (const auto& item : written.items()) keys += item.key() + ",";
    EXPECT_EQ(keys, "created_at,url,p1,p2,pick,p1_prob,p2_prob,total_line,expected_total,confidence,"
                    "status,final_score,checked_at,");

    Json pending = full;
    pending.erase("status");
    pending.erase("final_score");
    pending.erase("checked_at");
    const BB_HistoryEntry p = bb_history_entry_from_json(pending);
    EXPECT_EQ(p.status, "pending");
    EXPECT_TRUE(p.final_score.empty());
    EXPECT_TRUE(p.checked_at.empty());

    struct Bad { const char* what; Json obj; };
    Json missing = full;
    missing.erase("url");
    Json extra = full;
    extra["note"] = "x";
    Json wrong_kind = full;
    wrong_kind["p1_prob"] = "0.4";
    const std::vector<Bad> bad = {{"missing", missing}, {"unknown key", extra}, {"wrong kind", wrong_kind},
                                  {"not an object", Json::array()}};
    for (const auto& c : bad) {
        EXPECT_THROW(bb_history_entry_from_json(c.obj), std::invalid_argument) << c.what;
    }
}

}  // namespace
}  // namespace tp
