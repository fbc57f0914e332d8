/*
 * Turns a Tk window id into its X client window and exchanges window-manager hints about it.
 * Requests and frame reads pass through on_client, which parses the id, opens a short-lived
 * connection, climbs to the client and checks for X errors before and after the work. Support and
 * work-area queries read the root window directly. A true result from a request means that it was
 * sent without an X error, not that the manager obeyed.
 */
#include "ui/x11_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <exception>
#include <vector>

#include "ui/instance/raise_plan.h"
#include "ui/x11_connection.h"

namespace tp {

namespace {

// Base 16 takes the id with or without 0x. Text that is no number, or one out of range, gives 0,
// which X does not use for a window.
Window parse_window(const std::string& id) {
    try {
        return static_cast<Window>(std::stoul(id, nullptr, 16));
    } catch (const std::exception&) {
        return 0;
    }
}

std::optional<long> cardinal(const x11::Connection& x, Window w, const char* name) {
    const std::vector<long> v = x.cardinals(w, name);
    if (v.empty()) return std::nullopt;
    return v[0];
}

// The client window of a Tk toplevel: the nearest window from it up that carries WM_CLASS
// (Tk sets it on its wrapper); the id itself when none does.
Window client_of(Display* dpy, Window w) {
    for (Window cur = w; cur != 0;) {
        XClassHint hint{};
        if (XGetClassHint(dpy, cur, &hint)) {
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
            return cur;
        }
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(dpy, cur, &root, &parent, &children, &n)) break;
        if (children) XFree(children);
        // The climb ends below the root; a manager's frame is reached only if nothing beneath it
        // carries the class hint.
        if (parent == root) break;
        cur = parent;
    }
    return w;
}

// Runs `fn(x, client)` for the client window of the toplevel `tk_window`, on a connection of
// its own; false when there is no display or id, `fn` says false, or an X error came up.
template <class Fn>
bool on_client(const std::string& tk_window, Fn fn) {
    const Window id = parse_window(tk_window);
    if (id == 0) return false;
    const x11::Connection x;
    if (!x) return false;
    const Window client = client_of(x.get(), id);
    // On a dead id the climb just falls back to that id, so the noted error is checked before fn
    // sends anything.
    if (x.failed()) return false;
    const bool ok = fn(x, client);
    // This second check syncs, which delivers fn's queued messages and brings back their errors.
    return !x.failed() && ok;
}

}  // namespace

bool x11_manager_supports(const char* hint) {
    const x11::Connection x;
    if (!x) return false;
    // With only-if-exists set, a name nobody has interned gives 0 and cannot be in the list.
    const Atom wanted = XInternAtom(x.get(), hint, True);
    if (wanted == 0) return false;
    for (long a : x.longs(x.root(), "_NET_SUPPORTED", XA_ATOM))
        if (static_cast<Atom>(a) == wanted) return true;
    return false;
}

bool x11_request_active_window(const std::string& tk_window) {
    return on_client(tk_window, [](const x11::Connection& x, Window client) {
        // The move goes out ahead of the activation on the same connection, so the server gets
        // them in that order.
        if (const std::optional<long> desktop =
                desktop_to_join(cardinal(x, client, "_NET_WM_DESKTOP"), cardinal(x, x.root(), "_NET_CURRENT_DESKTOP")))
            x.send_to_root(client, "_NET_WM_DESKTOP", net_wm_desktop_data(*desktop));
        x.send_to_root(client, "_NET_ACTIVE_WINDOW", net_active_window_data());
        return true;
    });
}

std::optional<ScreenRect> x11_work_area() {
    const x11::Connection x;
    if (!x) return std::nullopt;
    const std::vector<long> v = x.cardinals(x.root(), "_NET_WORKAREA");
    // Desktop 1 with eight items reads from item 4; with just four items it falls back to item 0.
    const std::size_t desk = static_cast<std::size_t>(cardinal(x, x.root(), "_NET_CURRENT_DESKTOP").value_or(0));
    // One x, y, width, height per desktop; a manager may give only the first.
    const std::size_t at = v.size() >= 4 * (desk + 1) ? 4 * desk : 0;
    if (v.size() < at + 4 || v[at + 2] <= 0 || v[at + 3] <= 0) return std::nullopt;
    return ScreenRect{static_cast<int>(v[at]), static_cast<int>(v[at + 1]), static_cast<int>(v[at + 2]),
                      static_cast<int>(v[at + 3])};
}

std::optional<FramedWindow> x11_framed_window(const std::string& tk_window) {
    FramedWindow f;
    const bool ok = on_client(tk_window, [&f](const x11::Connection& x, Window client) {
        const std::vector<long> e = x.cardinals(client, "_NET_FRAME_EXTENTS");
        XWindowAttributes a{};
        // The attributes' own x and y are relative to the parent, which may be the frame, so the
        // client's origin is translated to root coordinates instead.
        int cx = 0, cy = 0;
        Window child = 0;
        if (e.size() < 4 || !XGetWindowAttributes(x.get(), client, &a) ||
            !XTranslateCoordinates(x.get(), client, x.root(), 0, 0, &cx, &cy, &child))
            return false;
        f.client = ScreenRect{cx, cy, a.width, a.height};
        f.frame = FrameExtents{static_cast<int>(e[0]), static_cast<int>(e[1]), static_cast<int>(e[2]),
                               static_cast<int>(e[3])};
        return true;
    });
    if (!ok) return std::nullopt;
    return f;
}

bool x11_keep_off_taskbar(const std::string& tk_window) {
    return on_client(tk_window, [](const x11::Connection& x, Window client) {
        constexpr long add = 1;  // _NET_WM_STATE_ADD
        // One message carries both states, so they are added together.
        x.send_to_root(client, "_NET_WM_STATE",
                       {add, static_cast<long>(XInternAtom(x.get(), "_NET_WM_STATE_SKIP_TASKBAR", False)),
                        static_cast<long>(XInternAtom(x.get(), "_NET_WM_STATE_SKIP_PAGER", False)), 2, 0});
        return true;
    });
}

}  // namespace tp
