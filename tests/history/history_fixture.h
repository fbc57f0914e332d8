/*
 * Gives history tests a real SQLite store in a temporary folder, ready before the test body runs.
 * SetUp points the program's paths at that folder and then creates the schema, so code under test
 * and the helpers here open the same file. The record builders supply input for saving, while the
 * query helpers read back what reached the table over a connection of their own.
 */
#pragma once
// A fresh prediction store in a temporary data folder, and helpers to put rows in it.

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <optional>
#include <string>

#include "app/paths.h"
#include "history/prediction_store.h"
#include "records/records.h"
#include "support/test_support.h"

namespace tp::test {

class HistoryTest : public ::testing::Test {
protected:
    // Paths must be set before init_db, or the store would be created somewhere else. The
    // assertion keeps the test body from running without a schema.
    void SetUp() override {
        tp::set_paths_for_test(dir_.path());
        tp::set_db_busy_timeout_for_test(0);
        ASSERT_TRUE(tp::init_db());
    }
    // Puts the timeout back to the value SetUp gave it, in case a test changed it.
    void TearDown() override { tp::set_db_busy_timeout_for_test(0); }

    // Opens a new connection per call. Without the create flag, a missing store throws instead of
    // turning into an empty file.
    SQLite::Database db() const {
        return SQLite::Database(tp::DB_PATH().string(), SQLite::OPEN_READWRITE);
    }

    /// A football record with an over-1.5 probability.
    static MatchFull football(const std::string& id, double prob = 0.7) {
        MatchFull m;
        m.basic.id = id;
        m.basic.home = "Зенит";
        m.basic.away = "Спартак";
        m.prob_tb15 = prob;
        return m;
    }

    /// A basketball record with the picks given.
    static MatchFull basketball(const std::string& id, const std::string& pick,
                                const std::string& total_pick, const std::string& handicap_pick) {
        MatchFull m = make_basketball_match(id, "Alpha", "Beta", "19:00", "upcoming", "VTB", "u", "");
        // The probabilities and the stake appear both as fields and inside bb_predictions, so
        // change the two together.
        m.prob_bb_winner = 0.62;
        m.prob_bb_total = 0.55;
        m.prob_bb_handicap = 0.58;
        m.bb_kelly = 0.02;
        m.bb_predictions = {{"pick", pick},           {"p1_win_prob", 0.62},
                            {"confidence", "Medium"}, {"expected_total", 162.9},
                            {"expected_margin", 4.1}, {"total_pick", total_pick},
                            {"total_prob", 0.55},     {"handicap_pick", handicap_pick},
                            {"handicap_prob", 0.58},  {"total_ci", {157.2, 168.5}},
                            {"margin_ci", {-19.6, 27.9}}, {"kelly", 0.02},
                            {"quarters", Json::array({{{"quarter", 1}, {"p1", 20.5}, {"p2", 19.4}}})},
                            {"ai_summary", "Фаворит — хозяева"}};
        return m;
    }

    /// One column of the row of `match_id` (nullopt for NULL or a missing row).
    std::optional<std::string> cell(const std::string& match_id, const std::string& column) const {
        auto d = db();
        // A column name cannot be bound as a parameter, so it is joined into the query and must be
        // a real column; the id is bound.
        SQLite::Statement st(d, "SELECT " + column + " FROM predictions WHERE match_id = ?");
        st.bind(1, match_id);
        if (!st.executeStep() || st.getColumn(0).isNull()) return std::nullopt;
        return st.getColumn(0).getString();
    }

    int row_count() const {
        auto d = db();
        return d.execAndGet("SELECT COUNT(*) FROM predictions").getInt();
    }

    // GoogleTest builds a new fixture object per test, so this member gives each one its own
    // folder.
    TempDir dir_;
};

}  // namespace tp::test
