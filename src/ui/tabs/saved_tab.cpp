/*
 * Draws the favourites as Tk rows and rebuilds every row on each render, while the scrollable
 * frame around them is created once and kept. A click runs a Tcl command that only queues the real
 * action through a zero-delay timer, and the action then calls back into the owner. Commands and
 * timers are tracked by id, because both hold a pointer to this object and have to be gone before
 * it is.
 */
#include "ui/tabs/saved_tab.h"

#include "ui/theme.h"

namespace tp {

SavedTab::SavedTab(tk::Interp& ip, std::string tab, Actions actions)
    : tab_saved(std::move(tab)), ip_(ip), actions_(std::move(actions)) {
    saved_placeholder = tab_saved + ".saved_placeholder";
    ip_.call({"label", saved_placeholder, "-text", "Избранных матчей пока нет", "-background",
              THEME.bg_base, "-foreground", THEME.text_muted, "-font", ui_font(ip_, 11)});
    ip_.call({"pack", saved_placeholder, "-pady", 30});
}

SavedTab::~SavedTab() {
    // Both the timers and the commands capture this, so a timer still pending here would otherwise
    // run on a destroyed tab.
    for (tk::TimerId id : timers_) ip_.after_cancel(id);
    _drop_commands();
}

void SavedTab::_later(std::function<void()> fn) {
    // Ids of timers that have already run are dropped first, so the list does not grow with the
    // number of clicks; the pending ones stay for the destructor to cancel.
    std::erase_if(timers_, [this](tk::TimerId id) { return !ip_.timer_pending(id); });
    timers_.push_back(ip_.after(0, std::move(fn)));
}

void SavedTab::_drop_commands() {
    for (const std::string& c : commands_) ip_.undefine(c);
    commands_.clear();
}

void SavedTab::render(const std::vector<std::string>& entries,
                      const std::shared_ptr<const std::vector<MatchFull>>& matches) {
    const ThemePalette& t = THEME;
    // Only the first render gets here: the placeholder gives way to the scrollable frame for good,
    // and later empty lists use empty_label inside that frame.
    if (!frame) {
        ip_.try_call({"destroy", saved_placeholder});
        frame = std::make_unique<ScrollableFrame>(ip_, tab_saved + ".saved_sf");
        ip_.call({"pack", frame->path, "-fill", "both", "-expand", 1});
        // Rows span the page, so each row's buttons stand at its right edge.
        frame->fit_inner_width();
    }
    // The rows' buttons go with their rows, and so do their commands: nothing grows with
    // the number of renders.
    for (const std::string& w : ip_.call_list({"winfo", "children", frame->inner}))
        ip_.try_call({"destroy", w});
    _drop_commands();
    rows.clear();
    empty_label.clear();

    if (entries.empty()) {
        // The label is a child of the inner frame, so the next render destroys it together with
        // any rows.
        empty_label = frame->inner + ".empty";
        ip_.call({"label", empty_label, "-text", "Избранных матчей пока нет", "-background", t.bg_base,
                  "-foreground", t.text_muted, "-font", ui_font(ip_, 12)});
        ip_.call({"pack", empty_label, "-pady", 20});
        return;
    }
    int n = 0;
    for (const FavoriteRow& r : favorite_rows(entries, matches)) {
        RowWidgets w;
        w.entry = r.entry;
        // Numbering restarts at .row0 on each render, which works because the old widgets with the
        // same paths were destroyed above.
        w.frame = frame->inner + ".row" + std::to_string(n++);
        ip_.call({"frame", w.frame, "-background", t.bg_card});
        ip_.call({"pack", w.frame, "-fill", "x", "-pady", 2, "-padx", 4});
        w.label = w.frame + ".lbl";
        ip_.call({"label", w.label, "-text", r.icon + " " + r.entry, "-background", t.bg_card,
                  "-foreground", t.text_primary, "-wraplength", 700, "-justify", "left", "-anchor", "w",
                  "-font", ui_font(ip_, 10)});
        // The label takes the left side and the spare width. Buttons are packed from the right, so
        // the details button stands outermost with the delete button to its left; without a match
        // the delete button takes the edge.
        ip_.call({"pack", w.label, "-side", "left", "-fill", "x", "-expand", 1});
        // Each button acts after its click has finished: the action re-renders this tab,
        // which deletes the button and the command that is still running.
        if (r.match) {
            w.btn_details = w.frame + ".btn_details";
            const std::string cmd = ip_.command([this, m = r.match]() {
                _later([this, m]() {
                    if (actions_.jump) actions_.jump(m);
                });
            });
            commands_.push_back(cmd);
            ip_.call({"ttk::button", w.btn_details, "-text", "🔍 Детали", "-style", "Secondary.TButton",
                      "-command", cmd});
            ip_.call({"pack", w.btn_details, "-side", "right", "-padx", 4});
        }
        w.btn_del = w.frame + ".btn_del";
        // The entry is captured by value, since r belongs to the temporary list of this loop while
        // the command outlives it.
        const std::string cmd = ip_.command([this, e = r.entry]() {
            _later([this, e]() {
                if (actions_.remove) actions_.remove(e);
            });
        });
        commands_.push_back(cmd);
        ip_.call({"ttk::button", w.btn_del, "-text", "✖", "-style", "Danger.TButton", "-command", cmd});
        ip_.call({"pack", w.btn_del, "-side", "right", "-padx", 4});
        rows.push_back(std::move(w));
    }
}

}  // namespace tp
