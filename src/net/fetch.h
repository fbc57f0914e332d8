#pragma once
// The JSON fetch of the live-score service: the paced asynchronous form every collection
// request goes through, and the blocking form of the live refresh.

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "net/http_client.h"
#include "net/task_pool.h"
#include "records/json.h"

namespace tp {

class AsyncRateLimiter;
class ResponseTimes;
class ServerHealth;
class CircuitBreaker;

/// What a fetch reports to and paces by. The defaults are the process-wide objects.
struct FetchEnv {
    AsyncRateLimiter* limiter = nullptr;  // async_rate_limiter()
    ServerHealth* health = nullptr;       // SERVER_HEALTH()
    CircuitBreaker* breaker = nullptr;    // BREAKER_FOOTBALL()
    ResponseTimes* times = nullptr;       // RESPONSE_TIMES()
    Sleeper* sleeper = nullptr;           // real time
    /// Repeats after the first attempt; default: the RETRY_TOTAL setting at each call.
    std::function<int()> retry_total;
};

/// The asynchronous session of one collection run: an HTTP session with the browser-like
/// headers, a bounded pool of request workers, and the run's stop. Cancelling (or the
/// program stop) ends every pause and transfer of its fetches at once.
class AsyncSession {
public:
    struct Options {
        std::size_t workers = 20;
        std::stop_token stop;  // the run's cancellation, optional
        FetchEnv env;
        /// Identical requests of the session share one answer: those in flight together
        /// wait for the same transfer, and a later one reuses a JSON answer already held.
        bool share_answers = true;
    };
    AsyncSession();
    explicit AsyncSession(Options options);
    ~AsyncSession();

    HttpSession& http();
    TaskPool& pool();
    FetchEnv& env();
    std::stop_token stop_token() const;
    void cancel();

    /// The shared answer of (url, params): the one in flight or held, or `start()`'s,
    /// which then becomes the shared one. A failed or empty answer is not held, so a later
    /// identical request asks again.
    std::shared_future<std::optional<Json>> shared_answer(
        const std::string& url, const NameValues& params,
        const std::function<std::future<std::optional<Json>>()>& start);
    bool shares_answers() const { return share_answers_; }
    /// Drops the held answer of a request key (a failed transfer).
    void _forget_answer(const std::string& key);

private:

    bool share_answers_ = true;
    std::mutex answers_mu_;
    std::map<std::string, std::shared_future<std::optional<Json>>> answers_;
    std::stop_source stop_;
    FetchEnv env_;
    std::unique_ptr<HttpSession> http_;
    std::optional<std::stop_callback<std::function<void()>>> on_run_stop_;
    std::optional<std::stop_callback<std::function<void()>>> on_program_stop_;
    std::unique_ptr<TaskPool> pool_;
};

/// The decoded JSON answer of GET `url` with `params` plus "apikey", or nullopt; never throws
/// for network, HTTP or decoding failures. Paced by the spacer once, then up to
/// RETRY_TOTAL + 1 attempts. A cancelled run makes the future throw Cancelled. `params` is
/// copied: the caller's list is not changed.
std::future<std::optional<Json>> fetch_json_async(AsyncSession& session, std::string url,
                                                  NameValues params = {});

/// The same on the calling thread (what the pool runs).
std::optional<Json> fetch_json_blocking(AsyncSession& session, const std::string& url,
                                        NameValues params, std::stop_token stop);

/// The blocking fetch of the live refresh: a 0.2 s pause, the session's retry policy, no
/// pacing and no health records. nullopt (after one masked error line) on any failure.
std::optional<Json> fetch_json(const std::string& url, HttpSession* session = nullptr,
                               NameValues params = {}, std::stop_token stop = {});

/// An envelope the readers may use: a non-empty object whose "status" is "ok" in any case.
bool is_usable_answer(const std::optional<Json>& answer);

/// Why a 2xx/3xx answer is no JSON value: "" when `body` decoded into `out`.
std::string decode_json_answer(const HttpResponse& response, Json& out);

}  // namespace tp
