#include "ui/table/table_fill.h"

#include "ui/table/collection_texts.h"
#include "ui/table/match_rows.h"

namespace tp {

using tk::list_of;

namespace {

constexpr std::chrono::milliseconds kRepaintEvery{100};
// "home_away" in both layouts.
constexpr std::size_t kMatchColumn = 2;

}  // namespace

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
}

void TableFill::when_drawn(const std::string& tree, std::function<void()> fn) {
    drawn_waiters_[tree].push_back(std::move(fn));
    if (!pending(tree)) fill_ended(tree);
}

void TableFill::fill_ended(const std::string& tree) {
    if (drawn_timer_ || !drawn_waiters_.count(tree)) return;
    // A timer rather than the fill's own step: whatever the caller does after the last row
    // (the rest of a list's publication) comes first, as it would before the idle redraw.
    drawn_timer_ = ip_.after(0, [this] { run_drawn(); });
}

void TableFill::run_drawn() {
    drawn_timer_.reset();
    ip_.try_call({"update", "idletasks"});
    std::vector<std::function<void()>> ready;
    for (auto it = drawn_waiters_.begin(); it != drawn_waiters_.end();) {
        if (pending(it->first)) {
            ++it;
            continue;
        }
        for (auto& fn : it->second) ready.push_back(std::move(fn));
        it = drawn_waiters_.erase(it);
    }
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
                     bool is_bb) {
    clear(tree, map);
    if (rows.empty()) return;
    Job job;
    job.map = &map;
    job.rows = std::move(rows);
    job.is_bb = is_bb;
    if (is_bb) job.first_day = first_start_day(job.rows);
    job.gen = ++generation_;
    jobs_[tree] = std::move(job);
    step(tree);
}

std::size_t TableFill::insert_next(const std::string& tree, Job& job) {
    const std::size_t idx = job.next++;
    const MatchRef& ref = job.rows[idx];
    const MatchFull& m = *ref;
    const bool live = m.basic.status == "live";
    const std::vector<std::string> values = _row_values(m, job.is_bb, job.first_day);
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
    const std::uint64_t gen = job.gen;
    bool more = false;
    while (job.next < job.rows.size()) {
        const std::size_t idx = insert_next(tree, job);
        if (fill_pauses_after(idx, TREE_CHUNK_SIZE) && job.next < job.rows.size()) {
            more = true;
            break;
        }
    }
    if (more) {
        // Repaint what is in (the first screenful at once, later ones a few times a second:
        // each repaint is a round of X traffic), then let pending events run before the next
        // chunk.
        const auto now = std::chrono::steady_clock::now();
        if (!job.painted_at || now - *job.painted_at >= kRepaintEvery) {
            ip_.try_call({"update", "idletasks"});
            if (auto j = jobs_.find(tree); j != jobs_.end() && j->second.gen == gen)
                j->second.painted_at = std::chrono::steady_clock::now();
        }
        auto again = jobs_.find(tree);  // an idle handler may have replaced or dropped the job
        if (again != jobs_.end() && again->second.gen == gen)
            again->second.timer = ip_.after(0, [this, tree]() { step(tree); });
    } else {
        jobs_.erase(it);
        fill_ended(tree);
    }
    if (on_step) on_step(std::chrono::steady_clock::now() - started);
}

}  // namespace tp
