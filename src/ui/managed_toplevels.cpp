#include "ui/managed_toplevels.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/logging.h"
#include "ui/window_fit.h"
#include "ui/x11_manager.h"

namespace tp {

namespace {

// The manager sets a window's frame extents when it frames it, which may come a little after
// Tk sees the map: a few tries 100 ms apart.
constexpr int kFrameTries = 40;
constexpr int kFrameRetryMs = 100;

// What the last request found, so that the next try waits for the manager to act on it.
struct FrameFitting {
    std::optional<ScreenRect> before_request;
    int waits = 0;
};
constexpr int kSettleTries = 5;

// A manager may take the new size well before the new place.
bool same_place(const ScreenRect& a, const ScreenRect& b) { return a.x == b.x && a.y == b.y; }

// Until the frame lies within the work area: Tk's idea of where the frame is can be wrong at
// the first map (a manager may place a too-wide frame past the screen's edge on its own), so
// each request is checked once the manager has acted on it.
void fit_frame(tk::Interp& ip, std::shared_ptr<FrameFitting> state, int tries_left) {
    if (!ip.main_window_exists() || tries_left <= 0) return;
    auto again = [&ip, state, tries_left] {
        ip.after(kFrameRetryMs, [&ip, state, tries_left] { fit_frame(ip, state, tries_left - 1); });
    };
    const std::optional<FramedWindow> framed = x11_framed_window(ip.call({"winfo", "id", "."}));
    const std::optional<ScreenRect> tk_corner = parse_geometry(ip.call({"wm", "geometry", "."}));
    if (!framed || !tk_corner) return again();
    if (state->before_request && same_place(*state->before_request, framed->client) && ++state->waits < kSettleTries)
        return again();
    const ScreenRect work = x11_work_area().value_or(ScreenRect{
        0, 0, std::stoi(ip.call({"winfo", "screenwidth", "."})), std::stoi(ip.call({"winfo", "screenheight", "."}))});
    const std::optional<FrameFit> fit = fit_frame_into(framed->client, framed->frame, work);
    if (!fit) return;
    // The minimum size must not hold the window past the work area.
    const std::vector<std::string> min = ip.call_list({"wm", "minsize", "."});
    if (min.size() == 2)
        ip.call({"wm", "minsize", ".", std::min(std::stoi(min[0]), fit->width), std::min(std::stoi(min[1]), fit->height)});
    const FrameFit request = tk_request_for(*fit, framed->frame, framed->client, tk_corner->x, tk_corner->y);
    logger().debug("Окно вписано в рабочую область: {} (было {}, рамка {} {} {} {})", request.geometry(),
                   ip.call({"wm", "geometry", "."}), framed->frame.left, framed->frame.right, framed->frame.top,
                   framed->frame.bottom);
    state->before_request = framed->client;
    state->waits = 0;
    ip.call({"wm", "geometry", ".", request.geometry()});
    ip.call({"update", "idletasks"});  // Tk sends it now, not at its next idle moment
    again();
}

}  // namespace

void watch_managed_toplevels(tk::Interp& ip) {
    if (ip.call({"tk", "windowingsystem"}) != "x11") return;
    tk::Interp* ipp = &ip;
    auto fitted = std::make_shared<bool>(false);
    const std::string on_main_map = ip.command([ipp, fitted](const tk::CommandArgs& a) {
        if (a.empty() || a[0] != "." || *fitted) return std::string();
        *fitted = true;
        if (x11_manager_supports("_NET_FRAME_EXTENTS")) fit_frame(*ipp, std::make_shared<FrameFitting>(), kFrameTries);
        return std::string();
    });
    ip.call({"bind", ".", "<Map>", "+" + on_main_map + " %W"});
    // A manager may list a transient window in its task bar beside the main one (icewm does).
    const std::string on_map = ip.command([ipp](const tk::CommandArgs& a) {
        if (a.empty() || a[0] == ".") return std::string();
        if (ipp->call({"winfo", "toplevel", a[0]}) != a[0] || ipp->call({"wm", "transient", a[0]}).empty())
            return std::string();
        x11_keep_off_taskbar(ipp->call({"winfo", "id", a[0]}));
        return std::string();
    });
    // The tour's steps are plain toplevels, tk_messageBox's boxes are of class Dialog.
    for (const char* cls : {"Toplevel", "Dialog"}) ip.call({"bind", cls, "<Map>", "+" + on_map + " %W"});
}

}  // namespace tp
