/*
 * Replays tables of events into a new health tracker or circuit breaker and compares the state,
 * counts, texts and log lines that result. Both objects take their clock as a function, so time is
 * a plain number and no test waits. The order of events inside a case matters, because a result
 * depends on what was recorded before it. Separate tests cover the listeners of the tracker and
 * the instances shared by the process.
 */
#include "net/health.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net_test_util.h"

namespace tp {
namespace {

using test::LogCapture;

struct HealthCase {
    std::string name;
    // A leading "!" sends the rest of the text to record_error and leaves the latency unused;
    // otherwise the pair goes to record_response.
    std::vector<std::pair<double, std::string>> observations;  // latency, error ("!" = record_error)
    std::string state;
    int consecutive;
    double latency;
    std::string error;
    std::string icon;
    std::string message;
};

TEST(ServerHealthTest, WorkedNumbers) {
    const std::string long_text(200, 'x');
    // Both limits belong to the better state: 2000 is still ok and 8000 still degraded, while 0.1
    // more tips them over. An error means down at any latency, but slowness alone leaves the error
    // count at 0. Texts are cut to 120 characters in the snapshot and 60 in the message, and
    // 1234.56 ms is kept as 1234.6 and shown as 1235.
    const std::vector<HealthCase> cases = {
        // Nothing checked yet: no latency to show.
        {"new", {}, "ok", 0, 0.0, "", "⚪", "Связь ещё не проверена"},
        {"2000 is ok", {{2000, ""}}, "ok", 0, 2000, "", "🟢", "Соединение в норме (2000 мс)"},
        {"2000.1 degraded", {{2000.1, ""}}, "degraded", 0, 2000.1, "", "🟡",
         "Сервер отвечает медленно (2000 мс)"},
        {"8000 degraded", {{8000, ""}}, "degraded", 0, 8000, "", "🟡",
         "Сервер отвечает медленно (8000 мс)"},
        {"8000.1 down", {{8000.1, ""}}, "down", 0, 8000.1, "", "🔴",
         "Нет связи с источником данных"},
        {"429", {{120, "rate limit 429"}}, "down", 1, 120, "rate limit 429", "🔴",
         "Ошибка сети: rate limit 429"},
        {"429 then good", {{120, "rate limit 429"}, {120, ""}}, "ok", 0, 120, "", "🟢",
         "Соединение в норме (120 мс)"},
        {"three errors", {{0, "!a"}, {0, "!b"}, {0, "!c"}}, "down", 3, 16000, "c", "🔴",
         "Ошибка сети: c"},
        {"empty error", {{0, "!"}}, "down", 0, 16000, "", "🔴", "Нет связи с источником данных"},
        {"long error", {{5, long_text}}, "down", 1, 5, std::string(120, 'x'), "🔴",
         "Ошибка сети: " + std::string(60, 'x')},
        {"rounding", {{1234.56, ""}}, "ok", 0, 1234.6, "", "🟢", "Соединение в норме (1235 мс)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The clock stands at 100, so checked_at tells a tracker with a record (100) from a new
        // one (0).
        ServerHealth h(2000, 8000, [] { return 100.0; });
        for (const auto& [ms, err] : c.observations) {
            if (!err.empty() && err[0] == '!') {
                // "!a" records "a". A lone "!" records an empty text, which still means down but
                // does not raise the error count.
                h.record_error(err.substr(1));
            } else {
                h.record_response(ms, err);
            }
        }
        EXPECT_EQ(h.state(), c.state);
        const Json snap = h.snapshot();
        EXPECT_EQ(snap["state"], c.state);
        EXPECT_EQ(snap["consecutive_errors"], c.consecutive);
        EXPECT_DOUBLE_EQ(snap["latency_ms"].get<double>(), c.latency);
        EXPECT_EQ(snap["error"], c.error);
        EXPECT_DOUBLE_EQ(snap["checked_at"].get<double>(), c.observations.empty() ? 0.0 : 100.0);
        const auto [icon, message] = h.icon_text();
        EXPECT_EQ(icon, c.icon);
        EXPECT_EQ(message, c.message);
    }
    // Cyrillic errors are cut by characters, not bytes.
    ServerHealth h;
    std::string cyr;
    for (int i = 0; i < 130; ++i) cyr += "ж";
    h.record_response(1, cyr);
    // The letter takes two bytes in UTF-8, so 120 characters are 240 bytes. A cut by bytes would
    // give 120.
    EXPECT_EQ(h.snapshot()["error"].get<std::string>().size(), 120u * 2);
}

// IsOpen is a step of its own because asking can change the breaker once its recovery time has
// passed.
enum class Op { Fail, Succeed, IsOpen, Reset, Wait };
struct Step {
    Op op;
    double arg = 0;  // seconds for Wait
};

// The expected values are those after the last step; warnings hold the lines for opening and infos
// those for closing, in order.
struct BreakerCase {
    std::string name;
    std::vector<Step> steps;
    bool open;
    int failures;
    std::vector<std::string> warnings;
    std::vector<std::string> infos;
};

TEST(ServerHealthTest, ListenersHearEveryRecordUntilRemoved) {
    ServerHealth h(2000, 8000, [] { return 1.0; });
    std::vector<std::string> heard;  // the state each listener call finds
    // The listener reads the state from inside the call, so the tracker must have stored the new
    // record, and must allow such a call back, by the time it notifies.
    ServerHealth::Subscription heard_while = h.listen([&] { heard.push_back(h.state()); });
    EXPECT_FALSE(h.checked());
    h.record_error("Couldn't connect to server");  // a request of a run, not a probe
    EXPECT_TRUE(h.checked());
    h.record_probe_response(5.0);  // kept down: the request failed since the last probe
    h.record_response(40.0);
    h.record_probe_error("gaierror: x");
    EXPECT_EQ(heard, (std::vector<std::string>{"down", "down", "ok", "down"}));
    // Letting go of the handle ends the listening, so the next record leaves the count at 4.
    heard_while.reset();
    h.record_response(40.0);
    EXPECT_EQ(heard.size(), 4u);
    // A probe's answer alone counts as checked too.
    ServerHealth probed(2000, 8000, [] { return 1.0; });
    probed.record_probe_response(7.0);
    EXPECT_TRUE(probed.checked());
    EXPECT_EQ(probed.icon_text().second, "Соединение в норме (7 мс)");
    // A handle that outlives its tracker lets go of nothing.
    auto outlived = std::make_unique<ServerHealth>();
    ServerHealth::Subscription late = outlived->listen([] {});
    outlived.reset();
    late.reset();
}

TEST(CircuitBreakerTest, WorkedNumbers) {
    auto fails = [](int n) { return std::vector<Step>(static_cast<std::size_t>(n), {Op::Fail}); };
    auto cat = [](std::vector<std::vector<Step>> parts) {
        std::vector<Step> out;
        for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const std::string w5 = "CircuitBreaker: разомкнут после 5 ошибок подряд";
    const std::string w6 = "CircuitBreaker: разомкнут после 6 ошибок подряд";
    const std::string back = "CircuitBreaker: восстановлен после probe-успехов";
    // A success clears the failure count, so 4+1+4 stays closed. Once open, two successes close
    // it, and a failure between them does not cancel the first. After 30 s the next failure opens
    // it again at once with the count at 6, hence the second warning; at 29.9 s nothing has
    // changed.
    const std::vector<BreakerCase> cases = {
        {"new", {}, false, 0, {}, {}},
        {"4+1+4", cat({fails(4), {{Op::Succeed}}, fails(4)}), false, 4, {}, {}},
        {"five", fails(5), true, 5, {w5}, {}},
        {"six", fails(6), true, 6, {w5}, {}},
        {"open+1 success", cat({fails(5), {{Op::Succeed}}}), true, 0, {w5}, {}},
        {"open+2 successes", cat({fails(5), {{Op::Succeed}, {Op::Succeed}}}), false, 0, {w5}, {back}},
        {"success failure success", cat({fails(5), {{Op::Succeed}, {Op::Fail}, {Op::Succeed}}}),
         false, 0, {w5}, {back}},
        {"recovery time", cat({fails(5), {{Op::Wait, 30.0}, {Op::IsOpen}, {Op::Fail}}}), true, 6,
         {w5, w6}, {}},
        {"before recovery", cat({fails(5), {{Op::Wait, 29.9}, {Op::IsOpen}}}), true, 5, {w5}, {}},
        {"reset", cat({fails(5), {{Op::Reset}}, fails(4)}), false, 4, {w5}, {}},
        {"reset then five", cat({fails(5), {{Op::Reset}}, fails(5)}), true, 5, {w5, w5}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        double now = 1000.0;
        // Opens after 5 failures, recovers after 30 s and closes after 2 successes. The clock
        // reads now by reference, which is how a Wait step moves time.
        CircuitBreaker b(5, 30.0, 2, [&now] { return now; });
        for (const Step& s : c.steps) {
            switch (s.op) {
                case Op::Fail: b.record_failure(); break;
                case Op::Succeed: b.record_success(); break;
                // Called for its effect on the breaker; the answer is checked after the last step.
                case Op::IsOpen: b.is_open(); break;
                case Op::Reset: b.reset(); break;
                case Op::Wait: now += s.arg; break;
            }
        }
        EXPECT_EQ(b.is_open(), c.open);
        EXPECT_EQ(b.allow(), !c.open);
        EXPECT_EQ(b.failures(), c.failures);
        EXPECT_EQ(logs.texts(spdlog::level::warn), c.warnings);
        EXPECT_EQ(logs.texts(spdlog::level::info), c.infos);
    }
}

// Each sport has a breaker of its own, so failures of one do not stop requests of the other.
TEST(CircuitBreakerTest, ProcessWideInstancesAreDistinct) {
    EXPECT_NE(&BREAKER_FOOTBALL(), &BREAKER_BASKETBALL());
    EXPECT_EQ(BREAKER_FOOTBALL().failure_threshold, 5);
    EXPECT_DOUBLE_EQ(BREAKER_BASKETBALL().recovery_timeout, 30.0);
    EXPECT_EQ(SERVER_HEALTH().down_ms, 8000);
}

}  // namespace
}  // namespace tp
