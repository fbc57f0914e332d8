#pragma once
// A connection of its own to $DISPLAY for a few window-manager requests and reads, shared by
// the window and its tests. Xlib's macros clash with other headers (gtest's): include this
// after them.

#include <X11/Xlib.h>

#include <array>
#include <vector>

namespace tp::x11 {

/// Opens $DISPLAY. While it lives, an X error (a window that is gone, or never was) is noted
/// instead of ending the process as Xlib's default handler would. One at a time, on one
/// thread: the window's calls come from the Tk thread only, between Tk's own reads.
class Connection {
public:
    Connection();
    ~Connection();  // syncs, closes and puts the previous handler back
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* get() const { return dpy_; }
    explicit operator bool() const { return dpy_ != nullptr; }
    Window root() const { return DefaultRootWindow(dpy_); }
    /// An X error came since the connection opened (syncs first).
    bool failed() const;
    /// A 32-bit property's items as Xlib hands them over (longs); empty when absent or of
    /// another type.
    std::vector<long> longs(Window w, const char* property, Atom type) const;
    /// A CARDINAL property's items (32 bits each, whatever a long holds).
    std::vector<long> cardinals(Window w, const char* property) const;
    /// Sends the root window the client message a window manager acts on, about window `about`.
    void send_to_root(Window about, const char* type, const std::array<long, 5>& words) const;

private:
    Display* dpy_;
    XErrorHandler previous_;
};

}  // namespace tp::x11
