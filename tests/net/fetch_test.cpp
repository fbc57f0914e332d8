/*
 * Fetches JSON from a fake server through the asynchronous and blocking paths and checks what each
 * outcome leaves behind: the value, the requests sent, the pauses, the log lines, the health
 * state, the breaker count and the latency list. The fixture owns these helpers and passes their
 * addresses to a session through env, so a test that swaps one has to do it before the session is
 * built. Pauses go to a virtual clock, except where real spacing or a real cancellation is
 * measured. The API configuration is shared by the whole process: it is set before a fixture test
 * and cleared after it.
 */
#include "net/fetch.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/settings.h"
#include "fakes/fake_live_score.h"
#include "net/health.h"
#include "net/pacing.h"
#include "net_test_util.h"
#include "support/test_support.h"

namespace tp {
namespace {

using test::FakeLiveScore;
using test::FakeReply;
using test::LogCapture;
using test::VirtualSleeper;

// A key with characters that change under percent-encoding.
const std::string kKey = "k3y/+ж=test";

// env holds plain pointers to the other members, so a session built from it must be gone before
// the fixture is. The tests keep sessions as locals for that reason.
class FetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_api_config({fake.base_url(), kKey});
        env.limiter = &limiter;
        env.health = &health;
        env.breaker = &breaker;
        env.times = &times;
        env.sleeper = &clock;
        // Captures this and reads the member when called, so a test may still change retry_total
        // after SetUp has run.
        env.retry_total = [this] { return retry_total; };
    }
    // The configuration outlives the fixture object, so without this the key would still be set
    // when the next test starts.
    void TearDown() override { set_api_config({}); }

    std::unique_ptr<AsyncSession> session() {
        AsyncSession::Options options;
        options.workers = 4;
        // The environment is copied here: a later change to env does not reach a session that
        // already exists.
        options.env = env;
        return std::make_unique<AsyncSession>(options);
    }
    // Builds a new session for each call and waits for the answer before the session goes. Since
    // answers are held per session, two calls with the same path send two requests; tests of
    // sharing must keep one session() themselves.
    std::optional<Json> fetch(const std::string& path, NameValues params = {}) {
        auto s = session();
        return fetch_json_async(*s, fake.base_url() + path, std::move(params)).get();
    }
    // Looks for the key both as written and as it starts once percent-encoded ("k3y/" becomes
    // "k3y%2F"). The health error is searched for the first three characters alone, which no
    // encoding changes.
    void expect_no_key(const LogCapture& logs) {
        for (const auto& line : logs.lines()) {
            EXPECT_EQ(line.text.find(kKey), std::string::npos) << line.text;
            EXPECT_EQ(line.text.find("k3y%2F"), std::string::npos) << line.text;
        }
        EXPECT_EQ(health.snapshot()["error"].get<std::string>().find("k3y"), std::string::npos);
    }

    FakeLiveScore fake;
    VirtualSleeper clock;
    // Must stay below clock: members are initialised in the order they are declared, and the
    // limiter is given the clock here.
    AsyncRateLimiter limiter{3.0, clock};
    ServerHealth health;
    CircuitBreaker breaker;
    ResponseTimes times;
    FetchEnv env;
    // Counts the attempts after the first, so 2 means at most three requests for a fetch.
    int retry_total = 2;
};

TEST_F(FetchTest, SuccessReturnsTheValueAndSendsOnlyTheKeyAdded) {
    fake.set("/Games/list", FakeReply::json(R"({"status":"OK","data":[1,2]})"));
    const NameValues params{{"Date", "2024-05-01"}, {"TimeZone", "3"}};
    NameValues mine = params;
    const auto v = fetch("/Games/list", mine);
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["data"].size(), 2u);
    EXPECT_EQ(mine, params);  // the caller's list is not changed
    const auto logged = fake.requests();
    ASSERT_EQ(logged.size(), 1u);
    // The caller's parameters keep their order and the key comes last. The server's decoded value
    // is compared, so a "+" or "/" in the key that was sent unencoded or encoded twice would show
    // here.
    EXPECT_EQ(logged[0].params,
              (std::vector<std::pair<std::string, std::string>>{
                  {"Date", "2024-05-01"}, {"TimeZone", "3"}, {"apikey", kKey}}));
    EXPECT_EQ(health.state(), "ok");
    EXPECT_EQ(times.values().size(), 1u);
    EXPECT_TRUE(is_usable_answer(v));

    fake.clear_log();
    ASSERT_TRUE(fetch("/Games/list"));
    ASSERT_EQ(fake.requests().size(), 1u);
    // rfind from position 0 tests for a prefix: with no parameters from the caller, the query has
    // to start with the key, and the next check rules out an extra empty parameter.
    EXPECT_EQ(fake.requests()[0].query.rfind("apikey=", 0), 0u);
    EXPECT_EQ(fake.requests()[0].params.size(), 1u);
}

// Separates what is counted per attempt from what is counted per fetch: three attempts give three
// requests and three latencies, but one error line, one health error and one breaker failure.
TEST_F(FetchTest, AllServerErrorsGiveOneRecordedFailure) {
    LogCapture logs;
    fake.set("/Games/1", FakeReply::with_status(500));
    EXPECT_FALSE(fetch("/Games/1"));
    EXPECT_EQ(fake.request_count(), 3u);
    // The pause doubles, 2 s and then 4 s, and there is none after the third attempt because
    // nothing follows it.
    EXPECT_EQ(clock.pauses(), (std::vector<double>{2.0, 4.0}));
    EXPECT_EQ(health.state(), "down");
    // One, not three: counting attempts here would make a single bad fetch look like a long run of
    // failures.
    EXPECT_EQ(health.snapshot()["consecutive_errors"], 1);
    EXPECT_EQ(breaker.failures(), 1);
    const auto errors = logs.texts(spdlog::level::err);
    ASSERT_EQ(errors.size(), 1u);
    // The address is logged without its query, which is where the key travels.
    EXPECT_EQ(errors[0], "Async запрос не удался: " + fake.base_url() + "/Games/1 - HTTP 500");
    EXPECT_EQ(times.values().size(), 3u);
    expect_no_key(logs);
}

// With no retries the first failure is also the last, so it is logged at once and no pause is
// begun.
TEST_F(FetchTest, NoRetriesMeansOneAttempt) {
    retry_total = 0;
    LogCapture logs;
    fake.set("/x", FakeReply::with_status(503));
    EXPECT_FALSE(fetch("/x"));
    EXPECT_EQ(fake.request_count(), 1u);
    EXPECT_TRUE(clock.pauses().empty());
    EXPECT_EQ(logs.texts(spdlog::level::err).size(), 1u);
}

TEST_F(FetchTest, RetryAfterThenSuccess) {
    LogCapture logs;
    FakeReply limited = FakeReply::with_status(429);
    limited.headers = {{"Retry-After", "1"}};
    fake.script("/x", {limited, FakeReply::json(R"({"status":"ok","data":{}})")});
    const auto v = fetch("/x");
    ASSERT_TRUE(v);
    // The server's 1 s replaces the 2 s that a first retry after a 500 would wait.
    EXPECT_EQ(clock.pauses(), (std::vector<double>{1.0}));
    EXPECT_EQ(logs.texts(spdlog::level::warn),
              (std::vector<std::string>{"429 от " + fake.base_url() + "/x, ждём 1с..."}));
    EXPECT_EQ(health.state(), "ok");
    // The 429 was only a step on the way to an answer, so it leaves no mark on the breaker or in
    // the error log.
    EXPECT_EQ(breaker.failures(), 0);
    EXPECT_TRUE(logs.texts(spdlog::level::err).empty());
}

// A whole number of seconds is used as it is, up to 60, so "3600" waits 60 s. A header that is
// absent, empty, fractional or a date falls back to 5 s.
TEST_F(FetchTest, RetryAfterValues) {
    struct Case {
        std::optional<std::string> header;
        double pause;
    };
    for (const Case& c : std::vector<Case>{{"7", 7.0}, {std::nullopt, 5.0}, {"", 5.0}, {"1.5", 5.0},
                                           {"Wed, 21 Oct 2015 07:28:00 GMT", 5.0}, {"3600", 60.0}}) {
        SCOPED_TRACE(c.header.value_or("<none>"));
        // A new sleeper for each case, so the list of pauses holds that case's single pause and
        // not those of the cases before it.
        VirtualSleeper local;
        env.sleeper = &local;
        FakeReply limited = FakeReply::with_status(429);
        if (c.header) limited.headers = {{"Retry-After", *c.header}};
        fake.script("/x", {limited, FakeReply::json("{}")});
        EXPECT_TRUE(fetch("/x"));
        EXPECT_EQ(local.pauses(), (std::vector<double>{c.pause}));
    }
}

// The pause follows the header each time and does not double: 2 s and 2 s, where the same number
// of 500 answers would give 2 s and 4 s.
TEST_F(FetchTest, EveryAttemptRateLimited) {
    LogCapture logs;
    FakeReply limited = FakeReply::with_status(429);
    limited.headers = {{"Retry-After", "2"}};
    fake.set("/x", limited);
    EXPECT_FALSE(fetch("/x"));
    EXPECT_EQ(fake.request_count(), 3u);
    // No pause (and no "waiting" line) after the last attempt.
    EXPECT_EQ(clock.pauses(), (std::vector<double>{2.0, 2.0}));
    EXPECT_EQ(logs.texts(spdlog::level::warn).size(), 2u);
    // The fetch failed, and says so like any failed fetch.
    EXPECT_EQ(health.snapshot()["error"], "rate limit 429");
    EXPECT_EQ(health.state(), "down");
    EXPECT_EQ(breaker.failures(), 1);
    EXPECT_EQ(logs.texts(spdlog::level::err),
              (std::vector<std::string>{"Async запрос не удался: " + fake.base_url() + "/x - rate limit 429"}));
    expect_no_key(logs);
}

// Mixes 429 and 500 answers, which take different paths through the retry loop. Whichever comes
// last settles the result, and a failed fetch adds exactly one breaker failure however many
// attempts went wrong.
TEST_F(FetchTest, TheLastAttemptDecidesTheOutcome) {
    struct Case {
        const char* name;
        std::vector<FakeReply> replies;
        bool answered;
        int breaker_failures;
        std::size_t error_lines;
    };
    const Case cases[] = {
        {"500, 500, 429", {FakeReply::with_status(500), FakeReply::with_status(500), FakeReply::with_status(429)},
         false, 1, 1},
        {"429, 500, 429", {FakeReply::with_status(429), FakeReply::with_status(500), FakeReply::with_status(429)},
         false, 1, 1},
        {"429, 429, ok", {FakeReply::with_status(429), FakeReply::with_status(429), FakeReply::json("{}")}, true, 0,
         0},
    };
    for (const auto& c : cases) {
        LogCapture logs;
        // Starts from zero for each case; with a shared breaker the second case would find the
        // failure left by the first.
        CircuitBreaker fresh;
        env.breaker = &fresh;
        fake.script("/x", c.replies);
        EXPECT_EQ(fetch("/x").has_value(), c.answered) << c.name;
        EXPECT_EQ(fresh.failures(), c.breaker_failures) << c.name;
        EXPECT_EQ(logs.texts(spdlog::level::err).size(), c.error_lines) << c.name;
        fake.clear_log();
    }
}

// An answer that can't be read as JSON is handled like a server error: the fetch returns no value
// and marks the health and the breaker once.
TEST_F(FetchTest, UndecodableAnswersAreFailedAttempts) {
    FakeReply html = FakeReply::json("<html>hi</html>");
    html.content_type = "text/html";
    FakeReply broken = FakeReply::json("{\"status\": ");
    // The body would parse, so this case shows that the content type alone is enough to reject an
    // answer.
    FakeReply no_type = FakeReply::json("{}");
    no_type.content_type = "";
    for (const FakeReply& bad : {html, broken, no_type}) {
        SCOPED_TRACE(bad.body);
        LogCapture logs;
        ServerHealth fresh;
        env.health = &fresh;
        CircuitBreaker fresh_breaker;
        env.breaker = &fresh_breaker;
        fake.set("/x", bad);
        EXPECT_FALSE(fetch("/x"));
        EXPECT_EQ(fresh.state(), "down");
        EXPECT_EQ(fresh_breaker.failures(), 1);
        EXPECT_EQ(logs.texts(spdlog::level::err).size(), 1u);
        // The fresh objects die at the end of this round, while env is used again for "/y" below,
        // so its pointers must go back to the fixture's members.
        env.health = &health;
        env.breaker = &breaker;
    }
    // A JSON answer with a "+json" type decodes.
    FakeReply problem = FakeReply::json(R"({"a":1})");
    problem.content_type = "application/problem+json";
    fake.set("/y", problem);
    EXPECT_TRUE(fetch("/y"));
}

// Without a response there is no time to measure, so the latency list stays empty. The health
// record still needs a figure and gets 16000 ms, the value record_error gives in the health tests.
TEST_F(FetchTest, ConnectionFailureRecordsNoLatency) {
    LogCapture logs;
    int closed = 0;
    {
        // Takes a port and gives it up again at the end of the scope, which leaves a port number
        // where no server listens.
        FakeLiveScore gone;
        closed = gone.port();
    }
    auto s = session();
    EXPECT_FALSE(
        fetch_json_async(*s, "http://127.0.0.1:" + std::to_string(closed) + "/x").get());
    EXPECT_TRUE(times.values().empty());
    EXPECT_EQ(health.state(), "down");
    EXPECT_DOUBLE_EQ(health.snapshot()["latency_ms"].get<double>(), 16000.0);
    EXPECT_EQ(breaker.failures(), 1);
    EXPECT_EQ(logs.texts(spdlog::level::err).size(), 1u);
    expect_no_key(logs);
}

TEST_F(FetchTest, ThreeFetchesStartedTogetherAreSpaced) {
    // Real time here: the spacing is what is measured.
    AsyncRateLimiter real_limiter(3.0);
    env.limiter = &real_limiter;
    env.sleeper = &real_sleeper();
    fake.set("/x", FakeReply::json("{}"));
    auto s = session();
    const auto t0 = SteadyClock::now();
    std::vector<std::future<std::optional<Json>>> futures;
    // The different "n" keeps these three apart: identical requests in one session would share one
    // transfer and there would be no spacing to measure.
    for (int i = 0; i < 3; ++i)
        futures.push_back(fetch_json_async(*s, fake.base_url() + "/x", {{"n", std::to_string(i)}}));
    for (auto& f : futures) EXPECT_TRUE(f.get());
    auto logged = fake.requests();
    ASSERT_EQ(logged.size(), 3u);
    // The session has several workers, so the log order need not be the order of arrival times.
    std::sort(logged.begin(), logged.end(), [](auto& a, auto& b) { return a.at < b.at; });
    // A busy machine only delays a request past its place, so the spacing is checked from
    // the start, where it is exact: the k-th cannot come before k intervals have passed
    // (without the spacer all three come within milliseconds).
    const double interval_ms = 1000.0 / real_limiter.max_rate;
    for (std::size_t k = 0; k < logged.size(); ++k) {
        const double since_start_ms = std::chrono::duration<double, std::milli>(logged[k].at - t0).count();
        EXPECT_GE(since_start_ms, static_cast<double>(k) * interval_ms - 1.0) << "request " << k;
    }
}

TEST_F(FetchTest, IdenticalRequestsOfASessionShareOneAnswer) {
    FakeReply slow = FakeReply::json(R"({"status":"ok","v":1})");
    // Keeps the first transfer under way long enough for the other two calls to join it instead of
    // finding a finished answer.
    slow.delay = std::chrono::milliseconds(150);
    fake.set("/x", slow);
    auto s = session();
    // Three together: one transfer, three answers.
    std::vector<std::future<std::optional<Json>>> together;
    for (int i = 0; i < 3; ++i) together.push_back(fetch_json_async(*s, fake.base_url() + "/x", {{"a", "1"}}));
    for (auto& f : together) {
        auto answer = f.get();
        ASSERT_TRUE(answer);
        EXPECT_EQ((*answer)["v"], 1);
    }
    EXPECT_EQ(fake.requests().size(), 1u);
    // Later: the held answer, no request; other parameters or their order are other requests.
    EXPECT_TRUE(fetch_json_async(*s, fake.base_url() + "/x", {{"a", "1"}}).get());
    EXPECT_EQ(fake.requests().size(), 1u);
    EXPECT_TRUE(fetch_json_async(*s, fake.base_url() + "/x", {{"a", "2"}}).get());
    EXPECT_TRUE(fetch_json_async(*s, fake.base_url() + "/x", {{"a", "1"}, {"b", "1"}}).get());
    EXPECT_EQ(fake.requests().size(), 3u);
    // Another session (another run) asks again.
    auto other = session();
    EXPECT_TRUE(fetch_json_async(*other, fake.base_url() + "/x", {{"a", "1"}}).get());
    EXPECT_EQ(fake.requests().size(), 4u);
}

// Two requests for three calls: the failure is asked again, and the success that follows is held
// for the third call. Holding the failure would keep the session failing after the server had
// recovered.
TEST_F(FetchTest, AFailedAnswerIsNotHeld) {
    retry_total = 0;
    fake.set("/x", FakeReply::with_status(500));
    auto s = session();
    EXPECT_FALSE(fetch_json_async(*s, fake.base_url() + "/x").get());
    fake.set("/x", FakeReply::json(R"({"status":"ok"})"));
    EXPECT_TRUE(fetch_json_async(*s, fake.base_url() + "/x").get());
    EXPECT_TRUE(fetch_json_async(*s, fake.base_url() + "/x").get());
    EXPECT_EQ(fake.requests().size(), 2u);
}

// Real time; records the pauses begun (seconds).
class WatchedSleeper final : public Sleeper {
public:
    SteadyClock::time_point now() override { return real_sleeper().now(); }
    bool sleep_for(Seconds d, std::stop_token stop) override {
        {
            // The value is stored before the sleep, and the lock is released before it too.
            // Holding it through the pause would block longest_begun() for the whole 50 s.
            std::lock_guard lock(mu_);
            longest_ = std::max(longest_, d.count());
        }
        return real_sleeper().sleep_for(d, std::move(stop));
    }
    double longest_begun() {
        std::lock_guard lock(mu_);
        return longest_;
    }

private:
    std::mutex mu_;
    double longest_ = 0.0;
};

TEST_F(FetchTest, CancellationEndsAPauseAtOnce) {
    WatchedSleeper watched;
    env.sleeper = &watched;
    // The sleeper and the limiter are declared before the session, so they are destroyed after it
    // and its workers can't be left with dangling pointers.
    AsyncRateLimiter real_limiter(3.0);
    env.limiter = &real_limiter;
    FakeReply limited = FakeReply::with_status(429);
    limited.headers = {{"Retry-After", "50"}};
    fake.set("/x", limited);
    std::stop_source run;
    AsyncSession::Options options;
    options.env = env;
    options.stop = run.get_token();
    AsyncSession s(options);
    auto f = fetch_json_async(s, fake.base_url() + "/x");
    // The stop must come during the 50 s pause the answer asked for, not before the request.
    ASSERT_TRUE(test::wait_for([&] { return watched.longest_begun() >= 50.0; }, "the fetch in its 50 s pause"));
    const auto t0 = SteadyClock::now();
    run.request_stop();
    // A cancelled fetch throws instead of returning an empty value, so the caller can tell it from
    // a failed one; for the same reason it adds no breaker failure.
    EXPECT_THROW(f.get(), Cancelled);
    EXPECT_LT(SteadyClock::now() - t0, std::chrono::seconds(20));  // far from the 50 s
    EXPECT_EQ(breaker.failures(), 0);
    EXPECT_EQ(fake.request_count(), 1u);
}

// With retries off, each of the 21 fetches records one latency, since a 404 is still a response
// with a time. The list must stay at its capacity.
TEST_F(FetchTest, TwentyFirstLatencyPushesOutTheOldest) {
    fake.set("/x", FakeReply::with_status(404));
    retry_total = 0;
    for (int i = 0; i < 21; ++i) fetch("/x");
    EXPECT_EQ(times.values().size(), ResponseTimes::CAPACITY);
}

// With no address or key configured, both paths give up before sending. The health stays "ok"
// because the server was not asked and has not failed.
TEST_F(FetchTest, MissingConfigurationFailsCleanly) {
    LogCapture logs;
    set_api_config({"", ""});
    fake.set("/x", FakeReply::json("{}"));
    EXPECT_FALSE(fetch("/x"));
    EXPECT_FALSE(fetch("/x"));
    EXPECT_EQ(fake.request_count(), 0u);
    EXPECT_EQ(health.state(), "ok");
    EXPECT_FALSE(fetch_json(fake.base_url() + "/x"));
}

TEST_F(FetchTest, BlockingFetchMasksTheKey) {
    LogCapture logs;
    fake.set("/x", FakeReply::with_status(500));
    VirtualSleeper local;
    SessionOptions options;
    // One retry makes two requests; the failure is logged once, after the second.
    options.retry.total = 1;
    options.sleeper = &local;
    HttpSession session(options);
    EXPECT_FALSE(fetch_json(fake.base_url() + "/x", &session, {{"Date", "d"}}));
    EXPECT_EQ(fake.request_count(), 2u);
    EXPECT_EQ(local.pauses().front(), 0.2);
    const auto errors = logs.texts(spdlog::level::err);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Синхронный запрос не удался: " + fake.base_url() + "/x - HTTP 500");
    EXPECT_EQ(health.state(), "ok");  // the blocking path keeps no health records

    fake.set("/y", FakeReply::json(R"({"status":"ok"})"));
    EXPECT_TRUE(fetch_json(fake.base_url() + "/y", &session));
}

// The key can appear in text in several spellings: as written, percent-encoded with upper or lower
// case hex digits, and with "+" for a space. Each of them must be replaced whole, leaving the text
// around it as it was.
TEST(MaskTest, KeyFormsAreMasked) {
    set_api_config({"http://127.0.0.1:1", "a b/c+ж"});
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"x?apikey=a b/c+ж&y=1", "x?apikey=***REDACTED***&y=1"},
        {"apikey=a%20b%2Fc%2B%D0%B6", "apikey=***REDACTED***"},
        {"apikey=a%20b%2fc%2b%d0%b6", "apikey=***REDACTED***"},
        {"apikey=a+b%2Fc%2B%D0%B6", "apikey=***REDACTED***"},
        {"nothing here", "nothing here"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(mask_api_key(in), out) << in;
    set_api_config({});
    EXPECT_EQ(mask_api_key("plain"), "plain");
}

// An answer is usable when it is an object whose "status" is the string "ok" in either case tried
// here; "data" is not needed. A number as status, an array at the top and a missing answer all
// give false without throwing.
TEST(EnvelopeTest, UsableAnswers) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {R"({"status":"ok","data":[]})", true}, {R"({"status":"OK"})", true},
        {R"({"status":"error"})", false},       {R"({"data":[1]})", false},
        {R"({})", false},                       {R"([1,2])", false},
        {R"({"status":1})", false},
    };
    for (const auto& [text, usable] : cases) {
        EXPECT_EQ(is_usable_answer(Json::parse(text)), usable) << text;
    }
    EXPECT_FALSE(is_usable_answer(std::nullopt));
}

}  // namespace
}  // namespace tp
