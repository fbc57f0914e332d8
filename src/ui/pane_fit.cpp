// The match table pane beside the notebook: where the divider goes, the column widths at
// the current zoom and the table's horizontal scrollbar.

#include <algorithm>
#include <string>

#include "ui/theme.h"
#include "ui/window.h"
#include "ui/input/zoom.h"
#include "ui/window_fit.h"

namespace tp {

namespace {

int width_of(tk::Interp& ip, const std::string& w, const char* what = "width") {
    try {
        return std::stoi(ip.call({"winfo", what, w}));
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

void ZaroduzodAro::_fit_panes() {
    if (main_paned.empty() || notebook.empty() || tree.empty()) return;
    const int total = width_of(ip_, main_paned);
    if (total <= 1) return;  // not laid out yet
    double scale = 1.0;
    if (zoom) scale = zoom->scale();
    // The table keeps its status and time columns and half its match column (enough of a
    // name to read; the rest scrolls), for either sport, so the divider stays put on a switch.
    int columns_min = 0;
    for (const auto& [tv, cols] : _tree_columns) {
        int w = 0;
        for (const TableColumn& c : *cols) {
            const bool match = c.id == std::string_view("home_away");
            w += zoomed_column_width(match ? c.width / 2 : c.width, scale);
            if (match) break;
        }
        columns_min = std::max(columns_min, w);
    }
    // Beside the columns the pane holds the scrollbar and the table's borders.
    const int table_min = columns_min + width_of(ip_, _kq9_scroll[tree], "reqwidth") + 4;
    // The tab titles keep one font at every zoom, so their row, and with it the divider,
    // stays where it is whatever the zoom or the pages hold.
    TabRow tabs;
    tabs.padding = SPORT_TAB_PADDING;
    const std::string font = ip_.call({"ttk::style", "lookup", "TNotebook.Tab", "-font"});
    try {
        tabs.count = std::stoi(ip_.call({notebook, "index", "end"}));
        for (int i = 0; i < tabs.count; ++i)
            tabs.text_width += std::stoi(ip_.call({"font", "measure", font, ip_.call({notebook, "tab", i, "-text"})}));
    } catch (const std::exception&) {
        return;
    }
    // The divider's own width, as laid out now (clam draws it 5 pixels wide).
    int sash = 5;
    const int left = width_of(ip_, left_frame);
    const int right = width_of(ip_, right_frame);
    if (left > 1 && right > 1 && total - left - right >= 0) sash = total - left - right;
    const PaneSplit split = split_panes(total, sash, tabs, table_min);
    if (split.tab_padding != _tab_padding) {
        _tab_padding = split.tab_padding;
        _set_sport_tab_padding(ip_, _tab_padding);
    }
    ip_.try_call({main_paned, "sashpos", 0, split.table});
}

void ZaroduzodAro::_zoom_table_columns(double scale) {
    for (const auto& [tv, cols] : _tree_columns) {
        for (const TableColumn& c : *cols) {
            const int w = zoomed_column_width(c.width, scale);
            const bool match = c.id == std::string_view("home_away");
            ip_.try_call({tv, "column", std::string(c.id), "-width", w, "-minwidth", match ? w : 20});
        }
    }
    // The table's minimum grows with its columns, and the scrollbar's width is measured
    // again at idle time; the divider follows then.
    if (_fit_panes_cmd.empty()) _fit_panes_cmd = ip_.command([this]() { _fit_panes(); });
    ip_.call({"after", "idle", _fit_panes_cmd});
}

void ZaroduzodAro::_on_table_xscroll(const std::string& tv, const std::string& xsb,
                                     const std::string& first, const std::string& last) {
    ip_.try_call({xsb, "set", first, last});
    double a = 0.0;
    double b = 1.0;
    try {
        a = std::stod(first);
        b = std::stod(last);
    } catch (const std::exception&) {
        return;
    }
    // Only the shown table has a place for its scrollbar.
    if (ip_.call({"winfo", "manager", tv}) != "pack") return;
    const bool needed = a > 0.0 || b < 1.0;
    const bool packed = ip_.call({"winfo", "manager", xsb}) == "pack";
    if (needed && !packed)
        ip_.call({"pack", xsb, "-side", "bottom", "-fill", "x", "-before", tv});
    else if (!needed && packed)
        ip_.call({"pack", "forget", xsb});
}

}  // namespace tp
