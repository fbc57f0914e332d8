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

#include "platform/loopback.h"

namespace tp {

/// A received message as the window sees it: UTF-8 with invalid bytes replaced, outer
/// whitespace trimmed.
std::string decode_channel_text(std::string_view bytes);

/// True for "activate" in any letter case with any outer whitespace, and for nothing else.
bool is_activate_command(std::string_view text);

class ActivationListener {
public:
    struct Options {
        std::chrono::milliseconds accept_timeout{1000};
        std::chrono::milliseconds read_timeout{3000};
        std::size_t max_bytes = 2048;
        int backlog = 4;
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

private:
    void run(std::stop_token stop);
    void serve(platform::UniqueFd connection);

    Options options_;
    platform::LoopbackListener socket_;
    int port_ = 0;
    platform::WakePipe wake_;
    mutable std::mutex mu_;
    std::deque<std::string> queue_;
    std::size_t served_ = 0;
    bool stopped_ = false;
    std::jthread thread_;
};

/// The second start's side: reads the port from the slot record and sends "activate".
/// False without connecting when the record has no usable port, and false (logged at
/// debug level) when the connection or the send fails.
bool activate_running_instance(const std::filesystem::path& slot_file,
                               std::chrono::milliseconds timeout = std::chrono::seconds(3));

}  // namespace tp
