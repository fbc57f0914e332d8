#include "x_events.h"

#include <X11/Xlib.h>

namespace tp::test {

bool send_wm_delete(const std::string& frame_id) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return false;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = static_cast<Window>(std::stoul(frame_id, nullptr, 16));
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, ev.xclient.window, False, NoEventMask, &ev);
    XFlush(dpy);
    XCloseDisplay(dpy);
    return true;
}

}  // namespace tp::test
