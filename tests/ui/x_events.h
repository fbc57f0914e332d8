#pragma once
// X events the window tests send themselves (Xlib stays out of the gtest files: its macros
// clash with gtest's names).

#include <memory>
#include <optional>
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

/// What the X server and its window manager hold, read through a connection of its own per
/// call. Windows are X ids; 0 names the root window. A window that is gone reads as empty.
namespace xwin {
/// A WINDOW-typed property of the root (_NET_CLIENT_LIST_STACKING, _NET_ACTIVE_WINDOW ...).
std::vector<unsigned long> root_windows(const std::string& property);
/// A CARDINAL property (_NET_WM_DESKTOP, _NET_CURRENT_DESKTOP, _NET_FRAME_EXTENTS ...).
std::vector<long> cardinals(unsigned long window, const std::string& property);
/// The names in an ATOM property (_NET_WM_STATE ...).
std::vector<std::string> atoms(unsigned long window, const std::string& property);
/// WM_TRANSIENT_FOR, 0 without one.
unsigned long transient_for(unsigned long window);
/// The window that has the keyboard focus (0 for none, 1 for PointerRoot).
unsigned long input_focus();
/// `window` is `ancestor` or lies inside it.
bool inside(unsigned long window, unsigned long ancestor);
/// The window is mapped and so are all its ancestors (IsViewable).
bool viewable(unsigned long window);
/// The window's own area on the root: x, y, width, height (empty when gone).
std::vector<int> root_area(unsigned long window);
/// The Tk wrapper of a toplevel whose WM_NAME is `title` (the first found), 0 when none.
unsigned long client_named(const std::string& title);
/// The managed client (listed in _NET_CLIENT_LIST) highest in the X server's stacking order
/// among the viewable ones, 0 when none: what the user sees on top. (A manager's own
/// _NET_CLIENT_LIST_STACKING may be missing: xfwm4 writes none while it manages one window.)
unsigned long topmost_client();
/// The current desktop (_NET_CURRENT_DESKTOP), -1 when the manager names none.
long current_desktop();
/// A window's frame (its own area and the manager's _NET_FRAME_EXTENTS round it) lies within
/// the current desktop's work area; `why` says how it does not.
bool frame_in_work_area(unsigned long w, std::string* why);
}  // namespace xwin

/// A plain window of another program: mapped with `title` at (0, 0) in `width` x `height`;
/// destroyed with this object.
class PlainWindow {
public:
    PlainWindow(const std::string& title, int width, int height);
    ~PlainWindow();
    PlainWindow(const PlainWindow&) = delete;
    PlainWindow& operator=(const PlainWindow&) = delete;
    unsigned long id() const { return id_; }
    /// Asks the window manager to activate it, as a task bar does when it is clicked.
    void activate() const;

private:
    void* dpy_ = nullptr;
    unsigned long id_ = 0;
};

/// A real window manager (`program`: "icewm", "openbox", "xfwm4") on $DISPLAY while this
/// lives, with the helpers it starts; ready() once it has said so on the root window
/// (_NET_SUPPORTING_WM_CHECK, and _NET_ACTIVE_WINDOW in _NET_SUPPORTED: all three set both
/// once they manage the screen).
class WindowManagerRun {
public:
    /// Its output goes to `output`.
    WindowManagerRun(const std::string& program, const std::string& output);
    ~WindowManagerRun();
    WindowManagerRun(const WindowManagerRun&) = delete;
    WindowManagerRun& operator=(const WindowManagerRun&) = delete;
    /// Starts it again when it has ended (a server just started may refuse its first client).
    bool ready();

private:
    std::string program_, output_;
    long pid_ = -1;
};

}  // namespace tp::test
