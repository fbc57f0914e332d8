#pragma once
// The stepped fill of a match table: rows go in a step at a time, each step about
// TABLE_FILL_PACE long, input handled between them and the table redrawn after the first
// and then a few times a second, so thousands of rows never freeze the window. One fill per table at a time:
// a new fill of a table replaces its pending one.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "records/records.h"
#include "ui/table/collection_texts.h"
#include "ui/tk/interp.h"

namespace tp {

/// Gives `tree` a focus row when it has none (its selected row, else its first): without
/// one the arrows, Home and Space of the table do nothing until a click.
void ensure_focus_row(tk::Interp& ip, const std::string& tree);

class TableFill {
public:
    using RowMap = std::map<std::string, MatchRef>;

    explicit TableFill(tk::Interp& ip);
    ~TableFill();
    TableFill(const TableFill&) = delete;
    TableFill& operator=(const TableFill&) = delete;

    /// Empties `tree` and `map`, then appends one row per record in order (cells, signal and
    /// tags of the row helpers), mapping each new item id to its record. The first step goes
    /// in at once, the rest in later ones. `today`: the day the rows' statuses are shown on
    /// (shown_status).
    void fill(const std::string& tree, RowMap& map, std::vector<MatchRef> rows, bool is_bb,
              std::optional<std::chrono::sys_days> today = std::nullopt);
    /// Empties `tree` and `map` and drops the table's pending fill.
    void clear(const std::string& tree, RowMap& map);
    /// Puts the rest of the table's pending fill in at once (a jump must find its row).
    void finish(const std::string& tree);
    /// Runs `fn` once `tree` has no pending fill and its rows have been drawn (Tk's idle
    /// redraw after the last one): at once after the next redraw when nothing is pending.
    /// Before its window is first shown that redraw is the one after the window's exposure.
    void when_drawn(const std::string& tree, std::function<void()> fn);
    /// Notes the first exposure of `tree` from now on (call before its window maps; a table
    /// first met once its window is on screen counts as shown).
    void watch(const std::string& tree);
    /// Drops every pending step and waiter (the window is closing).
    void cancel_all();
    bool pending(const std::string& tree) const;
    bool pending() const { return !jobs_.empty(); }

    /// Called after every step with its duration (benchmarks watch the longest one).
    std::function<void(std::chrono::nanoseconds)> on_step;
    /// How long a step runs (tests set a zero budget for steps of `min_rows` rows).
    FillPace pace = TABLE_FILL_PACE;

private:
    struct Job {
        RowMap* map = nullptr;
        std::vector<MatchRef> rows;
        bool is_bb = false;
        std::optional<std::chrono::sys_days> first_day;  // of a basketball list
        std::optional<std::chrono::sys_days> today;
        std::size_t next = 0;
        std::optional<tk::TimerId> timer;
        std::uint64_t gen = 0;
        std::optional<std::chrono::steady_clock::time_point> redrawn_at;
        // Cells and tag lists repeat from row to row (status, time, league, percentages,
        // zebra and tier): one Tcl object per distinct text, shared by the rows that show it.
        std::unordered_map<std::string, tk::Word> cells;
        std::unordered_map<std::string, tk::Word> tag_lists;
    };
    void step(const std::string& tree);
    /// Appends the job's next row; its index.
    std::size_t insert_next(const std::string& tree, Job& job);
    void drop(const std::string& tree);
    /// After the last row of a table's fill: its waiters run after the next redraw.
    void fill_ended(const std::string& tree);
    /// Whether `tree`'s rows are on screen once the idle redraw has run: it has been
    /// exposed, or it is not to be shown now (a notebook page not selected, a withdrawn
    /// window).
    bool drawable(const std::string& tree);
    void check_drawn();
    void run_drawn();

    tk::Interp& ip_;
    std::map<std::string, Job> jobs_;
    std::map<std::string, std::vector<std::function<void()>>> drawn_waiters_;
    std::optional<tk::TimerId> drawn_timer_;  // check_drawn, then run_drawn when idle
    std::map<std::string, std::string> expose_cmds_;  // tables waiting for their first exposure
    std::map<std::string, bool> exposed_;
    std::uint64_t generation_ = 0;
};

}  // namespace tp
