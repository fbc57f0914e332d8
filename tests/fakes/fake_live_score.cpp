// The server runs on its own thread; STACK.md's workarounds for Debian's cpp-httplib are
// applied: a wider listen backlog, a bigger worker pool, and bind + listen_after_bind with a
// poll of is_running() instead of the missing wait_until_ready().

#include "fakes/fake_live_score.h"

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <stdexcept>
#include <thread>

#include <httplib.h>

namespace tp::test {
namespace {

std::string _decode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> _split_query(const std::string& q) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t start = 0;
    while (start < q.size()) {
        std::size_t end = q.find('&', start);
        if (end == std::string::npos) end = q.size();
        const std::string part = q.substr(start, end - start);
        const std::size_t eq = part.find('=');
        if (!part.empty()) {
            out.emplace_back(_decode(part.substr(0, eq)),
                             eq == std::string::npos ? std::string() : _decode(part.substr(eq + 1)));
        }
        start = end + 1;
    }
    return out;
}

}  // namespace

FakeReply FakeReply::json(std::string body, int status) {
    FakeReply r;
    r.body = std::move(body);
    r.status = status;
    return r;
}

FakeReply FakeReply::with_status(int status, std::string body) { return json(std::move(body), status); }

std::string LoggedRequest::param(const std::string& name) const {
    for (const auto& [k, v] : params) {
        if (k == name) return v;
    }
    return {};
}

bool LoggedRequest::has_param(const std::string& name) const {
    for (const auto& kv : params) {
        if (kv.first == name) return true;
    }
    return false;
}

struct FakeLiveScore::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::condition_variable stop_cv;
    bool stopping = false;
    socket_t listen_fd = INVALID_SOCKET;
    mutable std::mutex mu;
    std::map<std::string, std::vector<FakeReply>> scripts;
    std::map<std::string, std::size_t> served;
    std::map<std::string, Handler> handlers;
    Handler fallback;
    std::vector<LoggedRequest> log;

    FakeReply answer(const LoggedRequest& req) {
        Handler h;
        {
            std::lock_guard lock(mu);
            log.push_back(req);
            if (auto it = handlers.find(req.path); it != handlers.end()) {
                h = it->second;
            } else if (auto s = scripts.find(req.path); s != scripts.end() && !s->second.empty()) {
                std::size_t& n = served[req.path];
                const FakeReply r = s->second[std::min(n, s->second.size() - 1)];
                ++n;
                return r;
            } else {
                h = fallback;
            }
        }
        if (h) return h(req);
        return FakeReply::with_status(404, R"({"status":"error","message":"not found"})");
    }
};

FakeLiveScore::FakeLiveScore() : impl_(std::make_unique<Impl>()) {
    auto& srv = impl_->server;
    srv.new_task_queue = [] { return new httplib::ThreadPool(32); };
    srv.set_socket_options([impl = impl_.get()](socket_t fd) {
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        impl->listen_fd = fd;
    });
    srv.set_keep_alive_timeout(1);
    srv.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        LoggedRequest logged;
        logged.at = std::chrono::steady_clock::now();
        logged.path = req.path;
        const auto q = req.target.find('?');
        logged.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
        logged.params = _split_query(logged.query);
        for (const auto& [k, v] : req.headers) logged.headers.emplace_back(k, v);
        const FakeReply reply = impl_->answer(logged);
        if (reply.delay.count() > 0) {
            // Interruptible, so a server with a slow answer in flight still stops at once.
            std::unique_lock lock(impl_->mu);
            impl_->stop_cv.wait_for(lock, reply.delay, [this] { return impl_->stopping; });
        }
        res.status = reply.status;
        for (const auto& [k, v] : reply.headers) res.set_header(k, v);
        if (reply.content_type.empty()) {
            res.body = reply.body;
        } else {
            res.set_content(reply.body, reply.content_type);
        }
    });
    impl_->port = srv.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) throw std::runtime_error("fake live-score service: bind failed");
    // The library listens with a backlog of 5; a burst of connects would stall on it.
    if (impl_->listen_fd != INVALID_SOCKET) ::listen(impl_->listen_fd, 128);
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    for (int i = 0; i < 2000 && !srv.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

FakeLiveScore::~FakeLiveScore() {
    {
        std::lock_guard lock(impl_->mu);
        impl_->stopping = true;
    }
    impl_->stop_cv.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeLiveScore::base_url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

int FakeLiveScore::port() const { return impl_->port; }

void FakeLiveScore::script(const std::string& path, std::vector<FakeReply> replies) {
    std::lock_guard lock(impl_->mu);
    impl_->scripts[path] = std::move(replies);
    impl_->served[path] = 0;
}

void FakeLiveScore::set(const std::string& path, FakeReply reply) { script(path, {std::move(reply)}); }

void FakeLiveScore::handle(const std::string& path, Handler handler) {
    std::lock_guard lock(impl_->mu);
    impl_->handlers[path] = std::move(handler);
}

void FakeLiveScore::set_fallback(Handler handler) {
    std::lock_guard lock(impl_->mu);
    impl_->fallback = std::move(handler);
}

std::vector<LoggedRequest> FakeLiveScore::requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->log;
}

std::vector<LoggedRequest> FakeLiveScore::requests_for(const std::string& path) const {
    std::lock_guard lock(impl_->mu);
    std::vector<LoggedRequest> out;
    for (const auto& r : impl_->log) {
        if (r.path == path) out.push_back(r);
    }
    return out;
}

std::size_t FakeLiveScore::request_count() const {
    std::lock_guard lock(impl_->mu);
    return impl_->log.size();
}

void FakeLiveScore::clear_log() {
    std::lock_guard lock(impl_->mu);
    impl_->log.clear();
}

}  // namespace tp::test
