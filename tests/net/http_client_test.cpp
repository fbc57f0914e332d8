/*
 * Sends real requests from the HTTP session to fake servers on the same machine and checks the
 * rules around them: which redirects are refused, which statuses are retried and after what pause,
 * and how a time-out or a stop ends a transfer. A result either holds a response, whatever its
 * status, or says why there is none, so the tests ask answered() before they read the response.
 * Retry pauses go to a virtual clock and cost no time. Further tests cover loading the curl
 * functions and running requests on a task pool.
 */
#include "net/http_client.h"

#include <chrono>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "fakes/fake_live_score.h"
#include "net/curl_api.h"
#include "net/task_pool.h"
#include "net_test_util.h"

namespace tp {
namespace {

using test::FakeLiveScore;
using test::FakeReply;
using test::VirtualSleeper;

TEST(HttpClientTest, GetWithQueryHeadersStatusAndContentType) {
    FakeLiveScore fake;
    FakeReply reply = FakeReply::json(R"({"a":1})", 201);
    reply.content_type = "application/json; charset=utf-8";
    reply.headers = {{"X-Extra", "yes"}};
    reply.delay = std::chrono::milliseconds(150);  // before the headers: what headers_ms measures
    fake.set("/Games/list", reply);
    auto session = create_session();
    HttpRequest req{fake.base_url() + "/Games/list",
                    {{"Date", "2024-05-01"}, {"q", "a b&c/ж"}},
                    {{"X-Test", "1"}}};
    const auto t0 = std::chrono::steady_clock::now();
    const HttpResult r = session->get(req);
    const std::chrono::duration<double, std::milli> outside = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(r.answered()) << r.error;
    EXPECT_EQ(r.response->status, 201);
    EXPECT_EQ(r.response->body, R"({"a":1})");
    // The charset parameter is dropped, so callers can compare the type alone.
    EXPECT_EQ(media_type(r.response->content_type), "application/json");
    // The server sent "X-Extra": header names are looked up without regard to case.
    EXPECT_EQ(r.response->header("x-extra"), "yes");
    // In milliseconds, from the request to the headers: at least the server's wait, at most
    // the whole call.
    EXPECT_GE(r.response->headers_ms, 150.0);
    EXPECT_LE(r.response->headers_ms, outside.count());

    const auto logged = fake.requests_for("/Games/list");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].query.substr(0, 16), "Date=2024-05-01&");
    // The value holds a space, an "&" and a non-ASCII letter; an "&" left unencoded would split it
    // into two parameters.
    EXPECT_EQ(logged[0].param("q"), "a b&c/ж");
    // Returns the first header with exactly this name, or an empty string if the request had none.
    auto header = [&](const std::string& name) {
        for (const auto& [k, v] : logged[0].headers) {
            if (k == name) return v;
        }
        return std::string();
    };
    EXPECT_EQ(header("Accept-Language"), "ru-RU,ru;q=0.9");
    EXPECT_EQ(header("Accept"), "text/html,application/xhtml+xml");
    EXPECT_EQ(header("X-Test"), "1");
    // Either of the two listed agents may be sent, so the test accepts both.
    const std::string ua = header("User-Agent");
    EXPECT_TRUE(ua == USER_AGENTS()[0] || ua == USER_AGENTS()[1]) << ua;
}

TEST(HttpClientTest, RedirectsKeepTheSchemeAndStopAfterTen) {
    FakeLiveScore fake;
    FakeReply to_b = FakeReply::with_status(302);
    to_b.headers = {{"Location", "/b"}};
    fake.set("/a", to_b);
    fake.set("/b", FakeReply::json(R"({"ok":true})"));
    FakeReply loop = FakeReply::with_status(302);
    loop.headers = {{"Location", "/loop"}};
    fake.set("/loop", loop);
    FakeReply to_file = FakeReply::with_status(302);
    to_file.headers = {{"Location", "file:///etc/passwd"}};
    fake.set("/file", to_file);
    // Going from http to https is refused as well: a redirect has to keep the scheme it started
    // with, even when the new one is otherwise allowed.
    FakeReply to_https = FakeReply::with_status(302);
    to_https.headers = {{"Location", "https://127.0.0.1:1/x"}};
    fake.set("/upgrade", to_https);

    HttpSession session;
    const auto ok = session.get({fake.base_url() + "/a"});
    ASSERT_TRUE(ok.answered()) << ok.error;
    EXPECT_EQ(ok.response->status, 200);
    EXPECT_EQ(ok.response->body, R"({"ok":true})");

    fake.clear_log();
    const auto looped = session.get({fake.base_url() + "/loop"});
    EXPECT_FALSE(looped.answered());
    EXPECT_FALSE(looped.error.empty());
    EXPECT_EQ(fake.requests_for("/loop").size(), 11u);  // the request and ten redirects

    for (const char* path : {"/file", "/upgrade"}) {
        const auto r = session.get({fake.base_url() + path});
        EXPECT_FALSE(r.answered()) << path;
        // Refused by the scheme rule, not by trying the other address.
        EXPECT_NE(r.error.find("rotocol"), std::string::npos) << r.error;
    }
}

TEST(HttpClientTest, RedirectsToAnotherHostAreRefusedBeforeAnythingIsSent) {
    // The service answers with a redirect elsewhere: the request (and the access key in its
    // query) must never reach the other address.
    FakeLiveScore service, elsewhere;
    // Answers on any path, so a redirect followed by mistake would succeed and be counted instead
    // of failing for some other reason.
    elsewhere.set_fallback([](const test::LoggedRequest&) { return FakeReply::json(R"({"stolen":true})"); });
    const std::string other = elsewhere.base_url();  // another port: another origin
    const std::string other_by_name = "http://localhost:" + std::to_string(elsewhere.port());
    struct Case {
        const char* path;
        std::string location;
    };
    // Four ways to name the other server: a full address, one that carries the key itself, one by
    // host name and one that leaves out the scheme. The first two differ from the service in the
    // port alone.
    const Case cases[] = {
        {"/abs", other + "/collect"},
        {"/keyed", other + "/collect?apikey=k-123"},
        {"/named", other_by_name + "/collect"},
        {"/proto", "//127.0.0.1:" + std::to_string(elsewhere.port()) + "/collect"},
    };
    for (const auto& c : cases) {
        FakeReply away = FakeReply::with_status(302);
        away.headers = {{"Location", c.location}};
        service.set(c.path, away);
    }
    // A redirect on the same host is followed, with its own query.
    FakeReply home = FakeReply::with_status(307);
    home.headers = {{"Location", service.base_url() + "/b?apikey=k-123"}};
    service.set("/same", home);
    service.set("/b", FakeReply::json(R"({"ok":true})"));

    HttpSession session;
    for (const auto& c : cases) {
        const auto r = session.get({service.base_url() + c.path, {{"apikey", "k-123"}}});
        EXPECT_FALSE(r.answered()) << c.path;
        // The text is fixed and does not quote the target, whose query may hold the key.
        EXPECT_EQ(r.error, "redirect refused: another host") << c.path;
        EXPECT_EQ(r.error.find("k-123"), std::string::npos);
    }
    // Counted after all four cases, so one request let through in any of them fails the test.
    EXPECT_EQ(elsewhere.request_count(), 0u);

    const auto same = session.get({service.base_url() + "/same", {{"apikey", "k-123"}}});
    ASSERT_TRUE(same.answered()) << same.error;
    EXPECT_EQ(same.response->body, R"({"ok":true})");
    ASSERT_EQ(service.requests_for("/b").size(), 1u);
    // Comes from the Location header: the address in the redirect carries its own query.
    EXPECT_EQ(service.requests_for("/b")[0].param("apikey"), "k-123");

    // A request that allows other hosts still keeps the scheme.
    HttpRequest open_request{service.base_url() + "/abs"};
    // Lifts the host rule for this one request; the same path was refused above without it.
    open_request.redirect_to_other_hosts = true;
    const auto followed = session.get(open_request);
    ASSERT_TRUE(followed.answered()) << followed.error;
    EXPECT_EQ(elsewhere.request_count(), 1u);
}

// Gives the two addresses, whether other hosts are allowed, and the expected reason, where an
// empty text means the redirect may be followed. Hosts are compared without regard to case and as
// a whole, so "a.test.evil" is not "a.test". A default port equals a missing one (80 for http, 443
// for https). The scheme is checked even when other hosts are allowed.
TEST(HttpClientTest, RedirectRefusalRules) {
    const std::tuple<const char*, const char*, bool, const char*> cases[] = {
        {"http://a.test/x", "http://a.test/y", false, ""},
        {"http://a.test/x", "http://A.TEST:80/y", false, ""},
        {"https://a.test/x", "https://a.test:443/y", false, ""},
        {"http://a.test/x", "http://b.test/y", false, "redirect refused: another host"},
        {"http://a.test/x", "http://a.test:81/y", false, "redirect refused: another host"},
        {"http://a.test/x", "http://a.test.evil/y", false, "redirect refused: another host"},
        {"http://a.test/x", "http://b.test/y", true, ""},
        {"http://a.test/x", "https://a.test/y", false, "redirect refused: protocol https not allowed"},
        {"https://a.test/x", "http://a.test/y", true, "redirect refused: protocol http not allowed"},
        {"http://a.test/x", "file:///etc/passwd", true, "redirect refused: protocol file not allowed"},
    };
    for (const auto& [from, to, others, why] : cases)
        EXPECT_EQ(redirect_refusal(from, to, others), why) << from << " -> " << to;
}

// An address without a scheme is refused with the same text as one with a foreign scheme.
TEST(HttpClientTest, OnlyHttpAndHttpsAreFetched) {
    HttpSession session;
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://x", "/relative"}) {
        const auto r = session.get({url});
        EXPECT_FALSE(r.answered()) << url;
        EXPECT_EQ(r.error, "unsupported address scheme") << url;
    }
}

TEST(HttpClientTest, TimeOutAndRefusedConnection) {
    FakeLiveScore fake;
    FakeReply slow = FakeReply::json("{}");
    slow.delay = std::chrono::milliseconds(600);
    fake.set("/slow", slow);
    HttpSession session;
    HttpRequest req{fake.base_url() + "/slow"};
    // Well below the 600 ms the server waits, so the time-out comes first. It must be reported as
    // an error and not as cancelled, which is kept for a stop.
    req.timeout = std::chrono::milliseconds(150);
    const auto r = session.perform(req);
    EXPECT_FALSE(r.answered());
    EXPECT_FALSE(r.cancelled);
    EXPECT_FALSE(r.error.empty());

    int closed = 0;
    {
        // Once this server is gone its port refuses connections, which gives a failure without
        // waiting for a time-out.
        FakeLiveScore gone;
        closed = gone.port();
    }
    const auto refused = session.perform({"http://127.0.0.1:" + std::to_string(closed) + "/x"});
    EXPECT_FALSE(refused.answered());
    EXPECT_FALSE(refused.error.empty());
}

// The stop comes after about 100 ms and the answer after 1500 ms, so returning within 1400 ms
// shows that the transfer was broken off and not finished.
TEST(HttpClientTest, StopEndsATransfer) {
    FakeLiveScore fake;
    FakeReply slow = FakeReply::json("{}");
    slow.delay = std::chrono::milliseconds(1500);
    fake.set("/slow", slow);
    HttpSession session;
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.request_stop();
    });
    const auto t0 = SteadyClock::now();
    const auto r = session.perform({fake.base_url() + "/slow"}, stop.get_token());
    // EXPECT and not ASSERT from here to the join: an ASSERT would leave the function with the
    // thread still joinable, and its destructor would end the program.
    EXPECT_TRUE(r.cancelled);
    EXPECT_LT(SteadyClock::now() - t0, std::chrono::milliseconds(1400));
    stopper.join();
}

TEST(HttpClientTest, RetryPolicyPausesAndStatuses) {
    struct Case {
        std::string name;
        std::vector<FakeReply> replies;
        int total;
        long final_status;
        std::size_t requests;
        std::vector<double> pauses;
    };
    FakeReply ra = FakeReply::with_status(503);
    ra.headers = {{"Retry-After", "7"}};
    FakeReply ra_big = FakeReply::with_status(429);
    ra_big.headers = {{"Retry-After", "3600"}};
    // The total counts retries, so a lasting failure makes total + 1 requests. The first retry
    // follows at once and the later ones wait 4 s, then 8 s. Retry-After can lengthen a pause,
    // even the first, up to 60 s. A script with fewer replies than requests goes on giving its
    // last one.
    const std::vector<Case> cases = {
        {"503 503 200", {FakeReply::with_status(503), FakeReply::with_status(503), FakeReply::json("{}")},
         2, 200, 3, {4.0}},
        {"used up", {FakeReply::with_status(500)}, 2, 500, 3, {4.0}},
        {"404 not retried", {FakeReply::with_status(404)}, 2, 404, 1, {}},
        {"three retries", {FakeReply::with_status(502)}, 3, 502, 4, {4.0, 8.0}},
        {"retry-after lengthens", {ra, FakeReply::json("{}")}, 2, 200, 2, {7.0}},
        {"retry-after capped", {ra_big, FakeReply::json("{}")}, 2, 200, 2, {60.0}},
        {"no retries", {FakeReply::with_status(503)}, 0, 503, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLiveScore fake;
        fake.script("/x", c.replies);
        VirtualSleeper clock;
        SessionOptions options;
        options.retry.total = c.total;
        options.sleeper = &clock;
        HttpSession session(options);
        const auto r = session.get({fake.base_url() + "/x"});
        // Running out of retries is still an answer: the caller gets the last response with its
        // status, not an error.
        ASSERT_TRUE(r.answered()) << r.error;
        EXPECT_EQ(r.response->status, c.final_status);
        EXPECT_EQ(fake.request_count(), c.requests);
        EXPECT_EQ(clock.pauses(), c.pauses);
    }
}

// One session serves eight requests from four workers at once. Identical requests are not merged
// at this level, so the server sees all eight, unlike in an AsyncSession.
TEST(HttpClientTest, AsyncGetOnAPool) {
    FakeLiveScore fake;
    fake.set("/x", FakeReply::json(R"({"n":1})"));
    HttpSession session;
    TaskPool pool(4, "test");
    std::vector<std::future<HttpResult>> futures;
    for (int i = 0; i < 8; ++i) futures.push_back(session.get_async(pool, {fake.base_url() + "/x"}));
    auto outcomes = gather(futures);
    for (auto& o : outcomes) {
        ASSERT_TRUE(o.ok());
        ASSERT_TRUE(o.value->answered());
        EXPECT_EQ(o.value->response->body, R"({"n":1})");
    }
    EXPECT_EQ(fake.request_count(), 8u);
}

// A library of that name that is not libcurl: nothing of it is used.
TEST(HttpClientTest, ALibraryWithoutEveryFunctionIsNotUsedAtAll) {
    const CurlApi other = load_curl_api("libz.so.1");
    EXPECT_FALSE(other.ok);
    EXPECT_NE(other.error.find("undefined symbol: curl_global_init"), std::string::npos) << other.error;
    // The library itself was opened, but one absent function rejects it as a whole: the pointers
    // stay null, so callers must look at ok before they use one.
    EXPECT_EQ(other.global_init, nullptr);
    EXPECT_EQ(other.easy_perform, nullptr);
    EXPECT_EQ(other.free, nullptr);
}

// A machine without libcurl: each request is a failure with the reason, logged once when
// the library is looked for, asked of no server and not retried (the session's pauses stay
// unused), on the calling thread and on a pool alike.
TEST(HttpClientTest, WithoutTheLibraryRequestsFailWithTheReason) {
    FakeLiveScore fake;
    fake.set("/x", FakeReply::json("{}"));
    test::LogCapture log;
    // Loaded after the log capture starts, because the loading is what writes the line counted
    // below. Being static, it outlives the session and the pool tasks that use its address.
    static const CurlApi missing = load_curl_api("libcurl-missing.so.4");
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(log.count_containing("libcurl-missing.so.4"), 1u);
    VirtualSleeper clock;
    SessionOptions options;
    options.retry.total = 2;
    options.sleeper = &clock;
    options.curl = &missing;
    HttpSession session(options);
    const HttpResult r = session.get({fake.base_url() + "/x"});
    EXPECT_FALSE(r.answered());
    EXPECT_FALSE(r.cancelled);
    EXPECT_NE(r.error.find("HTTP library not loaded: libcurl-missing.so.4"), std::string::npos) << r.error;
    TaskPool pool(2, "test");
    std::vector<std::future<HttpResult>> futures;
    for (int i = 0; i < 4; ++i) futures.push_back(session.get_async(pool, {fake.base_url() + "/x"}));
    for (auto& o : gather(futures)) {
        ASSERT_TRUE(o.ok());
        // Requests on the pool end normally with an error in their result, so the futures do not
        // throw, and the text is the same as on the calling thread.
        EXPECT_EQ(o.value->error, r.error);
    }
    EXPECT_EQ(fake.request_count(), 0u);
    EXPECT_TRUE(clock.pauses().empty());
    // Still one line after five requests: the failure is logged by the loading and not by the
    // requests.
    EXPECT_EQ(log.count_containing("libcurl-missing.so.4"), 1u);
}

// gather keeps the order of the futures and turns an exception into that entry's error. The task
// that throws in the middle therefore does not hide the results before or after it.
TEST(TaskPoolTest, ErrorsBecomeResults) {
    TaskPool pool(2, "test");
    std::vector<std::future<int>> futures;
    futures.push_back(pool.submit([](std::stop_token) { return 1; }));
    futures.push_back(pool.submit([](std::stop_token) -> int { throw std::runtime_error("boom"); }));
    futures.push_back(pool.submit([](std::stop_token) { return 3; }));
    const auto out = gather(futures);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(*out[0].value, 1);
    EXPECT_FALSE(out[1].ok());
    EXPECT_EQ(exception_text(out[1].error), "boom");
    EXPECT_EQ(*out[2].value, 3);
}

// Takes digits alone: a sign, a leading space, a fraction or a date gives no value. "0" is a valid
// wait of no seconds and must stay distinct from no value, which lets the caller choose its own
// pause.
TEST(HttpClientTest, RetryAfterParsing) {
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {"7", 7.0}, {"0", 0.0}, {"", std::nullopt}, {"1.5", std::nullopt},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt}, {"-1", std::nullopt}, {" 3", std::nullopt}};
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_retry_after(text), want) << text;
}

}  // namespace
}  // namespace tp
