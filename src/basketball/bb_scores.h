#pragma once
// Final scores of basketball games: first from the day lists of the last days (cached per
// day for one verification run), then from the game's own page.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "basketball/bb_records.h"

namespace tp {

/// Team 1's and team 2's points. `from_winner_mark`: the list showed no readable score but
/// marked the winner, so the pair is (1, 0) or (0, 1) and only its order means anything.
struct BbScore {
    int p1 = 0;
    int p2 = 0;
    bool from_winner_mark = false;
    bool operator==(const BbScore&) const = default;
};

/// The per-day cache of day lists ("today" for the default page, else "%Y-%m-%d").
class BbListCache {
public:
    /// The day's list, read through BB_fetch_match_list on first use (a copy).
    std::vector<BB_Match> list_for(const std::string& date_path);
    void clear();
    bool contains(const std::string& key) const;

private:
    mutable std::mutex mu_;
    std::map<std::string, std::vector<BB_Match>> lists_;
};

extern BbListCache BB_LIST_CACHE;

std::vector<BB_Match> BB_list_for_date(const std::string& date_path = "");
std::optional<BbScore> BB_score_from_list(const std::string& url);
std::optional<BbScore> BB_score_from_detail(const std::string& url);
std::optional<BbScore> BB_fetch_final_score(const std::string& url);

/// Whether a game page's own text (without the recent-games tabs) marks the game finished.
bool bb_page_says_finished(const std::string& text);
/// The score named in a finished game page's own text (the heuristics after the page head's
/// score); absent when the text does not mark the game finished.
std::optional<BbScore> bb_score_from_page_text(const std::string& text);

}  // namespace tp
