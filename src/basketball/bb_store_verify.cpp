/*
 * Goes through the store's pending rows, skips games the history pass already asked for, looks up
 * the rest by address and passes each real score to the settler. Without a settler or a configured
 * site root it returns 0 before reading the store.
 */
#include "basketball/bb_store_verify.h"

#include "basketball/bb_site.h"
#include "history/bb_pending.h"

namespace tp {

int bb_settle_store_rows(const std::map<std::string, std::optional<BbScore>>& looked_up,
                         const BbStoreSettler& settle, BbSettledCounts* counts) {
    if (!settle) return 0;
    const auto site = BB_SCRAPER();
    if (!site || site->base_url().empty()) return 0;
    int settled = 0;
    for (const PendingBasketballRow& row : pending_basketball_rows(bb_day_text(site->today()))) {
        const std::string url = row.match_id.substr(3);
        // A key holding nullopt also counts, so a failed look-up is not repeated.
        if (looked_up.count(url) || !site->on_site(url)) continue;
        const std::optional<BbScore> score = BB_fetch_final_score(url);
        // The winner-mark pair (1:0 / 0:1) is no score.
        if (!score || score->from_winner_mark) continue;
        settle(row.match_id, row.winner_pick, std::to_string(score->p1) + ":" + std::to_string(score->p2));
        ++settled;
        if (counts) counts->add(bb_settled_status(row.winner_pick, score->p1, score->p2));
    }
    return settled;
}

}  // namespace tp
