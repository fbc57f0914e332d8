#pragma once
// The HTTP client of the program, on libcurl: one session object shares connections, DNS and
// TLS sessions between its requests, carries default headers and a retry policy, and runs
// requests on the calling thread or on a TaskPool. Only http and https are fetched, a
// redirect is followed only after its target is checked (same scheme, same host and port)
// and stops after max_redirects, TLS verification is always on.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/api_config.h"
#include "net/clock.h"

namespace tp {

class TaskPool;
struct CurlApi;

/// Ordered name/value pairs (query parameters, headers).
using NameValues = std::vector<std::pair<std::string, std::string>>;

/// Sets `name` to `value`, in place when present, else appended.
void set_value(NameValues& list, std::string_view name, std::string value);

struct HttpRequest {
    std::string url;  // without query
    NameValues query{};
    NameValues headers{};  // laid over the session's default headers
    std::chrono::milliseconds timeout{TIMEOUT * 1000};  // the whole attempt
    /// Redirects are followed only to the same scheme, host and port unless this is set
    /// (then any host, still the same scheme). The live-score service and the results site
    /// never set it: their query (the access key) must not reach another host.
    bool redirect_to_other_hosts = false;
};

struct HttpResponse {
    long status = 0;
    std::string body;
    std::string content_type;  // as declared, "" when none
    NameValues headers;        // of the final answer, names in lower case
    double headers_ms = 0.0;   // from sending to the end of the status line and headers
    /// A header value by case-insensitive name, "" when absent.
    std::string header(std::string_view name) const;
};

/// One attempt or a retried request: an answer, or why there is none.
struct HttpResult {
    std::optional<HttpResponse> response;
    std::string error;  // transport failure text (curl's), with the access key masked
    bool cancelled = false;
    bool answered() const { return response.has_value(); }
};

struct RetryPolicy {
    int total = 0;  // retries after the first try
    std::vector<long> statuses{429, 500, 502, 503, 504};
    double backoff_factor = 2.0;  // pause before retry k >= 2: factor * 2^(k-1) s
    double max_pause = 60.0;      // caps back-off and Retry-After
};

struct SessionOptions {
    NameValues default_headers;
    RetryPolicy retry;
    Sleeper* sleeper = nullptr;  // real time when null
    std::size_t max_body_bytes = 64u << 20;
    long max_redirects = 10;
    const CurlApi* curl = nullptr;  // the program's libcurl when null
};

class HttpSession {
public:
    explicit HttpSession(SessionOptions options = {});
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    /// One GET attempt, blocking; ends early (cancelled) when `stop` or the program stop is
    /// requested.
    HttpResult perform(const HttpRequest& request, std::stop_token stop = {});
    /// GET with the session's retry policy.
    HttpResult get(const HttpRequest& request, std::stop_token stop = {});
    /// `get` on a worker of `pool`.
    std::future<HttpResult> get_async(TaskPool& pool, HttpRequest request);

    const SessionOptions& options() const;
    Sleeper& sleeper();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// The browser-like headers of every session: Accept-Language, Accept, Connection.
const NameValues& DEFAULT_HEADERS();
/// The two browser identifications; each new session picks one at random.
const std::vector<std::string>& USER_AGENTS();

/// A session with DEFAULT_HEADERS, a random User-Agent and RETRY_TOTAL retries.
std::unique_ptr<HttpSession> create_session(Sleeper* sleeper = nullptr);

/// Why a redirect from `from` to `to` is not followed ("" when it may be): another scheme
/// always, another host or port unless `other_hosts`.
std::string redirect_refusal(const std::string& from, const std::string& to, bool other_hosts);

/// `url` with the query percent-encoded and appended.
std::string url_with_query(std::string_view url, const NameValues& query);

/// The pause a "Retry-After" value asks for: its whole seconds when it is all digits, else
/// nullopt.
std::optional<double> parse_retry_after(std::string_view value);

/// The media type of a Content-Type value, lower case, without parameters.
std::string media_type(std::string_view content_type);

}  // namespace tp
