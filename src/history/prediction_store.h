#pragma once
// The prediction history: one SQLite table `predictions`, one row per match id, football and
// basketball alike. Every operation opens its own connection and never throws for database
// trouble: it logs one error line and returns.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "records/records.h"

namespace tp {

/// "predictions.db" in the temporary data folder.
std::filesystem::path DB_PATH();

/// How long a connection waits for a lock held by another connection before it fails.
inline constexpr int DB_BUSY_TIMEOUT_MS = 5000;
/// Changes that wait (tests only; <= 0 restores DB_BUSY_TIMEOUT_MS).
void set_db_busy_timeout_for_test(int ms);

/// Creates or upgrades the database (table, index, the 24 added columns, WAL mode). Called
/// once at start-up. When the file cannot be opened or the table, index or column list
/// cannot be made or read it logs one error ("SQLite init error: ...") and returns false;
/// the program then runs without history (later saves log "SQLite error: ...").
bool init_db();

/// Writes the row of `match`, or updates the row of its match id with a fresh time stamp and
/// the new figures. With `actual_score` the row takes that score and its settlement is cleared
/// (the caller settles it again); without one a settled row keeps its score, result and hit
/// columns. Does nothing for a match with neither an over-1.5 probability nor basketball
/// predictions. False (after the "SQLite error: ..." line) when the row could not be written;
/// true when it was, or when there was nothing to store.
bool save_prediction_sql(const MatchFull& match, std::string_view actual_score = "");

/// Many saves on one connection in one transaction (a run's saving stage): each save is
/// what save_prediction_sql does, and a failing one is logged, undone alone and skipped;
/// the rows become durable together at commit(). Saves after a failed open fail.
class PredictionBatch {
public:
    PredictionBatch();
    ~PredictionBatch();  // without commit() the saves are undone
    PredictionBatch(const PredictionBatch&) = delete;
    PredictionBatch& operator=(const PredictionBatch&) = delete;

    bool save(const MatchFull& match, std::string_view actual_score = "");
    /// False (after the "SQLite error: ..." line) when the batch could not be committed:
    /// then none of its rows is stored.
    bool commit();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// Settles the stored row of `match` against a final score.
/// - Basketball (non-empty bb_predictions): `actual_score` "home:away"; writes the score, the
///   total, the margin, the total line and the three hit columns in one update.
/// - Football (no basketball predictions, status "finished"): `actual_score` two whole
///   numbers joined by "-" or ":"; writes the score and `result` (1.0 when at least two goals
///   fell, i.e. over 1.5 came true, else 0.0). Live and scheduled matches are never settled.
/// Anything else writes nothing.
void resolve_actual_result_sql(const MatchFull& match, std::string_view actual_score);

/// Settles the basketball row `match_id` ("bb_" + the game's url) with a final score
/// "home:away" from the results site. The total and handicap picks are read from the row;
/// the winner pick ("P1", "P2" or "SKIP") is the caller's (the row does not keep it).
/// True when the row exists and was updated.
bool resolve_basketball_final_score(std::string_view match_id, std::string_view winner_pick,
                                    std::string_view final_score);

/// How many changes this process has made to the stored history (rows written, batches
/// committed, rows settled). Figures computed from the history at one count are out of date
/// once it differs.
std::uint64_t history_changes();

/// The numeric line at the end of a pick text ("БОЛЬШЕ 165.5" -> 165.5, "P2 -3.5" -> -3.5);
/// 0.0 when there is none.
double _pick_line(std::string_view pick);

}  // namespace tp
