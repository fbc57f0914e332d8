// The window's keyboard, clipboard, zoom and preference operations: one-line delegations
// to the input and zoom areas, and the start-up step that restores the stored view.

#include "ui/input/input_area.h"
#include "ui/input/zoom.h"
#include "ui/tabs/top_tab.h"
#include "ui/window.h"

namespace tp {

namespace {

double percent_var(tk::Interp& ip, const std::string& var) {
    try {
        return std::stod(ip.get_var(var));
    } catch (const std::exception&) {
        return 0.0;
    }
}

UiFilters filters_of(ZaroduzodAro& w) {
    tk::Interp& ip = w.interp();
    UiFilters f;
    f.search = ip.get_var(w.search_var);
    f.status = ip.get_var(w.status_filter_var);
    f.league = ip.get_var(w.league_filter_var);
    f.tb15_threshold = percent_var(ip, w.tb15_threshold_var);
    f.bb_threshold = percent_var(ip, w.bb_threshold_var);
    const std::string high = ip.get_var(w.bb_only_high_var);
    f.bb_only_high = !(high.empty() || high == "0" || high == "false");
    return f;
}

}  // namespace

void ZaroduzodAro::_setup_clipboard_bindings() {
    if (!input) {
        InputView view;
        view.notebook = notebook;
        view.pages = {tab_main, tab_top, tab_saved, tab_accuracy, tab_settings, tab_faq, tab_about};
        view.tree_football = tree_football;
        view.tree_basketball = tree_basketball;
        view.current_tree = [this]() { return tree; };
        view.search_entry = search_entry;
        InputActions a;
        a.zoom = [this](double d) { _zoom_ui(d); };
        a.set_zoom = [this](double s) { _set_zoom(s); };
        a.refresh = [this]() { start_collection(); };
        a.export_matches = [this]() { export_matches(); };
        a.open_faq = [this]() { _open_faq(); };
        a.switch_sport = [this](const std::string& s) { _switch_sport(s); };
        a.show_selected = [this]() { on_match_select(); };
        a.announce = [this](const std::string& m) { _announce(m); };
        input = std::make_shared<InputArea>(ip_, std::move(view), std::move(a));
    }
    input->_setup_clipboard_bindings();
}

void ZaroduzodAro::_init_accessibility() {
    if (!input) _setup_clipboard_bindings();
    zoom = std::make_shared<ZoomArea>(ip_, zoom_lbl, _live_lbl, _announce_job, _ui_prefs_job,
                                      [this](UiPrefs& p) {
                                          p.sport = ip_.get_var(sport_view);
                                          if (p.sport.empty()) p.sport = "football";
                                          p.filters = filters_of(*this);
                                      });
    zoom->on_zoomed = [this](double s) { _zoom_table_columns(s); };
    input->_bind_shortcuts();
    input->_apply_focus_indicators();
    _keep_zoom_controls_in_reach();
    const UiPrefs stored = zoom->_load_ui_prefs();
    ip_.set_var(zoom->reduced_motion, stored.reduced_motion ? 1 : 0);
    ip_.set_var(zoom->ui_scale, stored.scale);
    zoom->font_family = stored.font_family;
    // The window comes back as it was left: filters first, then the sport (whose switch
    // refills the table through the filters).
    if (stored.filters) {
        const UiFilters& f = *stored.filters;
        ip_.set_var(search_var, f.search);
        ip_.set_var(status_filter_var, f.status);
        ip_.set_var(tb15_threshold_var, f.tb15_threshold);
        ip_.set_var(bb_threshold_var, f.bb_threshold);
        ip_.set_var(bb_only_high_var, f.bb_only_high ? 1 : 0);
        // The league list comes with the cached matches; a league the day no longer has
        // falls back to all leagues when that list arrives.
        ip_.set_var(league_filter_var, f.league);
    }
    if (stored.sport != ip_.get_var(sport_view)) _switch_sport(stored.sport);
    else if (stored.filters) apply_filters();
    zoom->_apply_zoom();
    zoom->_update_zoom_label();
    zoom->_save_ui_prefs();
}

void ZaroduzodAro::_keep_zoom_controls_in_reach() {
    // The status row is packed from the left first; when its texts grow with the zoom, the
    // row runs out of room and the last-packed widgets (help at the right end) vanish.
    // Packed first, in the same
    // order, they keep their places on screen and their room; the connection indicator and
    // the announcement line come next, so their texts are never the part that gives way.
    if (btn_help.empty()) return;
    const std::vector<std::string> row =
        ip_.call_list({"pack", "slaves", ip_.call({"winfo", "parent", btn_help})});
    if (row.empty()) return;
    const std::string first = row.front();
    for (const std::string* w : {&btn_help, &conn_lbl, &_live_lbl})
        if (!w->empty() && *w != first) ip_.try_call({"pack", "configure", *w, "-before", first});
}

void ZaroduzodAro::ensure_initial_focus() {
    if (input) input->ensure_initial_focus();
}

void ZaroduzodAro::_zoom_ui(double delta) {
    if (zoom) zoom->_zoom_ui(delta);
    _redraw_top_for_zoom();
}

void ZaroduzodAro::_set_zoom(double scale) {
    if (zoom) zoom->_set_zoom(scale);
    _redraw_top_for_zoom();
}

void ZaroduzodAro::_redraw_top_for_zoom() {
    // The cards are canvas items, which the zoom's font walk does not reach: a page already
    // drawn is drawn again at the new size (before the first list it keeps its placeholder).
    if (top_tab && top_tab->frame) _refresh_top_matches();
}

void ZaroduzodAro::_announce(const std::string& message, int ms) {
    if (zoom) zoom->_announce(message, ms);
}

void ZaroduzodAro::_pulse(const std::string& widget, int times) {
    if (zoom) zoom->_pulse(widget, times);
}

void ZaroduzodAro::_save_ui_prefs() {
    if (zoom) zoom->_save_ui_prefs();
}

void ZaroduzodAro::_write_ui_prefs() {
    if (!zoom) return;
    try {
        zoom->_write_ui_prefs();
    } catch (const std::exception&) {
        // Nothing of the close sequence waits on this; the next start reads the old values.
    }
}

}  // namespace tp
