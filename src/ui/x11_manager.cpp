#include "ui/x11_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <exception>
#include <memory>
#include <vector>

#include "ui/instance/raise_plan.h"

namespace tp {

namespace {

// A connection of its own: Tk's is not reachable from here, and these few requests need none
// of its state.
using DisplayPtr = std::unique_ptr<Display, int (*)(Display*)>;

DisplayPtr open_display() { return DisplayPtr(XOpenDisplay(nullptr), XCloseDisplay); }

bool g_x_error = false;
int note_x_error(Display*, XErrorEvent*) {
    g_x_error = true;
    return 0;
}

// A window that is gone (or never was) is an X error, which Xlib's default handler would end
// the process for: while this lives, errors are noted instead. Only the Tk thread calls here,
// and Tk reads its own connection only between such calls.
class QuietErrors {
public:
    QuietErrors() : previous_(XSetErrorHandler(note_x_error)) { g_x_error = false; }
    ~QuietErrors() { XSetErrorHandler(previous_); }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;
    bool failed(Display* dpy) const {
        XSync(dpy, False);
        return g_x_error;
    }

private:
    XErrorHandler previous_;
};

Window parse_window(const std::string& id) {
    try {
        return static_cast<Window>(std::stoul(id, nullptr, 16));
    } catch (const std::exception&) {
        return 0;
    }
}

// A 32-bit property as longs (Xlib's form of format 32); empty when absent or of another type.
std::vector<long> longs(Display* dpy, Window w, const char* name, Atom type) {
    std::vector<long> out;
    const Atom prop = XInternAtom(dpy, name, True);
    if (prop == 0) return out;  // no client ever named it
    Atom got = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, w, prop, 0, 4096, False, type, &got, &format, &count, &left, &data) ==
            Success &&
        data && got == type && format == 32) {
        const auto* v = reinterpret_cast<const long*>(data);
        out.assign(v, v + count);
    }
    if (data) XFree(data);
    return out;
}

std::optional<long> cardinal(Display* dpy, Window w, const char* name) {
    const std::vector<long> v = longs(dpy, w, name, XA_CARDINAL);
    if (v.empty()) return std::nullopt;
    return static_cast<long>(static_cast<unsigned long>(v[0]) & 0xFFFFFFFFUL);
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
        if (parent == root) break;
        cur = parent;
    }
    return w;
}

// Runs `fn(dpy, client)` for the client window of the toplevel `tk_window`, on a connection of
// its own; false when there is no display or id, `fn` says false, or an X error came up.
template <class Fn>
bool on_client(const std::string& tk_window, Fn fn) {
    const Window id = parse_window(tk_window);
    if (id == 0) return false;
    DisplayPtr dpy = open_display();
    if (!dpy) return false;
    QuietErrors quiet;
    const Window client = client_of(dpy.get(), id);
    if (quiet.failed(dpy.get())) return false;
    const bool ok = fn(dpy.get(), client);
    return !quiet.failed(dpy.get()) && ok;
}

void send_to_root(Display* dpy, Window about, const char* type, const std::array<long, 5>& words) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = about;
    ev.xclient.message_type = XInternAtom(dpy, type, False);
    ev.xclient.format = 32;
    for (int i = 0; i < 5; ++i) ev.xclient.data.l[i] = words[static_cast<std::size_t>(i)];
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

}  // namespace

bool x11_manager_supports(const char* hint) {
    DisplayPtr dpy = open_display();
    if (!dpy) return false;
    const Atom wanted = XInternAtom(dpy.get(), hint, True);
    if (wanted == 0) return false;
    for (long a : longs(dpy.get(), DefaultRootWindow(dpy.get()), "_NET_SUPPORTED", XA_ATOM))
        if (static_cast<Atom>(a) == wanted) return true;
    return false;
}

bool x11_request_active_window(const std::string& tk_window) {
    return on_client(tk_window, [](Display* dpy, Window client) {
        if (const std::optional<long> desktop =
                desktop_to_join(cardinal(dpy, client, "_NET_WM_DESKTOP"),
                                cardinal(dpy, DefaultRootWindow(dpy), "_NET_CURRENT_DESKTOP")))
            send_to_root(dpy, client, "_NET_WM_DESKTOP", net_wm_desktop_data(*desktop));
        send_to_root(dpy, client, "_NET_ACTIVE_WINDOW", net_active_window_data());
        return true;
    });
}

std::optional<ScreenRect> x11_work_area() {
    DisplayPtr dpy = open_display();
    if (!dpy) return std::nullopt;
    const Window root = DefaultRootWindow(dpy.get());
    const std::vector<long> v = longs(dpy.get(), root, "_NET_WORKAREA", XA_CARDINAL);
    const std::size_t desk = static_cast<std::size_t>(cardinal(dpy.get(), root, "_NET_CURRENT_DESKTOP").value_or(0));
    // One x, y, width, height per desktop; a manager may give only the first.
    const std::size_t at = v.size() >= 4 * (desk + 1) ? 4 * desk : 0;
    if (v.size() < at + 4 || v[at + 2] <= 0 || v[at + 3] <= 0) return std::nullopt;
    return ScreenRect{static_cast<int>(v[at]), static_cast<int>(v[at + 1]), static_cast<int>(v[at + 2]),
                      static_cast<int>(v[at + 3])};
}

std::optional<FramedWindow> x11_framed_window(const std::string& tk_window) {
    FramedWindow f;
    const bool ok = on_client(tk_window, [&f](Display* dpy, Window client) {
        const std::vector<long> e = longs(dpy, client, "_NET_FRAME_EXTENTS", XA_CARDINAL);
        XWindowAttributes a{};
        int x = 0, y = 0;
        Window child = 0;
        if (e.size() < 4 || !XGetWindowAttributes(dpy, client, &a) ||
            !XTranslateCoordinates(dpy, client, DefaultRootWindow(dpy), 0, 0, &x, &y, &child))
            return false;
        f.client = ScreenRect{x, y, a.width, a.height};
        f.frame = FrameExtents{static_cast<int>(e[0]), static_cast<int>(e[1]), static_cast<int>(e[2]),
                               static_cast<int>(e[3])};
        return true;
    });
    if (!ok) return std::nullopt;
    return f;
}

bool x11_keep_off_taskbar(const std::string& tk_window) {
    return on_client(tk_window, [](Display* dpy, Window client) {
        constexpr long add = 1;  // _NET_WM_STATE_ADD
        send_to_root(dpy, client, "_NET_WM_STATE",
                     {add, static_cast<long>(XInternAtom(dpy, "_NET_WM_STATE_SKIP_TASKBAR", False)),
                      static_cast<long>(XInternAtom(dpy, "_NET_WM_STATE_SKIP_PAGER", False)), 2, 0});
        return true;
    });
}

}  // namespace tp
