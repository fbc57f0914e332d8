/*
 * Follows the data source in two separate ways: a latency and error state for display, and
 * breakers that open after repeated failures. Samples from requests and probes are normally
 * classified under a lock, and listeners are called once it is released, so they may read the
 * state back. A failed request outlasts the next good probe, which therefore cannot hide it. The
 * breakers keep their own locks and counters, and close again after enough successes or a
 * wall-clock timeout.
 */
#include "net/health.h"

#include <vector>

#include <fmt/format.h>

#include "app/logging.h"
#include "net/api_config.h"
#include "records/safe.h"

namespace tp {

// Cuts by code points, not bytes, so a Cyrillic letter is never split: "мс" with n = 1 gives the
// two bytes of "м". A stray byte that starts no sequence counts as one character.
std::string utf8_prefix(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    std::size_t count = 0;
    while (i < text.size() && count < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        i += len;
        ++count;
    }
    // A sequence cut off at the end of the text can push i past its size, hence the min.
    return std::string(text.substr(0, std::min(i, text.size())));
}

ServerHealth::ServerHealth(int degraded, int down, WallClock wall_clock)
    : degraded_ms(degraded), down_ms(down), wall_clock_(std::move(wall_clock)) {}

void ServerHealth::record_response(double elapsed_ms, std::string_view error) {
    {
        std::lock_guard lock(_lock);
        _request_failed_since_probe = !error.empty();
    }
    _record(elapsed_ms, error);
}

// After a failed request the first good probe only moves the check time and clears the flag;
// state, latency and error stay. A second good probe, with no failed request in between, is
// recorded normally and can bring the state back to OK.
void ServerHealth::record_probe_response(double elapsed_ms) {
    bool keep_failure = false;
    {
        std::lock_guard lock(_lock);
        keep_failure = _request_failed_since_probe;
        _request_failed_since_probe = false;
        if (keep_failure) {
            _checked_at = wall_clock_();
            _checked = true;
        }
    }
    if (keep_failure) {
        _notify();
        return;
    }
    _record(elapsed_ms, "");
}

// Clears the flag because the probe's own error now replaces the request's, so the next good probe
// may restore the state at once. Twice down_ms stands in for a latency that was not measured.
void ServerHealth::record_probe_error(std::string_view error) {
    {
        std::lock_guard lock(_lock);
        _request_failed_since_probe = false;
    }
    _record(static_cast<double>(down_ms) * 2.0, error);
}

void ServerHealth::_record(double elapsed_ms, std::string_view error) {
    // The key must never reach a record the window shows.
    const std::string masked = error.empty() ? std::string() : mask_api_key(error);
    {
        std::lock_guard lock(_lock);
        _last_ms = elapsed_ms;
        _checked_at = wall_clock_();
        _checked = true;
        // Any error text means DOWN whatever the latency. Otherwise the limits are exclusive: a
        // time equal to degraded_ms is still OK, and one equal to down_ms is only DEGRADED.
        if (!masked.empty()) {
            ++_consecutive_errors;
            _error = utf8_prefix(masked, 120);
            _state = DOWN;
        } else {
            _consecutive_errors = 0;
            _error.clear();
            if (elapsed_ms > down_ms) {
                _state = DOWN;
            } else if (elapsed_ms > degraded_ms) {
                _state = DEGRADED;
            } else {
                _state = OK;
            }
        }
    }
    _notify();
}

void ServerHealth::_notify() const {
    // Listeners are copied and called without the lock, so one may subscribe or unsubscribe from
    // inside its call. The price is that a listener removed meanwhile can still be called once
    // from the copy.
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(_listeners->lock);
        for (const auto& [id, l] : _listeners->by_id) listeners.push_back(l);
    }
    for (const Listener& l : listeners) l();
}

ServerHealth::Subscription ServerHealth::listen(Listener listener) {
    int id = 0;
    {
        std::lock_guard lock(_listeners->lock);
        id = _listeners->next++;
        _listeners->by_id.emplace(id, std::move(listener));
    }
    // A weak reference lets a subscription outlive this object: removal then finds no set and does
    // nothing.
    std::weak_ptr<Listeners> set = _listeners;
    return Subscription(nullptr, [set, id](void*) {
        if (const auto s = set.lock()) {
            std::lock_guard lock(s->lock);
            s->by_id.erase(id);
        }
    });
}

bool ServerHealth::checked() const {
    std::lock_guard lock(_lock);
    return _checked;
}

std::string ServerHealth::error() const {
    std::lock_guard lock(_lock);
    return _error;
}

// Goes through record_response, so a non-empty error also sets the flag that holds back the next
// good probe.
void ServerHealth::record_error(std::string_view error) {
    record_response(static_cast<double>(down_ms) * 2.0, error);
}

std::string ServerHealth::state() const {
    std::lock_guard lock(_lock);
    return _state;
}

Json ServerHealth::snapshot() const {
    // One lock for all fields, so the state, latency and error belong to the same sample.
    std::lock_guard lock(_lock);
    Json out = Json::object();
    out["state"] = _state;
    out["checked_at"] = _checked_at;
    out["latency_ms"] = round_half_even(_last_ms, 1);
    out["error"] = _error;
    out["consecutive_errors"] = _consecutive_errors;
    return out;
}

std::pair<std::string, std::string> ServerHealth::icon_text() const {
    std::string state;
    double last = 0.0;
    std::string error;
    {
        std::lock_guard lock(_lock);
        // No probe and no request yet: there is no latency to show.
        if (!_checked) return {std::string(NOT_CHECKED_ICON), std::string(NOT_CHECKED_TEXT)};
        state = _state;
        last = _last_ms;
        error = _error;
    }
    const std::string ms = format_fixed(last, 0, false, true);
    if (state == OK) return {"🟢", "Соединение в норме (" + ms + " мс)"};
    if (state == DEGRADED) return {"🟡", "Сервер отвечает медленно (" + ms + " мс)"};
    if (!error.empty()) return {"🔴", "Ошибка сети: " + utf8_prefix(error, 60)};
    // Reached when DOWN came from an answer slower than down_ms, which leaves no error text.
    return {"🔴", "Нет связи с источником данных"};
}

CircuitBreaker::CircuitBreaker(int failure, double recovery, int success, WallClock wall_clock)
    : failure_threshold(failure),
      recovery_timeout(recovery),
      success_threshold(success),
      wall_clock_(std::move(wall_clock)) {}

// One success wipes the failure count, so only failures in a row can open a closed breaker. While
// open, successes are counted towards closing it early.
void CircuitBreaker::record_success() {
    std::lock_guard lock(_lock);
    _failures = 0;
    if (!_open) {
        _successes = 0;
        return;
    }
    ++_successes;
    if (_successes >= success_threshold) {
        _open = false;
        _successes = 0;
        logger().info("CircuitBreaker: восстановлен после probe-успехов");
    }
}

void CircuitBreaker::record_failure() {
    std::lock_guard lock(_lock);
    ++_failures;
    // Further failures while open are counted but do not move _opened_at, so they cannot prolong
    // the timeout.
    if (_open) return;
    if (_failures >= failure_threshold) {
        _open = true;
        _opened_at = wall_clock_();
        _successes = 0;
        logger().warn(fmt::format("CircuitBreaker: разомкнут после {} ошибок подряд", _failures));
    }
}

// Not a plain query: once recovery_timeout has passed, the call itself closes the breaker.
// _failures is kept, so if no success comes first, the next failure is already at the threshold
// and opens it again at once.
bool CircuitBreaker::is_open() {
    std::lock_guard lock(_lock);
    if (!_open) return false;
    if (wall_clock_() - _opened_at >= recovery_timeout) {
        _open = false;
        _successes = 0;
        return false;
    }
    return true;
}

bool CircuitBreaker::allow() { return !is_open(); }

void CircuitBreaker::reset() {
    std::lock_guard lock(_lock);
    _failures = 0;
    _successes = 0;
    _open = false;
}

int CircuitBreaker::failures() const {
    std::lock_guard lock(_lock);
    return _failures;
}

int CircuitBreaker::successes() const {
    std::lock_guard lock(_lock);
    return _successes;
}

ServerHealth& SERVER_HEALTH() {
    static ServerHealth health;
    return health;
}

CircuitBreaker& BREAKER_FOOTBALL() {
    static CircuitBreaker breaker;
    return breaker;
}

CircuitBreaker& BREAKER_BASKETBALL() {
    static CircuitBreaker breaker;
    return breaker;
}

}  // namespace tp
