// Implementation notes: a fetch takes one ticket from the spacer, then loops over its
// attempts on the calling worker. Success is recorded only once the body decoded as JSON; a
// 429 pause is capped at 60 s and not slept after the last attempt; every pause ends when the
// run is cancelled or the program closes, and then nothing is recorded.

#include "net/fetch.h"

#include <algorithm>
#include <fmt/format.h>

#include "app/logging.h"
#include "app/settings.h"
#include "net/health.h"
#include "net/pacing.h"

namespace tp {
namespace {

constexpr double kMaxRetryAfter = 60.0;
constexpr double kDefault429Pause = 5.0;

// Repeats, not attempts: an unset value gives 2, so three attempts, and a negative one is raised
// to 0, which still leaves one attempt.
int _retry_total_setting() {
    const Json v = SETTINGS.get("RETRY_TOTAL");
    if (v.is_null()) return 2;
    return static_cast<int>(std::max<std::int64_t>(0, SETTINGS.get_int("RETRY_TOTAL")));
}

std::string _status_text(long status) { return fmt::format("HTTP {}", status); }

// Accepts structured suffixes such as "application/problem+json". The size test needs at least one
// character before "+json", so the bare suffix is refused, and it keeps size() - 5 from wrapping
// around on short text.
bool _is_json_media(std::string_view content_type) {
    const std::string media = media_type(content_type);
    return media == "application/json" ||
           (media.size() > 5 && media.compare(media.size() - 5, 5, "+json") == 0);
}

}  // namespace

// An empty return means success. On failure `out` is left untouched, so callers must test the text
// before using the value.
std::string decode_json_answer(const HttpResponse& response, Json& out) {
    std::string error;
    auto parsed = json_try_parse(response.body, &error);
    if (!parsed) return "invalid JSON: " + error;
    out = std::move(*parsed);
    return {};
}

// A missing or non-text status leaves the string empty and fails the comparison; "OK" and "Ok"
// pass after lowering.
bool is_usable_answer(const std::optional<Json>& answer) {
    if (!answer || !answer->is_object() || answer->empty()) return false;
    const auto it = answer->find("status");
    std::string status;
    if (it != answer->end() && it->is_string()) status = it->get<std::string>();
    std::transform(status.begin(), status.end(), status.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return status == "ok";
}

AsyncSession::AsyncSession() : AsyncSession(Options{}) {}

AsyncSession::AsyncSession(Options options)
    : share_answers_(options.share_answers), env_(std::move(options.env)) {
    // Each dependency left null falls back to its process-wide object on its own, so a test can
    // replace just the sleeper, for example, and keep the rest.
    if (!env_.limiter) env_.limiter = &async_rate_limiter();
    if (!env_.health) env_.health = &SERVER_HEALTH();
    if (!env_.breaker) env_.breaker = &BREAKER_FOOTBALL();
    if (!env_.times) env_.times = &RESPONSE_TIMES();
    if (!env_.sleeper) env_.sleeper = &real_sleeper();
    if (!env_.retry_total) env_.retry_total = _retry_total_setting;
    SessionOptions http_options;
    http_options.default_headers = create_session()->options().default_headers;
    http_options.sleeper = env_.sleeper;
    http_ = std::make_unique<HttpSession>(std::move(http_options));
    // A stop_callback runs at once when its token is already stopped, so a session built for a
    // cancelled run starts out cancelled. Both sources feed the one stop_ that the fetches watch.
    std::function<void()> stop_all = [this] { stop_.request_stop(); };
    if (options.stop.stop_possible()) on_run_stop_.emplace(options.stop, stop_all);
    on_program_stop_.emplace(program_stop_token(), stop_all);
    // Created last, once everything its tasks use is in place. Zero workers is raised to one,
    // since otherwise nothing would run the queue.
    pool_ = std::make_unique<TaskPool>(std::max<std::size_t>(1, options.workers), "fetch");
}

AsyncSession::~AsyncSession() {
    // The stop comes first so that running pauses and transfers end early. The pool then goes
    // while the other members still exist, because its tasks hold a reference to this session.
    stop_.request_stop();
    pool_.reset();
}

HttpSession& AsyncSession::http() { return *http_; }
TaskPool& AsyncSession::pool() { return *pool_; }
FetchEnv& AsyncSession::env() { return env_; }
std::stop_token AsyncSession::stop_token() const { return stop_.get_token(); }
void AsyncSession::cancel() { stop_.request_stop(); }

namespace {
// Parameter order matters: the same pairs in another order give another key. For url "u" with
// Date=2024-01-01 and limit=1000 the key is "u\nDate=2024-01-01\nlimit=1000". The API key is not
// part of it, as it is added later to the fetch's own copy.
std::string _answer_key(const std::string& url, const NameValues& params) {
    std::string key = url;
    for (const auto& [name, value] : params) {
        key += '\n';
        key += name;
        key += '=';
        key += value;
    }
    return key;
}
}  // namespace

std::shared_future<std::optional<Json>> AsyncSession::shared_answer(
    const std::string& url, const NameValues& params,
    const std::function<std::future<std::optional<Json>>()>& start) {
    const std::string key = _answer_key(url, params);
    // `start` runs with this non-recursive mutex held, so it must only queue work: calling back
    // into shared_answer or _forget_answer on the same thread would deadlock. If it throws,
    // nothing is stored.
    std::lock_guard lock(answers_mu_);
    if (auto it = answers_.find(key); it != answers_.end()) return it->second;
    // Held under the lock until stored, so the transfer's own "forget" cannot run first.
    std::shared_future<std::optional<Json>> answer = start().share();
    answers_.emplace(key, answer);
    return answer;
}

// Callers already holding the shared future still receive its result; only later lookups start a
// new transfer.
void AsyncSession::_forget_answer(const std::string& key) {
    std::lock_guard lock(answers_mu_);
    answers_.erase(key);
}

std::optional<Json> fetch_json_blocking(AsyncSession& session, const std::string& url,
                                        NameValues params, std::stop_token stop) {
    const ApiConfig config = api_config();
    // Checked before the spacer, so a missing configuration costs no ticket and leaves health and
    // breaker untouched.
    if (!config.usable()) {
        log_missing_api_config_once();
        return std::nullopt;
    }
    FetchEnv& env = session.env();
    set_value(params, "apikey", config.key);
    // Outside the loop on purpose: repeats are spaced by their own pauses below and take no
    // further ticket.
    if (!env.limiter->wait(stop)) throw Cancelled();

    // Read once per fetch, so a setting changed midway cannot move the last attempt while the loop
    // is running.
    const int retry_total = std::max(0, env.retry_total());
    HttpRequest request{url, std::move(params), {}, std::chrono::milliseconds(TIMEOUT * 1000)};
    for (int attempt = 0; attempt <= retry_total; ++attempt) {
        HttpResult result = session.http().perform(request, stop);
        if (result.cancelled) throw Cancelled();
        std::string error;
        if (!result.answered()) {
            error = result.error;
        } else {
            const HttpResponse& response = *result.response;
            const double elapsed_ms = response.headers_ms;
            // Counts each answered attempt, error statuses included; a transfer without an answer
            // has no time to add.
            env.times->append(elapsed_ms);
            if (response.status == 429) {
                env.health->record_response(elapsed_ms, "rate limit 429");
                if (attempt < retry_total) {
                    // A Retry-After of 120 is cut to 60 s, 10 stays 10, and an absent or
                    // unreadable one becomes 5.
                    const double pause = std::min(
                        kMaxRetryAfter,
                        parse_retry_after(response.header("retry-after")).value_or(kDefault429Pause));
                    logger().warn(mask_api_key(
                        fmt::format("429 от {}, ждём {}с...", url, static_cast<long long>(pause))));
                    if (!env.sleeper->sleep_for(Seconds(pause), stop)) throw Cancelled();
                    // Skips the growing pause at the end of the loop, since the 429 pause has
                    // already been served.
                    continue;
                }
                // A 429 on the last attempt is a failed fetch like any other: the caller,
                // the health record and the breaker must all learn of it.
                error = "rate limit 429";
            } else if (response.status >= 400) {
                error = _status_text(response.status);
            } else if (!_is_json_media(response.content_type)) {
                error = "not a JSON answer: " +
                        (response.content_type.empty() ? std::string("no content type")
                                                       : media_type(response.content_type));
            } else {
                Json value;
                error = decode_json_answer(response, value);
                if (error.empty()) {
                    env.health->record_response(elapsed_ms);
                    env.breaker->record_success();
                    return value;
                }
            }
        }
        // Failures before the last attempt, other than a 429, leave no trace in health or breaker:
        // one fetch counts as one breaker failure however many attempts it took.
        if (attempt == retry_total) {
            const std::string masked = mask_api_key(error);
            env.health->record_error(masked);
            env.breaker->record_failure();
            // Masked again as a whole because the url joins the text here.
            logger().error(mask_api_key("Async запрос не удался: " + url + " - " + masked));
            return std::nullopt;
        }
        // Linear back-off: 2 s after the first attempt, 4 s after the second. With two repeats
        // that is 6 s of pauses at most, 429 pauses aside.
        if (!env.sleeper->sleep_for(Seconds(2.0 * (attempt + 1)), stop)) throw Cancelled();
    }
    return std::nullopt;  // not reached: the last attempt returns above
}

// The session must outlive the queued work, which refers to it. With shared answers the returned
// future is deferred: the transfer is already queued, but wait_for reports "deferred" instead of
// waiting, so callers should use get() or wait().
std::future<std::optional<Json>> fetch_json_async(AsyncSession& session, std::string url,
                                                  NameValues params) {
    // Workers follow the session's stop and ignore the token the pool hands them.
    std::stop_token run_stop = session.stop_token();
    if (!session.shares_answers()) {
        return session.pool().submit(
            [&session, url = std::move(url), params = std::move(params), run_stop](std::stop_token) {
                return fetch_json_blocking(session, url, params, run_stop);
            });
    }
    // The outer lambda may capture by reference because it is called before shared_answer returns.
    // The inner one runs later on a worker, so it needs its own url and params.
    std::shared_future<std::optional<Json>> shared =
        session.shared_answer(url, params, [&session, &url, &params, run_stop] {
            return session.pool().submit(
                [&session, url, params, run_stop](std::stop_token) -> std::optional<Json> {
                    std::optional<Json> answer;
                    try {
                        answer = fetch_json_blocking(session, url, params, run_stop);
                    } catch (...) {
                        // Without this, Cancelled would stay in the map and be rethrown to each
                        // later identical request. The rethrow hands it to those waiting now.
                        session._forget_answer(_answer_key(url, params));
                        throw;
                    }
                    // The key is built from the same unchanged params as in shared_answer; any
                    // difference would leave the failed answer held.
                    if (!answer) session._forget_answer(_answer_key(url, params));
                    return answer;
                });
        });
    // Each caller gets its own copy of the shared answer when it waits.
    return std::async(std::launch::deferred, [shared = std::move(shared)] { return shared.get(); });
}

std::optional<Json> fetch_json(const std::string& url, HttpSession* session, NameValues params,
                               std::stop_token stop) {
    std::unique_ptr<HttpSession> own;
    if (!session) {
        own = create_session();
        session = own.get();
    }
    const ApiConfig config = api_config();
    set_value(params, "apikey", config.key);
    // A stop here or during the transfer returns nullopt without an error line, as cancelling is
    // not a failure.
    if (!session->sleeper().sleep_for(Seconds(0.2), stop)) return std::nullopt;
    if (!config.usable()) {
        log_missing_api_config_once();
        return std::nullopt;
    }
    HttpResult result =
        session->get({url, std::move(params), {}, std::chrono::milliseconds(TIMEOUT * 1000)}, stop);
    if (result.cancelled) return std::nullopt;
    std::string error;
    if (!result.answered()) {
        error = result.error;
    } else if (result.response->status >= 400) {
        error = _status_text(result.response->status);
    } else {
        // Unlike the paced form, the media type is not tested here: any body that parses as JSON
        // is accepted.
        Json value;
        error = decode_json_answer(*result.response, value);
        if (error.empty()) return value;
    }
    logger().error(mask_api_key("Синхронный запрос не удался: " + url + " - " + error));
    return std::nullopt;
}

}  // namespace tp
