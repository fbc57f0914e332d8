#include "x_events.h"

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

}  // namespace tp::test
