/*
 * Opens a private display connection under a process-wide error handler that only sets a flag, and
 * offers property reads and root-window messages on it. X reports errors asynchronously, so the
 * flag means something only after a sync, and closing the connection hands the earlier handler
 * back.
 */
#include "ui/x11_connection.h"

#include <X11/Xatom.h>

namespace tp::x11 {

namespace {

bool g_x_error = false;

int note_x_error(Display*, XErrorEvent*) {
    g_x_error = true;
    return 0;
}

}  // namespace

Connection::Connection() : dpy_(XOpenDisplay(nullptr)), previous_(XSetErrorHandler(note_x_error)) {
    g_x_error = false;
}

Connection::~Connection() {
    if (dpy_) {
        // Brings in late errors while the flag-setting handler is still installed; after the
        // restore they would reach the previous one.
        XSync(dpy_, False);
        XCloseDisplay(dpy_);
    }
    XSetErrorHandler(previous_);
}

bool Connection::failed() const {
    if (dpy_) XSync(dpy_, False);
    return g_x_error;
}

std::vector<long> Connection::longs(Window w, const char* property, Atom type) const {
    std::vector<long> out;
    if (!dpy_) return out;
    const Atom prop = XInternAtom(dpy_, property, True);
    if (prop == 0) return out;  // no client ever named it
    Atom got = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, w, prop, 0, 4096, False, type, &got, &format, &count, &left, &data) == Success &&
        data && got == type && format == 32) {
        const auto* v = reinterpret_cast<const long*>(data);
        out.assign(v, v + count);
    }
    if (data) XFree(data);
    return out;
}

std::vector<long> Connection::cardinals(Window w, const char* property) const {
    std::vector<long> out = longs(w, property, XA_CARDINAL);
    // Where a long has 64 bits, Xlib may sign-extend an item: 0xFFFFFFFF arrives as -1 and leaves
    // here as 4294967295.
    for (long& v : out) v = static_cast<long>(static_cast<unsigned long>(v) & 0xFFFFFFFFUL);
    return out;
}

void Connection::send_to_root(Window about, const char* type, const std::array<long, 5>& words) const {
    if (!dpy_) return;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = about;
    ev.xclient.message_type = XInternAtom(dpy_, type, False);
    ev.xclient.format = 32;
    for (int i = 0; i < 5; ++i) ev.xclient.data.l[i] = words[static_cast<std::size_t>(i)];
    // Only queued here; the sync in failed() or the destructor pushes it out.
    XSendEvent(dpy_, root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

}  // namespace tp::x11
