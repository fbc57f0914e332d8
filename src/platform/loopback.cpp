/*
 * Wraps loopback sockets so that waiting happens in poll with a time limit and descriptors close
 * through UniqueFd on every return or throw. A server calls listen_loopback, passes the descriptor
 * to accept_connection together with a WakePipe's read end, and reads from the accepted connection
 * with read_once. send_to_loopback is the client side: it connects and sends on a non-blocking
 * socket, waiting through wait_ready whenever the kernel is not ready. Setup failures throw, while
 * later ones are reported as an error code.
 */
#include "platform/loopback.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tp::platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// errno is captured before unwinding starts, so a close in a destructor cannot replace the reason.
[[noreturn]] void throw_last(const char* what) { throw std::system_error(last_error(), what); }

sockaddr_in loopback_address(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// A negative time-out would make poll wait without limit, so a deadline already passed becomes 0,
// a plain check.
int poll_ms(std::chrono::milliseconds timeout) {
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, timeout.count()));
}

// Waits for `events` on fd; 1 ready, 0 timed out, -1 error (errno set). EINTR restarts with
// the time that is left.
int wait_for(int fd, short events, std::chrono::milliseconds timeout) {
    // The deadline is fixed once, so signals cannot stretch the wait: with 500 ms given and an
    // interruption after 200, the next poll gets about 300.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pollfd p{fd, events, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int r = ::poll(&p, 1, poll_ms(left));
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

// wait_for as a yes/no with the reason: a time-out is an error here.
bool wait_ready(int fd, short events, std::chrono::milliseconds timeout, std::error_code& error) {
    const int r = wait_for(fd, events, timeout);
    if (r > 0) return true;
    error = r == 0 ? std::make_error_code(std::errc::timed_out) : last_error();
    return false;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

// Ownership passes to the caller, who must close the descriptor; this object is left empty and its
// destructor closes nothing.
int UniqueFd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

WakePipe::WakePipe() {
    int fds[2];
    // Non-blocking ends let wake() return at once even when the pipe is full.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw_last("pipe2");
    read_.reset(fds[0]);
    write_.reset(fds[1]);
}

void WakePipe::wake() {
    const char byte = 1;
    // A full pipe already wakes the reader.
    [[maybe_unused]] auto n = ::write(write_.get(), &byte, 1);
}

LoopbackListener listen_loopback(int backlog, int port) {
    LoopbackListener l;
    l.fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!l.fd) throw_last("socket");
    const int one = 1;
    if (::setsockopt(l.fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        throw_last("setsockopt");
    sockaddr_in addr = loopback_address(port);
    if (::bind(l.fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw_last("bind");
    if (::listen(l.fd.get(), backlog) != 0) throw_last("listen");
    // With port 0 the kernel picks the number during bind, so the real one has to be read back
    // from the socket.
    socklen_t len = sizeof addr;
    if (::getsockname(l.fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw_last("getsockname");
    l.port = ntohs(addr.sin_port);
    return l;
}

Accepted accept_connection(int listen_fd, int wake_fd, std::chrono::milliseconds timeout) {
    // The outcome starts as failed, so the error paths below only fill in the reason.
    Accepted a;
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int r;
    do {
        // A negative wake_fd leaves the second entry out, and the wait then ends only by
        // connection, time-out or error.
        r = ::poll(fds, wake_fd >= 0 ? 2 : 1, poll_ms(timeout));
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        a.error = last_error();
        return a;
    }
    if (r == 0) {
        a.outcome = AcceptOutcome::timed_out;
        return a;
    }
    // The wake is tested first, so a stop wins over a connection that arrived at the same moment.
    // The byte stays in the pipe, and a later accept on it is woken too.
    if (wake_fd >= 0 && (fds[1].revents & POLLIN)) {
        a.outcome = AcceptOutcome::woken;
        return a;
    }
    // poll reports these conditions in revents without setting errno, hence the error made by
    // hand.
    if (fds[0].revents & (POLLERR | POLLNVAL)) {
        a.error = std::make_error_code(std::errc::bad_file_descriptor);
        return a;
    }
    // The close-on-exec flag is not inherited from the listening socket and must be requested
    // again for the connection.
    const int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
        // The peer may have given up between the poll and the accept: no connection yet.
        if (errno == EAGAIN || errno == ECONNABORTED || errno == EINTR) {
            a.outcome = AcceptOutcome::timed_out;
            return a;
        }
        a.error = last_error();
        return a;
    }
    a.outcome = AcceptOutcome::accepted;
    a.connection.reset(c);
    return a;
}

std::vector<std::size_t> wait_readable(const std::vector<int>& fds, std::chrono::milliseconds timeout,
                                       std::error_code& error) {
    error.clear();
    std::vector<pollfd> p;
    p.reserve(fds.size());
    for (int fd : fds) p.push_back({fd, POLLIN, 0});
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int r;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        r = ::poll(p.data(), p.size(), poll_ms(left));
        if (r < 0 && errno == EINTR) continue;
        break;
    }
    std::vector<std::size_t> ready;
    if (r < 0) {
        error = last_error();
        return ready;
    }
    // Hang-ups and errors count as ready too, so the caller's next read finds them. For fds {7, 9}
    // with only 9 ready, the result is {1}: positions, not descriptors.
    for (std::size_t i = 0; i < p.size(); ++i)
        if (p[i].revents) ready.push_back(i);
    return ready;
}

std::string read_once(int fd, std::size_t max_bytes, std::chrono::milliseconds timeout,
                      std::error_code& error) {
    error.clear();
    if (!wait_ready(fd, POLLIN, timeout, error)) return {};
    std::string buf(max_bytes, '\0');
    ssize_t n;
    do {
        // MSG_DONTWAIT keeps the time limit: if the data is gone after the poll, recv fails with
        // EAGAIN instead of blocking.
        n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        error = last_error();
        return {};
    }
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

bool send_to_loopback(int port, std::string_view bytes, std::chrono::milliseconds timeout,
                      std::error_code& error) {
    error.clear();
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        error = last_error();
        return false;
    }
    sockaddr_in addr = loopback_address(port);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) {
            error = last_error();
            return false;
        }
        if (!wait_ready(fd.get(), POLLOUT, timeout, error)) return false;
        // A socket also turns writable when its connect has failed; SO_ERROR tells the two cases
        // apart.
        int so_error = 0;
        socklen_t len = sizeof so_error;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) {
            error = last_error();
            return false;
        }
        if (so_error != 0) {
            error = {so_error, std::system_category()};
            return false;
        }
    }
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // Without MSG_NOSIGNAL, a peer that has closed could end the whole process with SIGPIPE;
        // with it, send returns EPIPE.
        const ssize_t n = ::send(fd.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            error = last_error();
            return false;
        }
        // The send buffer is full, so wait for room and resume at sent. The time-out applies to
        // each such wait, not to their sum.
        if (!wait_ready(fd.get(), POLLOUT, timeout, error)) return false;
    }
    return true;
}

}  // namespace tp::platform
