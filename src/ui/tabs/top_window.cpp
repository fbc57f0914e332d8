// The window's side of the top-signals page and of the basketball history page.

#include "ui/input/zoom.h"
#include "ui/tabs/bb_history_area.h"
#include "ui/tabs/top_tab.h"
#include "ui/window.h"

namespace tp {

void ZaroduzodAro::_build_top_tab() {
    top_tab = std::make_shared<TopTab>(ip_, tab_top, [this](const MatchRef& m) { _jump_to_match(m); });
}

void ZaroduzodAro::_refresh_top_matches() {
    // A refresh that comes before _build_top_tab has run does nothing.
    if (!top_tab) return;
    std::string view = "football";
    try {
        view = ip_.get_var(sport_view);
    } catch (const std::exception&) {
        // before the variable exists: the football view
    }
    // Only the variable read above is guarded: an error while drawing the page is rethrown by
    // rebuild and goes on to the caller. Without a zoom object the cards are drawn at 1.0.
    top_tab->rebuild(matches, view, zoom ? zoom->scale() : 1.0);
}

BbHistoryArea& ZaroduzodAro::_bb_history_area() {
    // Made on first use and kept, so the three entry points below share one object.
    // basketball_panel must exist by then, because its tree and button are taken from it here.
    if (!bb_history)
        bb_history = std::make_shared<BbHistoryArea>(
            ip_, gui_queue,
            [this](const std::string& kind, const std::string& title, const std::string& text) {
                _notify(kind, title, text);
            },
            [this](const std::string& key, const std::string& text) { _dw_text(key, text); },
            basketball_panel->bb_hist_tree, basketball_panel->btn_bb_hist_verify);
    return *bb_history;
}

void ZaroduzodAro::_refresh_bb_history() { _bb_history_area().refresh(); }
void ZaroduzodAro::_verify_bb_history() { _bb_history_area().verify(); }
void ZaroduzodAro::_show_bb_history_stats() { _bb_history_area().show_stats(); }

}  // namespace tp
