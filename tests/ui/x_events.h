#pragma once
// X events the window tests send themselves (Xlib stays out of the gtest files: its macros
// clash with gtest's names).

#include <string>
#include <vector>

namespace tp::test {

/// Sends a window the message a window manager sends when the user presses its close
/// control (WM_PROTOCOLS / WM_DELETE_WINDOW). `frame_id` is the window id as `wm frame`
/// gives it ("0x..."). False when the display could not be opened.
bool send_wm_delete(const std::string& frame_id);

/// A client that watches the root window as a window manager does (SubstructureNotify, which
/// several clients may select) and can advertise what a manager supports in _NET_SUPPORTED.
class RootWatch {
public:
    RootWatch();
    ~RootWatch();  // takes its _NET_SUPPORTED away again
    RootWatch(const RootWatch&) = delete;
    RootWatch& operator=(const RootWatch&) = delete;
    bool ok() const { return dpy_ != nullptr; }

    /// Sets _NET_SUPPORTED on the root to these atoms; none: deletes the property.
    void advertise(const std::vector<std::string>& atoms);

    struct Message {
        std::string type;    // the message type's atom name
        unsigned long window = 0;
        long data[5] = {};
    };
    /// The client messages that reached the root since the last call (does not wait).
    std::vector<Message> take();

private:
    void* dpy_ = nullptr;
};

}  // namespace tp::test
