/*
 * Opens a short-lived X connection in each of two independent functions, one searching the root
 * window's list of supported hints and the other sending the manager a client message; they share
 * no state, so the caller has to check for support itself.
 */
#include "ui/instance/x11_activation.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

#include "ui/instance/raise_plan.h"

namespace tp {

namespace {

// A connection of its own: Tk's is not reachable from here, and these few requests need none
// of its state.
using DisplayPtr = std::unique_ptr<Display, int (*)(Display*)>;

DisplayPtr open_display() { return DisplayPtr(XOpenDisplay(nullptr), XCloseDisplay); }

}  // namespace

bool x11_manager_supports_active_window() {
    DisplayPtr dpy = open_display();
    if (!dpy) return false;
    const Atom supported = XInternAtom(dpy.get(), "_NET_SUPPORTED", True);
    const Atom active = XInternAtom(dpy.get(), "_NET_ACTIVE_WINDOW", True);
    if (supported == 0 || active == 0) return false;  // no client ever named them
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    const int rc = XGetWindowProperty(dpy.get(), DefaultRootWindow(dpy.get()), supported, 0, 4096, False,
                                      XA_ATOM, &type, &format, &count, &left, &data);
    bool found = false;
    // A missing property comes back with type 0 and fails the XA_ATOM test. Xlib hands over format
    // 32 items as C longs, the size of an Atom, so the cast also holds on 64-bit systems.
    if (rc == Success && data && type == XA_ATOM && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count && !found; ++i) found = atoms[i] == active;
    }
    if (data) XFree(data);
    return found;
}

bool x11_request_active_window(const std::string& window) {
    unsigned long id = 0;
    try {
        // Base 16 takes the id with or without its 0x: "0x3a00007" gives 60817415. Text with no
        // leading hex number, or too large a one, throws and gives false.
        id = std::stoul(window, nullptr, 16);
    } catch (const std::exception&) {
        return false;
    }
    if (id == 0) return false;
    DisplayPtr dpy = open_display();
    if (!dpy) return false;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = static_cast<Window>(id);
    ev.xclient.message_type = XInternAtom(dpy.get(), "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    const auto words = net_active_window_data();
    for (int i = 0; i < 5; ++i) ev.xclient.data.l[i] = words[static_cast<std::size_t>(i)];
    // These masks take the event to the client that redirects the root window's children: the
    // manager.
    XSendEvent(dpy.get(), DefaultRootWindow(dpy.get()), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(dpy.get());
    return true;
}

}  // namespace tp
