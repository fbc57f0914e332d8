#include "ui/table/table_fill.h"

#include "ui/table/collection_texts.h"
#include "ui/table/match_rows.h"

namespace tp {

using tk::list_of;

namespace {

// "home_away" in both layouts.
constexpr std::size_t kMatchColumn = 2;

}  // namespace

void ensure_focus_row(tk::Interp& ip, const std::string& tree) {
    try {
        const std::string now = ip.call({tree, "focus"});
        if (!now.empty() && ip.call({tree, "exists", now}) == "1") return;
        std::vector<std::string> rows = ip.call_list({tree, "selection"});
        if (rows.empty()) rows = ip.call_list({tree, "children", ""});
        if (!rows.empty()) ip.call({tree, "focus", rows.front()});
    } catch (const tk::TclError&) {
        // The table is going away.
    }
}

TableFill::TableFill(tk::Interp& ip) : ip_(ip) {}

TableFill::~TableFill() { cancel_all(); }

void TableFill::drop(const std::string& tree) {
    auto it = jobs_.find(tree);
    if (it == jobs_.end()) return;
    if (it->second.timer) ip_.after_cancel(*it->second.timer);
    jobs_.erase(it);
}

void TableFill::cancel_all() {
    for (auto& [tree, job] : jobs_)
        if (job.timer) ip_.after_cancel(*job.timer);
    jobs_.clear();
    if (drawn_timer_) ip_.after_cancel(*drawn_timer_);
    drawn_timer_.reset();
    drawn_waiters_.clear();
    for (const auto& [tree, cmd] : expose_cmds_) {
        ip_.try_call({"bind", tree, "<Expose>", ""});
        ip_.undefine(cmd);
    }
    expose_cmds_.clear();
}

void TableFill::watch(const std::string& tree) {
    if (exposed_.count(tree)) return;
    try {
        if (ip_.call({"winfo", "ismapped", ip_.call({"winfo", "toplevel", tree})}) == "1") {
            exposed_[tree] = true;
            return;
        }
        const std::string cmd = ip_.command([this, tree] {
            exposed_[tree] = true;
            // The table's own redraw for this exposure is queued already: the waiters follow it.
            if (drawn_waiters_.count(tree) && !pending(tree)) {
                if (drawn_timer_) ip_.after_cancel(*drawn_timer_);
                drawn_timer_ = ip_.after_idle([this] { run_drawn(); });
            }
        });
        ip_.call({"bind", tree, "<Expose>", cmd});
        expose_cmds_[tree] = cmd;
        exposed_[tree] = false;
    } catch (const std::exception&) {
        exposed_[tree] = true;  // no such table: nothing to wait for
    }
}

void TableFill::when_drawn(const std::string& tree, std::function<void()> fn) {
    watch(tree);
    drawn_waiters_[tree].push_back(std::move(fn));
    if (!pending(tree)) fill_ended(tree);
}

void TableFill::fill_ended(const std::string& tree) {
    if (drawn_timer_ || !drawn_waiters_.count(tree)) return;
    // A timer rather than the fill's own step: whatever the caller does after the last row
    // (the rest of a list's publication) comes first, as it would before the idle redraw.
    drawn_timer_ = ip_.after(0, [this] { check_drawn(); });
}

bool TableFill::drawable(const std::string& tree) {
    const auto it = exposed_.find(tree);
    if (it == exposed_.end() || it->second) return true;
    try {
        if (ip_.call({"winfo", "exists", tree}) != "1") return true;
        const std::string top = ip_.call({"winfo", "toplevel", tree});
        const std::string state = ip_.call({"wm", "state", top});
        if (state == "withdrawn" || state == "iconic") return true;
        // Not laid out, or on a notebook page not selected: nothing of it is drawn until it
        // is shown, which is no moment to wait for. Otherwise its exposure is still to come
        // (the window maps, then lays out its panes).
        for (std::string w = tree; w != top;) {
            if (ip_.call({"winfo", "manager", w}).empty()) return true;
            const std::string parent = ip_.call({"winfo", "parent", w});
            if (ip_.call({"winfo", "class", parent}) == "TNotebook" && ip_.call({parent, "select"}) != w) return true;
            w = parent;
        }
        return false;
    } catch (const std::exception&) {
        return true;
    }
}

void TableFill::check_drawn() {
    drawn_timer_.reset();
    for (auto it = expose_cmds_.begin(); it != expose_cmds_.end();) {
        if (!exposed_[it->first]) {
            ++it;
            continue;
        }
        ip_.try_call({"bind", it->first, "<Expose>", ""});
        ip_.undefine(it->second);
        it = expose_cmds_.erase(it);
    }
    bool ready = false, unshown = false;
    for (const auto& [tree, fns] : drawn_waiters_) {
        if (pending(tree)) continue;  // the end of its fill checks again
        (drawable(tree) ? ready : unshown) = true;
    }
    if (ready) drawn_timer_ = ip_.after_idle([this] { run_drawn(); });
    // Not on screen yet: the exposure runs the waiters; this looks again in case none comes
    // (the table stays on a page not shown).
    else if (unshown) drawn_timer_ = ip_.after(10, [this] { check_drawn(); });
}

void TableFill::run_drawn() {
    drawn_timer_.reset();
    std::vector<std::function<void()>> ready;
    bool unshown = false;
    for (auto it = drawn_waiters_.begin(); it != drawn_waiters_.end();) {
        if (pending(it->first)) {
            ++it;
            continue;
        }
        if (!drawable(it->first)) {
            unshown = true;
            ++it;
            continue;
        }
        for (auto& fn : it->second) ready.push_back(std::move(fn));
        it = drawn_waiters_.erase(it);
    }
    if (unshown) drawn_timer_ = ip_.after(10, [this] { check_drawn(); });
    for (auto& fn : ready) fn();
}

bool TableFill::pending(const std::string& tree) const { return jobs_.count(tree) != 0; }

void TableFill::clear(const std::string& tree, RowMap& map) {
    drop(tree);
    const std::vector<std::string> items = ip_.call_list({tree, "children", ""});
    if (!items.empty()) ip_.call({tree, "delete", list_of(items)});
    map.clear();
    fill_ended(tree);
}

void TableFill::fill(const std::string& tree, RowMap& map, std::vector<MatchRef> rows,
                     bool is_bb, std::optional<std::chrono::sys_days> today) {
    clear(tree, map);
    if (rows.empty()) return;
    Job job;
    job.map = &map;
    job.rows = std::move(rows);
    job.is_bb = is_bb;
    job.today = today;
    if (is_bb) job.first_day = first_start_day(job.rows);
    job.gen = ++generation_;
    jobs_[tree] = std::move(job);
    step(tree);
}

std::size_t TableFill::insert_next(const std::string& tree, Job& job) {
    const std::size_t idx = job.next++;
    const MatchRef& ref = job.rows[idx];
    const MatchFull& m = *ref;
    const bool live = shown_status(m.basic, job.today) == "live";
    const std::vector<std::string> values = _row_values(m, job.is_bb, job.first_day, job.today);
    std::vector<tk::Word> cells;
    cells.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i == kMatchColumn) cells.emplace_back(values[i]);  // one pairing per row: nothing to share
        else cells.push_back(job.cells.try_emplace(values[i], values[i]).first->second);
    }
    const std::vector<std::string> tags = _row_tags(_row_signal(m), idx, live);
    std::string tag_key;
    for (const std::string& t : tags) (tag_key += t) += ' ';
    auto tag_list = job.tag_lists.find(tag_key);
    if (tag_list == job.tag_lists.end()) tag_list = job.tag_lists.emplace(tag_key, list_of(tags)).first;
    const std::string item =
        ip_.call({tree, "insert", "", "end", "-values", tk::list(cells), "-tags", tag_list->second});
    (*job.map)[item] = ref;
    return idx;
}

void TableFill::finish(const std::string& tree) {
    auto it = jobs_.find(tree);
    if (it == jobs_.end()) return;
    Job& job = it->second;
    if (job.timer) ip_.after_cancel(*job.timer);
    job.timer.reset();
    while (job.next < job.rows.size()) insert_next(tree, job);
    jobs_.erase(it);
    fill_ended(tree);
}

void TableFill::step(const std::string& tree) {
    const auto started = std::chrono::steady_clock::now();
    auto it = jobs_.find(tree);
    if (it == jobs_.end()) return;
    Job& job = it->second;
    job.timer.reset();
    std::size_t in_step = 0;
    while (job.next < job.rows.size()) {
        insert_next(tree, job);
        if (pace.step_ends(++in_step, std::chrono::steady_clock::now() - started)) break;
    }
    // A refill empties the table and with it its focus row; the keyboard stays on it.
    if (in_step > 0 && ip_.call({"focus"}) == tree) ensure_focus_row(ip_, tree);
    if (job.next < job.rows.size()) {
        // Input that came meanwhile is handled before the next step; a chain of timers holds
        // Tk's idle redraw back, so when the table is to show what is in, the next step waits
        // for the idle round.
        const auto now = std::chrono::steady_clock::now();
        std::optional<std::chrono::nanoseconds> since;
        if (job.redrawn_at) since = now - *job.redrawn_at;
        if (pace.redraws(since)) {
            job.redrawn_at = now;
            const std::uint64_t gen = job.gen;
            job.timer = ip_.after_idle([this, tree, gen] {
                auto j = jobs_.find(tree);
                if (j != jobs_.end() && j->second.gen == gen) j->second.timer = ip_.after(0, [this, tree] { step(tree); });
            });
        } else {
            job.timer = ip_.after(0, [this, tree] { step(tree); });
        }
    } else {
        jobs_.erase(it);
        fill_ended(tree);
    }
    if (on_step) on_step(std::chrono::steady_clock::now() - started);
}

}  // namespace tp
