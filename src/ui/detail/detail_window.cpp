// The window's side of the detail panels: building both, the selection with its deferred
// fill, the panel states, and the jump to a match.

#include "app/logging.h"
#include "ensemble/v10_predictor.h"
#include "ui/table/match_rows.h"
#include "ui/table/table_fill.h"
#include "ui/theme.h"
#include "ui/window.h"

namespace tp {

namespace {

bool is_basketball_view(tk::Interp& ip, const std::string& sport_view) {
    try {
        return ip.get_var(sport_view) == "basketball";
    } catch (const std::exception&) {
        return false;  // before the variable exists: the football view
    }
}

}  // namespace

void ZaroduzodAro::_build_persistent_detail_panel() {
    football_panel = std::make_unique<FootballDetailPanel>(
        ip_, detail_widgets, sport_detail_area, [this](const MatchRef& m) { _save_match(m); },
        []() { return V10_STATUS(); });
    nb_football = football_panel->nb_football;
    nb_football_detail = football_panel->nb_football_detail;
}

void ZaroduzodAro::_build_bb_detail_panel() {
    BasketballPanelActions actions;
    actions.refresh_history = [this]() { _refresh_bb_history(); };
    actions.queue_refresh = [this]() { gui_queue.put([this]() { _refresh_bb_history(); }); };
    actions.verify_history = [this]() { _verify_bb_history(); };
    actions.history_stats = [this]() { _show_bb_history_stats(); };
    basketball_panel = std::make_unique<BasketballDetailPanel>(ip_, detail_widgets, sport_detail_area,
                                                               std::move(actions));
    nb_basketball = basketball_panel->nb_basketball;
    nb_basketball_detail = basketball_panel->nb_basketball_detail;
}

namespace {

// A write from outside the panels: they must not take their own last write for what the
// widget shows.
void forget_in_panels(ZaroduzodAro& w, const std::string& key) {
    if (w.football_panel) w.football_panel->forget(key);
    if (w.basketball_panel) w.basketball_panel->forget(key);
}

}  // namespace

void ZaroduzodAro::_dw_set(const std::string& key, const std::vector<tk::Word>& kwargs) {
    forget_in_panels(*this, key);
    DetailRegistry(ip_, detail_widgets).set(key, kwargs);
}

void ZaroduzodAro::_dw_text(const std::string& key, const std::string& text,
                            const std::vector<tk::Word>& kwargs) {
    forget_in_panels(*this, key);
    DetailRegistry(ip_, detail_widgets).text(key, text, kwargs);
}

// ---- selection and the deferred fill ----

void ZaroduzodAro::on_match_select() {
    std::vector<std::string> sel;
    try {
        sel = ip_.call_list({tree, "selection"});
    } catch (const std::exception&) {
        return;
    }
    if (sel.empty()) return;
    const std::string iid = sel.front();
    auto it = match_map->find(iid);
    if (it == match_map->end() || !it->second) return;  // a skeleton row
    const MatchRef match = it->second;
    if (match == _current_match && !_force_details_reload) return;
    _current_match = match;
    _force_details_reload = false;
    _show_loading_indicator();
    _cancel_pending_details();
    _details_after_id = ip_.after(1, [this, match, iid]() { _render_details_if_current(match, iid); });
}

void ZaroduzodAro::_cancel_pending_details() {
    if (!_details_after_id) return;
    ip_.after_cancel(*_details_after_id);
    _details_after_id.reset();
}

void ZaroduzodAro::_render_details_if_current(const MatchRef& match, const std::string& iid) {
    _details_after_id.reset();
    bool current = false;
    try {
        auto it = match_map->find(iid);
        current = ip_.call({tree, "exists", iid}) == "1" && it != match_map->end() &&
                  it->second == match && _current_match == match;
    } catch (const std::exception&) {
        current = false;
    }
    if (!current) {
        // The next selection of this match must fill the panel again.
        _force_details_reload = true;
        return;
    }
    _show_match_details(match);
}

void ZaroduzodAro::_show_loading_indicator() {
    if (_loading_indicator) ip_.try_call({"destroy", *_loading_indicator});
    _loading_indicator.reset();
    const std::string parent = is_basketball_view(ip_, sport_view) ? nb_basketball
                                                                    : football_panel->detail_sf->inner;
    // One name for every selection: Tk keeps each window name it has seen for good, so a
    // numbered label per selection grew the program by its name every time.
    const std::string w = parent + ".loading";
    ip_.try_call({"destroy", w});
    ip_.call({"label", w, "-text", "Загрузка данных...", "-background", THEME.bg_base, "-foreground",
              THEME.accent_warning, "-font", ui_font(ip_, 12)});
    ip_.call({"pack", w, "-expand", 1});
    _loading_indicator = w;
}

void ZaroduzodAro::_show_match_details(const MatchRef& match) {
    if (_loading_indicator) {
        ip_.try_call({"destroy", *_loading_indicator});
        _loading_indicator.reset();
    }
    _current_match = match;
    _show_detail_panel();
    if (match->sport == "basketball")
        _show_basketball_details(match);
    else
        _show_football_details(match);
}

void ZaroduzodAro::_show_football_details(const MatchRef& match) { football_panel->fill(match); }

void ZaroduzodAro::_show_basketball_details(const MatchRef& match) { basketball_panel->fill(match); }

// ---- panel states ----

void ZaroduzodAro::_show_empty_detail_message() {
    if (is_basketball_view(ip_, sport_view))
        basketball_panel->show_empty();
    else
        football_panel->show_placeholder();
}

void ZaroduzodAro::_hide_detail_panel() {
    if (is_basketball_view(ip_, sport_view))
        ip_.try_call({"pack", "forget", nb_basketball});
    else
        football_panel->hide();
}

void ZaroduzodAro::_show_detail_panel() {
    if (is_basketball_view(ip_, sport_view))
        basketball_panel->show();
    else
        football_panel->show();
}

// ---- jump ----

void ZaroduzodAro::_jump_to_match(const MatchRef& match_in) {
    // The caller's reference may live in a table map that the sport switch below rebuilds:
    // hold the record ourselves.
    const MatchRef match = match_in;
    if (!match) return;
    const std::string sport(table_sport(*match));
    if (sport == "football" || sport == "basketball") _switch_sport(sport);
    // The switch refilled the table by chunks: the match may be past the first one.
    tables().finish(tree);
    // The table's own order, not the map's: the first row of the match wins.
    for (const std::string& iid : ip_.call_list({tree, "children", ""})) {
        auto it = match_map->find(iid);
        if (it == match_map->end() || !it->second || it->second->basic.id != match->basic.id) continue;
        ip_.try_call({notebook, "select", tab_main});
        ip_.call({tree, "selection", "set", iid});
        ip_.call({tree, "see", iid});
        on_match_select();
        return;
    }
}

}  // namespace tp
