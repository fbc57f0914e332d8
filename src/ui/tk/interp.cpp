/*
 * Runs one Tcl interpreter, with Tk on request, as a C++ object: commands go in as lists of Words,
 * and Tcl errors come out as TclError. In the other direction, static procs carry Tcl's commands,
 * timers and variable traces to C++ functions and stop exceptions there. Tcl holds bare pointers
 * to the records of those callbacks, so a record must be unregistered before it is freed. Text is
 * converted between UTF-8 and Tcl's internal form on each crossing. The interpreter belongs to the
 * thread that constructed it, and a check aborts the process on use from another.
 */
#include "ui/tk/interp.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <tk.h>

#include "app/logging.h"

namespace tp::tk {

namespace {

// Tcl's "utf-8" encoding, looked up once (Tcl keeps it for the life of the process).
Tcl_Encoding utf8_encoding() {
    static Tcl_Encoding enc = Tcl_GetEncoding(nullptr, "utf-8");
    return enc;
}

// ASCII without NUL has the same bytes in both forms and skips the conversion. Tcl stores NUL as
// the bytes C0 80, so going in the zero byte is caught here, and coming out the C0 is.
bool needs_conversion(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80 || c == 0) return true;
    return false;
}

// The object comes back with a reference count of zero: the caller must hand it to a Word, a list
// or the interpreter's result, which then owns it.
Tcl_Obj* new_string(std::string_view s) {
    if (!needs_conversion(s)) return Tcl_NewStringObj(s.data(), static_cast<int>(s.size()));
    // Tcl 8.6 keeps characters outside the basic plane as surrogate pairs internally; the
    // utf-8 encoding turns real 4-byte UTF-8 (and NUL) into that form.
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    Tcl_ExternalToUtfDString(utf8_encoding(), s.data(), static_cast<int>(s.size()), &ds);
    Tcl_Obj* obj = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    return obj;
}

// `len` counts bytes, not characters.
std::string internal_to_utf8(const char* s, int len) {
    if (!needs_conversion(std::string_view(s, static_cast<std::size_t>(len))))
        return std::string(s, static_cast<std::size_t>(len));
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    Tcl_UtfToExternalDString(utf8_encoding(), s, len, &ds);
    std::string out(Tcl_DStringValue(&ds), static_cast<std::size_t>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    return out;
}

}  // namespace

// ---- words ----

Word::Word(std::string_view text) : obj_(new_string(text)) { Tcl_IncrRefCount(obj_); }
Word::Word(const char* text) : Word(std::string_view(text)) {}
Word::Word(const std::string& text) : Word(std::string_view(text)) {}
// A new Tcl object has a count of zero. Each constructor takes one reference and the destructor
// gives it back, so the object lives as long as its last holder.
Word::Word(int value) : obj_(Tcl_NewIntObj(value)) { Tcl_IncrRefCount(obj_); }
Word::Word(long value) : obj_(Tcl_NewLongObj(value)) { Tcl_IncrRefCount(obj_); }
Word::Word(long long value) : obj_(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value))) {
    Tcl_IncrRefCount(obj_);
}
Word::Word(double value) : obj_(Tcl_NewDoubleObj(value)) { Tcl_IncrRefCount(obj_); }
Word::Word(Tcl_Obj* obj) : obj_(obj) { Tcl_IncrRefCount(obj_); }
// Copies share one Tcl object. Its count is not atomic and Tcl ties objects to their thread, so a
// Word must not be handed to another thread.
Word::Word(const Word& other) : obj_(other.obj_) { Tcl_IncrRefCount(obj_); }
Word& Word::operator=(const Word& other) {
    if (this != &other) {
        Tcl_IncrRefCount(other.obj_);
        Tcl_DecrRefCount(obj_);
        obj_ = other.obj_;
    }
    return *this;
}
Word::~Word() { Tcl_DecrRefCount(obj_); }

// Elements are added as objects, not pasted as text, so no quoting is needed: list({"a b", 1}) has
// two elements and reads as {a b} 1. The list takes its own references, so the words may die
// afterwards.
Word list(std::initializer_list<Word> words) {
    Tcl_Obj* l = Tcl_NewListObj(0, nullptr);
    for (const Word& w : words) Tcl_ListObjAppendElement(nullptr, l, w.obj());
    return Word(l);
}

Word list(const std::vector<Word>& words) {
    Tcl_Obj* l = Tcl_NewListObj(0, nullptr);
    for (const Word& w : words) Tcl_ListObjAppendElement(nullptr, l, w.obj());
    return Word(l);
}

Word list_of(const std::vector<std::string>& texts) {
    Tcl_Obj* l = Tcl_NewListObj(0, nullptr);
    for (const std::string& t : texts) Tcl_ListObjAppendElement(nullptr, l, new_string(t));
    return Word(l);
}

std::string to_utf8(Tcl_Obj* obj) {
    int len = 0;
    const char* s = Tcl_GetStringFromObj(obj, &len);
    return internal_to_utf8(s, len);
}

// ---- interpreter ----

struct Interp::CommandData {
    Interp* owner;
    Command fn;
};

// Tcl knows a timer by this record's address, so the record stays in one heap block from
// registration until it fires or is cancelled.
struct Interp::TimerData {
    Interp* owner;
    TimerId id;
    Tcl_TimerToken token;  // null for an idle callback
    std::function<void()> fn;
};

struct Interp::TraceData {
    Interp* owner;
    std::string name;
    std::function<void()> fn;
};

Interp::Interp(const char* argv0, bool with_tk, const char* window_class)
    : owner_(std::this_thread::get_id()) {
    Tcl_FindExecutable(argv0);
    interp_ = Tcl_CreateInterp();
    // Under LANG=C Tcl would pick iso8859-1 for file names, exec and channels.
    Tcl_SetSystemEncoding(interp_, "utf-8");
    if (Tcl_Init(interp_) != TCL_OK) {
        // The message lives in the interpreter, so it is copied before the deletion. The deletion
        // is done by hand because a constructor that throws does not run the destructor.
        std::string msg = _result();
        Tcl_DeleteInterp(interp_);
        interp_ = nullptr;
        throw TkInitError("Tcl_Init: " + msg);
    }
    // Background errors are logged; Tk's error dialog never opens.
    define("::tp::bgerror", [this](const CommandArgs& args) {
        report_background_error(args.empty() ? std::string() : args[0]);
        return std::string();
    });
    call({"interp", "bgerror", "", "::tp::bgerror"});
    if (with_tk) {
        // The application name (WM_CLASS's first half) comes from argv0.
        if (window_class && *window_class && argv0 && *argv0) {
            std::string name = argv0;
            // Tk_Init reads this variable, so it is set first, without the directory: "/opt/x/app"
            // becomes "app".
            if (const auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
            Tcl_SetVar2Ex(interp_, "argv0", nullptr, Tcl_NewStringObj(name.c_str(), -1), TCL_GLOBAL_ONLY);
        }
        if (Tk_Init(interp_) != TCL_OK) {
            std::string msg = _result();
            Tcl_DeleteInterp(interp_);
            interp_ = nullptr;
            throw TkInitError(msg);
        }
        // Set only after Tk has loaded: report_background_error takes a missing main window for a
        // closed one only when this is true.
        with_tk_ = true;
        // "." is not mapped yet, so WM_CLASS carries this class from the start.
        if (window_class && *window_class) Tk_SetClass(Tk_MainWindow(interp_), window_class);
    }
}

Interp::~Interp() {
    if (!interp_) return;
    // Timer and idle handlers belong to the thread, not to the interpreter, so they would outlive
    // it and fire on freed records.
    for (auto& [id, t] : timers_) cancel_timer(*t);
    timers_.clear();
    // Deleting the interpreter deletes its commands, and _command_delete frees their records. The
    // trace records go after it, since Tcl's variables point at them until then.
    if (!Tcl_InterpDeleted(interp_)) Tcl_DeleteInterp(interp_);
    traces_.clear();
}

void Interp::assert_tk_thread() const {
    if (std::this_thread::get_id() != owner_) {
        std::fputs("Tcl touched outside the Tk thread\n", stderr);
        std::abort();
    }
}

std::string Interp::_result() {
    return to_utf8(Tcl_GetObjResult(interp_));
}

// The words are passed as they are, with no parsing or substitution, so "$x" or "[y]" in a text
// stays plain text. The command runs at global level even when called from inside a Tcl procedure.
std::string Interp::call(const std::vector<Word>& words) {
    assert_tk_thread();
    std::vector<Tcl_Obj*> objv;
    objv.reserve(words.size());
    for (const Word& w : words) objv.push_back(w.obj());
    int rc = Tcl_EvalObjv(interp_, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
    std::string result = _result();
    // Clears the copied result so that it cannot be read later as another command's.
    Tcl_ResetResult(interp_);
    if (rc == TCL_ERROR) throw TclError(result);
    return result;
}

std::string Interp::call(std::initializer_list<Word> words) {
    return call(std::vector<Word>(words));
}

// Swallows a failure and drops the result; a call from the wrong thread still aborts.
bool Interp::try_call(std::initializer_list<Word> words) noexcept {
    try {
        call(words);
        return true;
    } catch (...) {
        return false;
    }
}

std::vector<std::string> Interp::call_list(std::initializer_list<Word> words) {
    assert_tk_thread();
    std::vector<Tcl_Obj*> objv;
    for (const Word& w : words) objv.push_back(w.obj());
    int rc = Tcl_EvalObjv(interp_, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
    // This reference keeps the list alive through the reset, because `elems` below points into it.
    // A result of {DejaVu Sans} Courier gives two strings; one that is not a valid list, such as
    // an unclosed brace, throws.
    Word result(Tcl_GetObjResult(interp_));
    Tcl_ResetResult(interp_);
    if (rc == TCL_ERROR) throw TclError(to_utf8(result.obj()));
    int n = 0;
    Tcl_Obj** elems = nullptr;
    if (Tcl_ListObjGetElements(interp_, result.obj(), &n, &elems) != TCL_OK) {
        std::string msg = _result();
        Tcl_ResetResult(interp_);
        throw TclError(msg);
    }
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out.push_back(to_utf8(elems[i]));
    return out;
}

int Interp::_command_proc(ClientData data, Tcl_Interp* ip, int objc, Tcl_Obj* const objv[]) {
    auto* cd = static_cast<CommandData*>(data);
    // The barrier: nothing thrown by C++ code crosses Tcl's C frames.
    try {
        CommandArgs args;
        args.reserve(static_cast<std::size_t>(objc > 0 ? objc - 1 : 0));
        // objv[0] is the command's own name, so the arguments start at 1.
        for (int i = 1; i < objc; ++i) args.push_back(to_utf8(objv[i]));
        std::string result = cd->fn(args);
        Tcl_SetObjResult(ip, new_string(result));
        return TCL_OK;
    } catch (const std::exception& e) {
        // The exception becomes a Tcl error: an enclosing call() throws it again as TclError, and
        // from an event it reaches the background error handler.
        Tcl_SetObjResult(ip, new_string(e.what()));
    } catch (...) {
        Tcl_SetObjResult(ip, new_string("unknown C++ exception"));
    }
    return TCL_ERROR;
}

void Interp::_command_delete(ClientData data) { delete static_cast<CommandData*>(data); }

// Tcl owns the record and frees it through _command_delete when the command is deleted or defined
// again under the same name.
void Interp::define(const std::string& name, Command fn) {
    assert_tk_thread();
    auto* cd = new CommandData{this, std::move(fn)};
    Tcl_CreateObjCommand(interp_, name.c_str(), &Interp::_command_proc, cd,
                         &Interp::_command_delete);
}

void Interp::undefine(const std::string& name) noexcept {
    assert_tk_thread();
    if (interp_ && !Tcl_InterpDeleted(interp_)) Tcl_DeleteCommand(interp_, name.c_str());
}

// The counter only grows, so names are not reused: the first is ::tp::cb1. The command stays until
// undefine or the end of the interpreter.
std::string Interp::command(Command fn) {
    std::string name = "::tp::cb" + std::to_string(++next_command_);
    define(name, std::move(fn));
    return name;
}

std::string Interp::command(std::function<void()> fn) {
    return command(Command([f = std::move(fn)](const CommandArgs&) {
        f();
        return std::string();
    }));
}

void Interp::_timer_proc(ClientData data) {
    auto* td = static_cast<TimerData*>(data);
    Interp* self = td->owner;
    // Take ownership out of the map first: the callback may cancel or add timers.
    auto it = self->timers_.find(td->id);
    if (it == self->timers_.end()) return;
    // While the callback runs its id is no longer pending, and cancelling it does nothing; `keep`
    // holds the function until it returns.
    std::unique_ptr<TimerData> keep = std::move(it->second);
    self->timers_.erase(it);
    try {
        keep->fn();
    } catch (const std::exception& e) {
        self->report_background_error(e.what());
    } catch (...) {
        self->report_background_error("unknown C++ exception");
    }
}

TimerId Interp::after_idle(std::function<void()> fn) {
    assert_tk_thread();
    TimerId id = ++next_timer_;
    auto td = std::make_unique<TimerData>(TimerData{this, id, nullptr, std::move(fn)});
    // Tcl gets the record's address before the map takes ownership; moving the unique_ptr leaves
    // that address unchanged.
    Tcl_DoWhenIdle(&Interp::_timer_proc, td.get());
    timers_.emplace(id, std::move(td));
    return id;
}

void Interp::cancel_timer(TimerData& td) {
    // A null token marks an idle callback, which Tcl finds by the pair of function and record
    // address.
    if (td.token) Tcl_DeleteTimerHandler(td.token);
    else Tcl_CancelIdleCall(&Interp::_timer_proc, &td);
}

TimerId Interp::after(int ms, std::function<void()> fn) {
    assert_tk_thread();
    TimerId id = ++next_timer_;
    auto td = std::make_unique<TimerData>(TimerData{this, id, nullptr, std::move(fn)});
    td->token = Tcl_CreateTimerHandler(ms, &Interp::_timer_proc, td.get());
    timers_.emplace(id, std::move(td));
    return id;
}

void Interp::after_cancel(TimerId id) {
    assert_tk_thread();
    auto it = timers_.find(id);
    // An id that has fired or was cancelled before is ignored.
    if (it == timers_.end()) return;
    cancel_timer(*it->second);
    timers_.erase(it);
}

bool Interp::timer_pending(TimerId id) const {
    assert_tk_thread();
    return timers_.count(id) != 0;
}

std::string Interp::get_var(const std::string& name) {
    assert_tk_thread();
    Tcl_Obj* v = Tcl_GetVar2Ex(interp_, name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    if (!v) {
        std::string msg = _result();
        Tcl_ResetResult(interp_);
        throw TclError(msg);
    }
    return to_utf8(v);
}

// Write traces on the variable run before this returns.
void Interp::set_var(const std::string& name, const Word& value) {
    assert_tk_thread();
    if (!Tcl_SetVar2Ex(interp_, name.c_str(), nullptr, value.obj(),
                       TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG)) {
        std::string msg = _result();
        Tcl_ResetResult(interp_);
        throw TclError(msg);
    }
}

char* Interp::_trace_proc(ClientData data, Tcl_Interp*, const char*, const char*, int flags) {
    auto* td = static_cast<TraceData*>(data);
    // While the interpreter is being destroyed the callback is not run.
    if (flags & TCL_INTERP_DESTROYED) return nullptr;
    try {
        td->fn();
    } catch (const std::exception& e) {
        td->owner->report_background_error(e.what());
    } catch (...) {
        td->owner->report_background_error("unknown C++ exception");
    }
    // A non-null return would make the write itself fail, so errors are only reported and the new
    // value stands.
    return nullptr;
}

void Interp::trace_write(const std::string& name, std::function<void()> fn) {
    assert_tk_thread();
    auto td = std::make_unique<TraceData>(TraceData{this, name, std::move(fn)});
    Tcl_TraceVar2(interp_, name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_TRACE_WRITES,
                  &Interp::_trace_proc, td.get());
    traces_.push_back(std::move(td));
}

void Interp::remove_traces(const std::string& name) {
    assert_tk_thread();
    for (auto it = traces_.begin(); it != traces_.end();) {
        if ((*it)->name == name) {
            // Tcl removes a trace only if flags, function and record all match those given to
            // trace_write. It must happen before the erase frees the record.
            Tcl_UntraceVar2(interp_, name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_TRACE_WRITES,
                            &Interp::_trace_proc, it->get());
            it = traces_.erase(it);
        } else {
            ++it;
        }
    }
}

void Interp::update() {
    assert_tk_thread();
    // Callbacks run inside this loop, so state may change under the caller, and it goes on while
    // they keep queueing events that are ready.
    while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
    }
}

bool Interp::do_one_event(bool wait) {
    assert_tk_thread();
    return Tcl_DoOneEvent(wait ? TCL_ALL_EVENTS : (TCL_ALL_EVENTS | TCL_DONT_WAIT)) != 0;
}

void Interp::main_loop() {
    assert_tk_thread();
    // Returns once no main window is left.
    Tk_MainLoop();
}

bool Interp::main_window_exists() {
    assert_tk_thread();
    return with_tk_ && Tk_MainWindow(interp_) != nullptr;
}

void Interp::set_background_error_sink(std::function<void(const std::string&)> sink) {
    bg_sink_ = std::move(sink);
}

void Interp::report_background_error(const std::string& message) {
    // A script that was still running when the window was closed (a message box's own
    // clean-up) fails on the destroyed application: the close, not a fault.
    if (with_tk_ && Tk_MainWindow(interp_) == nullptr) {
        logger().info("Tk: после закрытия окна: {}", message);
        return;
    }
    if (bg_sink_) {
        // A sink that throws does not lose the message: it falls through to the log.
        try {
            bg_sink_(message);
            return;
        } catch (...) {
        }
    }
    logger().error("Tk background error: {}", message);
}

}  // namespace tp::tk
