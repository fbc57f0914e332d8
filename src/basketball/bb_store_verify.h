#pragma once
// The verification's second pass: the prediction store's basketball rows that no history
// entry settled. Their final scores come from the same look-up as the history's (the day
// lists first, then the game page), sharing the run's list cache.

#include <map>
#include <optional>
#include <string>

#include "basketball/bb_history.h"
#include "basketball/bb_scores.h"

namespace tp {

/// Settles the store's pending basketball rows of days before the site's today. Games in
/// `looked_up` (game address -> what this run's history pass found) are not asked again.
/// Only addresses on the site's own host are looked up; a row whose score is not found, or
/// whose only result is the winner mark, stays pending. Returns the number settled; `counts`,
/// when given, gets each settled row's outcome by its winner pick.
int bb_settle_store_rows(const std::map<std::string, std::optional<BbScore>>& looked_up,
                         const BbStoreSettler& settle, BbSettledCounts* counts = nullptr);

}  // namespace tp
