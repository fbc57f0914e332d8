// Switching between the football and basketball views, the one-click strong basketball view
// and loading another day.

#include <optional>
#include <string>

#include "ui/table/collection_texts.h"
#include "ui/table/match_rows.h"
#include "ui/tabs/top_tab.h"

#include "ui/theme.h"
#include "ui/window.h"

namespace tp {

void ZaroduzodAro::_switch_sport(const std::string& requested, bool initial) {
    bool known = false;
    for (const SportTheme& s : SPORT_THEMES) known = known || s.key == requested;
    const std::string sport = known ? requested : std::string(DEFAULT_SPORT);
    ip_.set_var(sport_view, sport);
    const SportTheme& theme = sport_theme(sport);
    const std::string prefix(theme.style_prefix);
    _apply_sport_styles(ip_, sport, _tab_padding);
    const bool football = sport == "football";
    ip_.call({btn_sport_football, "configure", "-style",
              football ? prefix + ".TButton" : std::string("Ghost.TButton")});
    ip_.call({btn_sport_basketball, "configure", "-style",
              football ? std::string("Ghost.TButton") : prefix + ".TButton"});
    for (const std::string* w : {&notebook, &nb_football_detail, &nb_basketball_detail})
        if (!w->empty()) ip_.try_call({*w, "configure", "-style", prefix + ".TNotebook"});
    ip_.call({tb15_label_cap, "configure", "-foreground",
              football ? sport_theme("football").accent : THEME.text_muted});
    ip_.call({tb15_scale, "configure", "-state", football ? "normal" : "disabled"});
    ip_.call({bb_label_cap, "configure", "-foreground",
              football ? THEME.text_muted : sport_theme("basketball").accent});
    ip_.call({bb_scale, "configure", "-state", football ? "disabled" : "normal"});
    ip_.call({bb_only_high_chk, "configure", "-state", football ? "disabled" : "normal"});

    const std::string& shown = football ? tree_football : tree_basketball;
    const std::string& hidden = football ? tree_basketball : tree_football;
    const std::string had_focus = ip_.call({"focus"});
    for (const std::string& tv : {hidden, shown}) {
        ip_.call({"pack", "forget", tv});
        ip_.call({"pack", "forget", _kq9_scroll[tv]});
        if (auto x = _kq9_xscroll.find(tv); x != _kq9_xscroll.end())
            ip_.call({"pack", "forget", x->second});
    }
    // The scrollbars are packed first: packed after a table whose columns are wider than the
    // pane, they would get no room at all and never show. The horizontal one goes away again
    // while the columns fit (the table's scroll command).
    ip_.call({"pack", _kq9_scroll[shown], "-side", "right", "-fill", "y"});
    if (auto x = _kq9_xscroll.find(shown); x != _kq9_xscroll.end())
        ip_.call({"pack", x->second, "-side", "bottom", "-fill", "x"});
    ip_.call({"pack", shown, "-side", "left", "-fill", "both", "-expand", 1});
    tree = shown;
    match_map = football ? &match_map_football : &match_map_basketball;
    if (const auto to = focus_after_switch(had_focus, hidden, shown)) ip_.call({"focus", *to});
    ip_.call({tree_caption_lbl, "configure", "-foreground", theme.accent});
    _update_tree_caption();
    if (_details_after_id) {
        ip_.after_cancel(*_details_after_id);
        _details_after_id.reset();
    }
    _force_details_reload = true;
    _last_sort_col.reset();
    _last_sort_reverse = false;
    const std::string& nb_show = football ? nb_football : nb_basketball;
    const std::string& nb_hide = football ? nb_basketball : nb_football;
    if (!nb_hide.empty()) ip_.try_call({"pack", "forget", nb_hide});
    if (!nb_show.empty()) ip_.try_call({"pack", nb_show, "-fill", "both", "-expand", 1});
    _current_match.reset();
    if (!initial) _show_empty_detail_message();

    _update_sport_counts();
    apply_filters();
    // The top page shows the sport on view: a page already drawn for the other sport is
    // drawn for this one (a switch to the sport on view, as a card's jump makes, keeps it).
    if (top_tab && top_tab->frame && top_tab->shown_view() != sport) _refresh_top_matches();
}

void ZaroduzodAro::show_only_reliable_bb() {
    const FilterState f = reliable_bb_filters({});
    _switch_sport(f.sport);
    ip_.set_var(bb_threshold_var, f.bb_threshold);
    ip_.set_var(bb_only_high_var, f.bb_only_high ? 1 : 0);
    ip_.set_var(status_filter_var, f.status);
    ip_.set_var(search_var, f.search);
    apply_filters();
    ip_.try_call({notebook, "select", tab_main});
}

void ZaroduzodAro::_load_by_date() {
    std::optional<std::chrono::system_clock::time_point> day;
    std::string text;
    try {
        text = ip_.get_var(date_var);
        day = parse_day_field(text);
    } catch (const std::exception&) {
        day.reset();
    }
    if (!day) {
        _notify("error", "Ошибка", day_field_error(text));
        return;
    }
    selected_date = *day;
    start_collection();
}

}  // namespace tp
