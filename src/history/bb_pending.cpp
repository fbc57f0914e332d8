/*
 * Lists basketball rows still waiting for a result and rebuilds each row's winner pick from its
 * stored confidence and summary text. The query does the filtering by id, settlement and day.
 */
#include "history/bb_pending.h"

#include <filesystem>

#include <SQLiteCpp/SQLiteCpp.h>

#include "app/logging.h"
#include "history/db_connection.h"
#include "history/prediction_store.h"

namespace tp {

std::string bb_row_winner_pick(std::string_view confidence, std::string_view summary) {
    // Checked first, so this confidence wins over whatever side the summary names.
    if (confidence == "Skip") return "SKIP";
    // Without a line break find gives npos, and substr then takes the whole summary.
    const std::string_view first = summary.substr(0, summary.find('\n'));
    // The engine's winner line names the favourite's side.
    if (first.starts_with("Фаворит — хозяева")) return "P1";
    if (first.starts_with("Фаворит — гости")) return "P2";
    if (first.starts_with("Явного фаворита нет")) return "SKIP";
    return {};
}

std::vector<PendingBasketballRow> pending_basketball_rows(std::string_view today) {
    std::vector<PendingBasketballRow> out;
    std::error_code ec;
    // Opening a connection would create the database, so a missing one is ruled out beforehand.
    if (!std::filesystem::exists(DB_PATH(), ec)) return out;
    try {
        auto db = history_detail::open_connection();
        // The stored time stamp is UTC; the day compared is the local one.
        SQLite::Statement st(db,
                             "SELECT match_id, bb_confidence, bb_ai_summary FROM predictions "
                             "WHERE substr(match_id, 1, 3) = 'bb_' AND bb_actual_total IS NULL "
                             "AND COALESCE(actual_score, '') = '' "
                             "AND date(timestamp, 'localtime') < ? ORDER BY id");
        st.bind(1, std::string(today));
        while (st.executeStep()) {
            // NULL columns become empty texts, which leave the pick empty.
            auto text = [&](int i) { return st.getColumn(i).isNull() ? std::string() : st.getColumn(i).getString(); };
            out.push_back({text(0), bb_row_winner_pick(text(1), text(2))});
        }
    } catch (const std::exception& e) {
        logger().error("SQLite pending rows error: {}", e.what());
        // Drops rows read before the error, so callers get no partial list.
        out.clear();
    }
    return out;
}

}  // namespace tp
