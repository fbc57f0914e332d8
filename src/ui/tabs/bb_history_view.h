#pragma once
// What the basketball history page shows, as texts: the table rows (newest day first), the
// summary line and the two notices of the history actions. No Tk here.

#include <array>
#include <string>
#include <vector>

#include "basketball/bb_history.h"
#include "basketball/bb_records.h"

namespace tp {

/// The seven cells of a row: date, match, pick, P(П1), total, confidence, result.
using BbHistoryRow = std::array<std::string, 7>;

BbHistoryRow bb_history_row(const BB_HistoryEntry& e);
/// One row per entry, sorted by day descending; rows of one day keep the file order.
std::vector<BbHistoryRow> bb_history_rows(const std::vector<BB_HistoryEntry>& entries);

/// "Записей: N   ·   проверено: …   ·   винрейт: R%".
std::string bb_history_summary(std::size_t entries, const bb_history_stats& s);
/// The six lines of the statistics notice.
std::string bb_history_stats_text(std::size_t entries, const bb_history_stats& s);
/// The verification's success notice for what the run settled: "Проверено: ✅ won / ❌ lost",
/// and " / ➖ n" when some settled without a bet.
std::string bb_verify_done_text(const BbSettledCounts& c);

/// The win rate with exactly one decimal ("62.5", "0.0", "100.0").
std::string bb_win_rate_text(double rate);

inline constexpr const char* BB_VERIFY_IDLE = "✔ Проверить результаты";
inline constexpr const char* BB_VERIFY_BUSY = "Проверка…";

}  // namespace tp
