#pragma once
// TCP on the IPv4 loopback address, as the single-instance channel needs it: a listening
// socket on a port the system chooses, a stop-aware accept, one bounded read, and a short
// client that connects, sends and closes. Every descriptor is close-on-exec, so a program
// the window starts never inherits them.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tp::platform {

/// An owned file descriptor (closed with the object).
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

/// A pipe whose read end wakes a waiting accept from another thread.
class WakePipe {
public:
    WakePipe();  // throws std::system_error
    void wake();
    int read_fd() const { return read_.get(); }

private:
    UniqueFd read_, write_;
};

/// A listening socket bound to 127.0.0.1 with SO_REUSEADDR; the port is the one the
/// system chose (when `port` is 0). Throws std::system_error.
struct LoopbackListener {
    UniqueFd fd;
    int port = 0;
};
LoopbackListener listen_loopback(int backlog, int port = 0);

enum class AcceptOutcome { accepted, timed_out, woken, failed };

struct Accepted {
    AcceptOutcome outcome = AcceptOutcome::failed;
    UniqueFd connection;
    std::error_code error;  // when failed
};

/// Waits up to `timeout` for a connection on `listen_fd`, or until `wake_fd` is readable.
Accepted accept_connection(int listen_fd, int wake_fd, std::chrono::milliseconds timeout);

/// Waits up to `timeout` until any of `fds` is readable (or closed by its peer); the
/// positions of those that are, empty after the time-out. EINTR restarts the wait.
std::vector<std::size_t> wait_readable(const std::vector<int>& fds, std::chrono::milliseconds timeout,
                                       std::error_code& error);

/// One read of at most `max_bytes`, waiting at most `timeout` for the first byte. An empty
/// result with no error means the peer closed without sending.
std::string read_once(int fd, std::size_t max_bytes, std::chrono::milliseconds timeout,
                      std::error_code& error);

/// Connects to 127.0.0.1:`port`, sends all of `bytes` and closes, each step within
/// `timeout`. Returns false with the reason in `error`.
bool send_to_loopback(int port, std::string_view bytes, std::chrono::milliseconds timeout,
                      std::error_code& error);

}  // namespace tp::platform
