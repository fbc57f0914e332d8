#pragma once
// How the football data service is answering, and the failure counters of the data sources.
// Writers are the request paths and the health probe; the window only reads.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "net/clock.h"
#include "records/json.h"

namespace tp {

/// What the connection indicator says before the first probe or request.
inline constexpr std::string_view NOT_CHECKED_ICON = "⚪";
inline constexpr std::string_view NOT_CHECKED_TEXT = "Связь ещё не проверена";

class ServerHealth {
public:
    static constexpr std::string_view OK = "ok";
    static constexpr std::string_view DEGRADED = "degraded";
    static constexpr std::string_view DOWN = "down";

    explicit ServerHealth(int degraded_ms = 2000, int down_ms = 8000,
                          WallClock wall_clock = wall_time_seconds);

    /// One answer: its latency and, when the answer was a failure, an error text.
    void record_response(double elapsed_ms, std::string_view error = "");
    /// A failed request: recorded as an answer of twice `down_ms` with that error.
    void record_error(std::string_view error);
    /// The health probe's outcome: a probe that reached the service does not clear a
    /// failure that a real request recorded since the previous probe (a port that accepts
    /// connections may still answer every request with an error).
    void record_probe_response(double elapsed_ms);
    void record_probe_error(std::string_view error);

    std::string state() const;
    /// False until the first answer, error or probe is recorded.
    bool checked() const;
    /// The failure text of the last error, whole (as the tracker keeps it).
    std::string error() const;

    /// Called after every record, on the recording thread, outside the tracker's lock: a
    /// window shows a failed request at once instead of at the next probe.
    /// The listener hears until the returned handle goes; a handle that outlives the
    /// tracker does nothing.
    using Listener = std::function<void()>;
    using Subscription = std::shared_ptr<void>;
    [[nodiscard]] Subscription listen(Listener listener);
    /// "state", "checked_at", "latency_ms" (one decimal), "error", "consecutive_errors".
    Json snapshot() const;
    /// (icon, message) for the connection indicator; before anything was recorded it says
    /// that the connection was not checked yet.
    std::pair<std::string, std::string> icon_text() const;

    const int degraded_ms;
    const int down_ms;

private:
    void _record(double elapsed_ms, std::string_view error);
    void _notify() const;

    WallClock wall_clock_;
    mutable std::mutex _lock;
    std::string _state{OK};
    double _checked_at = 0.0;
    double _last_ms = 0.0;
    std::string _error;
    int _consecutive_errors = 0;
    bool _request_failed_since_probe = false;
    bool _checked = false;
    struct Listeners {
        std::mutex lock;
        std::map<int, Listener> by_id;
        int next = 1;
    };
    std::shared_ptr<Listeners> _listeners = std::make_shared<Listeners>();
};

/// Counts reported outcomes and opens after failures in a row; nothing is ever held back on
/// its account, its effects are its state and two log lines.
class CircuitBreaker {
public:
    explicit CircuitBreaker(int failure_threshold = 5, double recovery_timeout = 30.0,
                            int success_threshold = 2, WallClock wall_clock = wall_time_seconds);

    void record_success();
    void record_failure();
    /// Open; an open breaker past its recovery time closes here and answers false.
    bool is_open();
    bool allow();
    void reset();

    int failures() const;
    int successes() const;

    const int failure_threshold;
    const double recovery_timeout;
    const int success_threshold;

private:
    WallClock wall_clock_;
    mutable std::mutex _lock;
    int _failures = 0;
    int _successes = 0;
    double _opened_at = 0.0;
    bool _open = false;
};

/// The process-wide tracker and breakers, made on first use.
ServerHealth& SERVER_HEALTH();
CircuitBreaker& BREAKER_FOOTBALL();
CircuitBreaker& BREAKER_BASKETBALL();

/// The first `n` characters (code points) of UTF-8 text.
std::string utf8_prefix(std::string_view text, std::size_t n);

}  // namespace tp
