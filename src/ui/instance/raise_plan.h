#pragma once
// How a second start's "activate" brings the window forward, without Tk or Xlib: whether the
// window manager is asked, the words of those requests, and where the keyboard focus goes.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tp {

struct RaisePlan {
    /// Send the freedesktop _NET_ACTIVE_WINDOW request: a manager that advertises it also
    /// switches to the window's desktop, which Tk's own calls cannot do. Tk's deiconify,
    /// raise and focus calls follow in every case: a request sent is not a request honoured
    /// (some managers give such a window the keyboard but leave it covered).
    bool ask_window_manager = false;
};
RaisePlan raise_plan(std::string_view windowing_system, bool manager_supports_active_window);

/// The data words of the request: source 2 (acting for the user, as a pager or a launcher
/// does), the time stamp (0: now) and the requestor's active window (0: none).
std::array<long, 5> net_active_window_data(unsigned long timestamp = 0, unsigned long active = 0);

/// "On every desktop" in _NET_WM_DESKTOP.
inline constexpr long ALL_DESKTOPS = 0xFFFFFFFFL;
/// The desktop a window on `window_desktop` is moved to before it is activated: the current
/// one when it sits on another (some managers refuse to activate such a window); none when
/// either is unknown, it is already there or it shows on every desktop.
std::optional<long> desktop_to_join(std::optional<long> window_desktop, std::optional<long> current_desktop);
/// The data words of that move (_NET_WM_DESKTOP): the desktop, source 2.
std::array<long, 5> net_wm_desktop_data(long desktop);

/// Where the focus goes after a raise: into an open dialog (`open_dialogs` holds each one's
/// focus widget; the last one wins), else the widget of the main window that had it last,
/// else the main window.
std::string focus_after_raise(const std::vector<std::string>& open_dialogs, std::string_view last_focus);

}  // namespace tp
