// Filling the visible match table from the loaded matches, and the match-cache load that
// puts the last run's list on screen at start.

#include <cmath>

#include "services/match_cache.h"
#include "ui/table/match_rows.h"
#include "ui/window.h"

namespace tp {

using tk::list;
using tk::list_of;

void ZaroduzodAro::_update_tree() {
    const std::vector<std::string> items = ip_.call_list({tree, "children", ""});
    if (!items.empty()) ip_.call({tree, "delete", tk::list_of(items)});
    match_map->clear();
    const bool is_bb = ip_.get_var(sport_view) == "basketball";
    for (std::size_t idx = 0; idx < filtered_matches.size(); ++idx) {
        const MatchFull& m = *filtered_matches[idx];
        const bool live = m.basic.status == "live";
        const std::string item =
            ip_.call({tree, "insert", "", "end", "-values", list_of(_row_values(m, is_bb)), "-tags",
                      list_of(_row_tags(_row_signal(m), idx, live))});
        match_map->emplace(item, filtered_matches[idx]);
        // Repaint between chunks so thousands of rows do not freeze the window.
        if (idx > 0 && idx % TREE_CHUNK_SIZE == 0) ip_.call({"update", "idletasks"});
    }
}

void ZaroduzodAro::apply_filters() {
    FilterState f;
    f.sport = ip_.get_var(sport_view);
    f.search = ip_.get_var(search_var);
    f.status = ip_.get_var(status_filter_var);
    f.league = ip_.get_var(league_filter_var);
    f.tb15_threshold = safe_percent(tb15_threshold_var);
    f.bb_threshold = safe_percent(bb_threshold_var);
    const std::string high = ip_.get_var(bb_only_high_var);
    f.bb_only_high = !(high.empty() || high == "0" || high == "false");
    filtered_matches = filter_matches(match_refs(matches), f);
    _update_tree();
}

double ZaroduzodAro::safe_percent(const std::string& var) {
    try {
        const double v = std::stod(ip_.get_var(var));
        return std::isfinite(v) ? v : 0.0;
    } catch (const std::exception&) {
        return 0.0;
    }
}

void ZaroduzodAro::reset_filters() {
    ip_.set_var(search_var, "");
    ip_.set_var(status_filter_var, "all");
    ip_.set_var(league_filter_var, "Все лиги");
    ip_.set_var(tb15_threshold_var, 0.0);
    ip_.set_var(bb_threshold_var, 0.0);
    ip_.set_var(bb_only_high_var, 0);
    apply_filters();
}

void ZaroduzodAro::sort_by_column(const std::string& col) {
    if (filtered_matches.empty()) return;
    const bool reverse = _last_sort_col == col ? !_last_sort_reverse : false;
    _last_sort_col = col;
    _last_sort_reverse = reverse;
    sort_matches(filtered_matches, col, reverse);
    _update_tree();
}

void ZaroduzodAro::_update_league_filter() {
    ip_.call({league_menu, "configure", "-values", list_of(league_list(*matches))});
    ip_.set_var(league_filter_var, "Все лиги");
}

void ZaroduzodAro::_load_matches_from_cache() {
    CacheLoadResult r = tp::_load_matches_from_cache();
    if (r.replace)
        matches = std::make_shared<const std::vector<MatchFull>>(std::move(r.matches));
    if (r.refresh) {
        apply_filters();
        _refresh_top_matches();
        _update_league_filter();
    }
    if (!r.status.empty()) ip_.call({status_lbl, "configure", "-text", r.status});
}

}  // namespace tp
