/*
 * Gives the UI tests an outside view of an X server: it reads windows, properties and focus, runs
 * a window manager as a child process, and sends or records window messages. Each function in xwin
 * opens its own connection, takes one snapshot and reports failure as 0, -1, false or an empty
 * list, so tests poll these functions until the state they want appears. PlainWindow and RootWatch
 * instead keep one connection for life, because the server drops a client's windows and event
 * selections when it disconnects. WindowManagerRun only spawns the manager; nothing may count on
 * managed windows until its ready() has returned true.
 */
#include "x_events.h"

// The test helpers (gtest) before Xlib, whose macros (None, Bool ...) clash with gtest's names.
#include "support/test_support.h"
#include "ui_support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "ui/x11_connection.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace tp::test {
namespace {

// One connection per read; a window 0 is the root.
struct Connection : x11::Connection {
    Window window(unsigned long id) const { return id == 0 ? root() : static_cast<Window>(id); }
};

}  // namespace

namespace xwin {

std::vector<unsigned long> root_windows(const std::string& property) {
    Connection c;
    std::vector<unsigned long> out;
    for (long w : c.longs(c.root(), property.c_str(), XA_WINDOW)) out.push_back(static_cast<unsigned long>(w));
    return out;
}

std::vector<long> cardinals(unsigned long window, const std::string& property) {
    Connection c;
    return c.cardinals(c.window(window), property.c_str());
}

std::vector<std::string> atoms(unsigned long window, const std::string& property) {
    Connection c;
    std::vector<std::string> out;
    for (long a : c.longs(c.window(window), property.c_str(), XA_ATOM)) {
        // Xlib allocates the name, so it is copied into the result before being freed. An atom
        // without a name is left out, which can make the result shorter than the property.
        char* name = XGetAtomName(c.get(), static_cast<Atom>(a));
        if (name) {
            out.emplace_back(name);
            XFree(name);
        }
    }
    return out;
}

// 0 stands both for no hint and for no connection.
unsigned long transient_for(unsigned long window) {
    Connection c;
    if (!c.get()) return 0;
    Window master = 0;
    if (!XGetTransientForHint(c.get(), c.window(window), &master)) return 0;
    return master;
}

// X may answer with None (0) or PointerRoot (1) instead of a real window. The focus can also sit
// on a child of the client window, so compare it through inside() rather than with ==.
unsigned long input_focus() {
    Connection c;
    if (!c.get()) return 0;
    Window w = 0;
    int revert = 0;
    XGetInputFocus(c.get(), &w, &revert);
    return w;
}

// Climbs from the window through its parents until it meets the ancestor or the root. A window
// counts as inside itself, and since the match is tested before the root check, everything on the
// screen is inside the root. Window 0 gives false without a query.
bool inside(unsigned long window, unsigned long ancestor) {
    Connection c;
    if (!c.get()) return false;
    for (Window cur = static_cast<Window>(window); cur != 0;) {
        if (cur == ancestor) return true;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int n = 0;
        // The window may have been destroyed since its id was read; that counts as not inside.
        if (!XQueryTree(c.get(), cur, &root, &parent, &children, &n)) return false;
        if (children) XFree(children);
        if (cur == root) return false;
        cur = parent;
    }
    return false;
}

// IsViewable needs the window and all its ancestors to be mapped. A client whose frame the manager
// has unmapped, as for another desktop, is therefore not viewable even if it is itself still
// mapped.
bool viewable(unsigned long window) {
    Connection c;
    XWindowAttributes a{};
    return c.get() && XGetWindowAttributes(c.get(), c.window(window), &a) && a.map_state == IsViewable;
}

// Returns x, y, width and height without the manager's frame, or an empty vector on failure. The
// position is translated to the root because the attributes give it relative to the parent, which
// is the frame under a reparenting manager.
std::vector<int> root_area(unsigned long window) {
    Connection c;
    if (!c.get()) return {};
    XWindowAttributes a{};
    int x = 0, y = 0;
    Window child = 0;
    if (!XGetWindowAttributes(c.get(), c.window(window), &a) ||
        !XTranslateCoordinates(c.get(), c.window(window), DefaultRootWindow(c.get()), 0, 0, &x, &y, &child))
        return {};
    return {x, y, a.width, a.height};
}

unsigned long client_named(const std::string& title) {
    Connection c;
    if (!c.get()) return 0;
    // Tk's wrappers are children of the root without a manager and grandchildren (or deeper)
    // with one: a walk of the whole tree.
    std::vector<Window> todo{DefaultRootWindow(c.get())};
    while (!todo.empty()) {
        const Window w = todo.back();
        todo.pop_back();
        char* name = nullptr;
        XClassHint hint{};
        // Only the presence of a class matters: a window without WM_CLASS is passed over even when
        // its title matches, though its children are still searched.
        const bool has_class = XGetClassHint(c.get(), w, &hint) != 0;
        if (has_class) {
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        if (has_class && XFetchName(c.get(), w, &name) && name) {
            const bool match = title == name;
            XFree(name);
            if (match) return w;
        }
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(c.get(), w, &root, &parent, &children, &n) && children) {
            todo.insert(todo.end(), children, children + n);
            XFree(children);
        }
    }
    return 0;
}

// The client list does not give the stacking order, so the order comes from the root's children.
// The first viewable one from the top that holds a listed, viewable client decides; a popup menu
// above it holds none and is skipped.
unsigned long topmost_client() {
    const std::vector<unsigned long> listed = root_windows("_NET_CLIENT_LIST");
    Connection c;
    if (!c.get()) return 0;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(c.get(), DefaultRootWindow(c.get()), &root, &parent, &children, &n)) return 0;
    std::vector<Window> stack(children, children + n);  // bottom to top
    if (children) XFree(children);
    for (auto top = stack.rbegin(); top != stack.rend(); ++top) {
        if (!viewable(*top)) continue;
        for (unsigned long client : listed)
            if (inside(client, *top) && viewable(client)) return client;
    }
    return 0;
}

long current_desktop() {
    const std::vector<long> d = xwin::cardinals(0, "_NET_CURRENT_DESKTOP");
    return d.empty() ? -1 : d[0];
}

bool frame_in_work_area(unsigned long w, std::string* why) {
    const std::vector<int> a = xwin::root_area(w);
    const std::vector<long> e = xwin::cardinals(w, "_NET_FRAME_EXTENTS");
    const std::vector<long> areas = xwin::cardinals(0, "_NET_WORKAREA");
    // _NET_WORKAREA holds x, y, width and height for each desktop in turn, so desktop 1 starts at
    // index 4. An unknown desktop (-1) is read as desktop 0.
    const std::size_t at = 4 * static_cast<std::size_t>(std::max(0L, current_desktop()));
    if (a.size() != 4 || e.size() != 4 || areas.size() < at + 4) {
        *why = "no frame or work area yet";
        return false;
    }
    // The extents come as left, right, top, bottom. A client at 5,24 sized 1590x945 with extents
    // 5, 5, 24, 5 has a frame from 0,0 to 1600,974, which just fits a 1600x974 work area since
    // touching edges are allowed.
    const long left = a[0] - e[0], top = a[1] - e[2], right = a[0] + a[2] + e[1], bottom = a[1] + a[3] + e[3];
    *why = "frame " + std::to_string(left) + "," + std::to_string(top) + " to " + std::to_string(right) + "," +
           std::to_string(bottom) + " in work area " + std::to_string(areas[at]) + "," + std::to_string(areas[at + 1]) +
           " " + std::to_string(areas[at + 2]) + "x" + std::to_string(areas[at + 3]);
    return left >= areas[at] && top >= areas[at + 1] && right <= areas[at] + areas[at + 2] &&
           bottom <= areas[at + 1] + areas[at + 3];
}

}  // namespace xwin

PlainWindow::PlainWindow(const std::string& title, int width, int height) {
    Display* dpy = XOpenDisplay(nullptr);
    dpy_ = dpy;
    if (!dpy) return;
    const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, static_cast<unsigned>(width),
                                         static_cast<unsigned>(height), 0, 0, WhitePixel(dpy, DefaultScreen(dpy)));
    id_ = w;
    XStoreName(dpy, w, title.c_str());
    XClassHint hint{};
    std::string cls = "PlainWindow";
    hint.res_name = cls.data();
    hint.res_class = cls.data();
    // Without a class client_named() would never find this window.
    XSetClassHint(dpy, w, &hint);
    XSizeHints size{};
    // Marks position and size as chosen by the user, which asks the manager to keep them instead
    // of placing the window itself. The hints have to be set before mapping, when the manager
    // reads them.
    size.flags = USPosition | USSize;
    size.width = width;
    size.height = height;
    XSetWMNormalHints(dpy, w, &size);
    XMapRaised(dpy, w);
    // The server has handled the requests once this returns, but the manager may not have taken
    // the window yet.
    XSync(dpy, False);
}

PlainWindow::~PlainWindow() {
    auto* dpy = static_cast<Display*>(dpy_);
    if (!dpy) return;
    XDestroyWindow(dpy, static_cast<Window>(id_));
    XCloseDisplay(dpy);
}

void PlainWindow::activate() const {
    if (!dpy_) return;
    // The leading 2 is the EWMH source indication for a pager, that is, a direct user action;
    // managers may refuse the same request from an ordinary application to prevent focus stealing.
    x11::Connection().send_to_root(static_cast<Window>(id_), "_NET_ACTIVE_WINDOW", {2, 0, 0, 0, 0});
}

namespace {

// The manager's command line. xfwm4 reads its settings only through xfconfd, a D-Bus service:
// it runs on a session bus of its own (dbus-run-session; without a bus xfwm4 ends at once with
// "Xfconf could not be initialized", and a missing bus address would make D-Bus start a bus
// that outlives the test; a bus without xfconfd leaves it on its built-in defaults). No
// compositor and no session manager: the tests need neither.
std::vector<std::string> manager_command(const std::string& program) {
    if (program == "xfwm4")
        return {"/usr/bin/dbus-run-session", "--", "/usr/bin/xfwm4", "--compositor=off", "--sm-client-disable"};
    // posix_spawn does not search PATH, so the program needs its full path.
    return {"/usr/bin/" + program};
}

// Starts the manager as the leader of a process group of its own, so that the helpers it
// starts (the bus, xfconfd) are stopped with it.
long start_manager(const std::string& program, const std::string& output) {
    // The child gets the environment as it stands at posix_spawn, so these guards must stay in
    // scope until then.
    EnvGuard no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    EnvGuard no_session("SESSION_MANAGER", std::nullopt);
    EnvGuard no_a11y("NO_AT_BRIDGE", "1");  // GTK would start the accessibility bus
    std::vector<std::string> words = manager_command(program);
    std::vector<char*> argv;
    // The pointers refer into the strings of words, which must not change or go away before the
    // spawn.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Appending keeps the output of an earlier run when ready() starts the manager again. Standard
    // error is then pointed at the same file, so this action has to come first.
    posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 means a new group whose id is the child's own pid; stop_manager() relies on that
    // when it signals -pid.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, words[0].c_str(), &fa, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// Ends the whole group: the leader is waited for, the rest (the bus, xfconfd) get the signal too.
void stop_manager(long pid) {
    // Negating a failed pid of -1 would signal process 1, and 0 would signal the test's own group.
    if (pid <= 0) return;
    ::kill(-static_cast<pid_t>(pid), SIGTERM);
    // If the leader has not ended within ten seconds, the group is killed and the blocking waitpid
    // collects the leader, leaving no zombie.
    if (wait_child(pid, std::chrono::seconds(10)) < 0) {
        ::kill(-static_cast<pid_t>(pid), SIGKILL);
        ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
    }
    ::kill(-static_cast<pid_t>(pid), SIGKILL);  // a helper that outlived the leader
}

}  // namespace

// The manager finds its server through the inherited environment, so the X server must be running
// before this is constructed.
WindowManagerRun::WindowManagerRun(const std::string& program, const std::string& output)
    : program_(program), output_(output), pid_(start_manager(program, output)) {}

WindowManagerRun::~WindowManagerRun() { stop_manager(pid_); }

// Meant to be polled: besides testing readiness, a call starts the manager again if it has ended.
bool WindowManagerRun::ready() {
    int status = 0;
    // With WNOHANG, waitpid returns the pid only once the leader has ended, and also reaps it. Its
    // leftover helpers are killed before a new group is started.
    if (pid_ > 0 && ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG) == static_cast<pid_t>(pid_)) {
        ::kill(-static_cast<pid_t>(pid_), SIGKILL);
        pid_ = start_manager(program_, output_);
    }
    // The check window shows that a manager has announced itself; the supported list must also
    // name _NET_ACTIVE_WINDOW, which the tests use to activate windows and read the active one.
    if (pid_ <= 0 || xwin::root_windows("_NET_SUPPORTING_WM_CHECK").empty()) return false;
    for (const std::string& a : xwin::atoms(0, "_NET_SUPPORTED"))
        if (a == "_NET_ACTIVE_WINDOW") return true;
    return false;
}

// Asks the window to close, as a manager's close button does. True means the message went out
// without an X error, not that the window has closed, so callers still wait for the program to
// exit.
bool send_wm_delete(const std::string& frame_id) {
    // A window the server does not know yet (Tk has not sent its requests) is an X error,
    // reported instead of ending the test process.
    const x11::Connection x;
    if (!x) return false;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    // The id is hexadecimal text, with or without 0x; text that is no number makes stoul throw.
    ev.xclient.window = static_cast<Window>(std::stoul(frame_id, nullptr, 16));
    ev.xclient.message_type = XInternAtom(x.get(), "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(x.get(), "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window, so the id
    // must be the program's own window.
    XSendEvent(x.get(), ev.xclient.window, False, NoEventMask, &ev);
    return !x.failed();
}

RootWatch::RootWatch() {
    Display* dpy = XOpenDisplay(nullptr);
    dpy_ = dpy;
    if (!dpy) return;
    // Client messages sent to the root with this mask arrive here, as requests to a window manager
    // do. Several clients may select it at once, unlike SubstructureRedirect, which only one may
    // hold.
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    XSync(dpy, False);
}

RootWatch::~RootWatch() {
    if (!dpy_) return;
    // A root property outlives the connection that set it, so it is removed here or later programs
    // would still see the advertised features.
    advertise({});
    XCloseDisplay(static_cast<Display*>(dpy_));
}

// Poses as a manager supporting the named features; an empty list removes the property altogether.
void RootWatch::advertise(const std::vector<std::string>& atoms) {
    auto* dpy = static_cast<Display*>(dpy_);
    if (!dpy) return;
    const Atom supported = XInternAtom(dpy, "_NET_SUPPORTED", False);
    if (atoms.empty()) {
        XDeleteProperty(dpy, DefaultRootWindow(dpy), supported);
    } else {
        std::vector<Atom> list;
        for (const std::string& a : atoms) list.push_back(XInternAtom(dpy, a.c_str(), False));
        // Format 32 data is passed to Xlib as an array of longs, whatever their size, which is why
        // a vector of Atom can be handed over directly.
        XChangeProperty(dpy, DefaultRootWindow(dpy), supported, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
    }
    XSync(dpy, False);
}

// Returns the client messages received since the last call, in order of arrival, and empties the
// queue.
std::vector<RootWatch::Message> RootWatch::take() {
    std::vector<Message> out;
    auto* dpy = static_cast<Display*>(dpy_);
    if (!dpy) return out;
    // The round trip brings in every event the server has already sent; a message sent later waits
    // for the next call.
    XSync(dpy, False);
    while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        // The same mask also reports windows being created, mapped or moved; those events are
        // dropped.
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
