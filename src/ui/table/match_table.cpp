// Filling the visible match table from the loaded matches, publishing a new match list, and
// the match-cache load that puts the last run's list on screen at start.

#include <algorithm>
#include <cmath>

#include "app/logging.h"
#include "services/default_services.h"
#include "services/match_cache.h"
#include "ui/background/background_area.h"
#include "ui/table/cache_load.h"
#include "ui/table/collection_texts.h"
#include "ui/table/collection_view.h"
#include "ui/table/match_rows.h"
#include "ui/table/table_fill.h"
#include "ui/window.h"

namespace tp {

using tk::list;
using tk::list_of;

namespace {

// The moment start-up timing waits for: the cached rows (or none) in the table and drawn.
void log_when_drawn(TableFill& tables, const std::string& tree, const std::map<std::string, MatchRef>* map) {
    if (!logger().should_log(spdlog::level::debug)) return;
    tables.when_drawn(tree, [map] { logger().debug("Кэш матчей отрисован: {} строк в таблице", map->size()); });
}

}  // namespace

TableFill& ZaroduzodAro::tables() {
    if (!table_fill) table_fill = std::make_unique<TableFill>(ip_);
    return *table_fill;
}

CollectionView& ZaroduzodAro::collection() {
    if (!collection_view)
        collection_view = std::make_unique<CollectionView>(*this, default_collection_services());
    return *collection_view;
}

void ZaroduzodAro::start_collection() { collection().start_collection(); }

void ZaroduzodAro::cancel_collecting() { collection().cancel_collecting(); }

void ZaroduzodAro::_update_tree() {
    // A tooltip names the cell it was shown for; after a rebuild that row is gone or holds
    // another match.
    for (const auto& tip : tooltips_) tip->hide();
    tables().fill(tree, *match_map, filtered_matches, ip_.get_var(sport_view) == "basketball",
                  local_day(window_now()));
}

void ZaroduzodAro::_update_tree_caption() {
    ip_.call({tree_caption_lbl, "configure", "-text",
              table_caption(tree == tree_basketball, shown_list_day(*matches), selected_date)});
}

void ZaroduzodAro::_update_sport_counts() {
    ip_.call({sport_counts_lbl, "configure", "-text", sport_counts_text(*matches)});
}

void ZaroduzodAro::_replace_matches(std::shared_ptr<const std::vector<MatchFull>> list, bool top_after_table) {
    matches = list ? std::move(list) : std::make_shared<const std::vector<MatchFull>>();
    _update_sport_counts();
    // The league list follows the new matches; a league the user chose stays chosen while it
    // is still in the list, so the table is filtered with what the drop-down shows.
    const std::vector<std::string> leagues = league_list(*matches);
    ip_.call({league_menu, "configure", "-values", list_of(leagues)});
    const std::string chosen = ip_.get_var(league_filter_var);
    if (std::find(leagues.begin(), leagues.end(), chosen) == leagues.end())
        ip_.set_var(league_filter_var, "Все лиги");
    apply_filters();
    _update_tree_caption();
    if (!top_after_table) {
        _refresh_top_matches();
    } else {
        // In a step of its own after the table's redraw, so neither holds the window up for
        // both. The list shown by then may be newer; the page shows whatever `matches` is.
        tables().when_drawn(tree, [this] { startup_jobs_.push_back(ip_.after(0, [this] { _refresh_top_matches(); })); });
    }
    // Saved entries resolve against the list: their jump buttons and sport icons follow it.
    if (saved_tab && favorites) _refresh_saved();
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
    f.today = local_day(window_now());
    if (!_match_index || _match_index->list() != matches) _match_index = std::make_shared<const MatchIndex>(matches);
    // The heading the user clicked keeps its order through every refilter and new list.
    filtered_matches = table_rows(*_match_index, f, _last_sort_col, _last_sort_reverse);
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
    sort_matches(filtered_matches, col, reverse, _match_index.get());
    _update_tree();
}

void ZaroduzodAro::_update_league_filter() {
    ip_.call({league_menu, "configure", "-values", list_of(league_list(*matches))});
    ip_.set_var(league_filter_var, "Все лиги");
}

void ZaroduzodAro::_load_matches_from_cache() {
    if (!match_cache_present()) {
        ip_.call({status_lbl, "configure", "-text", "Кэш не найден, выполните загрузку матчей"});
        log_when_drawn(tables(), tree, match_map);
        return;
    }
    // Reading and rebuilding a day of records takes longer than a start should: the window
    // maps first and the tables fill when the worker is done.
    ip_.call({status_lbl, "configure", "-text", "⏳ Загрузка матчей из кэша..."});
    tables().watch(tree);  // before the map: the rows count as drawn once it is exposed
    const auto before = matches;
    if (!cache_loader) cache_loader = std::make_unique<CacheLoader>(gui_queue);
    cache_loader->start([this, before](CacheLoadResult r) {
        // A list published meanwhile (a run already finished) is newer than the cache.
        if (matches != before) return;
        _show_cache_load(std::move(r));
    });
    // Right after the constructor, before the idle round that maps and paints the window: a
    // list read ahead is there by then, and the window is painted once, with its rows.
    _cache_poll_job = ip_.after(0, [this] { _poll_cache_load(); });
}

void ZaroduzodAro::_poll_cache_load() {
    _cache_poll_job.reset();
    // Only the list, not the whole queue: what else is queued (a message box) waits for the
    // pump and a window on screen.
    if (!cache_load_pending() || cache_loader->deliver()) return;
    _cache_poll_job = ip_.after(5, [this] { _poll_cache_load(); });
}

bool ZaroduzodAro::cache_load_pending() const { return cache_loader && cache_loader->pending(); }

void ZaroduzodAro::_show_cache_load(CacheLoadResult r) {
    if (r.replace) {
        // The rows may be of another day (yesterday's list on the next morning): the refresh
        // still loads the day of the date field, today unless --date named one, and the
        // table's title names the rows' day.
        auto list = std::make_shared<const std::vector<MatchFull>>(std::move(r.matches));
        if (r.refresh) {
            // The start shows the table first; the top page's cards follow it.
            _replace_matches(std::move(list), true);
        } else {
            matches = std::move(list);
            _update_sport_counts();
            _update_tree_caption();
            if (saved_tab && favorites) _refresh_saved();
        }
    }
    if (!r.status.empty()) ip_.call({status_lbl, "configure", "-text", r.status});
    logger().info("Кэш матчей показан: {} матчей", matches->size());
    log_when_drawn(tables(), tree, match_map);
    // The reminder service may have started before the list was here: it scans it now.
    if (r.replace && notification_check_running) _background().scan_reminders();
}

}  // namespace tp
