/*
 * Exercises the prediction store against a real SQLite file: creating and upgrading the table,
 * single saves, settling a row with a score, and batches under one transaction. A test usually
 * builds a match record, saves it through the store, then reads the row back over a separate
 * connection, so what it sees is what was committed. Lock tests open a second connection with
 * BEGIN EXCLUSIVE and shorten or lengthen the store's busy wait before saving. Failures are judged
 * by two signals together, the returned flag or missing row and the number of captured "SQLite
 * error: " lines.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <unistd.h>

#include "history/prediction_store.h"
#include "history_fixture.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace tp::test {
namespace {

std::vector<std::string> columns(SQLite::Database& d) {
    std::vector<std::string> out;
    SQLite::Statement st(d, "PRAGMA table_info(predictions)");
    while (st.executeStep()) out.push_back(st.getColumn(1).getString());
    return out;
}

// The order is that of a freshly created table and is part of the check. The upgrade test also
// relies on the first nine names, up to "timestamp", being the ones its older table starts with,
// so a name inserted before position 9 breaks its slice.
const std::vector<std::string> kAllColumns = {
    "id", "match_id", "home", "away", "prob_tb15", "kelly_home", "actual_score", "result",
    "timestamp", "prob_bb_total", "prob_bb_winner", "prob_bb_handicap", "bb_kelly", "sport",
    "bb_total_forecast", "bb_total_prob", "bb_total_pick", "bb_handicap_pick",
    "bb_handicap_prob", "bb_expected_margin", "bb_confidence", "bb_ci_low", "bb_ci_high",
    "bb_margin_ci_low", "bb_margin_ci_high", "bb_quarters", "bb_ai_summary",
    "bb_actual_total", "bb_actual_margin", "bb_total_line", "bb_winner_hit", "bb_total_hit",
    "bb_handicap_hit"};

using StoreTest = HistoryTest;

// SQLite records WAL mode in the database file itself, so a connection other than the one that
// switched it on still reports "wal".
TEST_F(StoreTest, FreshFileHasAllColumnsIndexAndWal) {
    auto d = db();
    EXPECT_EQ(columns(d), kAllColumns);
    EXPECT_EQ(d.execAndGet("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name='idx_match'")
                  .getInt(),
              1);
    EXPECT_EQ(d.execAndGet("PRAGMA journal_mode").getString(), "wal");
}

TEST(StoreUpgrade, OlderTableGainsExactlyTheMissingColumns) {
    TempDir dir;
    // The paths are redirected before DB_PATH() is first read here, so the older table is created
    // in the temporary folder and init_db() then finds that same file.
    set_paths_for_test(dir.path());
    {
        // The inner block closes this connection before init_db() runs, so no handle from the
        // setup is open while the table is altered.
        SQLite::Database d(DB_PATH().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // Here sport and bb_kelly already exist but sit at the end, not where a fresh table has
        // them. The upgrade must go by name, since going by position or by column count would add
        // the wrong ones.
        d.exec("CREATE TABLE predictions (id INTEGER PRIMARY KEY, match_id TEXT UNIQUE, home TEXT, "
               "away TEXT, prob_tb15 REAL, kelly_home REAL, actual_score TEXT, result REAL, "
               "timestamp DATETIME DEFAULT CURRENT_TIMESTAMP, sport TEXT, bb_kelly REAL)");
        d.exec("INSERT INTO predictions (match_id, home, prob_tb15, result) VALUES ('old', 'A', 0.8, 1.0)");
    }
    ASSERT_TRUE(init_db());
    ASSERT_TRUE(init_db());  // a second run adds nothing
    SQLite::Database d(DB_PATH().string(), SQLite::OPEN_READONLY);
    // SQLite appends added columns at the end. The eleven existing columns keep their places (nine
    // from the list, then sport and bb_kelly), and the other 22 follow in list order, which makes
    // 33 in total.
    std::vector<std::string> expected(kAllColumns.begin(), kAllColumns.begin() + 9);
    expected.push_back("sport");
    expected.push_back("bb_kelly");
    for (std::size_t i = 9; i < kAllColumns.size(); ++i)
        if (kAllColumns[i] != "sport" && kAllColumns[i] != "bb_kelly") expected.push_back(kAllColumns[i]);
    EXPECT_EQ(columns(d), expected);
    // The row written before the upgrade must keep its settled result, which shows that the table
    // was extended and not rebuilt empty.
    EXPECT_EQ(d.execAndGet("SELECT result FROM predictions WHERE match_id='old'").getDouble(), 1.0);
    EXPECT_EQ(d.execAndGet("PRAGMA journal_mode").getString(), "wal");
}

TEST(StoreInit, UnopenableDatabaseIsReportedOnceAndSavesLogInstead) {
    TempDir dir;
    set_paths_for_test(dir.path());
    // A folder where the database file should be: it cannot be opened as a database.
    std::filesystem::create_directories(DB_PATH());
    LogCapture log;
    EXPECT_FALSE(init_db());
    EXPECT_EQ(log.count("SQLite init error: "), 1);
    // The probability is above zero on purpose: with 0.0 a football save has nothing to store and
    // reports success without needing the database.
    MatchFull m;
    m.basic.id = "1";
    m.prob_tb15 = 0.8;
    // Starting from true means the later EXPECT_FALSE can pass only if the save really returned
    // false.
    bool stored = true;
    EXPECT_NO_THROW(stored = save_prediction_sql(m));
    EXPECT_FALSE(stored);  // the caller must learn that the row is not there
    EXPECT_EQ(log.count("SQLite error: "), 1);
}

TEST_F(StoreTest, SaveReportsWhetherTheRowWasStored) {
    EXPECT_TRUE(save_prediction_sql(football("ok1")));
    // A football record with probability 0.0 is skipped, and the skip counts as success, so a
    // caller can read false as a failed write.
    MatchFull nothing = football("none", 0.0);  // nothing to store is no failure
    EXPECT_TRUE(save_prediction_sql(nothing));
    {
        // Another connection holds the write lock: the save gives up and says so.
        auto d = db();
        // The lock is taken after the earlier saves have finished and held until ROLLBACK, so the
        // one save in between meets a busy database.
        d.exec("BEGIN EXCLUSIVE");
        set_db_busy_timeout_for_test(1);
        LogCapture log;
        EXPECT_FALSE(save_prediction_sql(football("locked")));
        EXPECT_EQ(log.count("SQLite error: "), 1);
        d.exec("ROLLBACK");
    }
    // The shortened wait is a setting outside this block, so it has to be cleared by hand before
    // the saves that follow.
    set_db_busy_timeout_for_test(0);
    EXPECT_EQ(db().execAndGet("SELECT COUNT(*) FROM predictions WHERE match_id='locked'").getInt(), 0);
    // The same id now goes in, so the failed attempt left neither a half-written row nor a lock of
    // its own behind.
    EXPECT_TRUE(save_prediction_sql(football("locked")));
}

TEST_F(StoreTest, FootballRowStoresDefaultsForBasketballColumns) {
    MatchFull m = football("f1", 0.81);
    // The stored kelly_home column is taken from the entry of that name in this map; without the
    // entry the column becomes 0.0, as the next test shows.
    m.value_1x2 = {{"kelly_home", 0.0125}};
    save_prediction_sql(m, "1-0");
    EXPECT_EQ(cell("f1", "home"), "Зенит");
    EXPECT_EQ(cell("f1", "prob_tb15"), "0.81");
    EXPECT_EQ(cell("f1", "kelly_home"), "0.0125");
    EXPECT_EQ(cell("f1", "actual_score"), "1-0");
    EXPECT_EQ(cell("f1", "sport"), "football");
    // Unused basketball figures are stored as zeros, texts as empty strings and the quarters as an
    // empty JSON list. A reader of a football row therefore meets no NULL in these columns.
    for (const char* c : {"prob_bb_total", "bb_kelly", "bb_total_forecast", "bb_ci_low", "bb_margin_ci_high"})
        EXPECT_EQ(cell("f1", c), "0.0") << c;
    for (const char* c : {"bb_total_pick", "bb_handicap_pick", "bb_confidence", "bb_ai_summary"})
        EXPECT_EQ(cell("f1", c), "") << c;
    EXPECT_EQ(cell("f1", "bb_quarters"), "[]");
    // cell() gives nullopt for NULL, and also when there is no such row, as the "boom" check
    // further down uses it. Here the earlier checks have shown that the row exists, so this means
    // an unsettled result.
    EXPECT_EQ(cell("f1", "result"), std::nullopt);
    EXPECT_TRUE(cell("f1", "timestamp").has_value());
}

TEST_F(StoreTest, MissingKellyIsStoredAsZero) {
    save_prediction_sql(football("f2"));
    EXPECT_EQ(cell("f2", "kelly_home"), "0.0");
}

// Whether a zero probability means "nothing to store" depends on the sport: the football record is
// dropped, while the basketball record with the same 0.0 is kept.
TEST_F(StoreTest, NothingToStoreWritesNothing) {
    MatchFull m = football("f0", 0.0);
    save_prediction_sql(m);
    EXPECT_EQ(row_count(), 0);
    MatchFull b = basketball("bb_x", "P1", "БОЛЬШЕ 160.5", "P1 -3.5");
    b.prob_tb15 = 0.0;  // a basketball row is stored although its football figure is 0
    save_prediction_sql(b);
    EXPECT_EQ(row_count(), 1);
}

TEST_F(StoreTest, BasketballRowStoresThePredictionDict) {
    save_prediction_sql(basketball("bb_1", "P1", "БОЛЬШЕ 162.5", "P1 -4.5"));
    EXPECT_EQ(cell("bb_1", "sport"), "basketball");
    EXPECT_EQ(cell("bb_1", "bb_total_pick"), "БОЛЬШЕ 162.5");
    EXPECT_EQ(cell("bb_1", "bb_handicap_pick"), "P1 -4.5");
    EXPECT_EQ(cell("bb_1", "bb_confidence"), "Medium");
    EXPECT_EQ(cell("bb_1", "bb_total_forecast"), "162.9");
    EXPECT_EQ(cell("bb_1", "bb_ci_low"), "157.2");
    EXPECT_EQ(cell("bb_1", "bb_margin_ci_low"), "-19.6");
    // The list is stored as JSON text with a space after each colon and comma. The comparison is
    // on the exact text, so a change of the serializer's spacing shows up here.
    EXPECT_EQ(cell("bb_1", "bb_quarters"), "[{\"quarter\": 1, \"p1\": 20.5, \"p2\": 19.4}]");
    EXPECT_EQ(cell("bb_1", "bb_ai_summary"), "Фаворит — хозяева");
    EXPECT_EQ(cell("bb_1", "prob_bb_winner"), "0.62");
}

// An interval that is absent and one that is present but empty are treated alike and give 0.0 for
// both bounds. A list with a single bound is a different case and fails the save, as a later test
// shows.
TEST_F(StoreTest, MissingIntervalsGiveZeroBounds) {
    MatchFull b = basketball("bb_2", "P2", "—", "—");
    b.bb_predictions.erase("total_ci");
    b.bb_predictions["margin_ci"] = Json::array();
    save_prediction_sql(b);
    for (const char* c : {"bb_ci_low", "bb_ci_high", "bb_margin_ci_low", "bb_margin_ci_high"})
        EXPECT_EQ(cell("bb_2", c), "0.0") << c;
}

TEST_F(StoreTest, SavingAgainUpdatesTheRowAndKeepsItsSettlementUnlessAScoreComes) {
    MatchFull b = basketball("bb_3", "P1", "БОЛЬШЕ 160.5", "P1 -3.5");
    save_prediction_sql(b);
    // 101 against 95 is a win for P1, the side that was picked, so the winner hit becomes 1. The
    // settled columns need such a filled state first, or the later "unchanged" check would compare
    // NULL with NULL.
    resolve_actual_result_sql(b, "101:95");
    ASSERT_EQ(cell("bb_3", "bb_winner_hit"), "1");
    const char* settled[] = {"bb_actual_total", "bb_actual_margin", "bb_total_line", "bb_winner_hit",
                             "bb_total_hit", "bb_handicap_hit"};
    // The settled values are captured instead of written out, so this part depends only on their
    // staying the same, not on how the settlement computes them.
    std::vector<std::optional<std::string>> before;
    for (const char* c : settled) before.push_back(cell("bb_3", c));

    // A re-collection carries new figures but no score: the settlement stays.
    b.prob_bb_winner = 0.7;
    save_prediction_sql(b, "");
    EXPECT_EQ(row_count(), 1);
    EXPECT_EQ(cell("bb_3", "prob_bb_winner"), "0.7");
    EXPECT_EQ(cell("bb_3", "actual_score"), "101:95");
    for (std::size_t i = 0; i < std::size(settled); ++i) EXPECT_EQ(cell("bb_3", settled[i]), before[i]) << settled[i];

    // A save with a score of its own replaces the settlement (its caller settles again).
    save_prediction_sql(b, "90:99");
    EXPECT_EQ(cell("bb_3", "actual_score"), "90:99");
    for (const char* c : settled) EXPECT_EQ(cell("bb_3", c), std::nullopt) << c;

    // Football: a settled result survives a save without a score; an unsettled row takes the
    // new (empty) score as before.
    MatchFull f = football("f9", 0.7);
    f.basic.status = "finished";
    save_prediction_sql(f);
    resolve_actual_result_sql(f, "2-1");
    ASSERT_EQ(cell("f9", "result"), "1.0");
    f.prob_tb15 = 0.66;
    save_prediction_sql(f);
    EXPECT_EQ(cell("f9", "result"), "1.0");
    EXPECT_EQ(cell("f9", "actual_score"), "2-1");
    EXPECT_EQ(cell("f9", "prob_tb15"), "0.66");
    // What protects a stored score is the settlement, not the score itself. This row has "1-0" but
    // was never resolved, so the next save, which passes no score, overwrites it with the empty
    // text.
    MatchFull live = football("f10", 0.7);
    save_prediction_sql(live, "1-0");
    save_prediction_sql(live);
    EXPECT_EQ(cell("f10", "actual_score"), "");
    EXPECT_EQ(cell("f10", "result"), std::nullopt);
    // Seven saves went in under three ids, so repeated saves update the row found by match_id
    // instead of adding another.
    EXPECT_EQ(row_count(), 3);
}

// Both the id and the team name contain a quote that would end an SQL string literal. The row can
// be found again under the exact id only if the values travel apart from the statement text.
TEST_F(StoreTest, OutsideTextIsStoredLiterally) {
    MatchFull m = football("x'); DROP TABLE predictions; --");
    m.basic.home = "Robert'); DROP TABLE predictions;--";
    save_prediction_sql(m);
    EXPECT_EQ(row_count(), 1);
    EXPECT_EQ(cell("x'); DROP TABLE predictions; --", "home"), m.basic.home);
}

// Building the row's values fails here before anything is written. The save turns that into one
// log line, so the caller sees no exception and the table stays empty.
TEST_F(StoreTest, ABadIntervalIsOneLoggedErrorAndNoRow) {
    MatchFull b = basketball("bb_bad", "P1", "—", "—");
    b.bb_predictions["total_ci"] = Json::array({150.0});  // one bound only
    LogCapture log;
    EXPECT_NO_THROW(save_prediction_sql(b));
    EXPECT_EQ(log.count("SQLite error: "), 1);
    EXPECT_EQ(row_count(), 0);
}

TEST_F(StoreTest, BatchStoresItsRowsAtCommitAndSkipsABadOne) {
    MatchFull bad = basketball("bb_bad", "P1", "—", "—");
    bad.bb_predictions["total_ci"] = Json::array({150.0});  // one bound only: this row fails
    {
        // The batch writes through its own connection, and the rows stay pending until commit(). A
        // failed save returns false and leaves the batch usable for the next rows.
        PredictionBatch batch;
        LogCapture log;
        EXPECT_TRUE(batch.save(football("b1", 0.61)));
        EXPECT_FALSE(batch.save(bad));
        EXPECT_TRUE(batch.save(football("none", 0.0)));  // nothing to store is no failure
        EXPECT_TRUE(batch.save(basketball("bb_ok", "P2", "БОЛЬШЕ 160.5", "P2 +3.5")));
        EXPECT_EQ(log.count("SQLite error: "), 1);
        // Not visible to another connection before the commit.
        EXPECT_EQ(row_count(), 0);
        EXPECT_TRUE(batch.commit());
    }
    // Four saves leave two rows: the one with the single bound failed, and the one with
    // probability 0.0 had nothing to store.
    EXPECT_EQ(row_count(), 2);
    EXPECT_EQ(cell("b1", "prob_tb15"), "0.61");
    EXPECT_EQ(db().execAndGet("SELECT COUNT(*) FROM predictions WHERE match_id='bb_ok'").getInt(), 1);
    // A batch left without commit stores nothing.
    {
        // The batch goes out of scope with a successful save but no commit(), and its destruction
        // must discard the pending row.
        PredictionBatch batch;
        EXPECT_TRUE(batch.save(football("b2")));
    }
    EXPECT_EQ(db().execAndGet("SELECT COUNT(*) FROM predictions WHERE match_id='b2'").getInt(), 0);
}

// The batch runs one prepared upsert for all its rows: a row the database itself refuses is
// undone alone and logged, and the rows after it are still written with their own values.
TEST_F(StoreTest, BatchRowRefusedByTheDatabaseIsUndoneAloneAndTheNextRowsStillSave) {
    // An insert into predictions makes note_save write to touched, and that write makes
    // refuse_boom abort for the id "boom". The refusal thus comes after two tables were changed,
    // which tests that both changes are undone. The triggers are created before the batch exists
    // because changing the schema needs the write lock.
    db().exec("CREATE TABLE touched (match_id TEXT)");
    db().exec("CREATE TRIGGER note_save AFTER INSERT ON predictions BEGIN "
              "INSERT INTO touched VALUES (NEW.match_id); END");
    db().exec("CREATE TRIGGER refuse_boom AFTER INSERT ON touched WHEN NEW.match_id = 'boom' "
              "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    {
        PredictionBatch batch;
        LogCapture log;
        EXPECT_TRUE(batch.save(football("a", 0.61)));
        EXPECT_FALSE(batch.save(football("boom", 0.62)));
        EXPECT_EQ(log.count("SQLite error: "), 1);
        EXPECT_TRUE(batch.save(basketball("bb_c", "P1", "БОЛЬШЕ 160.5", "P1 -3.5")));
        EXPECT_TRUE(batch.save(football("a", 0.7), "2-1"));  // the update path of the upsert
        // A second refusal after successful rows checks that the shared statement recovers from a
        // failed step more than once.
        EXPECT_FALSE(batch.save(football("boom", 0.63)));
        // Resetting an SQLite statement keeps its bound values. If a football save skipped the
        // basketball parameters, this row would inherit the pick bound for "bb_c".
        EXPECT_TRUE(batch.save(football("d", 0.64)));
        EXPECT_EQ(log.count("SQLite error: "), 2);
        EXPECT_TRUE(batch.commit());
    }
    // The rows are "a", "bb_c" and "d": "a" was saved twice under one id and "boom" was refused
    // twice.
    EXPECT_EQ(row_count(), 3);
    EXPECT_EQ(cell("a", "prob_tb15"), "0.7");
    EXPECT_EQ(cell("a", "actual_score"), "2-1");
    EXPECT_EQ(cell("bb_c", "bb_total_pick"), "БОЛЬШЕ 160.5");
    EXPECT_EQ(cell("bb_c", "prob_tb15"), "0.0");
    EXPECT_EQ(cell("d", "prob_tb15"), "0.64");
    EXPECT_EQ(cell("d", "bb_total_pick"), "");  // nothing left over from the basketball row
    EXPECT_EQ(cell("boom", "prob_tb15"), std::nullopt);
    // RAISE(ABORT) undoes the whole statement, including what its triggers wrote, while the
    // surrounding transaction and its earlier rows go on.
    EXPECT_EQ(db().execAndGet("SELECT COUNT(*) FROM touched WHERE match_id = 'boom'").getInt(), 0);
}

TEST_F(StoreTest, BatchAgainstALockedStoreReportsItsSavesFailed) {
    set_db_busy_timeout_for_test(100);
    auto holder = db();
    holder.exec("BEGIN EXCLUSIVE");
    LogCapture log;
    {
        PredictionBatch batch;
        EXPECT_FALSE(batch.save(football("l1")));  // the write lock is another's
        // The result is deliberately not checked: the call must merely be harmless after the
        // failed save. The log check is "at least one" because the number of failing steps is not
        // fixed here.
        batch.commit();
    }
    EXPECT_GE(log.count("SQLite error: "), 1);
    holder.exec("ROLLBACK");
    set_db_busy_timeout_for_test(0);
    EXPECT_EQ(row_count(), 0);
}

TEST_F(StoreTest, LockedDatabaseLogsOneErrorAndLeavesTheRow) {
    // The first save runs before the lock is taken and gives the row a known value. If the locked
    // save had any effect, 0.6 would have become 0.9.
    save_prediction_sql(football("f5", 0.6));
    set_db_busy_timeout_for_test(150);  // stands in for the 5 s wait
    auto holder = db();
    holder.exec("BEGIN EXCLUSIVE");
    LogCapture log;
    EXPECT_NO_THROW(save_prediction_sql(football("f5", 0.9)));
    EXPECT_EQ(log.count("SQLite error: "), 1);
    holder.exec("ROLLBACK");
    EXPECT_EQ(cell("f5", "prob_tb15"), "0.6");
}

TEST_F(StoreTest, ALockReleasedWithinTheWaitLetsTheSaveThrough) {
    set_db_busy_timeout_for_test(5000);
    auto holder = db();
    holder.exec("BEGIN EXCLUSIVE");
    // The lock goes only once the save waits for it: its thread sleeps in SQLite's busy
    // handler, the one timed sleep on its way.
    const long saver = static_cast<long>(::gettid());
    std::atomic<bool> saved{false}, waited{false};
    std::thread release([&] {
        // The watch also ends when the save has finished, so a save that never waits makes the
        // test fail instead of leaving the helper waiting for a sleep that will not come.
        waited = static_cast<bool>(wait_for([&] { return saved || thread_in_timed_sleep(saver); },
                                            "the save waiting for the lock"));
        // Tells the two ways out of the watch apart: only a sleep seen while the save was still
        // unfinished counts as waiting for the lock.
        waited = waited && !saved;
        holder.exec("COMMIT");
    });
    LogCapture log;
    save_prediction_sql(football("f6", 0.6));
    // Set before the join, since the helper may still be watching and needs this flag to stop.
    saved = true;
    // The helper uses the locals by reference and writes waited, so it must have ended before
    // waited is read and before they go out of scope.
    release.join();
    EXPECT_TRUE(waited) << "the save did not wait for the lock";
    EXPECT_EQ(log.count("SQLite error: "), 0);
    EXPECT_EQ(cell("f6", "prob_tb15"), "0.6");
}

}  // namespace
}  // namespace tp::test
