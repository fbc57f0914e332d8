#pragma once
// Crash hooks and the diagnostic report.
//
// C++ has no traceback: an exception report is its type and message (with nested causes),
// preceded by a backtrace where one can be had (an exception that reaches std::terminate
// is reported before the stack unwinds, so the backtrace shows where it was thrown).

#include <exception>
#include <stdexcept>
#include <string>

#include "records/json.h"

namespace tp {

struct ExceptionInfo {
    std::string type;     // demangled type name, e.g. "std::runtime_error"
    std::string message;  // what(), empty for an exception that is no std::exception
    std::string report;   // the printed report: causes, type and message, one per line
};

/// A keyboard break (Ctrl+C) turned into an exception by the layer that handles the
/// signal: it ends the run with exit code 1 like any failure, but is no crash and is not
/// recorded.
struct KeyboardInterrupt : std::runtime_error {
    KeyboardInterrupt() : std::runtime_error("KeyboardInterrupt") {}
};

/// Type, message and printed report of an exception (a null pointer gives empty texts).
ExceptionInfo describe_exception(const std::exception_ptr& error);

/// The process hook: appends the "=" entry to crash.log (creating the data folder), logs
/// the event "crash" with "error" and "type", and prints the report to stderr. A
/// KeyboardInterrupt is not recorded.
void record_process_crash(const std::exception_ptr& error, const std::string& backtrace = {});

/// The thread hook: appends the "-" entry ("thread <name>: <type>: <message>") to crash.log
/// when the data folder exists, and prints the report to stderr. An empty name shows "?".
void record_thread_crash(const std::string& thread_name, const std::exception_ptr& error,
                         const std::string& backtrace = {});

/// Installs the std::terminate hook once: an exception that nothing catches is recorded
/// (process entry on the thread that called this, thread entry elsewhere), then the previous
/// terminate handler runs. Threads started through start_thread are recorded by it anyway.
void install_excepthook();

/// The diagnostic report of --crash-report: version, platform, date, six settings and the
/// last 40 lines of the JSON log (or the text log), secrets masked. Lines joined by "\n".
std::string build_crash_report();

/// The runtime text of the crash log and the report, e.g. "C++ libstdc++ (GCC 12.2.0)".
std::string runtime_version();

/// Plain text of a settings value as the report shows it: 3600, 0.9, True, None, text as is.
std::string plain_value_text(const Json& value);

}  // namespace tp
