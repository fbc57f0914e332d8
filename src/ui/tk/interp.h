#pragma once
// The bridge to Tcl/Tk 8.6: one interpreter with Tk, calls made of separate words, C++
// callbacks as Tcl commands, timers, variables with traces.
//
// Every word of a call is its own Tcl_Obj and runs through Tcl_EvalObjv, so outside text
// (team names, error texts) can never become script. Every string read back is converted
// from Tcl's internal form to real UTF-8. Only the thread that created the interpreter may
// use it: every entry point checks that and aborts otherwise.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <tcl.h>

namespace tp::tk {

/// A Tcl command or script failed; what() is Tcl's error message (UTF-8).
struct TclError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// Tk could not start (no display, no Tk library scripts).
struct TkInitError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Interp;

/// One word of a call: a text, a number or a list of words. Holds a reference to its
/// Tcl_Obj; build words on the Tk thread only.
class Word {
public:
    Word(std::string_view text);
    Word(const char* text);
    Word(const std::string& text);
    Word(int value);
    Word(long value);
    Word(long long value);
    Word(double value);
    Word(Tcl_Obj* obj);  // takes a new reference
    Word(const Word& other);
    Word& operator=(const Word& other);
    ~Word();
    Tcl_Obj* obj() const { return obj_; }

private:
    Tcl_Obj* obj_;
};

/// A Tcl list of the given words (itself one word).
Word list(std::initializer_list<Word> words);
Word list(const std::vector<Word>& words);
Word list_of(const std::vector<std::string>& texts);

/// Tcl's internal string form of an object as real UTF-8 (characters outside the basic
/// plane come back as 4-byte sequences, not surrogate pairs).
std::string to_utf8(Tcl_Obj* obj);

/// Arguments handed to a C++ command, already UTF-8 (the command name is not included).
using CommandArgs = std::vector<std::string>;
using Command = std::function<std::string(const CommandArgs&)>;
using TimerId = std::uint64_t;

class Interp {
public:
    /// Creates the interpreter, sets the system encoding to utf-8, loads Tcl's library and,
    /// with `with_tk`, starts Tk (throws TkInitError without a display). The calling
    /// thread becomes the Tk thread. `window_class` names the main window's class (what
    /// desktops show; Tk's default is "Tk").
    explicit Interp(const char* argv0 = nullptr, bool with_tk = true,
                    const char* window_class = nullptr);
    ~Interp();
    Interp(const Interp&) = delete;
    Interp& operator=(const Interp&) = delete;

    /// Runs one command; returns its result as UTF-8. Throws TclError.
    std::string call(std::initializer_list<Word> words);
    std::string call(const std::vector<Word>& words);
    /// The same, but a Tcl error is swallowed and reported as false (for operations that
    /// may legitimately fail: a destroyed window, no selection).
    bool try_call(std::initializer_list<Word> words) noexcept;
    /// The result as a list of UTF-8 texts.
    std::vector<std::string> call_list(std::initializer_list<Word> words);

    /// Registers `fn` as a Tcl command under a fresh name ("::tp::cb<N>") and returns that
    /// name. An exception thrown by `fn` becomes a Tcl error with its message; it never
    /// crosses Tcl's C frames.
    std::string command(Command fn);
    /// The same for a callback without result and arguments.
    std::string command(std::function<void()> fn);
    /// Registers `fn` under a fixed name (replacing an earlier command of that name).
    void define(const std::string& name, Command fn);
    /// Removes a command made by command() or define(); unknown names are ignored.
    void undefine(const std::string& name) noexcept;

    /// A one-shot timer on the Tk thread. Exceptions go to the background error handler.
    TimerId after(int ms, std::function<void()> fn);
    /// The same run once when Tk is next idle (after the redraws already queued), cancelled
    /// by after_cancel like a timer.
    TimerId after_idle(std::function<void()> fn);
    /// Cancels a pending timer; an unknown or fired id is ignored.
    void after_cancel(TimerId id);
    bool timer_pending(TimerId id) const;
    std::size_t pending_timers() const { return timers_.size(); }

    /// Global variables.
    std::string get_var(const std::string& name);
    void set_var(const std::string& name, const Word& value);
    /// Runs `fn` after every write of the global variable `name` (a Tcl write trace).
    /// Exceptions are reported as background errors.
    void trace_write(const std::string& name, std::function<void()> fn);
    /// Removes every trace that trace_write put on `name`.
    void remove_traces(const std::string& name);

    /// Runs pending events until none is left (the Tcl `update`).
    void update();
    /// Runs one event, waiting for it when `wait` is true. False when nothing ran.
    bool do_one_event(bool wait);
    /// Runs the event loop until the main window is destroyed.
    void main_loop();
    /// True while the Tk main window "." exists.
    bool main_window_exists();

    /// Where background errors (Tk callback errors) go: by default the program log as
    /// "Tk background error: <message>". No Tk dialog is ever shown.
    void set_background_error_sink(std::function<void(const std::string&)> sink);
    void report_background_error(const std::string& message);

    /// Aborts the process when called from another thread than the Tk thread.
    void assert_tk_thread() const;
    bool on_tk_thread() const { return std::this_thread::get_id() == owner_; }
    Tcl_Interp* raw() const { return interp_; }
    bool has_tk() const { return with_tk_; }

private:
    struct CommandData;
    struct TimerData;
    struct TraceData;
    static int _command_proc(ClientData data, Tcl_Interp* ip, int objc, Tcl_Obj* const objv[]);
    static void _command_delete(ClientData data);
    static void _timer_proc(ClientData data);
    static void cancel_timer(TimerData& td);
    static char* _trace_proc(ClientData data, Tcl_Interp* ip, const char* name1,
                             const char* name2, int flags);
    std::string _result();

    Tcl_Interp* interp_ = nullptr;
    std::thread::id owner_;
    bool with_tk_ = false;
    std::uint64_t next_command_ = 0;
    TimerId next_timer_ = 0;
    std::unordered_map<TimerId, std::unique_ptr<TimerData>> timers_;
    std::vector<std::unique_ptr<TraceData>> traces_;
    std::function<void(const std::string&)> bg_sink_;
};

}  // namespace tp::tk
