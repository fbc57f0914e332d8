/*
 * Holds the decisions and message data for bringing a window to the front, as pure functions that
 * make no window system calls themselves.
 */
#include "ui/instance/raise_plan.h"

namespace tp {

RaisePlan raise_plan(std::string_view windowing_system, bool manager_supports_active_window) {
    RaisePlan plan;
    plan.ask_window_manager = windowing_system == "x11" && manager_supports_active_window;
    return plan;
}

std::array<long, 5> net_active_window_data(unsigned long timestamp, unsigned long active) {
    return {2, static_cast<long>(timestamp), static_cast<long>(active), 0, 0};
}

// Gives a desktop only when a move is needed: a window on 1 with 3 current gives 3. An unknown
// desktop on either side means no move.
std::optional<long> desktop_to_join(std::optional<long> window_desktop, std::optional<long> current_desktop) {
    if (!window_desktop || !current_desktop) return std::nullopt;
    if (*window_desktop == ALL_DESKTOPS || *window_desktop == *current_desktop) return std::nullopt;
    return current_desktop;
}

std::array<long, 5> net_wm_desktop_data(long desktop) { return {desktop, 2, 0, 0, 0}; }

// The last dialog in the list wins over the remembered focus; with neither, the root window "."
// gets it.
std::string focus_after_raise(const std::vector<std::string>& open_dialogs, std::string_view last_focus) {
    if (!open_dialogs.empty()) return open_dialogs.back();
    if (!last_focus.empty()) return std::string(last_focus);
    return ".";
}

}  // namespace tp
