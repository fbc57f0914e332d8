#include "services/activation_channel.h"

#include <cctype>

#include "app/logging.h"
#include "app/paths.h"
#include "app/threads.h"
#include "records/utf8.h"
#include "services/single_instance.h"

namespace tp {

std::string decode_channel_text(std::string_view bytes) {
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

ActivationListener::ActivationListener() : ActivationListener(Options{}) {}

ActivationListener::ActivationListener(Options options)
    : options_(options), socket_(platform::listen_loopback(options.backlog)), port_(socket_.port) {}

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
    wake_.wake();
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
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

void ActivationListener::run(std::stop_token stop) {
    while (!stop.stop_requested() && !stopped()) {
        platform::Accepted a =
            platform::accept_connection(socket_.fd.get(), wake_.read_fd(), options_.accept_timeout);
        switch (a.outcome) {
            case platform::AcceptOutcome::timed_out: continue;
            case platform::AcceptOutcome::woken: return;
            case platform::AcceptOutcome::failed: return;  // the window runs on without it
            case platform::AcceptOutcome::accepted: serve(std::move(a.connection)); break;
        }
    }
}

void ActivationListener::serve(platform::UniqueFd connection) {
    std::error_code ec;
    std::string bytes =
        platform::read_once(connection.get(), options_.max_bytes, options_.read_timeout, ec);
    connection.reset();
    std::string text = ec ? std::string() : decode_channel_text(bytes);
    std::lock_guard lock(mu_);
    ++served_;
    if (!text.empty()) queue_.push_back(std::move(text));
}

bool activate_running_instance(const std::filesystem::path& slot_file,
                               std::chrono::milliseconds timeout) {
    const int port = slot_port(read_single_instance_info(slot_file));
    if (port == 0) return false;
    std::error_code ec;
    if (platform::send_to_loopback(port, SINGLE_INSTANCE_ACTIVATE_CMD, timeout, ec)) return true;
    logger().debug("Не удалось поднять запущенный экземпляр: {}", ec.message());
    return false;
}

}  // namespace tp
