/*
 * Turns exceptions into readable reports, records them in the crash log and on stderr, and builds
 * the diagnostic report. An uncaught exception reaches on_terminate, which compares the current
 * thread with the one saved by install_excepthook and picks the process or the thread recorder.
 * Both recorders describe the exception, mask the text, append an entry under a shared mutex and
 * print to stderr even when the file could not be written. build_crash_report stands apart: it
 * gathers version, settings and the tail of the event log into one string.
 */
#include "app/crash.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <typeinfo>
#include <unistd.h>
#include <vector>

#include "app/logging.h"
#include "app/paths.h"
#include "app/secrets.h"
#include "app/settings.h"
#include "app/state_file.h"
#include "app/threads.h"
#include "app/version.h"
#include "platform/process.h"
#include "records/utf8.h"

namespace fs = std::filesystem;

namespace tp {
namespace {

// Keeps entries of this process's threads whole even when one entry takes several writes.
std::mutex g_crash_log_mu;
std::terminate_handler g_previous_terminate = nullptr;
std::atomic<bool> g_installed{false};
// The thread that called install_excepthook; set before the handler is installed, because
// on_terminate compares against it.
std::thread::id g_main_thread;

std::string demangle(const char* name) {
    int status = 0;
    // The demangled text is allocated with malloc, hence std::free. If demangling fails, the raw
    // name is used.
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                               std::free);
    std::string s = (status == 0 && out) ? out.get() : name;
    // std::throw_with_nested wraps the thrown type; show the type the program threw.
    const std::string wrap = "std::_Nested_exception<";
    // "std::_Nested_exception<std::runtime_error>" becomes "std::runtime_error".
    if (s.rfind(wrap, 0) == 0 && s.back() == '>') s = s.substr(wrap.size(), s.size() - wrap.size() - 1);
    return s;
}

std::string now_text() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// Recurses into the cause before adding its own line, so the report runs from the innermost cause
// to the outermost exception. Only depth 0 fills the type and message of top, which therefore
// describe the exception that was passed in.
void describe_into(const std::exception_ptr& error, ExceptionInfo& top, std::string& report,
                   int depth) {
    std::string type, message;
    std::exception_ptr cause;
    try {
        // An exception_ptr cannot be inspected directly; rethrowing it is how the type and message
        // are reached.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        type = demangle(typeid(e).name());
        message = e.what();
        try {
            // Throws the nested cause if there is one and does nothing otherwise, so cause stays
            // null for a plain exception.
            std::rethrow_if_nested(e);
        } catch (...) {
            cause = std::current_exception();
        }
    } catch (...) {
        // Reached by types outside std::exception: a thrown int is reported as "int", with no
        // message and no search for a cause.
        const std::type_info* ti = abi::__cxa_current_exception_type();
        type = ti ? demangle(ti->name()) : "unknown exception";
    }
    // The depth test bounds the recursion; causes nested deeper than 16 levels are left out.
    if (cause && depth < 16) {
        describe_into(cause, top, report, depth + 1);
        report += "\n\nThe above exception was the direct cause of the following exception:\n\n";
    }
    report += message.empty() ? type : type + ": " + message;
    if (depth == 0) {
        top.type = type;
        top.message = message;
    }
}

bool append_crash_log(const std::string& entry) {
    std::lock_guard lock(g_crash_log_mu);
    // O_APPEND moves to the end of the file for every write, so entries of another process are not
    // overwritten.
    int fd = ::open(paths().CRASH_LOG.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // One write per entry keeps two failing processes from interleaving their lines.
    std::size_t done = 0;
    bool ok = true;
    while (done < entry.size()) {
        ssize_t n = ::write(fd, entry.data() + done, entry.size() - done);
        // A signal may interrupt the call before anything is written, which is no failure. A
        // result of 0 counts as one below, since retrying it could loop forever.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return ok;
}

std::string with_backtrace(const std::string& backtrace, const std::string& report) {
    if (backtrace.empty()) return report;
    return "Traceback (most recent call last):\n" + backtrace + report;
}

// Frames of the calling thread, outermost first, without this function's own frames.
std::string current_backtrace(int skip) {
    void* frames[64];
    int n = ::backtrace(frames, 64);
    // backtrace_symbols returns one malloc block that holds the array and its strings, so a single
    // free releases it all.
    std::unique_ptr<char*, void (*)(void*)> names(::backtrace_symbols(frames, n), std::free);
    if (!names) return {};
    std::string out;
    // Frame 0 is this function, so the loop runs backwards to put the outermost first. The handler
    // passes 2 to drop this function and itself.
    for (int i = n - 1; i >= skip; --i) out += "  " + std::string(names.get()[i]) + "\n";
    return out;
}

void on_terminate() {
    // Only the first call records. A second thread that terminates meanwhile, or a failure inside
    // the recording, goes straight to the previous handler.
    static std::atomic<bool> busy{false};
    if (!busy.exchange(true)) {
        // Null when std::terminate was called with no exception in flight; nothing is recorded
        // then.
        if (std::exception_ptr e = std::current_exception()) {
            std::string bt = current_backtrace(2);
            try {
                if (std::this_thread::get_id() == g_main_thread) record_process_crash(e, bt);
                else record_thread_crash(current_thread_name(), e, bt);
            } catch (...) {
            }
        }
    }
    if (g_previous_terminate) g_previous_terminate();
    // A terminate handler must not return, so this covers a previous handler that is missing or
    // comes back.
    std::abort();
}

// A final newline adds no empty line: "a\nb\n" gives two lines, while the blank one in "a\n\nb" is
// kept.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

std::size_t first_invalid_utf8(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size())
        if (utf8_next(s, pos) < 0) return pos;
    return std::string_view::npos;
}

}  // namespace

ExceptionInfo describe_exception(const std::exception_ptr& error) {
    ExceptionInfo info;
    if (!error) return info;
    describe_into(error, info, info.report, 0);
    return info;
}

std::string runtime_version() { return "C++ libstdc++ (GCC " __VERSION__ ")"; }

namespace {
bool is_keyboard_interrupt(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const KeyboardInterrupt&) {
        return true;
    } catch (...) {
        return false;
    }
}
}  // namespace

void record_process_crash(const std::exception_ptr& error, const std::string& backtrace) {
    // Leaves before any output, so a keyboard break reaches neither the crash log nor stderr from
    // here.
    if (!error || is_keyboard_interrupt(error)) return;
    ExceptionInfo info = describe_exception(error);
    // Masking runs on the joined text, so it covers the backtrace and the messages of all reported
    // causes.
    std::string report = mask_secrets(with_backtrace(backtrace, info.report));
    try {
        std::error_code ec;
        fs::create_directories(paths().TEMP_DATA_DIR, ec);
        std::string entry = std::string(70, '=') + "\n" + now_text() + " v" + std::string(APP_VERSION) +
                            " " + runtime_version() + " " + platform::os_description() + "\n" +
                            report + "\n";
        append_crash_log(entry);
    } catch (...) {
    }
    try {
        // Has its own try block, so trouble with the crash log does not cost the event, and
        // trouble here does not cost the stderr output.
        log_event("crash", Json{{"error", mask_secrets(info.message)}, {"type", info.type}});
    } catch (...) {
    }
    // What the runtime would have printed without the hook.
    std::fprintf(stderr, "%s\n", report.c_str());
    std::fflush(stderr);
}

void record_thread_crash(const std::string& thread_name, const std::exception_ptr& error,
                         const std::string& backtrace) {
    ExceptionInfo info = describe_exception(error);
    std::string report = mask_secrets(with_backtrace(backtrace, info.report));
    std::string name = thread_name.empty() ? "?" : thread_name;
    try {
        std::error_code ec;
        // The thread hook does not create the folder: a missing folder means no entry.
        if (fs::is_directory(paths().TEMP_DATA_DIR, ec)) {
            std::string entry = std::string(70, '-') + "\nthread " + name + ": " + info.type + ": " +
                                mask_secrets(info.message) + "\n" + report + "\n";
            append_crash_log(entry);
        }
    } catch (...) {
    }
    std::fprintf(stderr, "Exception in thread %s:\n%s\n", name.c_str(), report.c_str());
    std::fflush(stderr);
}

void install_excepthook() {
    // Installing twice would save on_terminate as its own previous handler, which would then call
    // itself without end.
    if (g_installed.exchange(true)) return;
    g_main_thread = std::this_thread::get_id();
    g_previous_terminate = std::set_terminate(on_terminate);
}

std::string plain_value_text(const Json& v) {
    if (v.is_null()) return "None";
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_float()) return repr_double(v.get<double>());
    // Must precede the integer test, which also holds for unsigned values: a number above the
    // signed 64-bit range would otherwise be shown wrongly.
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    // Arrays and objects end here; if json_dump throws, the library's own dump is used.
    try {
        return json_dump(v);
    } catch (const std::exception&) {
        return v.dump();
    }
}

std::string build_crash_report() {
    register_state_key_secret();
    std::vector<std::string> lines;
    lines.push_back("Tablora Predictor v" + std::string(APP_VERSION));
    lines.push_back(runtime_version() + " · " + platform::os_description());
    lines.push_back("Дата: " + now_text());
    lines.emplace_back();
    lines.emplace_back("Настройки:");
    for (const char* key : {"CACHE_TTL", "MAX_WORKERS", "TIMEOUT", "RETRY_TOTAL",
                            "ENABLE_CONFIDENCE_INTERVAL", "CALIBRATION_ENABLED"})
        lines.push_back("  " + std::string(key) + " = " + mask_secrets(plain_value_text(SETTINGS.get(key))));
    lines.emplace_back();
    lines.emplace_back("Последние события:");

    const Paths& p = paths();
    std::error_code ec;
    try {
        std::string text;
        bool have = false;
        auto slurp = [](const fs::path& f) {
            std::ifstream in(f, std::ios::binary);
            // The throw is caught below and becomes a line of the report, so an unreadable log
            // does not prevent the rest.
            if (!in) throw std::runtime_error("не удалось открыть " + f.string());
            std::ostringstream ss;
            ss << in.rdbuf();
            return ss.str();
        };
        // The text log is read only when the JSON log does not exist. A JSON log that cannot be
        // opened or holds invalid UTF-8 yields the error line, not a switch to the text log, whose
        // invalid bytes are replaced instead.
        if (fs::exists(p.JSON_LOG_FILE, ec)) {
            text = slurp(p.JSON_LOG_FILE);
            if (std::size_t bad = first_invalid_utf8(text); bad != std::string_view::npos)
                throw std::runtime_error("недопустимая последовательность UTF-8 в позиции " +
                                         std::to_string(bad));
            have = true;
        } else if (fs::exists(p.LOG_FILE, ec)) {
            text = utf8_replace_invalid(slurp(p.LOG_FILE));
            have = true;
        }
        if (have) {
            auto all = split_lines(text);
            // With 100 lines the start is index 60, so the last 40 are shown; with 40 or fewer it
            // is 0 and all are.
            std::size_t from = all.size() > 40 ? all.size() - 40 : 0;
            for (std::size_t i = from; i < all.size(); ++i)
                lines.push_back("  " + mask_secrets(std::string(trim_whitespace(all[i]))));
        }
    } catch (const std::exception& e) {
        lines.push_back("  (не удалось прочитать лог: " + std::string(e.what()) + ")");
    }

    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Newlines go between lines only, so the report ends without one and the caller adds it
        // when printing.
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace tp
