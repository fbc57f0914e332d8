/*
 * Passes short texts from a second start of the program to the window already running, over a
 * loopback socket and with a token in front. The listener thread polls its sockets, reads each
 * connection at most once, closes it, strips the token, applies the rate limit and queues the rest
 * for next_text. mu_ guards the queue, the counters and the stop flag, while the list of open
 * connections belongs to the listener thread alone.
 */
#include "services/activation_channel.h"

#include <algorithm>
#include <cctype>

#include "app/logging.h"
#include "app/paths.h"
#include "app/threads.h"
#include "records/utf8.h"
#include "services/single_instance.h"

namespace tp {

std::string decode_channel_text(std::string_view bytes) {
    // The trimmed view points into the temporary from utf8_replace_invalid, so it is copied before
    // that string dies at the end of the statement.
    return std::string(trim_whitespace(utf8_replace_invalid(bytes)));
}

bool is_activate_command(std::string_view text) {
    const std::string_view t = trim_whitespace(text);
    if (t.size() != SINGLE_INSTANCE_ACTIVATE_CMD.size()) return false;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(t[i])) != SINGLE_INSTANCE_ACTIVATE_CMD[i])
            return false;
    return true;
}

std::string activation_message(std::string_view token) {
    return std::string(token) + "\n" + std::string(SINGLE_INSTANCE_ACTIVATE_CMD);
}

std::optional<std::string> text_after_token(std::string_view text, std::string_view token) {
    if (token.empty()) return std::string(text);
    if (text.size() <= token.size()) return std::nullopt;
    unsigned char diff = 0;
    // Every token byte is compared even after a mismatch, so the time taken does not tell how many
    // leading bytes were right.
    for (std::size_t i = 0; i < token.size(); ++i)
        diff |= static_cast<unsigned char>(text[i] ^ token[i]);
    // The size check above leaves at least one byte after the token. With token "ab",
    // "ab\nactivate" gives "activate", while "abc" is refused because 'c' is no separator.
    const char after = text[token.size()];
    if (diff != 0 || !(after == ' ' || after == '\n' || after == '\r' || after == '\t')) return std::nullopt;
    return std::string(trim_whitespace(text.substr(token.size())));
}

bool RateLimit::allow(Clock::time_point now) {
    if (last_) {
        const double elapsed = std::chrono::duration<double>(now - *last_).count();
        // Credit grows with time but stops at the burst: with rate and burst 3, an empty bucket
        // holds 1.5 after half a second, which allows one event and leaves 0.5.
        tokens_ = std::min(burst_, tokens_ + std::max(0.0, elapsed) * rate_);
    }
    last_ = now;
    if (tokens_ < 1.0) return false;
    tokens_ -= 1.0;
    return true;
}

ActivationListener::ActivationListener() : ActivationListener(Options{}) {}

ActivationListener::ActivationListener(Options options)
    : options_(options), socket_(platform::listen_loopback(options.backlog)), port_(socket_.port),
      rate_(options.texts_per_second, options.texts_per_second) {}

ActivationListener::~ActivationListener() { stop(); }

void ActivationListener::start() {
    if (thread_.joinable()) return;
    thread_ = start_thread("kq9-deeplink", [this](std::stop_token stop) { run(std::move(stop)); });
}

void ActivationListener::stop() {
    {
        std::lock_guard lock(mu_);
        stopped_ = true;
    }
    // The listener may be asleep in its poll for up to accept_timeout and would not see the flag
    // until then, so the pipe wakes it.
    wake_.wake();
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    // Closed only after the join, because the thread polls and accepts on this descriptor until it
    // ends.
    socket_.fd.reset();
}

bool ActivationListener::stopped() const {
    std::lock_guard lock(mu_);
    return stopped_;
}

std::optional<std::string> ActivationListener::next_text() {
    std::lock_guard lock(mu_);
    if (queue_.empty()) return std::nullopt;
    std::string t = std::move(queue_.front());
    queue_.pop_front();
    return t;
}

std::size_t ActivationListener::served() const {
    std::lock_guard lock(mu_);
    return served_;
}

std::size_t ActivationListener::refused() const {
    std::lock_guard lock(mu_);
    return refused_;
}

// Every open connection waits in one poll beside the listening socket, each with its own
// deadline, so a client that sends nothing holds only its own connection.
void ActivationListener::run(std::stop_token stop) {
    using Clock = std::chrono::steady_clock;
    std::vector<Pending> pending;
    while (!stop.stop_requested() && !stopped()) {
        auto wait = options_.accept_timeout;
        const Clock::time_point now = Clock::now();
        // The sleep ends at the nearest deadline. duration_cast cuts toward zero, so the added
        // millisecond stops the loop from waking just short of it: 2.7 ms left becomes 3.
        for (const Pending& p : pending)
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(p.deadline - now) +
                                      std::chrono::milliseconds(1));
        std::vector<int> fds = {socket_.fd.get(), wake_.read_fd()};
        // Slot 0 is the listening socket and slot 1 the wake pipe, so pending[i] sits at i + 2,
        // which the loop below relies on.
        for (const Pending& p : pending) fds.push_back(p.fd.get());
        std::error_code ec;
        const std::vector<std::size_t> ready = platform::wait_readable(fds, std::max(wait, std::chrono::milliseconds(0)), ec);
        if (ec) return;  // the window runs on without the channel
        std::vector<bool> readable(fds.size(), false);
        for (std::size_t i : ready) readable[i] = true;
        if (readable[1]) return;  // woken by stop()
        // Served (or timed out) connections leave the list; new ones join it.
        const Clock::time_point after = Clock::now();
        std::vector<Pending> still;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            if (readable[i + 2] || pending[i].deadline <= after) serve(pending[i], readable[i + 2]);
            else still.push_back(std::move(pending[i]));
        }
        pending = std::move(still);
        if (readable[0]) {
            platform::Accepted a = platform::accept_connection(socket_.fd.get(), -1, std::chrono::milliseconds(0));
            if (a.outcome == platform::AcceptOutcome::failed) return;
            if (a.outcome == platform::AcceptOutcome::accepted) {
                if (pending.size() >= options_.max_pending) {
                    // Connections join at the back, so the front has waited longest. Passing false
                    // closes it unread, and it still counts as served.
                    serve(pending.front(), false);
                    pending.erase(pending.begin());
                }
                pending.push_back({std::move(a.connection), after + options_.read_timeout});
            }
        }
    }
}

void ActivationListener::serve(Pending& connection, bool readable) {
    std::error_code ec;
    std::string bytes;
    if (readable) bytes = platform::read_once(connection.fd.get(), options_.max_bytes, std::chrono::milliseconds(0), ec);
    connection.fd.reset();
    const std::string text = ec ? std::string() : decode_channel_text(bytes);
    std::lock_guard lock(mu_);
    ++served_;
    if (text.empty()) return;
    std::optional<std::string> command = text_after_token(text, options_.token);
    // The rate limit is asked last, so a text with a wrong token or no command uses up none of its
    // allowance.
    if (!command || command->empty() || !rate_.allow(std::chrono::steady_clock::now())) {
        ++refused_;
        return;
    }
    queue_.push_back(std::move(*command));
}

bool activate_running_instance(const std::filesystem::path& slot_file,
                               std::chrono::milliseconds timeout) {
    const Json info = read_single_instance_info(slot_file);
    const int port = slot_port(info);
    if (port == 0) return false;
    std::error_code ec;
    if (platform::send_to_loopback(port, activation_message(slot_token(info)), timeout, ec)) return true;
    logger().debug("Не удалось поднять запущенный экземпляр: {}", ec.message());
    return false;
}

}  // namespace tp
