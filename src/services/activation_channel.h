#pragma once
// The loopback activation channel: the window's owner listens on 127.0.0.1; a second start
// connects, sends "activate" and closes. One connection carries one text, read once (at
// most 2048 bytes); the listener thread only queues the texts, the Tk thread takes them.

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/loopback.h"

namespace tp {

/// A received message as the window sees it: UTF-8 with invalid bytes replaced, outer
/// whitespace trimmed.
std::string decode_channel_text(std::string_view bytes);

/// True for "activate" in any letter case with any outer whitespace, and for nothing else.
bool is_activate_command(std::string_view text);

/// The message a second start sends: the slot record's token, a line break, "activate".
std::string activation_message(std::string_view token);

/// The command part of a received text when it starts with `token` and a blank or line
/// break (compared in constant time); nullopt otherwise. An empty `token` requires none.
std::optional<std::string> text_after_token(std::string_view text, std::string_view token);

/// At most `burst` events at once and `per_second` on average after that.
class RateLimit {
public:
    using Clock = std::chrono::steady_clock;
    RateLimit(double per_second, double burst) : rate_(per_second), burst_(burst), tokens_(burst) {}
    bool allow(Clock::time_point now);

private:
    double rate_, burst_, tokens_;
    std::optional<Clock::time_point> last_;
};

class ActivationListener {
public:
    struct Options {
        std::chrono::milliseconds accept_timeout{1000};
        std::chrono::milliseconds read_timeout{3000};
        std::size_t max_bytes = 2048;
        int backlog = 4;
        /// What every message must start with (the slot record's token); empty: nothing.
        std::string token;
        /// Connections read at the same time; beyond that the oldest is dropped.
        std::size_t max_pending = 16;
        /// Accepted texts per second (after a burst of as many).
        double texts_per_second = 3.0;
    };

    /// Binds and listens on 127.0.0.1 with a port the system chooses. Throws
    /// std::system_error.
    ActivationListener();
    explicit ActivationListener(Options options);
    /// Stops and joins the thread.
    ~ActivationListener();
    ActivationListener(const ActivationListener&) = delete;
    ActivationListener& operator=(const ActivationListener&) = delete;

    int port() const { return port_; }
    /// Runs the accept loop on the thread "kq9-deeplink".
    void start();
    /// Ends the loop at once and closes the socket.
    void stop();
    bool stopped() const;
    /// The oldest received text, without waiting.
    std::optional<std::string> next_text();
    /// Connections served so far (read and closed), for tests.
    std::size_t served() const;
    /// Texts dropped: without the token, or over the rate limit.
    std::size_t refused() const;

private:
    struct Pending {
        platform::UniqueFd fd;
        std::chrono::steady_clock::time_point deadline;
    };
    void run(std::stop_token stop);
    void serve(Pending& connection, bool readable);

    Options options_;
    platform::LoopbackListener socket_;
    int port_ = 0;
    platform::WakePipe wake_;
    mutable std::mutex mu_;
    std::deque<std::string> queue_;
    std::size_t served_ = 0;
    std::size_t refused_ = 0;
    RateLimit rate_;
    bool stopped_ = false;
    std::jthread thread_;
};

/// The second start's side: reads the port from the slot record and sends "activate".
/// False without connecting when the record has no usable port, and false (logged at
/// debug level) when the connection or the send fails.
bool activate_running_instance(const std::filesystem::path& slot_file,
                               std::chrono::milliseconds timeout = std::chrono::seconds(3));

}  // namespace tp
