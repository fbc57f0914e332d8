#pragma once
// The main window. One class whose member functions live in several files by area: this
// folder holds construction, the GUI queue pump, notices, the layout and the match tables;
// later areas add their own files.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "records/records.h"
#include "services/favorites.h"
#include "ui/detail/basketball_panel.h"
#include "ui/detail/football_panel.h"
#include "ui/exports/export_view.h"
#include "ui/gui_queue.h"
#include "ui/notices.h"
#include "ui/tabs/saved_tab.h"
#include "ui/theme.h"
#include "ui/tk/interp.h"
#include "ui/widgets.h"

namespace tp {

class CollectionView;
class TableFill;
class CacheLoader;
struct CacheLoadResult;

/// The window's stop flag: set once by the close sequence; periodic threads wait on it.
class StopEvent {
public:
    void set();
    bool is_set() const { return flag_.load(); }
    /// Waits up to `timeout`; true when the flag is set.
    bool wait_for(std::chrono::milliseconds timeout);

private:
    std::atomic<bool> flag_{false};
    std::mutex mu_;
    std::condition_variable cv_;
};

/// The constructor's parameters, as the command line gives them.
struct WindowOptions {
    bool headless = false;
    std::optional<std::string> date_str;  // "YYYY-MM-DD"
    double min_prob = 0.0;
    std::optional<std::string> output;
    bool demo = false;
    /// The program as it was started (argv[0]); one of the icon folders.
    std::string program_path;
};

/// One column of a match table: id, heading, width in pixels, anchor.
struct TableColumn {
    std::string_view id;
    std::string_view heading;
    int width;
    std::string_view anchor;
};

extern const std::vector<TableColumn> FOOTBALL_COLUMNS;
extern const std::vector<TableColumn> BASKETBALL_COLUMNS;

/// The seven notebook pages: field name and title, in page order.
struct NotebookPage {
    std::string_view field;
    std::string_view title;
};
extern const std::vector<NotebookPage> NOTEBOOK_PAGES;

/// "%Y-%m-%d" read strictly (no such day is an error, as is any other text); the day at
/// local midnight. Throws std::invalid_argument.
std::chrono::system_clock::time_point parse_selected_date(const std::string& text);
/// "%d.%m.%Y" of a time point in local time.
std::string format_day(std::chrono::system_clock::time_point t);

class ZaroduzodAro {
public:
    /// Builds the window on `ip` (a Tk interpreter on this thread). Window mode only: a
    /// headless run never creates an interpreter, so it does not come here.
    ZaroduzodAro(tk::Interp& ip, const WindowOptions& options = {});
    ~ZaroduzodAro();
    ZaroduzodAro(const ZaroduzodAro&) = delete;
    ZaroduzodAro& operator=(const ZaroduzodAro&) = delete;

    tk::Interp& interp() { return ip_; }

    // ---- queue and notices ----
    /// One pump run: drain everything, then re-arm in 50 ms unless stopped.
    void process_gui_queue();
    void _notify(const std::string& kind, const std::string& title, const std::string& message);
    void _flush_notifies();
    /// Opens the message box of a notice (replaceable, so tests need not press buttons).
    void set_notice_presenter(NoticeCenter::Presenter presenter);

    // ---- layout ----
    void _build_ui();
    std::string _make_tree(const std::string& parent, const std::string& name,
                           const std::vector<TableColumn>& columns);
    /// The divider: the notebook's tab titles in full, the table keeping its first columns.
    void _fit_panes();
    /// Column widths at zoom `scale` (they follow the fonts), then the divider again.
    void _zoom_table_columns(double scale);
    void _on_table_xscroll(const std::string& tree, const std::string& xsb,
                           const std::string& first, const std::string& last);
    void _set_app_icon();

    // ---- operations of later areas, wired from the layout ----
    void apply_filters();
    void reset_filters();
    void sort_by_column(const std::string& col);
    void _update_tree();
    void _update_league_filter();
    void _refresh_top_matches();
    void start_collection();
    void cancel_collecting();
    void on_match_select();
    void _switch_sport(const std::string& sport, bool initial = false);
    void show_only_reliable_bb();
    /// The match-list export (Ctrl+E): `_export_to_excel()` with no arguments.
    bool export_matches();
    /// `filename` empty: ask; `data` null: `matches`. True when a worker was started.
    bool _export_to_excel(const std::string& filename = "",
                          std::shared_ptr<const std::vector<MatchFull>> data = nullptr);
    void _export_to_pdf();
    void _load_by_date();
    void _open_faq();
    void _zoom_ui(double delta);
    void _build_faq_tab();
    void _build_about_tab();
    void _build_settings_tab();
    void _build_persistent_detail_panel();
    void _build_bb_detail_panel();
    void _build_top_tab();
    void _build_saved_tab();
    void _build_accuracy_tab();
    void _setup_clipboard_bindings();
    void _init_accessibility();
    void _check_update_startup();
    void _load_matches_from_cache();
    void _load_favorites();
    void _hide_detail_panel();
    void _show_empty_detail_message();
    void _on_close();
    /// The part of the close sequence that needs no window: match cache, favourites and
    /// database backup (also run when the display is lost).
    void _save_session_files();
    void _start_background_tasks();
    void ensure_initial_focus();
    void _run_onboarding_if_needed();
    /// The settings tab's update button: asks the release feed now, on a worker.
    void _manual_update_check();
    /// Selects the match's row in its sport's table and shows its details.
    void _jump_to_match(const MatchRef& match);

    // ---- window-wide state ----
    bool headless = false;
    bool demo_mode = false;
    std::string current_version;
    std::chrono::system_clock::time_point selected_date;
    double min_prob = 0.0;
    std::optional<std::string> output_file;
    GuiQueue gui_queue;
    /// Replaced as a whole (by the collection run and the cache load), never changed in place.
    std::shared_ptr<const std::vector<MatchFull>> matches =
        std::make_shared<const std::vector<MatchFull>>();
    std::vector<MatchRef> filtered_matches;
    /// What the filters read of `matches`, made once per list.
    std::shared_ptr<const class MatchIndex> _match_index;
    std::atomic<bool> collection_running{false};
    std::atomic<bool> cancel_collection{false};
    std::atomic<bool> live_refresh_running{false};
    std::atomic<bool> notification_check_running{false};
    StopEvent _stop_event;
    /// Row id -> record of each table; the records are the published list's own objects.
    std::map<std::string, MatchRef> match_map_football;
    std::map<std::string, MatchRef> match_map_basketball;
    /// The map of the visible table: one of the two above.
    std::map<std::string, MatchRef>* match_map = &match_map_football;
    /// The record the detail panel shows (null when none).
    MatchRef _current_match;
    std::optional<std::string> _loading_indicator;
    std::optional<tk::TimerId> _details_after_id;
    bool _force_details_reload = true;
    std::vector<std::string> _skeleton_items;
    std::string _collection_phase;
    double _collection_started_at = 0.0;
    std::map<std::string, std::string> detail_widgets;
    std::optional<std::string> _last_sort_col;
    bool _last_sort_reverse = false;
    std::optional<std::string> offline_banner;
    std::optional<tk::TimerId> _queue_job;
    std::optional<tk::TimerId> _announce_job;
    std::optional<tk::TimerId> _ui_prefs_job;
    std::optional<std::string> _icon_image;

    // Widgets (Tk path names) and Tk variables (global names).
    std::string sport_view = "::tp_sport_view";
    std::string search_var = "::tp_search_var";
    std::string status_filter_var = "::tp_status_filter_var";
    std::string league_filter_var = "::tp_league_filter_var";
    std::string tb15_threshold_var = "::tp_tb15_threshold_var";
    std::string bb_threshold_var = "::tp_bb_threshold_var";
    std::string bb_only_high_var = "::tp_bb_only_high_var";
    std::string date_var = "::tp_date_var";
    std::string btn_sport_football, btn_sport_basketball, sport_counts_lbl;
    std::string btn_update, btn_cancel, btn_reset_filters, btn_bb_reliable, btn_export_excel,
        btn_export_pdf;
    std::string search_entry, league_menu;
    std::string tb15_label_cap, bb_label_cap, tb15_scale, bb_scale, tb15_label, bb_label;
    std::string bb_only_high_chk, btn_set_date, status_lbl, progress, conn_lbl, _live_lbl,
        zoom_lbl;
    std::string btn_help, btn_zoom_out, btn_zoom_in;
    std::string main_paned, left_frame, right_frame, tree_caption_lbl;
    std::string tree_football, tree_basketball;
    /// The visible table: one of the two above.
    std::string tree;
    /// Each tree's vertical scrollbar.
    std::map<std::string, std::string> _kq9_scroll;
    /// Each tree's horizontal scrollbar, shown while its columns are wider than the table.
    std::map<std::string, std::string> _kq9_xscroll;
    /// Each tree's column table (design widths at 100 %).
    std::map<std::string, const std::vector<TableColumn>*> _tree_columns;
    /// The notebook tabs' padding as the divider last left it.
    int _tab_padding = SPORT_TAB_PADDING;
    std::string _fit_panes_cmd;
    std::string notebook;
    std::string tab_main, tab_top, tab_saved, tab_accuracy, tab_settings, tab_faq, tab_about;
    std::string sport_detail_area;

    // ---- areas: each owns its widgets and state; the window holds one object per area ----
    // -- collection view --
    /// The collection run with its progress, skeleton rows and finish (made on first use
    /// with the real services; tests may install their own first).
    std::unique_ptr<CollectionView> collection_view;
    CollectionView& collection();
    /// The chunked fill of both match tables (made on first use).
    std::unique_ptr<TableFill> table_fill;
    TableFill& tables();
    /// Publishes a new match list (the cache load, a run's stages, the live refresh): replaces
    /// `matches`, recounts the sports, refreshes the league list (keeping a chosen league that
    /// is still there), refilters the visible table and refreshes the top signals (with
    /// `top_after_table`, once the table's rows are all in and drawn).
    void _replace_matches(std::shared_ptr<const std::vector<MatchFull>> list, bool top_after_table = false);
    void _update_sport_counts();
    /// The table's title: the sport, and the rows' day where the refresh loads another.
    void _update_tree_caption();
    /// The start-up cache load, on a worker (null when no load was started).
    std::unique_ptr<CacheLoader> cache_loader;
    /// True while the start-up cache load has not reached the window.
    bool cache_load_pending() const;
    void _show_cache_load(CacheLoadResult result);
    /// While the start-up load runs: hands its result over as soon as it is queued rather
    /// than at the pump's next 50 ms turn.
    void _poll_cache_load();
    std::optional<tk::TimerId> _cache_poll_job;

    // -- detail panels and favourites --
    /// The panels' outer containers (one is packed at a time) and their page notebooks.
    std::string nb_football, nb_basketball, nb_football_detail, nb_basketball_detail;
    std::unique_ptr<FootballDetailPanel> football_panel;
    std::unique_ptr<BasketballDetailPanel> basketball_panel;
    std::unique_ptr<FavoritesStore> favorites;
    std::unique_ptr<SavedTab> saved_tab;
    /// Opens the favourites confirmation (directly, not queued like notices); tests replace it.
    std::function<void(const Notice&)> favorites_message_box;
    /// Registry writes: unknown keys and rejected options are skipped.
    void _dw_set(const std::string& key, const std::vector<tk::Word>& kwargs = {});
    void _dw_text(const std::string& key, const std::string& text,
                  const std::vector<tk::Word>& kwargs = {});
    void _cancel_pending_details();
    void _render_details_if_current(const MatchRef& match, const std::string& iid);
    void _show_loading_indicator();
    void _show_match_details(const MatchRef& match);
    void _show_detail_panel();
    void _show_football_details(const MatchRef& match);
    void _show_basketball_details(const MatchRef& match);
    void _save_match(const MatchRef& match);
    void _save_favorites();
    void _refresh_saved();
    void _remove_favorite(const std::string& entry);
    /// The basketball history view's operations, which the basketball panel calls.
    void _refresh_bb_history();
    void _verify_bb_history();
    void _show_bb_history_stats();

    // -- top signals and basketball history --
    std::shared_ptr<class TopTab> top_tab;
    std::shared_ptr<class BbHistoryArea> bb_history;
    /// The history page's area (made on first use, once the basketball panel exists).
    BbHistoryArea& _bb_history_area();

    // -- onboarding, tips, help and about --
    std::shared_ptr<class HelpTab> help_tab;
    std::shared_ptr<class AboutTab> about_tab;
    std::shared_ptr<class Onboarding> onboarding;
    /// The tour, the daily tip, the toast and the changelog (made on first use).
    Onboarding& _onboarding();
    /// The stored onboarding object, read afresh (empty when there is none).
    Json _onboarding_state();
    /// Stores it as "onboarding" of the settings file; a failure is logged, never thrown.
    void _save_onboarding_state(const Json& state);
    void _show_onboarding(int index);
    void _maybe_show_daily_tip(Json& state);
    void _show_toast(const std::string& message, int ms = 5000, const std::string& kind = "info");
    void _show_changelog();
    void _render_faq();

    // -- settings and accuracy tabs --
    std::shared_ptr<class SettingsTab> settings_tab;
    std::shared_ptr<class AccuracyTab> accuracy_tab;
    void _save_settings();
    void _reset_settings();
    /// Closes this instance; the window entry starts the new one once this one is gone.
    void _restart_app();
    void _refresh_accuracy_tab();
    void _export_metrics_csv();

    // -- keyboard, clipboard, zoom and preferences --
    std::shared_ptr<class InputArea> input;
    std::shared_ptr<class ZoomArea> zoom;
    void _set_zoom(double scale);
    void _redraw_top_for_zoom();
    void _announce(const std::string& message, int ms = 2500);
    void _pulse(const std::string& widget, int times = 1);
    void _save_ui_prefs();
    /// The close sequence's preference write; a failure is ignored (retried next start).
    void _write_ui_prefs();
    void _keep_zoom_controls_in_reach();
    void _reserve_zoom_slots(const std::string& box, const std::vector<std::string>& controls);

    // -- background services and close --
    std::shared_ptr<class BackgroundArea> background;
    BackgroundArea& _background();
    void _start_live_refresh();
    void _start_notification_checker();
    void _start_health_monitor();
    void _refresh_health_indicators();
    void _update_offline_banner();
    void _refresh_live_matches();
    void _show_notification(const std::string& text);

    // -- exports --
    ExportView& export_view();
    std::unique_ptr<ExportView> exports_;

    // -- single instance --
    /// The activation listener and its drain timer; only in the copy that owns the slot.
    std::shared_ptr<class SingleInstanceArea> single_instance;

    // -- update check --
    /// The start-up and manual release checks and the question that offers a newer release.
    std::shared_ptr<class UpdateCheckArea> update_check;
    void _show_update_notification(const std::string& url);

private:
    void _build_top_bar();
    /// A threshold variable as a number (0 when it does not read as one).
    double safe_percent(const std::string& var);
    void _build_center();
    std::string _button(const std::string& path, const std::string& text,
                        const std::string& style, std::function<void()> command);
    std::string _label(const std::string& path, const std::string& text,
                       std::vector<tk::Word> options = {});

    tk::Interp& ip_;
    NoticeCenter notices_;
    std::vector<std::unique_ptr<TreeTooltip>> tooltips_;
    /// Timers the constructor leaves behind; cancelled with the window object.
    std::vector<tk::TimerId> startup_jobs_;
    std::string argv0_;
};

}  // namespace tp
