/*
 * Settles stored predictions against final scores and reads the result back from the database. The
 * usual path is to save a match, settle it with a score text and compare columns through cell(),
 * where an empty optional means NULL. Saving comes first because settling updates an existing row
 * and does not create one. Other tests cover what must leave the store alone: unreadable scores,
 * missing rows, a locked database and dropped batches, along with the change counter that tells
 * such cases from real writes. The final table covers reading the line out of a pick text.
 */
#include <functional>

#include <gtest/gtest.h>

#include "history/prediction_store.h"
#include "history_fixture.h"
#include "support/log_capture.h"

namespace tp::test {
namespace {

using ResolveTest = HistoryTest;

// Expected values are texts because columns are compared as text: hits appear as "1" or "0",
// totals, margins and lines with a decimal, as in "196.0".
struct BbCase {
    const char* name;
    const char* pick;
    const char* total_pick;
    const char* handicap_pick;
    const char* score;
    std::optional<std::string> winner, total, handicap;
    std::optional<std::string> actual_total, margin, line;
};

// An empty optional standing for a NULL column: the pick was not settled, which differs from a
// miss stored as "0".
const std::optional<std::string> NUL;

// Totals and margins are written even when the winner pick is SKIP. A tie is a miss for either
// side. For totals the sum must pass the line strictly: 81:80 is 161, over 160.5, but against a
// line of 161.0 both over and under miss. An unknown word leaves the total unsettled yet still
// stores its line. Scores are cut to whole numbers and a third piece is ignored, so 3.7:2.2:9
// counts as 3:2.
TEST_F(ResolveTest, BasketballTable) {
    // The margin is the first score minus the second, and the handicap line is added to it for
    // both picks: P1 needs a result above zero, P2 one below. P2 +5.5 at 90:97 gives -7 + 5.5 =
    // -1.5, a hit, while 92:97 gives 0.5, a miss. P1 -5.0 at 100:95 gives exactly 0 and misses. A
    // zero handicap is not settled.
    const BbCase cases[] = {
        {"p1 wins", "P1", "—", "—", "101:95", "1", NUL, NUL, "196.0", "6.0", "0.0"},
        {"p2 loses", "P2", "—", "—", "101:95", "0", NUL, NUL, "196.0", "6.0", "0.0"},
        {"skip unsettled", "SKIP", "—", "—", "101:95", NUL, NUL, NUL, "196.0", "6.0", "0.0"},
        {"tie p1", "P1", "—", "—", "90:90", "0", NUL, NUL, "180.0", "0.0", "0.0"},
        {"tie p2", "p2", "—", "—", "90:90", "0", NUL, NUL, "180.0", "0.0", "0.0"},
        {"over hit", "P1", "БОЛЬШЕ 160.5", "—", "81:80", "1", "1", NUL, "161.0", "1.0", "160.5"},
        {"over miss", "P1", "БОЛЬШЕ 160.5", "—", "80:80", "0", "0", NUL, "160.0", "0.0", "160.5"},
        {"under hit", "P1", "МЕНЬШЕ 160.5", "—", "80:80", "0", "1", NUL, "160.0", "0.0", "160.5"},
        {"under miss", "P1", "меньше 160.5", "—", "81:80", "1", "0", NUL, "161.0", "1.0", "160.5"},
        {"whole line push over", "P1", "больше 161.0", "—", "81:80", "1", "0", NUL, "161.0", "1.0", "161.0"},
        {"whole line push under", "P1", "МЕНЬШЕ 161.0", "—", "81:80", "1", "0", NUL, "161.0", "1.0", "161.0"},
        {"other over words", "P1", "over 150", "—", "81:80", "1", "1", NUL, "161.0", "1.0", "150.0"},
        {"тм word", "P1", "ТМ 170,5", "—", "81:80", "1", "1", NUL, "161.0", "1.0", "170.5"},
        {"unknown word", "P1", "ИТОГО 150.5", "—", "81:80", "1", NUL, NUL, "161.0", "1.0", "150.5"},
        {"p1 covers", "P1", "—", "P1 -4.5", "100:95", "1", NUL, "1", "195.0", "5.0", "0.0"},
        {"p1 fails", "P1", "—", "P1 -5.5", "100:95", "1", NUL, "0", "195.0", "5.0", "0.0"},
        {"p1 push", "P1", "—", "P1 -5.0", "100:95", "1", NUL, "0", "195.0", "5.0", "0.0"},
        {"p2 with plus line covers", "P2", "—", "P2 +5.5", "90:97", "1", NUL, "1", "187.0", "-7.0", "0.0"},
        {"p2 with plus line fails", "P2", "—", "P2 +5.5", "92:97", "1", NUL, "0", "189.0", "-5.0", "0.0"},
        {"p2 with minus line", "P2", "—", "P2 -3.5", "100:97", "0", NUL, "1", "197.0", "3.0", "0.0"},
        {"zero handicap", "P1", "—", "P1 +0.0", "100:95", "1", NUL, NUL, "195.0", "5.0", "0.0"},
        {"fraction and third piece", "P1", "—", "—", "3.7:2.2:9", "1", NUL, NUL, "5.0", "1.0", "0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name is part of the id, so each case has its own row and needs no cleanup.
        MatchFull m = basketball(std::string("bb_") + c.name, c.pick, c.total_pick, c.handicap_pick);
        save_prediction_sql(m);
        resolve_actual_result_sql(m, c.score);
        const std::string id = m.basic.id;
        EXPECT_EQ(cell(id, "bb_winner_hit"), c.winner);
        EXPECT_EQ(cell(id, "bb_total_hit"), c.total);
        EXPECT_EQ(cell(id, "bb_handicap_hit"), c.handicap);
        EXPECT_EQ(cell(id, "bb_actual_total"), c.actual_total);
        EXPECT_EQ(cell(id, "bb_actual_margin"), c.margin);
        EXPECT_EQ(cell(id, "bb_total_line"), c.line);
        EXPECT_EQ(cell(id, "actual_score"), c.score);
    }
}

TEST_F(ResolveTest, UnreadableScoresAndFootballDictsWriteNothing) {
    MatchFull m = basketball("bb_n", "P1", "БОЛЬШЕ 160.5", "P1 -3.5");
    // The second argument fills actual_score, which gives the loop a known value to find
    // unchanged.
    save_prediction_sql(m, "prev");
    // Basketball scores need a colon and two finite numbers, so the dash form is refused here
    // although football accepts it.
    for (const char* score : {"", "101-95", "vs", "a:95", "101:", "nan:3"}) {
        resolve_actual_result_sql(m, score);
        EXPECT_EQ(cell("bb_n", "actual_score"), "prev") << score;
        EXPECT_EQ(cell("bb_n", "bb_winner_hit"), std::nullopt) << score;
    }
    MatchFull no_bb = m;
    // With no basketball predictions in the record even a readable score writes nothing.
    no_bb.bb_predictions = Json::object();
    resolve_actual_result_sql(no_bb, "101:95");
    EXPECT_EQ(cell("bb_n", "actual_score"), "prev");
}

TEST_F(ResolveTest, MissingRowChangesNothingAndLogsNothing) {
    LogCapture log;
    resolve_actual_result_sql(basketball("bb_absent", "P1", "—", "—"), "1:0");
    // Settling an unknown id does not insert a row, and it is not treated as an error.
    EXPECT_EQ(row_count(), 0);
    EXPECT_EQ(log.count("SQLite"), 0);
}

struct FootballCase {
    const char* status;
    const char* score;
    std::optional<std::string> result;
};

TEST_F(ResolveTest, FinishedFootballMatchesAreSettledOnOverOnePointFive) {
    // Two or more goals store 1.0 and fewer store 0.0, so 1-1 is a hit and 1-0 is not. Either
    // separator and surrounding spaces are accepted. A match that is not finished stays NULL even
    // with a readable score, and so do fractions, negative numbers and a missing second half.
    const FootballCase cases[] = {
        {"finished", "2-1", "1.0"}, {"finished", "1-1", "1.0"}, {"finished", "1-0", "0.0"},
        {"finished", "0-0", "0.0"}, {"finished", "0:2", "1.0"}, {"finished", " 3 - 0 ", "1.0"},
        {"live", "2-1", NUL},       {"scheduled", "vs", NUL},   {"finished", "vs", NUL},
        {"finished", "1.5-1", NUL}, {"finished", "-1-2", NUL},  {"finished", "2-", NUL},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " " + c.score);
#pragma GCC diagnostic push
        // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
        MatchFull m = football("f" + std::to_string(i++));
#pragma GCC diagnostic pop
        m.basic.status = c.status;
        save_prediction_sql(m, c.score);
        resolve_actual_result_sql(m, c.score);
        EXPECT_EQ(cell(m.basic.id, "result"), c.result);
        // The football path must leave the basketball columns alone.
        EXPECT_EQ(cell(m.basic.id, "bb_winner_hit"), std::nullopt);
    }
}

TEST_F(ResolveTest, BasketballEntryPointReadsTheStoredPicks) {
    MatchFull m = basketball("bb_https://site/game/1", "P2", "МЕНЬШЕ 170.5", "P2 +2.5");
    save_prediction_sql(m);
    // The caller passes the winner pick alone; the total and handicap picks come from the stored
    // row. For 80:85 the sum 165 is under 170.5, and the margin -5 + 2.5 stays below zero, so all
    // three hit.
    EXPECT_TRUE(resolve_basketball_final_score("bb_https://site/game/1", "P2", "80:85"));
    EXPECT_EQ(cell(m.basic.id, "actual_score"), "80:85");
    EXPECT_EQ(cell(m.basic.id, "bb_winner_hit"), "1");
    EXPECT_EQ(cell(m.basic.id, "bb_total_hit"), "1");
    EXPECT_EQ(cell(m.basic.id, "bb_handicap_hit"), "1");
    EXPECT_EQ(cell(m.basic.id, "bb_total_line"), "170.5");
    // False covers both an unknown id and a score that cannot be read.
    EXPECT_FALSE(resolve_basketball_final_score("bb_none", "P1", "80:85"));
    EXPECT_FALSE(resolve_basketball_final_score(m.basic.id, "P1", "80-85"));
}

TEST_F(ResolveTest, LockedDatabaseIsOneResolveError) {
    MatchFull m = basketball("bb_l", "P1", "—", "—");
    save_prediction_sql(m);
    // A short wait lets the blocked write give up quickly. The row has to be saved before the lock
    // is taken, or there would be nothing to settle.
    set_db_busy_timeout_for_test(100);
    auto holder = db();
    holder.exec("BEGIN EXCLUSIVE");
    LogCapture log;
    EXPECT_NO_THROW(resolve_actual_result_sql(m, "1:0"));
    // The failure is logged once and not thrown, so the caller carries on.
    EXPECT_EQ(log.count("SQLite resolve error: "), 1);
    // The lock is released before the column is read back through cell().
    holder.exec("ROLLBACK");
    EXPECT_EQ(cell("bb_l", "bb_winner_hit"), std::nullopt);
}

// Figures computed from the history are out of date exactly when something was written:
// every change moves the count on, and what writes nothing leaves it.
TEST_F(ResolveTest, EveryChangeOfTheHistoryMovesItsChangeCount) {
    MatchFull bb = basketball("bb_c", "P1", "БОЛЬШЕ 160.5", "P1 -2.5");
    MatchFull fin = football("f_c");
    fin.basic.status = "finished";
    // The cases share one database and run in order: settling bb_c or f_c relies on the earlier
    // case that saved it.
    const struct {
        const char* what;
        std::function<void()> act;
        bool changes;
    } cases[] = {
        {"a row saved", [&] { EXPECT_TRUE(save_prediction_sql(bb)); }, true},
        {"a record with nothing to store", [&] { save_prediction_sql(football("f_none", 0.0)); }, false},
        {"a basketball row settled", [&] { resolve_actual_result_sql(bb, "81:80"); }, true},
        {"a score that cannot be read", [&] { resolve_actual_result_sql(bb, "81-80"); }, false},
        {"a settlement of a missing row", [&] { resolve_actual_result_sql(basketball("bb_absent", "P1", "—", "—"), "1:0"); }, false},
        {"a football row saved", [&] { save_prediction_sql(fin); }, true},
        {"a football row settled", [&] { resolve_actual_result_sql(fin, "2-1"); }, true},
        {"a verification from the results site", [&] { EXPECT_TRUE(resolve_basketball_final_score("bb_c", "P1", "70:90")); }, true},
        {"a verification of an unknown game", [&] { resolve_basketball_final_score("bb_none", "P1", "70:90"); }, false},
        {"a batch committed", [&] {
             // The count is compared after the lambda has returned, so the batch is already
             // committed and destroyed by then.
             PredictionBatch batch;
             EXPECT_TRUE(batch.save(football("f_batch")));
             EXPECT_TRUE(batch.commit());
         }, true},
        {"a batch dropped", [&] {
             // Leaving the scope without commit() discards the saved row, and the successful
             // save() must not move the count on its own.
             PredictionBatch batch;
             EXPECT_TRUE(batch.save(football("f_dropped")));
         }, false},
    };
    for (const auto& c : cases) {
        const std::uint64_t before = history_changes();
        c.act();
        // Tests for any movement and not for a step of one, so a write may advance the count by
        // more.
        EXPECT_EQ(history_changes() != before, c.changes) << c.what;
    }
    // A save the locked database refuses is no change either.
    set_db_busy_timeout_for_test(100);
    auto holder = db();
    // The exclusive lock is taken before the count is read, so the refused save is the one event
    // between the two readings.
    holder.exec("BEGIN EXCLUSIVE");
    LogCapture log;
    const std::uint64_t before = history_changes();
    EXPECT_FALSE(save_prediction_sql(football("f_locked")));
    EXPECT_EQ(history_changes(), before);
    holder.exec("ROLLBACK");
}

TEST(PickLine, Table) {
    // The number is taken from the second word, with a comma accepted as decimal point. That whole
    // word must be a number: "1." and ".5" are, "1e" and "+-1" are not. Anything unreadable or
    // missing gives 0.0, the same value as a real zero line, so the result alone cannot tell them
    // apart.
    const std::pair<const char*, double> cases[] = {
        {"БОЛЬШЕ 165.5", 165.5}, {"P2 -3.5", -3.5}, {"P1 +4.0", 4.0}, {"—", 0.0},
        {"", 0.0},               {"   ", 0.0},      {"ТБ 160,5", 160.5}, {"line abc", 0.0},
        {"x 1e2", 100.0},        {"x 1.", 1.0},     {"x .5", 0.5},     {"x 1e", 0.0},
        {"x 165.5 ", 165.5},     {"x +-1", 0.0},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(_pick_line(text), want) << text;
}

}  // namespace
}  // namespace tp::test
