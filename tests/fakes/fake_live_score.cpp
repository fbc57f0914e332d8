// The server runs on its own thread; STACK.md's workarounds for Debian's cpp-httplib are
// applied: a wider listen backlog, a bigger worker pool, and bind + listen_after_bind with a
// poll of is_running() instead of the missing wait_until_ready().

#include "fakes/fake_live_score.h"

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <optional>
#include <stdexcept>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace tp::test {
namespace {

// Asked once before any test's request and never logged.
constexpr const char* kWarmUpPath = "/__fake_warm_up__";

// The server's worker pool, each job starting after every job that finished before it. The
// library is built without ThreadSanitizer and fills its function-local tables (request
// methods, its regex matcher) on the first request; the warm-up request and this ordering
// let the sanitizer see them made before any later request reads them.
class OrderedPool : public httplib::TaskQueue {
public:
    /// `finished` counts the jobs done; it outlives the pool (the server deletes the pool).
    OrderedPool(std::size_t n, std::atomic<long>& finished) : pool_(n), finished_(finished) {}
    // The loaded count is not used; the acquire load is there to pair with the release increments
    // of earlier jobs. A job that reads 3 sees what those three jobs wrote. Counting after fn()
    // matters, since an earlier count would publish nothing of the job's work.
    void enqueue(std::function<void()> fn) override {
        pool_.enqueue([this, fn = std::move(fn)] {
            finished_.load(std::memory_order_acquire);
            fn();
            finished_.fetch_add(1, std::memory_order_release);
        });
    }
    void shutdown() override { pool_.shutdown(); }

private:
    httplib::ThreadPool pool_;
    std::atomic<long>& finished_;
};

// Decodes form-style text: "a%20b+c" gives "a b c". A percent sign with fewer than two characters
// after it is kept as it is, so "50%" stays "50%".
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

// Splits first and decodes afterwards, so an encoded "%26" or "%3D" inside a value does not act as
// a separator. Order and duplicates are kept and empty parts dropped: "a=1&&b&c=x=y" gives (a, 1),
// (b, empty) and (c, x=y).
std::vector<std::pair<std::string, std::string>> _split_query(const std::string& q) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t start = 0;
    while (start < q.size()) {
        std::size_t end = q.find('&', start);
        if (end == std::string::npos) end = q.size();
        const std::string part = q.substr(start, end - start);
        const std::size_t eq = part.find('=');
        if (!part.empty()) {
            // Without an equals sign `eq` is npos, and substr(0, npos) takes the whole part as the
            // name.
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

// Returns the first of several equal names. A missing parameter and an empty one both give an
// empty string; has_param tells them apart.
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

// The test's thread and the server's workers share this state. `mu` guards the answer tables, the
// log, the extra delay and `stopping`; the server, `tls`, `port` and `listen_fd` are set up by the
// constructor before it starts the server thread.
struct FakeLiveScore::Impl {
    std::unique_ptr<httplib::Server> server;
    std::atomic<long> jobs_finished{0};
    bool tls = false;
    std::thread thread;
    int port = 0;
    std::condition_variable stop_cv;
    bool stopping = false;
    std::chrono::milliseconds extra_delay{0};
    socket_t listen_fd = INVALID_SOCKET;
    mutable std::mutex mu;
    std::map<std::string, std::vector<FakeReply>> scripts;
    // Scripted answers given so far for each path, which is also the index of the next one. It
    // keeps growing past the end of the script.
    std::map<std::string, std::size_t> served;
    std::map<std::string, Handler> handlers;
    std::vector<std::pair<std::string, Handler>> prefix_handlers;
    Handler fallback;
    std::vector<LoggedRequest> log;

    // Logs the request, then picks the answer in a fixed order: exact handler, non-empty script,
    // first matching prefix handler, fallback, 404. Logging comes first, so a handler that reads
    // the log finds its own request there.
    FakeReply answer(const LoggedRequest& req) {
        Handler h;
        {
            std::lock_guard lock(mu);
            log.push_back(req);
            if (auto it = handlers.find(req.path); it != handlers.end()) {
                h = it->second;
            } else if (auto s = scripts.find(req.path); s != scripts.end() && !s->second.empty()) {
                std::size_t& n = served[req.path];
                // The index stops at the last reply: with two replies, counts 0, 1, 2 and 3 pick
                // replies 0, 1, 1 and 1.
                const FakeReply r = s->second[std::min(n, s->second.size() - 1)];
                ++n;
                return r;
            } else {
                // The fallback is the default, replaced by the first prefix that matches in order
                // of registration, not by the longest one.
                h = fallback;
                for (const auto& [prefix, ph] : prefix_handlers) {
                    if (req.path.rfind(prefix, 0) == 0) {
                        h = ph;
                        break;
                    }
                }
            }
        }
        // Runs on a copy of the handler with the lock released, so a handler can call back into
        // this fake without deadlock and a slow one does not hold up other requests.
        if (h) return h(req);
        return FakeReply::with_status(404, R"({"status":"error","message":"not found"})");
    }
};

FakeLiveScore::FakeLiveScore() : FakeLiveScore(Tls{}) {}

// The order matters: options and route are installed before binding, and the bind is checked
// before the thread starts, so a failure throws with no thread to join. The constructor then waits
// for the server to run and for the warm-up job to finish.
FakeLiveScore::FakeLiveScore(const Tls& tls, int port) : impl_(std::make_unique<Impl>()) {
    if (tls.cert_file.empty()) {
        impl_->server = std::make_unique<httplib::Server>();
    } else {
        impl_->server =
            std::make_unique<httplib::SSLServer>(tls.cert_file.c_str(), tls.key_file.c_str());
        impl_->tls = true;
    }
    auto& srv = *impl_->server;
    // The server calls this when it starts listening and takes ownership of the pool. A kept-alive
    // connection holds its worker until it closes, so the pool must have room for several idle
    // clients.
    srv.new_task_queue = [impl = impl_.get()] { return new OrderedPool(32, impl->jobs_finished); };
    // This replaces the library's own socket options. SO_REUSEADDR lets a fixed port be bound
    // again soon after an earlier server used it, and the callback is also where the listening
    // descriptor is caught for the listen call below.
    srv.set_socket_options([impl = impl_.get()](socket_t fd) {
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        impl->listen_fd = fd;
    });
    // An idle connection gives its worker back after one second.
    srv.set_keep_alive_timeout(1);
    srv.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        if (req.path == kWarmUpPath) {
            res.status = 204;
            return;
        }
        LoggedRequest logged;
        logged.at = std::chrono::steady_clock::now();
        logged.path = req.path;
        // The query is cut from the raw target, so `query` stays encoded as sent while `params`
        // holds the decoded pairs.
        const auto q = req.target.find('?');
        logged.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
        logged.params = _split_query(logged.query);
        for (const auto& [k, v] : req.headers) logged.headers.emplace_back(k, v);
        FakeReply reply = impl_->answer(logged);
        {
            std::lock_guard lock(impl_->mu);
            // The common delay adds to the reply's own: 200 ms plus 50 ms waits 250 ms.
            reply.delay += impl_->extra_delay;
        }
        if (reply.delay.count() > 0) {
            // Interruptible, so a server with a slow answer in flight still stops at once.
            std::unique_lock lock(impl_->mu);
            // Waiting releases the mutex, so other requests are answered meanwhile. The predicate
            // covers spurious wake-ups and a stop that was requested before the wait began.
            impl_->stop_cv.wait_for(lock, reply.delay, [this] { return impl_->stopping; });
        }
        res.status = reply.status;
        for (const auto& [k, v] : reply.headers) res.set_header(k, v);
        // With no content type the body is set directly, so a reply can go out without that header
        // or bring its own in `headers`.
        if (reply.content_type.empty()) {
            res.body = reply.body;
        } else {
            res.set_content(reply.body, reply.content_type);
        }
    });
    // Both ways of binding report failure as a value that is not positive, so the single check
    // below covers them.
    if (port > 0) impl_->port = srv.bind_to_port("127.0.0.1", port) ? port : -1;
    else impl_->port = srv.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) throw std::runtime_error("fake live-score service: bind failed");
    // The library listens with a backlog of 5; a burst of connects would stall on it.
    if (impl_->listen_fd != INVALID_SOCKET) ::listen(impl_->listen_fd, 128);
    // listen_after_bind blocks until the server stops, hence a thread of its own.
    impl_->thread = std::thread([this] { impl_->server->listen_after_bind(); });
    // Waits about two seconds at most.
    for (int i = 0; i < 2000 && !srv.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    httplib::Client warm(base_url());
    warm.enable_server_certificate_verification(false);
    // A pool job serves a whole connection, not one request. With keep-alive the warm-up job would
    // stay open after its answer and be counted late.
    warm.set_keep_alive(false);
    warm.Get(kWarmUpPath);
    // The client can have its answer before the worker has counted the job, so the return of Get
    // alone does not show that the job is done.
    for (int i = 0; i < 2000 && impl_->jobs_finished.load(std::memory_order_acquire) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// `stopping` is set under the lock so that an answer about to wait cannot miss it. Delayed answers
// must be woken before the join, which would otherwise last as long as the longest delay.
FakeLiveScore::~FakeLiveScore() {
    {
        std::lock_guard lock(impl_->mu);
        impl_->stopping = true;
    }
    impl_->stop_cv.notify_all();
    impl_->server->stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeLiveScore::base_url() const {
    return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

int FakeLiveScore::port() const { return impl_->port; }

// Replaces any earlier script and starts again from its first reply. An empty list takes the
// script out of effect.
void FakeLiveScore::script(const std::string& path, std::vector<FakeReply> replies) {
    std::lock_guard lock(impl_->mu);
    impl_->scripts[path] = std::move(replies);
    impl_->served[path] = 0;
}

// A script of one reply, which therefore repeats without end.
void FakeLiveScore::set(const std::string& path, FakeReply reply) { script(path, {std::move(reply)}); }

// A handler wins over a script for the same path, even one set later.
void FakeLiveScore::handle(const std::string& path, Handler handler) {
    std::lock_guard lock(impl_->mu);
    impl_->handlers[path] = std::move(handler);
}

void FakeLiveScore::set_answer_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(impl_->mu);
    impl_->extra_delay = delay;
}

// Entries are appended, not replaced, and the earliest match wins, so a longer prefix must be
// registered before a shorter one that covers it.
void FakeLiveScore::handle_prefix(const std::string& prefix, Handler handler) {
    std::lock_guard lock(impl_->mu);
    impl_->prefix_handlers.emplace_back(prefix, std::move(handler));
}

void FakeLiveScore::set_fallback(Handler handler) {
    std::lock_guard lock(impl_->mu);
    impl_->fallback = std::move(handler);
}

// Returns a copy, so the caller can go through it while new requests are being logged.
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

// Scripts keep their position; clearing the log does not restart them.
void FakeLiveScore::clear_log() {
    std::lock_guard lock(impl_->mu);
    impl_->log.clear();
}

}  // namespace tp::test

// A whole fake football day.

namespace tp::test {
namespace {

using J = nlohmann::ordered_json;

// Ids made of digits go out as JSON numbers and others as strings: "123" gives 123, "m-7" stays
// "m-7". A numeric id must fit in 64 bits.
J _id_value(const std::string& id) {
    const bool numeric = !id.empty() && id.find_first_not_of("0123456789") == std::string::npos;
    return numeric ? J(std::stoll(id)) : J(id);
}

J _team(std::int64_t id, const std::string& name) { return J{{"id", id}, {"name", name}}; }

J _envelope(J data) { return J{{"status", "ok"}, {"data", std::move(data)}}; }

FakeReply _json(const J& body) { return FakeReply::json(body.dump()); }

// Each price is parsed as JSON text, so "1.85" goes out as a number and "null" as null. Text that
// is not JSON throws.
J _prices(const std::vector<std::string>& prices) {
    J out = J::array();
    for (const auto& p : prices) out.push_back(J{{"value", J::parse(p)}});
    return out;
}


// Every fixture any day list has shown, so the per-match answers find it by id.
struct _FixtureBook {
    // Handlers run on several workers at once and share one book.
    std::mutex mu;
    std::map<std::string, FakeFixture> by_id;
    std::vector<std::string> order;  // ids in the order first shown
    std::map<std::int64_t, std::string> names;

    // A fixture shown again replaces the stored one but keeps its place in `order`. Team names
    // work the other way round: emplace keeps the first name seen for an id.
    void add(const std::vector<FakeFixture>& list) {
        std::lock_guard lock(mu);
        for (const auto& f : list) {
            if (!by_id.count(f.id)) order.push_back(f.id);
            by_id[f.id] = f;
            names.emplace(f.home_id, f.home);
            names.emplace(f.away_id, f.away);
        }
    }
    // Returns a copy, so the caller can use the fixture after the lock is released, even if a
    // later day list replaces it.
    std::optional<FakeFixture> find(const std::string& id) {
        std::lock_guard lock(mu);
        auto it = by_id.find(id);
        if (it == by_id.end()) return std::nullopt;
        return it->second;
    }
    std::string name_of(std::int64_t team) {
        std::lock_guard lock(mu);
        if (auto it = names.find(team); it != names.end()) return it->second;
        return std::string("Команда ") + std::to_string(team);
    }
};

}  // namespace

void serve_football_day(FakeLiveScore& fake, const std::string& day,
                        std::vector<FakeFixture> fixtures) {
    // The handler and its copies share this one list. Passing it as the known fixtures too lets
    // per-match requests work before the day list has been asked for.
    auto all = std::make_shared<const std::vector<FakeFixture>>(std::move(fixtures));
    serve_football_days(fake, [all, day](const std::string& d) {
        return d == day ? *all : std::vector<FakeFixture>{};
    }, *all);
}

// The handlers share one book and keep it alive for as long as the fake holds them. Exact paths
// win over the two prefixes, so "/Games/list" is not taken for a match id.
void serve_football_days(FakeLiveScore& fake, FixturesOfDay fixtures_of,
                         const std::vector<FakeFixture>& known) {
    auto book = std::make_shared<_FixtureBook>();
    book->add(known);
    auto find = [book](const std::string& id) { return book->find(id); };
    auto name_of = [book](std::int64_t team) { return book->name_of(team); };
    fake.handle("/Games/list", [book, fixtures_of, name_of](const LoggedRequest& r) {
        if (r.has_param("Date")) {
            // Called on a worker thread with no lock of the fake or the book held, so
            // `fixtures_of` must cope with calls from several threads.
            const std::vector<FakeFixture> day_list = fixtures_of(r.param("Date"));
            // Remembered before the answer goes out, so a client can follow up on any id it has
            // just received.
            book->add(day_list);
            J games = J::array();
            for (const auto& f : day_list) {
                games.push_back(J{{"id", _id_value(f.id)},
                                  {"homeTeam", _team(f.home_id, f.home)},
                                  {"awayTeam", _team(f.away_id, f.away)},
                                  {"homeFTResult", nullptr},
                                  {"awayFTResult", nullptr},
                                  {"date", f.date},
                                  {"status", f.status},
                                  {"season", J{{"league", J{{"name", f.league}}}}}});
            }
            return _json(_envelope(games));
        }
        J games = J::array();
        if (r.has_param("BothTeams")) {
            const std::string both = r.param("BothTeams");
            const auto comma = both.find(',');
            const std::int64_t h = std::stoll(both.substr(0, comma));
            // "12,34" gives h = 12 and a = 34.
            const std::int64_t a = std::stoll(both.substr(comma + 1));
            for (int i = 0; i < 3; ++i) {
                const bool swap = i == 1;  // one meeting with the visitors at home
                // The three results are 2:0, 1:1 and 2:2, the middle one with the teams swapped.
                games.push_back(J{{"date", "2023-0" + std::to_string(i + 1) + "-15T17:00:00Z"},
                                  {"homeTeam", _team(swap ? a : h, name_of(swap ? a : h))},
                                  {"awayTeam", _team(swap ? h : a, name_of(swap ? h : a))},
                                  {"homeFTResult", 2 - i % 2},
                                  {"awayFTResult", i},
                                  {"status", 8}});
            }
        } else if (r.has_param("Team")) {
            const std::int64_t t = std::stoll(r.param("Team"));
            for (int i = 0; i < 5; ++i) {
                const std::int64_t opp = 9000 + i;
                const bool home = i % 2 == 0;
                // The asked team is at home in games 0, 2 and 4. The scores run 0:1, 1:1, 2:1, 0:1
                // and 1:1, so from its side a loss, a draw, two wins and a draw; the last game has
                // a different status from the rest.
                games.push_back(J{{"date", "2024-04-0" + std::to_string(i + 1) + "T16:00:00Z"},
                                  {"homeTeam", home ? _team(t, name_of(t)) : _team(opp, "Соперник " + std::to_string(i))},
                                  {"awayTeam", home ? _team(opp, "Соперник " + std::to_string(i)) : _team(t, name_of(t))},
                                  {"homeFTResult", i % 3},
                                  {"awayFTResult", 1},
                                  {"status", i == 4 ? 3 : 8}});
            }
        }
        // A request with none of the three parameters gets an empty list.
        return _json(_envelope(games));
    });
    fake.handle("/Seasons/standings", [book](const LoggedRequest& r) {
        J rows = J::array();
        // Held for the whole walk, because the loop reads the book's containers directly. Calling
        // find or name_of in here would lock the same mutex again and deadlock.
        std::lock_guard lock(book->mu);
        for (const auto& id : book->order) {
            const FakeFixture& f = book->by_id.at(id);
            if (f.season_uid != r.param("uid")) continue;
            // The figures are the same for every fixture, 15:9 for the home side and 11:12 for the
            // visitors over ten games, so averages are 1.5 and 0.9 against 1.1 and 1.2.
            rows.push_back(J{{"teamName", f.home}, {"teamId", f.home_id}, {"played", 10},
                             {"goalsFor", 15}, {"goalsAgainst", 9}});
            rows.push_back(J{{"teamName", f.away}, {"teamId", f.away_id}, {"played", 10},
                             {"goalsFor", 11}, {"goalsAgainst", 12}});
        }
        // An unknown season gives one table without rows, not an error.
        return _json(_envelope(J{{"tables", J::array({J{{"rows", rows}}})}}));
    });
    // Unlike most answers here, this one and the next are sent without the status envelope, and an
    // unknown match gives an empty body value with status 200.
    fake.handle("/Games/injuries", [find](const LoggedRequest& r) {
        const std::optional<FakeFixture> f = find(r.param("gameId"));
        if (!f) return _json(J::array());
        return _json(J::array({J{{"teamId", f->home_id}, {"player", "Игрок 1"}}}));
    });
    fake.handle("/Games/last-games-stats", [find](const LoggedRequest& r) {
        const std::optional<FakeFixture> f = find(r.param("gameId"));
        if (!f) return _json(J::object());
        return _json(J{{"home", J{{"avg_goals_scored", f->home_avg}}},
                       {"away", J{{"avg_goals_scored", f->away_avg}}}});
    });
    // Must be registered before "/Games/": otherwise "/Games/glicko/7" would be looked up as the
    // match id "glicko/7" and answered with 404.
    fake.handle_prefix("/Games/glicko/", [find](const LoggedRequest& r) {
        const std::optional<FakeFixture> f = find(r.path.substr(std::string("/Games/glicko/").size()));
        if (!f) return FakeReply::with_status(404);
        return _json(_envelope(J{{"glicko", J{{"homeXg", f->home_xg}, {"awayXg", f->away_xg}}}}));
    });
    fake.handle_prefix("/Games/", [find](const LoggedRequest& r) {
        const std::optional<FakeFixture> f = find(r.path.substr(std::string("/Games/").size()));
        if (!f) return FakeReply::with_status(404);
        J odds = J::array({J{{"marketId", 1}, {"odds", _prices(f->prices_1x2)}},
                           J{{"marketId", 2}, {"odds", _prices(f->prices_totals)}}});
        FakeReply reply = _json(_envelope(
            J{{"game", J{{"id", _id_value(f->id)}, {"season", J{{"uid", f->season_uid}}}, {"odds", odds}}}}));
        // The delay applies to the match document alone, so a test can slow it while the other
        // answers stay quick.
        reply.delay = f->document_delay;
        return reply;
    });
}

}  // namespace tp::test
