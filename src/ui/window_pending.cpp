// Operations the layout wires to controls whose behaviour belongs to later areas (filters,
// collection, exports, detail panels, side tabs, keyboard and zoom). Each later area moves
// its operation out of this file into its own; until then the control does nothing.

#include "ui/table/collection_view.h"
#include "ui/table/table_fill.h"
#include "ui/theme.h"
#include "ui/window.h"

namespace tp {

void ZaroduzodAro::_refresh_top_matches() {}
void ZaroduzodAro::_start_background_tasks() {}
void ZaroduzodAro::_refresh_bb_history() {}
void ZaroduzodAro::_verify_bb_history() {}
void ZaroduzodAro::_show_bb_history_stats() {}

// The placeholder page, until its content arrives.
void ZaroduzodAro::_build_top_tab() {
    ip_.call({"label", tab_top + ".placeholder", "-text",
              "Нажмите ⟳ Обновить, чтобы собрать топ сигналов", "-background", THEME.bg_base,
              "-foreground", THEME.text_muted, "-font", ui_font(ip_, 11)});
    ip_.call({"pack", tab_top + ".placeholder", "-pady", 30});
}


// The core of the close sequence: the saves it also makes arrive with the match cache,
// favourites and preferences.
void ZaroduzodAro::_on_close() {
    _stop_event.set();
    cancel_collection = true;
    // A running collection is cancelled and waited for (5 s at most) while every widget still
    // exists; after that nothing of it reaches the GUI queue.
    if (collection_view) collection_view->close(5000);
    for (tk::TimerId id : startup_jobs_) ip_.after_cancel(id);
    startup_jobs_.clear();
    if (table_fill) table_fill->cancel_all();
    for (std::optional<tk::TimerId>* job : {&_announce_job, &_ui_prefs_job, &_queue_job}) {
        if (*job) ip_.after_cancel(**job);
        job->reset();
    }
    _write_ui_prefs();
    _save_favorites();
    if (_details_after_id) ip_.after_cancel(*_details_after_id);
    _details_after_id.reset();
    ip_.try_call({"destroy", "."});
}

}  // namespace tp
