#pragma once
// Request spacing, the latency record and two small probes of the network layer.

#include <cstddef>
#include <deque>
#include <mutex>
#include <set>
#include <stop_token>
#include <vector>

#include "net/clock.h"

namespace tp {

/// Spaces request starts at least `min_interval` apart, process-wide. Each caller takes the
/// next ticket on the monotonic clock under a short lock (so tickets go out in arrival order)
/// and sleeps until its ticket without holding the lock.
class AsyncRateLimiter {
public:
    explicit AsyncRateLimiter(double max_rate = 20.0, Sleeper& sleeper = real_sleeper());

    /// Returns when the caller may start its request; false when `stop` ended the wait first.
    /// The first call of a limiter never waits.
    bool wait(std::stop_token stop = {});

    const double max_rate;
    const double min_interval;

private:
    Sleeper& sleeper_;
    std::mutex _lock;
    bool has_last_ = false;
    SteadyClock::time_point granted_{};                 // the latest ticket that was used
    std::multiset<SteadyClock::time_point> pending_;  // tickets still being waited for
};

/// The last 20 answer latencies (milliseconds) of the paced fetch.
class ResponseTimes {
public:
    static constexpr std::size_t CAPACITY = 20;
    void append(double ms);
    std::vector<double> values() const;
    double average() const;

private:
    mutable std::mutex mu_;
    std::deque<double> values_;
};

/// The process-wide spacer (3 requests per second) and latency record.
AsyncRateLimiter& async_rate_limiter();
ResponseTimes& RESPONSE_TIMES();

/// Mean of RESPONSE_TIMES, 0.0 when empty.
double avg_response_ms();
/// The health tracker says "degraded" or "down".
bool is_rate_limited();
/// A TCP connect to a public resolver's port 53 within `timeout` seconds; no data sent.
bool is_network_available(double timeout = 3.0);
/// A TCP connect to `ipv4`:`port` within `timeout` seconds (the probe above, any address).
bool _tcp_connects(const char* ipv4, unsigned short port, double timeout);
/// The same connect: 0 when it was accepted, else its errno (ETIMEDOUT past `timeout`).
int _tcp_connect_error(const char* ipv4, unsigned short port, double timeout);
/// The MAX_WORKERS setting as stored (20 when missing).
long long adaptive_workers();

}  // namespace tp
