// Implementation notes: every request gets a fresh easy handle attached to the session's
// share handle, so connections and DNS answers are reused across threads while each easy
// handle stays on one thread. The progress callback ends a transfer when its stop token or
// the program stop is requested. libcurl itself is opened by the first request.

#include "net/http_client.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>

#include "app/secrets.h"
#include "app/settings.h"
#include "net/curl_api.h"
#include "net/task_pool.h"

namespace tp {
namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values, and a plain
// char holding a UTF-8 byte can be negative.
std::string _lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string _trim(std::string_view s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

// A scheme such as "HTTPS" comes back as "https". Text without "://" gives an empty scheme, which
// perform rejects.
std::string _scheme(std::string_view url) {
    const auto pos = url.find("://");
    return pos == std::string_view::npos ? std::string() : _lower(url.substr(0, pos));
}

// State that the curl callbacks share with perform. It lives on perform's stack and the callbacks
// run inside easy_perform on the same thread, so it needs no lock. The response and headers_done
// are reset for each hop; the limit, the stop tokens and the cancelled and too_large flags last
// for the whole call.
struct Transfer {
    HttpResponse response;
    bool got_status = false;
    SteadyClock::time_point headers_done{};
    std::size_t max_body = 0;
    bool too_large = false;
    std::stop_token stop;
    std::stop_token program_stop;
    bool cancelled = false;
};

size_t _on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    // The test comes before the append, so the stored body never passes the limit. With a limit of
    // 10 and 8 bytes held, a chunk of 2 is taken and a chunk of 3 is refused. Returning 0 for a
    // non-empty chunk makes curl end the transfer with a write error, and too_large tells perform
    // the real cause.
    if (t->response.body.size() + len > t->max_body) {
        t->too_large = true;
        return 0;
    }
    t->response.body.append(data, len);
    return len;
}

size_t _on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    std::string_view line(data, len);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new answer (after a redirect or a 100 Continue): start its headers afresh.
        t->response.headers.clear();
        t->got_status = true;
        return len;
    }
    const std::string trimmed = _trim(line);
    // A blank line ends a header block. After an interim answer the next block overwrites this
    // time, so the last block read is the one that counts.
    if (trimmed.empty()) {
        t->headers_done = SteadyClock::now();
        return len;
    }
    // Only the first colon splits the line, so a value that contains colons, such as an address or
    // a time, stays whole. Lines without a colon are dropped.
    const auto colon = trimmed.find(':');
    if (colon != std::string::npos) {
        // Names are stored in lower case because HttpResponse::header lowers only the name it
        // looks for. A repeated header keeps all its entries, in order.
        t->response.headers.emplace_back(_lower(_trim(trimmed.substr(0, colon))),
                                         _trim(trimmed.substr(colon + 1)));
    }
    return len;
}

// curl calls this regularly during a transfer, also while no data moves. A non-zero return makes
// easy_perform end with CURLE_ABORTED_BY_CALLBACK, so a stop takes effect at the next call rather
// than at once.
int _on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->stop.stop_requested() || t->program_stop.stop_requested()) {
        t->cancelled = true;
        return 1;
    }
    return 0;
}

}  // namespace

// Names are compared exactly, including case, and only the first match is changed, so the order of
// the list is kept.
void set_value(NameValues& list, std::string_view name, std::string value) {
    for (auto& [k, v] : list) {
        if (k == name) {
            v = std::move(value);
            return;
        }
    }
    list.emplace_back(std::string(name), std::move(value));
}

std::string HttpResponse::header(std::string_view name) const {
    const std::string want = _lower(name);
    for (const auto& [k, v] : headers) {
        if (k == want) return v;
    }
    return {};
}

// With the pairs a=1 and b=2, an address without a query gains "?a=1&b=2", and one that already
// holds a '?' gains "&a=1&b=2". An empty query leaves the address unchanged.
std::string url_with_query(std::string_view url, const NameValues& query) {
    std::string out(url);
    char sep = out.find('?') == std::string::npos ? '?' : '&';
    for (const auto& [k, v] : query) {
        out += sep;
        out += percent_encode(k);
        out += '=';
        out += percent_encode(v);
        sep = '&';
    }
    return out;
}

std::optional<double> parse_retry_after(std::string_view value) {
    // Nine digits at most, so the largest value, 999999999, fits even a 32-bit long and std::stol
    // cannot overflow. Empty text must be turned away here because all_of accepts an empty range
    // and std::stol would then throw.
    if (value.empty() || value.size() > 9) return std::nullopt;
    if (!std::all_of(value.begin(), value.end(),
                     [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return static_cast<double>(std::stol(std::string(value)));
}

std::string media_type(std::string_view content_type) {
    // Without a ';' find returns npos and substr takes the whole value. "Text/HTML; charset=utf-8"
    // becomes "text/html".
    return _lower(_trim(content_type.substr(0, content_type.find(';'))));
}

struct HttpSession::Impl {
    SessionOptions options;
    const CurlApi* curl = nullptr;
    std::once_flag once;
    CURLSH* share = nullptr;
    // One mutex for each kind of shared data, so a thread using the DNS cache does not block one
    // using the connection cache.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    // The library and the share handle are set up by the first request, on its thread.
    const CurlApi& api() {
        // Threads that arrive during the first call wait until the setup is done. A library that
        // failed to open is not tried again by this session, and a null share only means that
        // requests run without shared caches.
        std::call_once(once, [this] {
            curl = options.curl ? options.curl : &curl_api();
            if (!curl->ok) return;
            share = curl->share_init();
            if (share) {
                curl->share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock_cb);
                curl->share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock_cb);
                // The callbacks get this pointer back to find the mutexes. The session holds Impl
                // through a unique_ptr, so its address stays the same.
                curl->share_setopt(share, CURLSHOPT_USERDATA, this);
                curl->share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
                curl->share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
                curl->share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
            }
        });
        return *curl;
    }

    // The access kind curl passes is ignored, so readers lock each other out as well. The matching
    // unlock_cb call comes from curl with the same data kind.
    static void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Impl*>(user)->locks.at(static_cast<std::size_t>(data)).lock();
    }
    static void unlock_cb(CURL*, curl_lock_data data, void* user) {
        static_cast<Impl*>(user)->locks.at(static_cast<std::size_t>(data)).unlock();
    }
};

HttpSession::HttpSession(SessionOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

HttpSession::~HttpSession() {
    // A non-null share means api() has run, so curl is set too. Every request must have ended by
    // now, because its easy handle uses this share and its locks.
    if (impl_->share) impl_->curl->share_cleanup(impl_->share);
}

const SessionOptions& HttpSession::options() const { return impl_->options; }

Sleeper& HttpSession::sleeper() {
    return impl_->options.sleeper ? *impl_->options.sleeper : real_sleeper();
}

namespace {

struct Hop {
    CURLcode rc = CURLE_OK;
    long status = 0;
    std::string redirect;  // the absolute target of a redirect answer, "" otherwise
    std::string error;
};

// Other 3xx answers, such as 304, count as final and are returned to the caller.
bool _is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Scheme, host (lower case) and port (the scheme's default when absent) of an address.
struct Origin {
    std::string scheme, host, port;
    bool operator==(const Origin&) const = default;
};

std::optional<Origin> _origin(const std::string& url) {
    const CurlApi& c = curl_api();
    if (!c.ok) return std::nullopt;
    CURLU* u = c.url();
    if (!u) return std::nullopt;
    std::optional<Origin> out;
    if (c.url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char *scheme = nullptr, *host = nullptr, *port = nullptr;
        // CURLU_DEFAULT_PORT fills in a missing port, so an https address without a port equals
        // the same address with port 443. The chain stops at the first part that cannot be read
        // and leaves the result empty.
        if (c.url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            c.url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            c.url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
            out = Origin{_lower(scheme), _lower(host), port};
        // These strings belong to the caller and must be released with curl's own free, which
        // accepts the pointers left null by a failed read.
        c.free(scheme);
        c.free(host);
        c.free(port);
    }
    c.url_cleanup(u);
    return out;
}

}  // namespace

std::string redirect_refusal(const std::string& from, const std::string& to, bool other_hosts) {
    const std::string to_scheme = _scheme(to);
    // The scheme is compared before other_hosts is looked at, so even a change from http to https
    // on the same host is refused.
    if (to_scheme != _scheme(from)) return "redirect refused: protocol " + to_scheme + " not allowed";
    const auto a = _origin(from);
    const auto b = _origin(to);
    if (!a || !b) return "redirect refused: unreadable address";
    if (!other_hosts && (b->host != a->host || b->port != a->port)) return "redirect refused: another host";
    return {};
}

HttpResult HttpSession::perform(const HttpRequest& request, std::stop_token stop) {
    HttpResult result;
    const std::string scheme = _scheme(request.url);
    if (scheme != "http" && scheme != "https") {
        result.error = "unsupported address scheme";
        return result;
    }
    // Tested before the library is touched, so a call that is already cancelled neither opens
    // libcurl nor sends anything.
    if (stop.stop_requested() || program_stop_token().stop_requested()) {
        result.cancelled = true;
        return result;
    }
    const CurlApi& c = impl_->api();
    if (!c.ok) {
        result.error = c.error;
        return result;
    }
    Transfer t;
    t.max_body = impl_->options.max_body_bytes;
    t.stop = stop;
    t.program_stop = program_stop_token();

    NameValues headers = impl_->options.default_headers;
    for (const auto& [k, v] : request.headers) set_value(headers, k, v);
    curl_slist* list = nullptr;
    // slist_append copies the text, so the temporary string may go. The list itself is used by
    // every hop and can be freed only after the last one.
    for (const auto& [k, v] : headers) list = c.slist_append(list, (k + ": " + v).c_str());
    const long timeout_ms = static_cast<long>(request.timeout.count());

    // One transfer without curl's own redirect handling: each redirect target is checked
    // (same scheme and, unless the request allows others, the same host and port) before it
    // is asked, so the access key in a query never travels to another host.
    auto hop = [&](const std::string& url) {
        Hop h;
        CURL* easy = c.easy_init();
        if (!easy) {
            h.error = "cannot create a transfer";
            return h;
        }
        // curl writes its detailed error text here during the transfer. It starts empty so that
        // the code below can tell whether there is any detail, and falls back to the general text
        // for the code.
        char errbuf[CURL_ERROR_SIZE] = {0};
        c.easy_setopt(easy, CURLOPT_URL, url.c_str());
        c.easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        // Keeps curl from using signals for timeouts, which is not safe in a program with several
        // threads.
        c.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        c.easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
        c.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        c.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        c.easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        c.easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) {
            c.easy_setopt(easy, CURLOPT_CAINFO, ca);
        }
        if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) {
            c.easy_setopt(easy, CURLOPT_CAPATH, dir);
        }
        c.easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        c.easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout_ms);
        c.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
        if (impl_->share) c.easy_setopt(easy, CURLOPT_SHARE, impl_->share);
        c.easy_setopt(easy, CURLOPT_WRITEFUNCTION, &_on_body);
        c.easy_setopt(easy, CURLOPT_WRITEDATA, &t);
        c.easy_setopt(easy, CURLOPT_HEADERFUNCTION, &_on_header);
        c.easy_setopt(easy, CURLOPT_HEADERDATA, &t);
        // Progress reports are off by default in curl. Without this line _on_progress would never
        // run and a stop request would not end a running transfer.
        c.easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        c.easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &_on_progress);
        c.easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
        // curl adds "Accept: */*" unless told otherwise; the session's own Accept wins.
        if (list) c.easy_setopt(easy, CURLOPT_HTTPHEADER, list);

        h.rc = c.easy_perform(easy);
        c.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &h.status);
        // The strings that easy_getinfo hands out belong to the easy handle, so both the type and
        // the redirect target are copied before easy_cleanup.
        char* ctype = nullptr;
        c.easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &ctype);
        t.response.content_type = ctype ? ctype : "";
        char* target = nullptr;
        // curl resolves a relative Location against the current address. A redirect status without
        // a Location leaves the target null, and the answer is then treated as final.
        if (_is_redirect(h.status) && c.easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target) == CURLE_OK &&
            target)
            h.redirect = target;
        if (h.rc != CURLE_OK) h.error = *errbuf ? std::string(errbuf) : c.easy_strerror(h.rc);
        c.easy_cleanup(easy);
        return h;
    };

    const long max_redirects = impl_->options.max_redirects;
    const auto started = SteadyClock::now();
    std::string url = url_with_query(request.url, request.query);
    Hop h;
    // With max_redirects at 10, up to ten redirects are followed, which makes eleven requests; one
    // more redirect ends in an error. The clock started before the loop, so headers_ms covers all
    // hops.
    for (long redirects = 0;; ++redirects) {
        // Drops the body and headers of the redirect answer, so the final response holds only its
        // own data and the body limit counts from zero again.
        t.response = HttpResponse{};
        t.headers_done = SteadyClock::time_point{};
        h = hop(url);
        if (h.rc != CURLE_OK || h.redirect.empty() || t.cancelled) break;
        if (redirects >= max_redirects) {
            h.error = "Maximum (" + std::to_string(max_redirects) + ") redirects followed";
            break;
        }
        h.error = redirect_refusal(url, h.redirect, request.redirect_to_other_hosts);
        if (!h.error.empty()) break;
        // The target is used as it came; the request's query is not appended a second time.
        url = h.redirect;
    }
    c.slist_free_all(list);

    // Tested before the error text, because an aborted transfer carries an error too and would
    // otherwise be reported as a failure.
    if (t.cancelled || (h.rc == CURLE_ABORTED_BY_CALLBACK)) {
        result.cancelled = true;
        return result;
    }
    if (!h.error.empty()) {
        // An oversized answer reaches this point as curl's write error, so the clearer text
        // replaces it. Other texts are masked because they may quote the address with its key.
        result.error = t.too_large ? "answer too large" : mask_api_key(h.error);
        return result;
    }
    t.response.status = h.status;
    // Falls back to the current time when no end of headers was seen.
    const auto done = t.headers_done == SteadyClock::time_point{} ? SteadyClock::now()
                                                                   : t.headers_done;
    t.response.headers_ms = std::chrono::duration<double, std::milli>(done - started).count();
    result.response = std::move(t.response);
    return result;
}

HttpResult HttpSession::get(const HttpRequest& request, std::stop_token stop) {
    const RetryPolicy& policy = impl_->options.retry;
    // A negative total counts as 0, which means one attempt. A total of 2 allows up to three
    // attempts.
    const int total = std::max(0, policy.total);
    HttpResult result;
    for (int attempt = 0;; ++attempt) {
        result = perform(request, stop);
        if (result.cancelled) return result;
        // Without the library no later attempt can do better.
        if (!impl_->api().ok) return result;
        const bool retryable =
            !result.answered() ||
            std::find(policy.statuses.begin(), policy.statuses.end(), result.response->status) !=
                policy.statuses.end();
        // When the retries run out the last result is returned as it is, so a 503 still arrives as
        // an answered result and the caller has to check the status.
        if (!retryable || attempt >= total) return result;
        // Retry k = attempt + 1: no pause before the first, factor * 2^(k-1) after that.
        const int k = attempt + 1;
        // With a factor of 2 the pauses before retries 1, 2 and 3 are 0, 4 and 8 seconds.
        double pause = k < 2 ? 0.0 : policy.backoff_factor * std::pow(2.0, k - 1);
        if (result.answered()) {
            if (auto ra = parse_retry_after(result.response->header("retry-after"))) {
                // Retry-After can only lengthen the pause. The cap comes afterwards, so a value of
                // 120 with max_pause at 60 waits 60 seconds.
                pause = std::max(pause, *ra);
            }
        }
        pause = std::min(pause, policy.max_pause);
        // A false return means the wait was stopped. The result is emptied so that the failed
        // answer of the last attempt is not passed on along with the cancelled flag.
        if (!sleeper().sleep_for(Seconds(pause), stop)) {
            result = HttpResult{};
            result.cancelled = true;
            return result;
        }
    }
}

std::future<HttpResult> HttpSession::get_async(TaskPool& pool, HttpRequest request) {
    // The task keeps a plain pointer to the session, so the session must outlive it. The request
    // is moved into the task and does not depend on the caller.
    return pool.submit([this, request = std::move(request)](std::stop_token st) {
        return get(request, st);
    });
}

const NameValues& DEFAULT_HEADERS() {
    static const NameValues headers{
        {"Accept-Language", "ru-RU,ru;q=0.9"},
        {"Accept", "text/html,application/xhtml+xml"},
        {"Connection", "keep-alive"},
    };
    return headers;
}

const std::vector<std::string>& USER_AGENTS() {
    static const std::vector<std::string> agents{
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/125.0.0.0 Safari/537.36",
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like "
        "Gecko) Version/17.5 Safari/605.1.36",
    };
    return agents;
}

std::unique_ptr<HttpSession> create_session(Sleeper* sleeper) {
    static std::mutex mu;
    static std::mt19937 rng{std::random_device{}()};
    std::size_t pick = 0;
    {
        // The generator is shared by all callers and is not thread-safe, so the draw happens under
        // the lock.
        std::lock_guard lock(mu);
        pick = std::uniform_int_distribution<std::size_t>(0, USER_AGENTS().size() - 1)(rng);
    }
    SessionOptions options;
    options.default_headers = DEFAULT_HEADERS();
    set_value(options.default_headers, "User-Agent", USER_AGENTS()[pick]);
    // A null setting means 2 retries; a stored 0 is kept and turns retries off.
    const Json total = SETTINGS.get("RETRY_TOTAL");
    options.retry.total = total.is_null() ? 2 : static_cast<int>(SETTINGS.get_int("RETRY_TOTAL"));
    options.sleeper = sleeper;
    return std::make_unique<HttpSession>(std::move(options));
}

}  // namespace tp
