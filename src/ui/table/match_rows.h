#pragma once
// What the match tables show: cell texts, the signal that grades a row, its tags, the
// filters and the sort keys. Plain functions over the records; the window writes the rows.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"

namespace tp {

/// The cells of one row: 7 in the football layout, 8 in the basketball one. `first_day`:
/// the first day of the basketball list (see bb_time_cell); `today`: see shown_status.
std::vector<std::string> _row_values(const MatchFull& m, bool is_bb_view,
                                     std::optional<std::chrono::sys_days> first_day = std::nullopt,
                                     std::optional<std::chrono::sys_days> today = std::nullopt);
/// The status a row shows on `today` (without one: the stored status). A game of an
/// earlier day is over whatever the list last said: no live refresh reaches it any more
/// (the refresh follows the day it loads), so a live one shows as finished.
std::string_view shown_status(const MatchBasic& b, std::optional<std::chrono::sys_days> today);
/// Total, winner, handicap, confidence.
std::vector<std::string> _bb_cells(const MatchFull& m);
double _row_signal(const MatchFull& m);
/// Zebra tag, tier tag, and "row_live" for a live row.
std::vector<std::string> _row_tags(double signal, std::size_t idx, bool live);
/// 0 unless the basketball confidence is "High" or "Medium"; else the best probability.
double _bb_signal(const MatchFull& m);

/// The table a record belongs in: its sport, and football for a record without one (a
/// record kept from before the sport field).
std::string_view table_sport(const MatchFull& m);

/// Where the keyboard focus goes when a sport switch hides `hidden` and shows `shown`: into
/// the shown table when it was in the hidden one (the arrow keys must not move an unseen
/// table); nothing (it stays) when it was elsewhere.
std::optional<std::string> focus_after_switch(std::string_view focus, std::string_view hidden,
                                              std::string_view shown);

struct FilterState {
    std::string sport = "football";
    std::string search;
    std::string status = "all";
    std::string league = "Все лиги";
    double tb15_threshold = 0.0;  // per cent
    double bb_threshold = 0.0;    // per cent
    bool bb_only_high = false;
    /// The day the status filter judges by (shown_status); none: the stored status.
    std::optional<std::chrono::sys_days> today;
};

/// The strong-only check's floor for the best basketball market, when no total threshold is set.
inline constexpr double BB_STRONG_FLOOR = 0.55;
/// The strong-only check's caption, naming that floor.
std::string bb_only_high_caption();

/// What "⚡ Все надёжные ББ" sets: the basketball table, every status, no search, strong-only
/// on and the total threshold at 0. A total's probability stays within 50-53 %, so a total
/// threshold of 55 % would empty the table; the floor then applies to the best market.
FilterState reliable_bb_filters(FilterState f);

/// One match list as the filters read it: its rows, the lower-case home, away and league of
/// each, folded once for the list (at its first search) rather than per keystroke, and the
/// sort keys the records hold in their JSON, each read once for the list at its first sort.
class MatchIndex {
public:
    explicit MatchIndex(const std::shared_ptr<const std::vector<MatchFull>>& list);
    explicit MatchIndex(std::vector<MatchRef> refs);

    /// The list this index was made from (empty for one made from rows).
    const std::shared_ptr<const std::vector<MatchFull>>& list() const { return list_; }
    const std::vector<MatchRef>& refs() const { return refs_; }
    /// Home, away and league of row `i`, lower-case.
    std::array<std::string_view, 3> folded(std::size_t i) const;
    /// The rows whose folded home, away or league holds `q` (lower-case), in row order: true
    /// at their positions (every row for an empty `q`).
    std::vector<bool> mentioning(std::string_view q) const;

    /// The sort keys a record holds in its JSON.
    enum class JsonKey {
        Kelly,       // value_1x2's kelly_home
        HomeWin,     // the 1X2 entry's home probability
        Confidence,  // basketball confidence: High 3, Medium 2, Low 1, else 0
    };
    /// The key of `m`; nullopt when `m` is not a record of this index's list.
    std::optional<double> json_key(const MatchFull& m, JsonKey key) const;

    /// What the filters read of each row on every keystroke, kept side by side so that a
    /// keystroke does not visit every record.
    struct RowKeys {
        std::uint8_t sport = 0;  // 0 football, 1 basketball, 2 another (table_sport)
        double prob_tb15 = 0.0;
        double prob_bb_total = 0.0;
    };
    const std::vector<RowKeys>& row_keys() const;

private:
    void fold() const;

    std::shared_ptr<const std::vector<MatchFull>> list_;
    std::vector<MatchRef> refs_;
    // Every row's three folded texts, each closed by a NUL, one row after another; row i's
    // texts begin at folded_at_[i][0], [1] and [2], and the next row's at folded_at_[i + 1][0].
    mutable std::string folded_;
    mutable std::vector<std::array<std::size_t, 3>> folded_at_;
    mutable std::array<std::vector<double>, 3> keys_;
    mutable std::vector<RowKeys> row_keys_;
};

/// The matches that pass the filters, in list order.
std::vector<MatchRef> filter_matches(const MatchIndex& index, const FilterState& f);
std::vector<MatchRef> filter_matches(const std::vector<MatchRef>& matches, const FilterState& f);

/// Sorts in place by a column; `reverse` is the direction flag of the heading clicks.
/// Order columns go ascending and value columns descending when `reverse` is false. An
/// unknown column leaves the order as it is.
/// With `index`, the keys of rows of its list are the ones it read once.
void sort_matches(std::vector<MatchRef>& rows, std::string_view col, bool reverse,
                  const MatchIndex* index = nullptr);

/// The rows of a table: the matches that pass the filters, in the order of the chosen
/// column when there is one (`sort_col`, `sort_reverse` as the heading clicks left them),
/// so that a refilter keeps the user's sort.
std::vector<MatchRef> table_rows(const MatchIndex& index, const FilterState& f,
                                 const std::optional<std::string>& sort_col, bool sort_reverse);

/// "Все лиги" and then every league of `matches` once, in code-point order.
std::vector<std::string> league_list(const std::vector<MatchFull>& matches);

/// Lower-case of UTF-8 text for the search, for every script.
std::string lower_utf8(std::string_view text);

}  // namespace tp
