#pragma once
// Basketball rows of the prediction store that still wait for their final score.

#include <string>
#include <string_view>
#include <vector>

namespace tp {

struct PendingBasketballRow {
    std::string match_id;     // "bb_" + the game page's address
    std::string winner_pick;  // "P1", "P2", "SKIP", or empty when the row does not tell
};

/// Basketball rows ("bb_" ids) without a settlement whose last save fell on a local day
/// before `today` ("YYYY-MM-DD"), in row order. Empty when there is no database; a failed
/// query is logged and gives an empty list.
std::vector<PendingBasketballRow> pending_basketball_rows(std::string_view today);

/// The winner pick of a stored row, which keeps no pick column: "SKIP" for the "Skip"
/// confidence, else the side named by the summary's first line; empty when neither tells.
std::string bb_row_winner_pick(std::string_view confidence, std::string_view summary);

}  // namespace tp
