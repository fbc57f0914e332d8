#pragma once
// What the window says about a collection run and the day it collects: the remaining-time
// estimate, the progress line, the placeholder rows, the finish line, the per-sport counts
// and the day field. Plain functions; the window writes them into its widgets.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"

namespace tp {

/// "осталось ~N с" / "~N мин" / "~N.N ч" from the average time per finished match; empty when
/// nothing or everything is finished.
std::string _format_eta(double elapsed, long long current, long long total);

/// The status line after a finished football match: "<phase> · Загружено c/t · <eta>", the
/// phase and the estimate parts left out when empty. `elapsed` is empty while no run started.
std::string progress_status_text(std::string_view phase, long long current, long long total,
                                 std::optional<double> elapsed);

/// The seven cells of placeholder row `i` (counting from 0).
std::vector<std::string> skeleton_cells(std::size_t i);

/// "Готово: N матчей".
std::string finish_text(std::size_t count);

/// How a run ended, for its last status line.
struct RunEnd {
    std::size_t shown = 0;       // records on screen now
    bool cancelled = false;
    bool previous_list = false;  // cancelled before anything was finished: the list before it is back
    int unstored = 0;            // records the prediction history did not take
};

/// The status line once a run has stopped: "Готово: N матчей", or what a cancel left on
/// screen, with the records the history did not take after it.
std::string run_end_text(const RunEnd& end);

/// The table's title: "📋 Матчи · Футбол" (or "· Баскетбол"), followed by " · " and the rows'
/// day when that is not the day the refresh loads.
std::string table_caption(bool basketball, std::optional<std::chrono::system_clock::time_point> rows_day,
                          std::chrono::system_clock::time_point refresh_day);

/// The calendar day of a time point in local time.
std::chrono::sys_days local_day(std::chrono::system_clock::time_point t);

/// The wall clock the window reads for today (the machine's unless a test sets another;
/// an empty function sets the machine's back).
std::chrono::system_clock::time_point window_now();
void set_window_clock(std::function<std::chrono::system_clock::time_point()> clock);

/// "Футбол: F   ·   Баскетбол: B (с прогнозом: R)".
std::string sport_counts_text(const std::vector<MatchFull>& matches);

/// The day field read as "%d.%m.%Y" (one or two digits for day and month, four for the
/// year, nothing around it); the day at local midnight, or nothing when it is no such day.
std::optional<std::chrono::system_clock::time_point> parse_day_field(const std::string& text);
/// What the window answers a day field that parse_day_field refuses: "Формат ДД.ММ.ГГГГ"
/// when the text is not in that form, and that there is no such day when it is (31.02.2026).
std::string day_field_error(const std::string& text);

/// Local midnight of a calendar day; nothing when the day does not exist.
std::optional<std::chrono::system_clock::time_point> local_midnight(int year, unsigned month,
                                                                    unsigned day);

/// A time point in local time through strftime's `format`.
std::string format_local_time(std::chrono::system_clock::time_point t, const char* format);

/// "%Y-%m-%d" of a time point in local time: the day a run asks the day list for.
std::string run_day(std::chrono::system_clock::time_point t);

/// The local day of the list on screen: the day most of its football rows start on (the
/// earlier one on a tie); nothing when no football row has a start time.
std::optional<std::chrono::system_clock::time_point> shown_list_day(const std::vector<MatchFull>& list);

/// How much of a table fill one step puts in: rows until the step has run `budget` (looked
/// at after every row, so a step lasts about that long whatever a row costs on this machine
/// and load), but never fewer than `min_rows` (a screenful: the first step shows one).
/// Between steps the table is redrawn only after the first one and then every
/// `redraw_every` (a redraw re-measures every visible cell, with X round trips): the first
/// screenful shows at once, the scroll bar moves a few times a second.
struct FillPace {
    std::chrono::nanoseconds budget;
    std::size_t min_rows;
    std::chrono::nanoseconds redraw_every;
    /// Whether the step ends after its `rows_in_step`-th row, `elapsed` after it began.
    bool step_ends(std::size_t rows_in_step, std::chrono::nanoseconds elapsed) const {
        return rows_in_step >= min_rows && elapsed >= budget;
    }
    /// Whether the table redraws before the next step; `since_redraw` is empty before the
    /// fill's first redraw.
    bool redraws(std::optional<std::chrono::nanoseconds> since_redraw) const {
        return !since_redraw || *since_redraw >= redraw_every;
    }
};

/// Well under the 50 ms a window may leave input waiting, with room for a redraw after it.
inline constexpr FillPace TABLE_FILL_PACE{std::chrono::milliseconds(20), 40, std::chrono::milliseconds(250)};

}  // namespace tp
