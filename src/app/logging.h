#pragma once
// The program logger and the structured event log.
//
// Every logger writes to the same handlers: the rotating text log tablora_predictor.log
// (or standard error) and the rotating JSON-lines log tablora_predictor.jsonl. Messages use
// fmt syntax: logger().warning(...) is logger().warn("Кэш: {}", text).

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "records/json.h"

namespace tp {

/// The program's own logger ("__main__", INFO). Usable before logging is set up (it then
/// writes to stderr).
spdlog::logger& logger();

/// Adds a sink that sees the program logger's records, safely while other threads log
/// (the logger's own sink list must not change then); remove it the same way.
/// A text that may hold line breaks (a notice) as one log line: breaks become blanks.
std::string log_one_line(std::string_view text);

void attach_log_sink(spdlog::sink_ptr sink);
void detach_log_sink(const spdlog::sink_ptr& sink);

/// Remembers the first error (else the first warning) the program logger writes while it
/// lives: the likeliest reason when a stage produced nothing.
class ProblemWatch {
public:
    ProblemWatch();
    ~ProblemWatch();
    ProblemWatch(const ProblemWatch&) = delete;
    ProblemWatch& operator=(const ProblemWatch&) = delete;
    /// The remembered text with secrets masked; empty when nothing was logged.
    std::string problem() const;

private:
    class Sink;
    std::shared_ptr<Sink> sink_;
};

/// The root channel (ERROR unless the command line says otherwise).
spdlog::logger& root_logger();

/// A named channel for a library-like part of the program (e.g. "http"). It follows the
/// root's threshold unless set_channel_level gave it one of its own.
spdlog::logger& channel(const std::string& name);
void set_channel_level(const std::string& name, spdlog::level::level_enum level);

/// One structured event: an INFO record whose JSON-lines form carries the fields and then
/// `event`. The text log shows the event name alone.
void log_event(std::string_view event, const Json& fields = Json::object());
/// The same at DEBUG level.
void log_debug_event(std::string_view event, const Json& fields = Json::object());

/// A record carrying an exception report: the text log shows the report on the lines after
/// the message, the JSON log in "exc".
void log_exception(spdlog::level::level_enum level, std::string_view message,
                   std::exception_ptr error = std::current_exception());

struct LoggingOptions {
    std::size_t text_max_bytes = 5'242'880;
    std::size_t json_max_bytes = 5'242'880;
    int text_backups = 3;
    int json_backups = 2;
};

/// The start-up's logging step: opens the text log (console on failure) and, unless
/// KQ9_JSON_LOG is "0", "false" or "no", the JSON log in paths().TEMP_DATA_DIR; root at
/// ERROR, the program logger at INFO. Calling it again replaces the handlers.
void setup_logging(const LoggingOptions& options = {});

/// A level name in any letter case (DEBUG, INFO, WARNING/WARN, ERROR, CRITICAL/FATAL,
/// NOTSET); nullopt for anything else.
std::optional<spdlog::level::level_enum> parse_level_name(std::string_view name);

/// The command line's --log-level: sets the root threshold (an unknown name means ERROR).
/// A level below INFO also lowers the program logger so that debug events reach the files.
void set_root_level_by_name(std::string_view name);

/// The name a level prints as: "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL".
std::string_view level_name(spdlog::level::level_enum level);

}  // namespace tp
