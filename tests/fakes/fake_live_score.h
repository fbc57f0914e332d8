#pragma once
// A fake live-score service on 127.0.0.1 (OS-chosen port) for tests and benchmarks: scripted
// answers per path (status, body, content type, headers such as Retry-After, delay), and a
// log of every request with its path, raw query and arrival time on the steady clock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tp::test {

struct FakeReply {
    int status = 200;
    std::string body = "{}";
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};

    static FakeReply json(std::string body, int status = 200);
    static FakeReply with_status(int status, std::string body = "{}");
};

struct LoggedRequest {
    std::string path;
    std::string query;  // raw, as sent ("Date=2024-05-01&TimeZone=3...")
    std::vector<std::pair<std::string, std::string>> params;  // decoded, in sent order
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::steady_clock::time_point at;
    /// The decoded value of a query parameter, "" when absent.
    std::string param(const std::string& name) const;
    bool has_param(const std::string& name) const;
};

class FakeLiveScore {
public:
    using Handler = std::function<FakeReply(const LoggedRequest&)>;

    /// A PEM certificate and its private key, for an https service.
    struct Tls {
        std::string cert_file;
        std::string key_file;
    };

    FakeLiveScore();
    /// `port` 0: one the system chooses.
    explicit FakeLiveScore(const Tls& tls, int port = 0);
    ~FakeLiveScore();
    FakeLiveScore(const FakeLiveScore&) = delete;
    FakeLiveScore& operator=(const FakeLiveScore&) = delete;

    /// "http://127.0.0.1:<port>" ("https://" with TLS).
    std::string base_url() const;
    int port() const;

    /// The answers of `path`, one per request in turn; the last one repeats.
    void script(const std::string& path, std::vector<FakeReply> replies);
    /// The same answer for every request of `path`.
    void set(const std::string& path, FakeReply reply);
    /// A computed answer for `path` (taking precedence over scripts).
    void handle(const std::string& path, Handler handler);
    /// A computed answer for every path starting with `prefix` (after exact paths).
    void handle_prefix(const std::string& prefix, Handler handler);
    /// An extra delay added to every answer (a slow service).
    void set_answer_delay(std::chrono::milliseconds delay);
    /// The answer to any path without a script or handler (default: 404).
    void set_fallback(Handler handler);

    std::vector<LoggedRequest> requests() const;
    std::vector<LoggedRequest> requests_for(const std::string& path) const;
    std::size_t request_count() const;
    void clear_log();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// One fixture of a fake football day, with everything the per-match requests read.
struct FakeFixture {
    std::string id;
    std::int64_t home_id = 0;
    std::int64_t away_id = 0;
    std::string home;
    std::string away;
    std::string league = "Премьер-лига";
    std::string date = "2024-05-01T18:00:00Z";
    int status = 1;
    std::string season_uid = "s1";
    std::vector<std::string> prices_1x2{"2.5", "3.1", "2.9"};  // JSON number texts
    std::vector<std::string> prices_totals{"1.4", "2.8"};
    double home_xg = 1.4;
    double away_xg = 1.1;
    double home_avg = 1.6;
    double away_avg = 1.2;
    /// How long the match document takes to answer (spreads the matches' completion times).
    std::chrono::milliseconds document_delay{0};
};

/// Serves a whole day of fixtures on `fake`: the day list for `day`, each match document,
/// standings, head-to-head and form lists, glicko, injuries and last-games answers.
void serve_football_day(FakeLiveScore& fake, const std::string& day,
                        std::vector<FakeFixture> fixtures);

/// The fixtures of a day ("YYYY-MM-DD" as the day list asks for it).
using FixturesOfDay = std::function<std::vector<FakeFixture>(const std::string& day)>;
/// The same for every day: the day list asks `fixtures_of`; the per-match answers know every
/// fixture a day list has shown, and `known` from the start.
void serve_football_days(FakeLiveScore& fake, FixturesOfDay fixtures_of,
                         const std::vector<FakeFixture>& known = {});

}  // namespace tp::test
