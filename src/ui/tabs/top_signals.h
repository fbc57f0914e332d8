#pragma once
// The strongest signals of the sport in view, as the top-signals page shows them: which
// matches qualify, in which order, and every text of the page. No Tk here.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"

namespace tp {

/// One card: the record it was built from, the probability that qualified it and the market.
struct TopSignal {
    MatchRef match;
    double prob = 0.0;
    std::string market;
};

/// "football" or "basketball"; any other view is read as football.
struct TopView {
    std::string_view icon;
    std::string_view criterion;
};
TopView top_view(std::string_view sport_view);

/// The signals of `list` for the view, strongest first (ties keep list order).
/// Football: over-1.5 probability above 0.8. Basketball: a prediction and a best market
/// (winner, total, handicap; the first of equals) above 0.7.
std::vector<TopSignal> select_top_signals(const std::shared_ptr<const std::vector<MatchFull>>& list,
                                          std::string_view sport_view);

/// The page's texts.
std::string top_empty_text(std::string_view sport_view);
std::string top_header_text(std::string_view sport_view, std::size_t count);
std::string top_prob_text(const TopSignal& s);
std::string top_teams_text(const TopSignal& s);
std::string top_status_text(const TopSignal& s);

}  // namespace tp
