// Operations the layout wires to controls whose behaviour belongs to later areas (filters,
// collection, exports, detail panels, side tabs, keyboard and zoom). Each later area moves
// its operation out of this file into its own; until then the control does nothing.

#include "ui/table/collection_view.h"
#include "ui/table/table_fill.h"
#include "ui/theme.h"
#include "ui/window.h"

namespace tp {

void ZaroduzodAro::_refresh_top_matches() {}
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


}  // namespace tp
