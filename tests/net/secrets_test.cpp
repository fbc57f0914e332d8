// After a run of every failure path, no file in the data folder or the logs holds the key.

#include <spdlog/sinks/basic_file_sink.h>

#include <gtest/gtest.h>

#include "app/logging.h"
#include "app/paths.h"
#include "fakes/fake_live_score.h"
#include "net/api_cache.h"
#include "net/day_list.h"
#include "net/fetch.h"
#include "net/health.h"
#include "net/pacing.h"
#include "net_test_util.h"
#include "support/test_support.h"

namespace tp {
namespace {

using test::FakeLiveScore;
using test::FakeReply;

// Sends requests that fail in different ways while a real log file is attached, then searches the
// whole temporary folder for the key. The paths are set first, so that the cache file falls inside
// the searched folder too.
TEST(SecretsTest, KeyNeverReachesFilesOrLogs) {
    const std::string key = "S3cr3t-Key-q7";
    test::TempDir dir;
    set_paths_for_test(dir.path());
    auto file_sink =
        std::make_shared<spdlog::sinks::basic_file_sink_mt>((dir / "logs" / "test.log").string());
    attach_log_sink(file_sink);

    FakeLiveScore fake;
    set_api_config({fake.base_url(), key});
    // Answers that quote the request back, in the body and in headers.
    fake.set_fallback([](const test::LoggedRequest& r) {
        // Whatever the client puts into the query comes back in the error body and in a header,
        // the places from which an error report might copy it.
        FakeReply reply = FakeReply::with_status(500, "error for " + r.path + "?" + r.query);
        reply.headers = {{"X-Echo", r.query}};
        return reply;
    });
    FakeReply limited = FakeReply::with_status(429);
    limited.headers = {{"Retry-After", "0"}};
    fake.set("/limited", limited);
    FakeReply html = FakeReply::json("<html>apikey</html>");
    html.content_type = "text/html";
    fake.set("/html", html);

    // Pauses asked of this clock take no real time.
    test::VirtualSleeper clock;
    ServerHealth health;
    CircuitBreaker breaker;
    ResponseTimes times;
    AsyncRateLimiter limiter(3.0, clock);
    AsyncSession::Options options;
    // The session gets its own limiter, health, breaker and times, so these failures stay out of
    // the shared ones. It holds plain pointers, so these objects are declared before it and
    // outlive it.
    options.env = {&limiter, &health, &breaker, &times, &clock, [] { return 1; }};
    {
        AsyncSession session(options);
        for (const char* path : {"/Games/1", "/limited", "/html"}) {
            // Waiting for the result here means that the health state read next already includes
            // this failure.
            EXPECT_FALSE(fetch_json_async(session, fake.base_url() + path, {{"Date", "x"}}).get());
            const auto snap = health.snapshot();
            EXPECT_EQ(snap.dump().find(key), std::string::npos);
            EXPECT_EQ(health.icon_text().second.find(key), std::string::npos);
        }
        // Nothing is expected to listen on port 1, so this fails in the connection itself, with no
        // answer to quote.
        EXPECT_FALSE(fetch_json_async(session, "http://127.0.0.1:1/refused").get());
    }
    auto sync = create_session(&clock);
    EXPECT_TRUE(get_today_matches(sync.get(), "2024-05-01").empty());
    Cache c(3600, paths().CACHE_FILE);
    c.set("match_full_football_1_v23", "{}");

    // Lines still in the buffer would be missed by the search, so they are written out before the
    // sink is let go.
    logger().flush();
    detach_log_sink(file_sink);
    file_sink.reset();
    set_api_config({});

    // An empty log would pass the search without proving anything.
    ASSERT_GT(std::filesystem::file_size(dir / "logs" / "test.log"), 0u);
    const auto grep = test::run_command("grep -r -l -F '" + key + "' '" + dir.path().string() + "'");
    // grep exits with 1 when nothing matched and with 2 on an error, so a search that could not
    // run fails the test too.
    EXPECT_EQ(grep.exit_code, 1) << grep.out;
    EXPECT_TRUE(grep.out.empty()) << grep.out;
}

}  // namespace
}  // namespace tp
