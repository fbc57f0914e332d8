#pragma once
// The strongest signals of the sport in view, as the top-signals page shows them: which
// matches qualify, in which order, and every text of the page. No Tk here.

#include <functional>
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

/// The width in pixels of a text in one font.
using TextWidth = std::function<int(const std::string&)>;

/// `text` cut at the end, with "…", to the longest start that fits `width`; the text itself
/// when it fits, and nothing when not even "…" does.
std::string elide_to_width(const std::string& text, int width, const TextWidth& measure);

/// A card's info row as drawn: the percentage at `left`, the teams after it, the status text
/// ending at `right`. The texts never run into each other: where the row is too narrow the
/// status text gives way first, then the teams (the percentage is never cut).
struct TopCardRow {
    int teams_x = 0;  // where the teams text starts
    std::string teams, status;
};
TopCardRow fit_top_card_row(int left, int right, const std::string& prob, const TextWidth& prob_w,
                            const std::string& teams, const TextWidth& teams_w, const std::string& status,
                            const TextWidth& status_w);

/// The room left between the percentage and the teams, and between the teams and the status.
inline constexpr int TOP_PROB_GAP = 12;
inline constexpr int TOP_TEXT_GAP = 8;

}  // namespace tp
