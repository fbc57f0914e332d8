/*
 * Spaces out requests, keeps recent response times and tests whether a TCP connection can be made.
 * The limiter gives each caller a start time under its lock and lets it sleep outside the lock, so
 * callers queue by ticket and not by mutex. The limiter and the response times are shared by the
 * whole process and created on first use. The connection test has one working function that
 * returns an errno value, and the boolean forms are built on it.
 */
#include "net/pacing.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <numeric>

#include "app/settings.h"
#include "net/health.h"

namespace tp {

// The rate is in requests per second and must not be zero: 3 gives an interval of about 333 ms.
AsyncRateLimiter::AsyncRateLimiter(double rate, Sleeper& sleeper)
    : max_rate(rate), min_interval(1.0 / rate), sleeper_(sleeper) {}

bool AsyncRateLimiter::wait(std::stop_token stop) {
    SteadyClock::time_point ticket;
    {
        std::lock_guard lock(_lock);
        const auto now = sleeper_.now();
        const auto interval =
            std::chrono::duration_cast<SteadyClock::duration>(Seconds(min_interval));
        auto latest = granted_;
        if (!pending_.empty()) latest = std::max(latest, *pending_.rbegin());
        // Three calls at time 0 with a 333 ms interval get tickets at about 0, 333 and 667 ms.
        // After a long idle time the ticket is simply now, so unused slots do not build up into a
        // burst.
        ticket = has_last_ ? std::max(now, latest + interval) : now;
        has_last_ = true;
        pending_.insert(ticket);
    }
    const bool passed = sleeper_.sleep_until(ticket, std::move(stop));
    std::lock_guard lock(_lock);
    pending_.erase(pending_.find(ticket));
    // A cancelled wait gives its place back, so a run started after a cancel does not
    // queue behind the tickets of requests that were never sent.
    if (passed) granted_ = std::max(granted_, ticket);
    return passed;
}

void ResponseTimes::append(double ms) {
    std::lock_guard lock(mu_);
    values_.push_back(ms);
    while (values_.size() > CAPACITY) values_.pop_front();
}

std::vector<double> ResponseTimes::values() const {
    std::lock_guard lock(mu_);
    return {values_.begin(), values_.end()};
}

double ResponseTimes::average() const {
    std::lock_guard lock(mu_);
    // Avoids dividing by zero before the first time is recorded.
    if (values_.empty()) return 0.0;
    return std::accumulate(values_.begin(), values_.end(), 0.0) /
           static_cast<double>(values_.size());
}

AsyncRateLimiter& async_rate_limiter() {
    static AsyncRateLimiter limiter(3.0);
    return limiter;
}

ResponseTimes& RESPONSE_TIMES() {
    static ResponseTimes times;
    return times;
}

double avg_response_ms() { return RESPONSE_TIMES().average(); }

bool is_rate_limited() {
    const std::string state = SERVER_HEALTH().state();
    return state == ServerHealth::DOWN || state == ServerHealth::DEGRADED;
}

bool is_network_available(double timeout) { return _tcp_connects("1.1.1.1", 53, timeout); }

bool _tcp_connects(const char* ipv4, unsigned short port, double timeout) {
    return _tcp_connect_error(ipv4, port, timeout) == 0;
}

int _tcp_connect_error(const char* ipv4, unsigned short port, double timeout) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    // This value stands when the flags cannot be set or the address text cannot be parsed.
    int err = EINVAL;
    const int flags = ::fcntl(fd, F_GETFL, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 &&
        ::inet_pton(AF_INET, ipv4, &addr.sin_addr) == 1) {
        const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        if (rc == 0) {
            err = 0;
        } else if (errno != EINPROGRESS) {
            err = errno;
        } else {
            pollfd p{fd, POLLOUT, 0};
            // Rounded up so that a tiny positive timeout still waits 1 ms; a negative one becomes
            // 0, because poll would take it as no limit.
            const int ms = static_cast<int>(std::max(0.0, std::ceil(timeout * 1000.0)));
            const int ready = ::poll(&p, 1, ms);
            // The socket turns ready when the connection attempt ends, whether it succeeded or
            // failed, so SO_ERROR has to be read to learn which; 0 means connected.
            if (ready == 1) {
                socklen_t len = sizeof err;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            } else {
                err = ready == 0 ? ETIMEDOUT : errno;
            }
        }
    }
    ::close(fd);
    return err;
}

long long adaptive_workers() {
    const Json v = SETTINGS.get("MAX_WORKERS");
    if (v.is_null()) return 20;
    return SETTINGS.get_int("MAX_WORKERS");
}

}  // namespace tp
