#include "x_events.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tp::test {
namespace {

bool g_x_error = false;

int record_x_error(Display*, XErrorEvent*) {
    g_x_error = true;
    return 0;
}

}  // namespace

bool send_wm_delete(const std::string& frame_id) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return false;
    // A window the server does not know yet (Tk has not sent its requests) is an X error;
    // Xlib's default handler would end the test process for it, so it is reported instead.
    g_x_error = false;
    XErrorHandler previous = XSetErrorHandler(record_x_error);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = static_cast<Window>(std::stoul(frame_id, nullptr, 16));
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, ev.xclient.window, False, NoEventMask, &ev);
    XSync(dpy, False);
    XSetErrorHandler(previous);
    XCloseDisplay(dpy);
    return !g_x_error;
}

RootWatch::RootWatch() {
    Display* dpy = XOpenDisplay(nullptr);
    dpy_ = dpy;
    if (!dpy) return;
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    XSync(dpy, False);
}

RootWatch::~RootWatch() {
    if (!dpy_) return;
    advertise({});
    XCloseDisplay(static_cast<Display*>(dpy_));
}

void RootWatch::advertise(const std::vector<std::string>& atoms) {
    auto* dpy = static_cast<Display*>(dpy_);
    if (!dpy) return;
    const Atom supported = XInternAtom(dpy, "_NET_SUPPORTED", False);
    if (atoms.empty()) {
        XDeleteProperty(dpy, DefaultRootWindow(dpy), supported);
    } else {
        std::vector<Atom> list;
        for (const std::string& a : atoms) list.push_back(XInternAtom(dpy, a.c_str(), False));
        XChangeProperty(dpy, DefaultRootWindow(dpy), supported, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
    }
    XSync(dpy, False);
}

std::vector<RootWatch::Message> RootWatch::take() {
    std::vector<Message> out;
    auto* dpy = static_cast<Display*>(dpy_);
    if (!dpy) return out;
    XSync(dpy, False);
    while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type != ClientMessage) continue;
        Message m;
        char* name = XGetAtomName(dpy, ev.xclient.message_type);
        m.type = name ? name : "";
        if (name) XFree(name);
        m.window = ev.xclient.window;
        for (int i = 0; i < 5; ++i) m.data[i] = ev.xclient.data.l[i];
        out.push_back(m);
    }
    return out;
}

}  // namespace tp::test
