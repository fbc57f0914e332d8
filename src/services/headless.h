#pragma once
// The unattended run (--headless): collect the day once, export the matches whose over-1.5
// probability reaches the floor, and end. Never touches Tcl/Tk, so it runs without a display.

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>

#include "services/collection_run.h"

namespace tp {

struct HeadlessOptions {
    /// The day as "YYYY-MM-DD" (already validated).
    std::string date;
    /// The date-time text of the day for the log line ("2026-12-21 00:00:00").
    std::string date_text;
    double min_prob = 0.0;
    std::filesystem::path output;
    /// Waits, in milliseconds (tests shorten them).
    int poll_ms = 500;
    int collection_timeout_ms = 1200 * 1000;
    int export_timeout_ms = 60 * 1000;
    /// Where the run's outcome is shown besides the log (a cron job mails what it prints):
    /// the export line on `out`, the reason of a failed run as one line on `err`.
    std::ostream* out = nullptr;
    std::ostream* err = nullptr;
};

/// Writes `data` to `path` (the format follows the extension); false with a reason on failure.
using ExportFunction =
    std::function<bool(const std::filesystem::path& path, const MatchList& data, std::string* error)>;

/// The matches of the export set: all of them when min_prob <= 0, else those whose
/// prob_tb15 >= min_prob, in list order.
MatchList headless_export_set(const MatchList& matches, double min_prob);

/// Runs one collection and the export; the process exit code: 0 when the export wrote its
/// file or no match qualified, 1 when nothing was collected, the wait timed out, a
/// prediction could not be stored in the history, the export failed, or SIGINT / SIGTERM
/// interrupted the run (it is cancelled and saves what it has finished; no export).
int run_headless(const HeadlessOptions& options, CollectionServices services,
                 const ExportFunction& export_fn);

/// A sink that logs what a window would show ("[title] message" for notices).
class LoggingCollectionSink : public CollectionSink {
public:
    void on_notice(const std::string& kind, const std::string& title,
                   const std::string& message) override;
    void on_total(int total) override;
};

}  // namespace tp
