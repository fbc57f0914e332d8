// The periodic services without a window: probe outcomes and the indicator they give, the
// live-refresh update rules, the reminder bounds, their thread loops and the database backup.

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "app/paths.h"
#include "history/database_backup.h"
#include "history/history_fixture.h"
#include "history/prediction_store.h"
#include "services/background.h"
#include "services/notify_api.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace tp::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// ---- health ----

TEST(HealthProbe, OutcomesSetIndicatorTextColourAndBanner) {
    struct Case {
        const char* name;
        // Holds, in order, whether the probe succeeded, the time it took in milliseconds and the
        // error text, as the rows below fill it.
        ProbeResult probe;
        const char* text;
        IndicatorTone tone;
        bool offline;
        std::string tooltip;  // the whole message
    };
    const std::string long_error = "OSError: Couldn't connect to server: Failed to connect to 127.0.0.1 port 8800 "
                                   "after 0 ms: Connection refused";
    const Case cases[] = {
        {"fast lookup", {true, 120.4, ""}, "🟢 Соединение в норме (120 мс)", IndicatorTone::Success, false,
         "Соединение в норме (120 мс)"},
        {"at the degraded bound", {true, 2000.0, ""}, "🟢 Соединение в норме (2000 мс)", IndicatorTone::Success, false,
         "Соединение в норме (2000 мс)"},
        {"slow lookup", {true, 2500.0, ""}, "🟡 Сервер отвечает медленно (2500 мс)", IndicatorTone::Warning, false,
         "Сервер отвечает медленно (2500 мс)"},
        {"at the down bound", {true, 8000.0, ""}, "🟡 Сервер отвечает медленно (8000 мс)", IndicatorTone::Warning, false,
         "Сервер отвечает медленно (8000 мс)"},
        {"very slow lookup", {true, 9000.0, ""}, "🔴 Нет связи", IndicatorTone::Danger, true,
         "Нет связи с источником данных"},
        // The row says what kind of trouble; the tooltip holds all of the reason.
        {"failed lookup", {false, 0.0, "gaierror: Name or service not known"}, "🔴 Ошибка сети",
         IndicatorTone::Danger, true, "Ошибка сети: gaierror: Name or service not known"},
        {"long failure", {false, 0.0, long_error}, "🔴 Ошибка сети", IndicatorTone::Danger, true,
         "Ошибка сети: " + long_error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 2000 and 8000 are the degraded and down bounds in milliseconds, and a time equal to a
        // bound still belongs to the better state: 2000 is a success and 2500 a warning, 8000 is a
        // warning and 9000 a danger. Health and breakers are made anew for each row, so a failure
        // in one row can't colour the next.
        ServerHealth health(2000, 8000, [] { return 1000.0; });
        CircuitBreaker fb, bb;
        record_probe(c.probe, health, fb, bb);
        const HealthIndicator ind = health_indicator(health);
        EXPECT_EQ(ind.text, c.text);
        EXPECT_EQ(ind.tone, c.tone);
        // A very slow answer counts as offline just as a failed lookup does, although its probe
        // reported ok; a merely slow one doesn't raise the banner.
        EXPECT_EQ(ind.offline, c.offline);
        EXPECT_EQ(ind.tooltip, c.tooltip);
    }
    // Before any probe or request there is nothing to show but that.
    ServerHealth fresh(2000, 8000, [] { return 0.0; });
    EXPECT_EQ(health_indicator(fresh).text, "⚪ Связь ещё не проверена");
    EXPECT_EQ(health_indicator(fresh).tone, IndicatorTone::Muted);
    EXPECT_FALSE(health_indicator(fresh).offline);
    // A state name of "unknown" maps to the same muted tone as a health object that has seen no
    // probe.
    EXPECT_EQ(tone_of_state("unknown"), IndicatorTone::Muted);
}

TEST(HealthProbe, EachProbeCountsOnBothBreakersAndOneSuccessClearsTheBanner) {
    double now = 100.0;
    // The health object and both breakers read the same now through references. It stays at 100,
    // so no change of state below can come from time passing.
    ServerHealth health(2000, 8000, [&] { return now; });
    CircuitBreaker fb(5, 30.0, 2, [&] { return now; });
    CircuitBreaker bb(5, 30.0, 2, [&] { return now; });
    const ProbeResult fail{false, 0.0, "gaierror: x"};
    // One failed probe adds one failure to each breaker. The first four leave the breaker closed
    // and the fifth, the limit given as the first constructor argument, opens it.
    for (int i = 1; i <= 4; ++i) {
        record_probe(fail, health, fb, bb);
        EXPECT_EQ(fb.failures(), i);
        EXPECT_EQ(bb.failures(), i);
    }
    EXPECT_FALSE(fb.is_open());
    record_probe(fail, health, fb, bb);
    EXPECT_TRUE(fb.is_open());
    EXPECT_TRUE(bb.is_open());
    EXPECT_TRUE(health_indicator(health).offline);
    // A single success is enough to reset both failure counts and the offline state, even with the
    // breakers open and no time passed.
    record_probe({true, 15.0, ""}, health, fb, bb);
    EXPECT_FALSE(health_indicator(health).offline);
    EXPECT_EQ(fb.failures(), 0);
    EXPECT_EQ(bb.failures(), 0);
}

// A listening socket on 127.0.0.1 with a port picked by the system; closing it leaves a
// port that refuses connections.
struct LocalListener {
    // -1 means no socket is held, which close() relies on.
    int fd = -1;
    unsigned short port = 0;
    // Binds with port 0, left by the zeroed address, so the system picks a free port; getsockname
    // then reads back which one. The fixed loopback address keeps the listener unreachable from
    // other machines.
    LocalListener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd, 4);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        // The address holds the port in network byte order, while the tests pass it on as a plain
        // number.
        port = ntohs(addr.sin_port);
    }
    // May be called more than once: a test closes the listener early and the destructor closes
    // again. Without the reset to -1 the second call could close a descriptor that has since been
    // given to something else.
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    ~LocalListener() { close(); }
};

// Probes a real local port by name and by address, then the same port with nobody listening, then
// a name that can't be resolved. The two failures must carry different error kinds, since the user
// sees that text in the tooltip.
TEST(HealthProbe, ConnectsToTheServicePortAndReportsWhyItCouldNot) {
    LocalListener service;
    const auto t0 = std::chrono::steady_clock::now();
    const ProbeResult local = probe_sources("localhost", service.port, 4.0);
    // Taken around the whole call on a steady clock, so it is an upper bound for the time the
    // probe reports about itself.
    const std::chrono::duration<double, std::milli> outside = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(local.ok) << local.error;
    // The probe's own time in milliseconds: some, and no more than the whole call took.
    EXPECT_GT(local.elapsed_ms, 0.0);
    EXPECT_LE(local.elapsed_ms, outside.count());
    // The listener never calls accept: the system completes the connection from the listen queue,
    // which is all a probe needs in order to succeed.
    const ProbeResult numeric = probe_sources("127.0.0.1", service.port, 4.0);
    EXPECT_TRUE(numeric.ok) << numeric.error;
    // The name still resolves once the service is gone: the probe must say it is down.
    service.close();
    const ProbeResult closed = probe_sources("127.0.0.1", service.port, 4.0);
    EXPECT_FALSE(closed.ok);
    // rfind with start position 0 matches just at the beginning, so this checks the prefix and
    // leaves the system's own wording after it free.
    EXPECT_EQ(closed.error.rfind("ConnectionRefusedError: ", 0), 0u) << closed.error;
    // An empty name is refused by the resolver itself, without asking any server.
    const ProbeResult bad = probe_sources("", service.port, 4.0);
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.error.rfind("gaierror: ", 0), 0u) << bad.error;
}

// A probe shows that the port answers, not that requests work. An error recorded by a request
// since the last probe therefore outlives one successful probe, and the second successful probe in
// a row clears it.
TEST(HealthProbe, ASuccessfulProbeKeepsTheFailuresOfRequestsSinceTheLastProbe) {
    ServerHealth health(2000, 8000, [] { return 5.0; });
    CircuitBreaker fb, bb;
    const ProbeResult reached{true, 3.0, ""};
    // A port that accepts connections while every request answers 503.
    health.record_error("HTTP 503");
    // The probe itself succeeds, yet the indicator stays offline and keeps the text of the
    // request's error, as the next two checks show.
    record_probe(reached, health, fb, bb);
    EXPECT_TRUE(health_indicator(health).offline);
    EXPECT_EQ(health_indicator(health).tooltip, "Ошибка сети: HTTP 503");
    // No request failed since that probe: the next one clears the state.
    record_probe(reached, health, fb, bb);
    EXPECT_FALSE(health_indicator(health).offline);
    // A request that succeeded after a failure leaves nothing for the probe to keep.
    health.record_error("HTTP 503");
    // The successful response comes after the error and before the probe, so the error is already
    // settled and a single probe leaves the state "ok".
    health.record_response(40.0);
    record_probe(reached, health, fb, bb);
    EXPECT_EQ(health.state(), "ok");
}

// The host must come out without scheme, user part, port, path or the brackets of an IPv6 address.
TEST(HealthProbe, HostOfTheServiceAddress) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://api.example.test/v1", "api.example.test"},
        {"http://127.0.0.1:8080", "127.0.0.1"},
        {"http://user:pw@host.test:81/x?y", "host.test"},
        {"http://[::1]:9000/", "::1"},
        {"plainhost", "plainhost"},
        {"", ""},
    };
    for (const auto& [url, host] : cases) EXPECT_EQ(url_host(url), host) << url;
    // Without a usable port the scheme decides: 443 for https and 80 for http. 99999 is beyond the
    // 16-bit range and "8a" isn't a number, so both fall back to 80 instead of being cut to some
    // other port.
    const std::pair<const char*, unsigned short> ports[] = {
        {"https://api.example.test/v1", 443},
        {"http://127.0.0.1:8080", 8080},
        {"http://user:pw@host.test:81/x?y", 81},
        {"http://[::1]:9000/", 9000},
        {"http://host.test/", 80},
        {"http://host.test:99999/", 80},
        {"http://host.test:8a/", 80},
    };
    for (const auto& [url, port] : ports) EXPECT_EQ(url_port(url), port) << url;
}

// ---- thread loops ----

TEST(ServiceLoops, TickFirstOrWaitFirstAndStopEndsTheWaitAtOnce) {
    // Runs the loop in both modes. With an interval of an hour a second tick can't happen during
    // the test, so the count shows whether the first tick came before the wait.
    for (const bool tick_first : {true, false}) {
        SCOPED_TRACE(tick_first ? "tick first" : "wait first");
        ServiceThreads threads;
        std::atomic<int> ticks{0};
        // Set by the thread once its body runs. The test waits for it, because a stop requested
        // before that point would test the start of the thread and not the end of a wait.
        std::atomic<bool> started{false};
        threads.start("test-loop", [&](std::stop_token st) {
            started = true;
            run_periodic(st, std::chrono::hours(1), tick_first, [] { return true; }, [&] { ++ticks; });
        });
        while (!started) std::this_thread::sleep_for(1ms);
        // Gives the loop time to make its first tick, if it makes one, and to enter the hour-long
        // wait that the stop has to interrupt.
        std::this_thread::sleep_for(30ms);
        threads.request_stop();
        // Two seconds against a wait of one hour: the join can succeed in time just when the stop
        // wakes the waiting thread.
        EXPECT_TRUE(threads.join_until(std::chrono::steady_clock::now() + 2s));
        EXPECT_EQ(ticks.load(), tick_first ? 1 : 0);
    }
}

TEST(ServiceLoops, ClearedRunningFlagEndsTheLoopAfterItsWait) {
    ServiceThreads threads;
    std::atomic<int> ticks{0};
    std::atomic<bool> running{true};
    threads.start("test-loop", [&](std::stop_token st) {
        // The third tick clears the flag from inside the loop. No stop is requested, so the loop
        // has to end by reading the flag, and it must do so before a fourth tick.
        run_periodic(st, 5ms, false, [&] { return running.load(); }, [&] {
            if (++ticks == 3) running = false;
        });
    });
    EXPECT_TRUE(threads.join_until(std::chrono::steady_clock::now() + 5s));
    EXPECT_EQ(ticks.load(), 3);
}

TEST(ServiceLoops, AThreadPastTheDeadlineIsLetGoAndItsLatePostIsDropped) {
    // The counters, flags and channel are held by shared pointers copied into the thread's lambda.
    // The thread is let go and may outlive the inner scope, so references to that scope's objects
    // would not do.
    auto channel_posts = std::make_shared<std::atomic<int>>(0);
    // The sink counts what reaches it and doesn't run the posted function, so a dropped post shows
    // as a count of 0.
    auto channel = std::make_shared<PostChannel>([channel_posts](std::function<void()>) { ++*channel_posts; });
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    {
        ServiceThreads threads;
        // A body that ignores the stop, like a blocked name lookup.
        threads.start("test-stuck", [channel, release, finished](std::stop_token) {
            while (!*release) std::this_thread::sleep_for(1ms);
            // Reached after release is set, which happens once the channel is closed: this is the
            // late post that must be dropped.
            channel->post([] {});
            *finished = true;
        });
        threads.request_stop();
        const auto t0 = std::chrono::steady_clock::now();
        // The body doesn't look at its stop token, so the join runs into the 50 ms deadline and
        // returns false. The next check allows up to 2 s so that a busy machine doesn't fail it.
        EXPECT_FALSE(threads.join_until(t0 + 50ms));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
        // A thread past its deadline is no longer held. That matters at the end of this scope:
        // release is still false there, so a destructor that joined the stuck thread would hang.
        EXPECT_EQ(threads.size(), 0u);
        // Closing comes before release is set. In the other order the late post could still get
        // through and the count below would depend on timing.
        channel->close();
    }
    *release = true;
    while (!*finished) std::this_thread::sleep_for(1ms);
    // finished is set after the post call, so by now the post has been tried and the count is
    // final.
    EXPECT_EQ(channel_posts->load(), 0);
    EXPECT_TRUE(channel->closed());
    EXPECT_FALSE(channel->post([] {}));
}

// ---- live refresh ----

MatchFull row(const std::string& id, const std::string& status, const std::string& score,
              const std::string& sport = "football") {
    // Builds a list row whose values differ from what an update brings: time 18:00 against 19:05
    // in item(), and probability 0.7 against 0.91 from the recompute stub. A row left alone can
    // thus be told from an updated one.
    MatchFull m;
    m.basic.id = id;
    m.basic.home = "Home " + id;
    m.basic.away = "Away " + id;
    m.basic.status = status;
    m.basic.score = score;
    m.basic.time = "18:00";
    m.basic.sport = sport;
    // The sport is held twice, in the row and in its basic part; both are set so that the two
    // agree.
    m.sport = sport;
    m.prob_tb15 = 0.7;
    return m;
}

// Builds an entry of the source's day list. It carries no team names and no sport, so the update
// has to find its row by id.
MatchBasic item(const std::string& id, const std::string& status, const std::string& score,
                const std::string& time = "19:05") {
    MatchBasic b;
    b.id = id;
    b.status = status;
    b.score = score;
    b.time = time;
    return b;
}

// Stands in for the database and the model: each callback writes down its call, so a test can
// check which rows were saved, settled and recomputed and in what order. The callbacks capture
// this, so the log must outlive each store made from it.
struct StoreLog {
    std::vector<std::string> saves, settles, recomputes;
    LiveStore store() {
        LiveStore s;
        s.save = [this](const MatchFull& m, std::string_view score) {
            saves.push_back(m.basic.id + "=" + std::string(score));
            // Tells the caller that the save succeeded.
            return true;
        };
        s.settle = [this](const MatchFull& m, std::string_view score) {
            settles.push_back(m.basic.id + "=" + std::string(score));
        };
        s.recompute = [this](MatchFull& m) {
            recomputes.push_back(m.basic.id);
            // A fixed value unlike the 0.7 of row(), so a recomputed row is visible after the
            // write-back.
            m.prob_tb15 = 0.91;
        };
        return s;
    }
};

// A cycle works on copies of the live football rows and remembers the index of each in the full
// list, since the write-back needs the place: here rows 1 and 4 of five.
TEST(LiveRefresh, CopiesOnlyLiveFootballRowsInListOrder) {
    auto list = std::make_shared<const std::vector<MatchFull>>(std::vector<MatchFull>{
        row("a", "scheduled", "vs"), row("b", "live", "0-0"), row("c", "finished", "1-0"),
        row("d", "live", "1-1", "basketball"), row("e", "live", "2-1")});
    const LiveCycle cycle = take_live_copies(list, "2026-12-26");
    ASSERT_EQ(cycle.copies.size(), 2u);
    EXPECT_EQ(cycle.copies[0].index, 1u);
    EXPECT_EQ(cycle.copies[0].match.basic.id, "b");
    EXPECT_EQ(cycle.copies[1].index, 4u);
    EXPECT_EQ(cycle.day, "2026-12-26");
    // Compares pointers: the cycle keeps the very list it read, which is how a later write-back
    // can tell whether that list is still the current one.
    EXPECT_EQ(cycle.list, list);
}

// Follows one cycle from start to end: copies are taken from the list, matched by id with the day
// list, saved, settled and recomputed through the store, and then written into a new list. Each
// row stands for one case.
TEST(LiveRefresh, DayListUpdatesStoresSettlesAndRecomputes) {
    auto list = std::make_shared<const std::vector<MatchFull>>(std::vector<MatchFull>{
        row("s", "scheduled", "vs"), row("g", "live", "0-0"), row("u", "live", "1-0"),
        row("f", "live", "1-1"), row("m", "live", "2-2"), row("d", "live", "0-1"),
        row("bb", "live", "50:48", "basketball")});
    const std::vector<MatchBasic> day = {
        item("s", "live", "1-0"),           // scheduled in the list: stays untouched
        item("g", "live", "1-0", "19:30"),  // goal: stored with the new score
        item("u", "live", "1-0"),           // no change: not stored, still recomputed
        item("f", "finished", "2-1"),       // ended with a new score: stored and settled
        item("d", "live", "0-2"),           // first of two items with this id wins
        item("d", "live", "0-3"),
        item("bb", "finished", "99:97"),    // a basketball row never meets this list
    };
    StoreLog log;
    const LiveCycle cycle = take_live_copies(list, "2026-12-26");
    const std::vector<LiveCopy> updated = apply_day_list(cycle.copies, day, log.store());
    // Five rows were copied: g, u, f, m and d. The one without an entry yields no update, which
    // leaves four.
    ASSERT_EQ(updated.size(), 4u);  // "m" is missing from the day list
    // A save needs a changed score, so u is absent here, though it appears among the recomputes.
    EXPECT_EQ((std::vector<std::string>{"g=1-0", "f=2-1", "d=0-2"}), log.saves);
    EXPECT_EQ((std::vector<std::string>{"f=2-1"}), log.settles);
    EXPECT_EQ((std::vector<std::string>{"g", "u", "f", "d"}), log.recomputes);

    // Returns a new list with the updated rows put in at their remembered indexes, or null when
    // the cycle no longer fits the current list.
    auto next = live_write_back(list, cycle, updated);
    ASSERT_TRUE(next);
    const auto& r = *next;
    EXPECT_EQ(r[0].basic.status, "scheduled");
    EXPECT_EQ(r[0].basic.score, "vs");
    EXPECT_EQ(r[1].basic.score, "1-0");
    EXPECT_EQ(r[1].basic.time, "19:30");
    EXPECT_DOUBLE_EQ(r[1].prob_tb15, 0.91);
    EXPECT_DOUBLE_EQ(r[2].prob_tb15, 0.91);
    EXPECT_EQ(r[3].basic.status, "finished");
    EXPECT_EQ(r[3].basic.score, "2-1");
    EXPECT_EQ(r[4].basic.status, "live");  // missing id: as it was
    EXPECT_EQ(r[4].basic.score, "2-2");
    EXPECT_DOUBLE_EQ(r[4].prob_tb15, 0.7);
    EXPECT_EQ(r[5].basic.score, "0-2");
    EXPECT_EQ(r[6].basic.score, "50:48");
    // The list the cycle read is not changed.
    EXPECT_EQ((*list)[1].basic.score, "0-0");
    // A finished row is no longer a live row in the next cycle.
    EXPECT_EQ(cycle.copies.size(), 5u);
    // Five live football rows went in and f has finished, so g, u, m and d remain.
    EXPECT_EQ(take_live_copies(next, "2026-12-26").copies.size(), 4u);
}

TEST(LiveRefresh, WriteBackAfterTheListWasReplacedIsDropped) {
    auto list = std::make_shared<const std::vector<MatchFull>>(std::vector<MatchFull>{row("g", "live", "0-0")});
    const LiveCycle cycle = take_live_copies(list, "d");
    StoreLog log;
    const auto updated = apply_day_list(cycle.copies, {item("g", "live", "1-0")}, log.store());
    auto replaced = std::make_shared<const std::vector<MatchFull>>(*list);  // equal rows, new list
    EXPECT_FALSE(live_write_back(replaced, cycle, updated));
    // No current list at all drops the write-back just as a foreign one does.
    EXPECT_FALSE(live_write_back(nullptr, cycle, updated));
    // The same cycle and updates are accepted once the list is the one they were read from, so the
    // two refusals above come from the list and not from the updates.
    EXPECT_TRUE(live_write_back(list, cycle, updated));
}

// The reminder scan replaces the list with a copy that only marks rows: a cycle that read the
// list before writes into that copy, keeping the marks; only a list made otherwise drops it.
TEST(LiveRefresh, WriteBackReachesTheListsTheReminderScanMarked) {
    using List = std::shared_ptr<const std::vector<MatchFull>>;
    auto list = std::make_shared<const std::vector<MatchFull>>(
        std::vector<MatchFull>{row("s", "scheduled", "vs"), row("g", "live", "0-0")});
    const LiveCycle cycle = take_live_copies(list, "d");
    StoreLog log;
    const auto updated = apply_day_list(cycle.copies, {item("g", "live", "1-0")}, log.store());
    // Remembers which lists were made from which by marking. The write-back uses it to see that a
    // list with another address still has the same rows at the same indexes.
    MarkedLists marked;
    // Does what a reminder scan does: copies the list, sets the mark on one row and records that
    // the copy comes from the original. Without that record the new list would look like a foreign
    // one and the update would be lost.
    auto mark = [&](const List& from, std::size_t i) {
        auto copy = std::make_shared<std::vector<MatchFull>>(*from);
        (*copy)[i].basic._notified = true;
        List to = std::move(copy);
        marked.derived(from, to);
        return to;
    };
    const List once = mark(list, 0);
    // Marked from the first marked copy, not from the list the cycle read, so the write-back has
    // to follow two steps back to reach it.
    const List twice = mark(once, 1);
    for (const List& current : {once, twice}) {
        // The update is written into the current list and not into the one the cycle read;
        // otherwise the marks would vanish and the same reminder could be shown again.
        const List next = live_write_back(current, cycle, updated, &marked);
        ASSERT_TRUE(next);
        EXPECT_EQ((*next)[1].basic.score, "1-0");
        EXPECT_TRUE((*next)[0].basic._notified);
        // Row 1 was marked in the second step, so its mark is expected just for that list. The
        // updated row takes its mark from the current list, not from the cycle's older copy.
        EXPECT_EQ((*next)[1].basic._notified, current == twice);
    }
    // A run's list with the same rows is another list: its rows stay as the run made them.
    const List replaced = std::make_shared<const std::vector<MatchFull>>(*list);
    EXPECT_FALSE(live_write_back(replaced, cycle, updated, &marked));
    // Marking the replaced list records where the copy comes from, but that origin is itself
    // unknown to the cycle, so a recorded step alone isn't enough.
    EXPECT_FALSE(live_write_back(mark(replaced, 0), cycle, updated, &marked));
}

TEST(LiveRefresh, FailingOrEmptySourcePostsNothing) {
    auto list = std::make_shared<const std::vector<MatchFull>>(std::vector<MatchFull>{row("g", "live", "0-0")});
    const LiveCycle cycle = take_live_copies(list, "2026-12-26");
    StoreLog log;
    LogCapture logs;
    std::string asked_day;
    // The source throws. The cycle has to catch that itself and report an outcome that isn't
    // posted, since an exception leaving a thread's body would end the program.
    const LiveOutcome failed = run_live_cycle(
        cycle, [&](const std::string& d, std::stop_token) -> std::vector<MatchBasic> {
            asked_day = d;
            throw std::runtime_error("boom");
        },
        log.store());
    EXPECT_FALSE(failed.posted);
    // The source is asked for the day kept in the cycle, set when the copies were taken.
    EXPECT_EQ(asked_day, "2026-12-26");
    EXPECT_EQ(logs.count("Live refresh error: boom"), 1);

    // An empty day list counts as no answer, so it isn't taken to mean that the day has no
    // matches.
    const LiveOutcome empty = run_live_cycle(
        cycle, [](const std::string&, std::stop_token) { return std::vector<MatchBasic>{}; }, log.store());
    EXPECT_FALSE(empty.posted);

    // A model step that fails ends the cycle as well; the store already written stays.
    LiveStore throwing = log.store();
    // The save and settle callbacks still write to log; just the model step is replaced, which
    // makes the failure come after the save.
    throwing.recompute = [](MatchFull&) { throw std::runtime_error("model"); };
    const LiveOutcome broken = run_live_cycle(
        cycle, [](const std::string&, std::stop_token) { return std::vector<MatchBasic>{item("g", "live", "1-0")}; },
        throwing);
    EXPECT_FALSE(broken.posted);
    // The two earlier cycles saved nothing, so the one entry is from the cycle whose model step
    // failed. A save isn't undone when a later step throws.
    EXPECT_EQ((std::vector<std::string>{"g=1-0"}), log.saves);

    // No live rows: the day list is still asked for and the outcome posts (the table refresh).
    auto quiet = std::make_shared<const std::vector<MatchFull>>(std::vector<MatchFull>{row("s", "scheduled", "vs")});
    const LiveOutcome none = run_live_cycle(
        take_live_copies(quiet, "d"),
        [](const std::string&, std::stop_token) { return std::vector<MatchBasic>{item("s", "live", "1-0")}; },
        log.store());
    EXPECT_TRUE(none.posted);
    // The item says "live", but the list has that row as scheduled, so there was no copy to
    // update; posted and an empty update list are separate facts.
    EXPECT_TRUE(none.updated.empty());
}

// Gives the history fixture a suite name of its own.
class LiveRefreshHistory : public HistoryTest {};

// Plays a match in two cycles against the history: the first stores a running score and leaves the
// result open, the second finishes the match and fills the result.
TEST_F(LiveRefreshHistory, FinishedRowIsStoredAndSettledInTheHistory) {
    MatchFull m = football("777", 0.8);
    m.basic.status = "live";
    m.basic.score = "0-0";
    // The prediction has to be in the history first, so that the later updates have a row to
    // change.
    ASSERT_TRUE(save_prediction_sql(m));
    auto list = std::make_shared<const std::vector<MatchFull>>(std::vector<MatchFull>{m});
    LiveStore store = default_live_store();
    store.recompute = [](MatchFull&) {};  // the history rule is under test, not the model
    const auto updated = apply_day_list(take_live_copies(list, "d").copies,
                                        {item("777", "live", "1-0")}, store);
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_EQ(cell("777", "actual_score"), "1-0");
    // A score of a running match is stored but not settled: cell() has no value for the result
    // yet.
    EXPECT_FALSE(cell("777", "result").has_value());

    // Updates don't change the list they were read from, so the second cycle starts from a new
    // list that holds the updated row.
    auto second = std::make_shared<const std::vector<MatchFull>>(std::vector<MatchFull>{updated[0].match});
    apply_day_list(take_live_copies(second, "d").copies, {item("777", "finished", "2-1")}, store);
    EXPECT_EQ(cell("777", "actual_score"), "2-1");
    ASSERT_TRUE(cell("777", "result").has_value());
    EXPECT_DOUBLE_EQ(std::stod(*cell("777", "result")), 1.0);
}

// ---- reminders ----

TEST(Reminders, BoundsStatusesAndProbability) {
    // A fixed moment, 12:00 UTC, passed in as an argument, so the bounds can be tested to the
    // millisecond without waiting.
    const auto now = std::chrono::sys_days{std::chrono::year{2026} / 12 / 26} + 12h;
    const auto at = [&](std::chrono::milliseconds d) {
        return DateTime{std::chrono::time_point_cast<std::chrono::microseconds>(now + d), 0};
    };
    struct Case {
        const char* name;
        std::string status;
        // Time from now to the start; negative once the match has begun. nullopt leaves the row
        // without a start time.
        std::optional<std::chrono::milliseconds> in;
        double prob;
        bool notified;
        std::string sport;
        // Whole minutes, rounded down: 59 s gives 0 and 1799 s gives 29. A reminder is due when
        // the start lies after now and at most 1800 s ahead and the probability is above 0.8; 1800
        // s itself still counts, 0 s and 0.8 itself don't.
        std::optional<int> minutes;  // nullopt: no reminder
    };
    const Case cases[] = {
        {"59 s ahead", "scheduled", 59s, 0.85, false, "football", 0},
        {"1799 s ahead", "scheduled", 1799s, 0.85, false, "football", 29},
        {"exactly 1800 s", "scheduled", 1800s, 0.85, false, "football", 30},
        {"just past 1800 s", "scheduled", 1800001ms, 0.85, false, "football", std::nullopt},
        {"starts now", "scheduled", 0s, 0.85, false, "football", std::nullopt},
        {"already begun", "scheduled", -60s, 0.85, false, "football", std::nullopt},
        {"probability exactly 0.8", "scheduled", 600s, 0.8, false, "football", std::nullopt},
        {"probability above 0.8", "scheduled", 600s, 0.8000001, false, "football", 10},
        {"already reminded", "scheduled", 600s, 0.9, true, "football", std::nullopt},
        {"live", "live", 600s, 0.9, false, "football", std::nullopt},
        {"finished", "finished", 600s, 0.9, false, "football", std::nullopt},
        {"basketball upcoming", "upcoming", 600s, 0.9, false, "basketball", std::nullopt},
        {"no start time", "scheduled", std::nullopt, 0.9, false, "football", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MatchFull m = row("x", c.status, "vs", c.sport);
        if (c.in) m.basic.start_dt = at(*c.in);
        m.prob_tb15 = c.prob;
        m.basic._notified = c.notified;
        const auto due = due_reminders({m}, now);
        if (!c.minutes) {
            // The continue skips the text check below, which would read due[0] from an empty list.
            EXPECT_TRUE(due.empty());
            continue;
        }
        ASSERT_EQ(due.size(), 1u);
        // The searched text includes the word before the number, so an expected 0 can't be found
        // inside a 10 or a 30.
        EXPECT_NE(due[0].text.find(" начинается через " + std::to_string(*c.minutes) + " мин!"),
                  std::string::npos) << due[0].text;
    }
}

// Start times with different offsets are compared as moments in UTC, whatever zone the machine is
// set to.
TEST(Reminders, TextAndListOrderAndAbsoluteTimes) {
    const auto now = std::chrono::sys_days{std::chrono::year{2026} / 6 / 1} + 15h;
    MatchFull a = row("a", "scheduled", "vs");
    a.basic.home = "Зенит";
    a.basic.away = "Спартак";
    a.prob_tb15 = 0.8734;
    // 17:20 at UTC+3 is 14:20 UTC: 40 minutes before now, so it has begun.
    a.basic.start_dt = parse_datetime("2026-06-01T17:20:00+03:00");
    MatchFull b = a;
    b.basic.id = "b";
    // 18:10 at UTC+3 is 15:10 UTC: in 10 minutes.
    b.basic.start_dt = parse_datetime("2026-06-01T18:10:00+03:00");
    MatchFull c = b;
    c.basic.id = "c";
    // Given in UTC directly: 25 minutes and 30 seconds from now, which the text shows as 25.
    c.basic.start_dt = parse_datetime("2026-06-01T15:25:30Z");
    LocalZone zone("UTC-5");  // the machine's zone changes nothing
    const auto due = due_reminders({a, b, c}, now);
    // The match that has begun drops out and the other two keep their places in the input list, so
    // the indexes are 1 and 2 and a caller can mark the right rows.
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(due[0].index, 1u);
    EXPECT_EQ(due[0].text, "⚽ Зенит - Спартак начинается через 10 мин! Прогноз ТБ 1.5: 87.3%");
    EXPECT_EQ(due[1].index, 2u);
    EXPECT_EQ(due[1].text, "⚽ Зенит - Спартак начинается через 25 мин! Прогноз ТБ 1.5: 87.3%");
}

// The address names a socket that doesn't exist, so the library can't reach a bus and the call
// must return false with a reason instead of throwing or ending the process.
TEST(Reminders, WithoutASessionBusTheDesktopNoticeFails) {
    EnvGuard bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus-socket");
    std::string error;
    EXPECT_FALSE(libnotify_show("Tablora Predictor", "text", 5000, &error));
    EXPECT_FALSE(error.empty());
}

// Without libnotify the notice is not shown and says why (the caller logs it and shows the
// reminder in the window); the absence is logged once when the library is looked for.
TEST(Reminders, WithoutTheLibraryTheDesktopNoticeFailsWithTheReason) {
    test::LogCapture log;
    // The library name is passed in, so the case without the library can be tried on a machine
    // that has it installed.
    static const NotifyApi missing = load_notify_api("libnotify-missing.so.4");
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(log.count("libnotify-missing.so.4"), 1);
    std::string error;
    EXPECT_FALSE(libnotify_show_with(missing, "Tablora Predictor", "text", 5000, &error));
    EXPECT_NE(error.find("notification library not loaded: libnotify-missing.so.4"), std::string::npos) << error;
    // The error pointer may be null when the caller doesn't want the reason.
    EXPECT_FALSE(libnotify_show_with(missing, "Tablora Predictor", "text", 5000, nullptr));
    // Still the one entry from loading: the two failed notices above add no further log lines for
    // the same cause.
    EXPECT_EQ(log.count("libnotify-missing.so.4"), 1);
}

// ---- database backup ----

std::unique_ptr<SQLite::Database> make_wal_db(const fs::path& db, int rows) {
    // Makes a database whose rows stay in the write-ahead log. The caller must hold the returned
    // connection for as long as it needs that: when the last connection closes, SQLite copies the
    // log into the main file and removes it.
    auto keep = std::make_unique<SQLite::Database>(db.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    keep->exec("PRAGMA journal_mode=WAL");
    // Turns off the automatic checkpoint, which would otherwise move rows into the main file once
    // the log has grown enough.
    keep->exec("PRAGMA wal_autocheckpoint=0");
    keep->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
    // One transaction around all inserts spares a commit per row. It rolls back if an insert
    // throws before commit().
    SQLite::Transaction tx(*keep);
    for (int i = 0; i < rows; ++i) keep->exec("INSERT INTO t (v) VALUES ('row " + std::to_string(i) + "')");
    tx.commit();
    return keep;
}

TEST(DatabaseBackup, HoldsRowsStillInTheWriteAheadLogAndIsStandalone) {
    TempDir dir;
    const fs::path db = dir / "predictions.db";
    const std::unique_ptr<SQLite::Database> writer = make_wal_db(db, 500);
    ASSERT_GT(fs::file_size(dir / "predictions.db-wal"), 0u);  // the rows are in the log
    ::chmod(db.c_str(), 0640);

    std::string error;
    // The writer is still open here, so a plain copy of the main file would miss the 500 rows; the
    // backup has to read through the log.
    ASSERT_EQ(backup_database(db, {}, &error), BackupOutcome::Written) << error;
    const fs::path bak = dir / "predictions.db.bak";
    EXPECT_FALSE(fs::exists(dir / "predictions.db.bak-wal"));
    // The backup takes over the mode of the database, so it isn't readable by more users than the
    // original. The mask keeps the nine permission bits and leaves out the special ones.
    EXPECT_EQ(fs::status(bak).permissions() & fs::perms::all, fs::perms(0640));
    {
        SQLite::Database b(bak.string(), SQLite::OPEN_READONLY);
        EXPECT_EQ(b.execAndGet("PRAGMA integrity_check").getString(), "ok");
        EXPECT_EQ(b.execAndGet("SELECT COUNT(*) FROM t").getInt(), 500);
        // The copy isn't in write-ahead mode although its source is, so it is a single file that
        // can be opened read-only without a log beside it.
        EXPECT_EQ(b.execAndGet("PRAGMA journal_mode").getString(), "delete");
    }
    // No temporary file is left beside it.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

// Every close copies the whole database again: rows written since the last backup are in the
// next one, and a backup put in the database's place opens as the database.
TEST(DatabaseBackup, EachBackupHoldsTheRowsSinceTheLastAndRestores) {
    TempDir dir;
    const fs::path db = dir / "predictions.db";
    std::unique_ptr<SQLite::Database> writer = make_wal_db(db, 200);
    ASSERT_EQ(backup_database(db), BackupOutcome::Written);
    // The writer has no automatic checkpoint, so this row is in the log while the main file stays
    // as it was. A backup that was skipped because the main file looked unchanged would lose it.
    writer->exec("INSERT INTO t (v) VALUES ('after the first backup')");
    ASSERT_EQ(backup_database(db), BackupOutcome::Written);
    // The connection has to be closed before its files are removed and replaced.
    writer.reset();
    fs::remove(db);
    // A log and index left from the old database must not lie beside the restored file, as SQLite
    // could apply them to it. Removing a file that isn't there is no error.
    fs::remove(dir / "predictions.db-wal");
    fs::remove(dir / "predictions.db-shm");
    fs::copy_file(dir / "predictions.db.bak", db);
    SQLite::Database restored(db.string(), SQLite::OPEN_READWRITE);
    EXPECT_EQ(restored.execAndGet("PRAGMA integrity_check").getString(), "ok");
    // 200 rows from the start and the one written between the two backups.
    EXPECT_EQ(restored.execAndGet("SELECT COUNT(*) FROM t").getInt(), 201);
    EXPECT_EQ(restored.execAndGet("SELECT v FROM t ORDER BY id DESC LIMIT 1").getString(), "after the first backup");
    restored.exec("INSERT INTO t (v) VALUES ('written after the restore')");
    EXPECT_EQ(restored.execAndGet("SELECT COUNT(*) FROM t").getInt(), 202);
}

TEST(DatabaseBackup, TheCopyOfAClosedDatabaseLeavesNothingBesideIt) {
    // The close copies the database after its last writer has gone: the copy must not leave
    // a write-ahead log or its index behind.
    TempDir dir;
    const fs::path db = dir / "predictions.db";
    // The connection is dropped at once. As it was the last one, SQLite moves the log into the
    // main file and deletes it, which the next check confirms before the backup runs.
    make_wal_db(db, 50).reset();
    ASSERT_FALSE(fs::exists(dir / "predictions.db-wal"));
    std::string error;
    ASSERT_EQ(backup_database(db, {}, &error), BackupOutcome::Written) << error;
    EXPECT_FALSE(fs::exists(dir / "predictions.db-wal"));
    EXPECT_FALSE(fs::exists(dir / "predictions.db-shm"));
    SQLite::Database b((dir / "predictions.db.bak").string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(b.execAndGet("SELECT COUNT(*) FROM t").getInt(), 50);
}

TEST(DatabaseBackup, MissingDatabaseOrFailedCopyKeepsTheOldBackup) {
    TempDir dir;
    const fs::path db = dir / "predictions.db";
    const fs::path bak = dir / "predictions.db.bak";
    // A database that doesn't exist has an outcome of its own, apart from a failed copy, and no
    // empty backup is created for it.
    EXPECT_EQ(backup_database(db), BackupOutcome::NoDatabase);
    EXPECT_FALSE(fs::exists(bak));

    // A file that is no database: the copy fails and the previous backup stays as it was.
    write_file(db, std::string(4096, 'x'));
    write_file(bak, "old backup");
    std::string error;
    EXPECT_EQ(backup_database(db, {}, &error), BackupOutcome::Failed);
    EXPECT_FALSE(error.empty());
    // The copy must not touch the old backup until it is complete, so a failure leaves the last
    // good one in place, and no temporary file remains.
    EXPECT_EQ(read_file(bak), "old backup");
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace tp::test

namespace tp::test {
namespace {

// Run only by the test below, inside a session bus of its own with a notification daemon.
TEST(DesktopNoticeOnBus, DISABLED_SendOne) {
    // The text comes through the environment from the test below, which starts this one in another
    // process. Run by hand without the variable, it stops at the assertion.
    const char* body = std::getenv("TP_NOTICE_BODY");
    ASSERT_NE(body, nullptr);
    std::string error;
    EXPECT_TRUE(libnotify_show("Tablora Predictor", body, 5000, &error)) << error;
}

// Sends a real notice end to end: a private session bus is started, a mock daemon takes the
// notification name on it, this same program runs again to send one notice, and the daemon's log
// is then searched for what arrived.
TEST(DesktopNotice, ANotificationDaemonOnTheSessionBusReceivesSummaryAndBody) {
    TempDir dir;
    const fs::path log = dir / "daemon.log";
    const std::string body = "⚽ Зенит - Спартак начинается через 12 мин! Прогноз ТБ 1.5: 91.0%";
    // Waits for the daemon's name with up to 200 tries 0.05 s apart, about 10 s, because a notice
    // sent earlier would find nobody. The test program is reached through /proc and this process's
    // id, which stays valid since this process waits for the script. The script saves the exit
    // code of the test in R before it stops the daemon and ends with that code.
    const std::string script =
        "/usr/bin/python3 -m dbusmock --template notification_daemon -l '" + log.string() +
        "' >/dev/null 2>&1 & M=$!; "
        "for i in $(seq 200); do dbus-send --session --print-reply --dest=org.freedesktop.DBus "
        "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
        "string:org.freedesktop.Notifications 2>/dev/null | grep -q true && break; sleep 0.05; done; "
        "TP_NOTICE_BODY='" + body + "' /proc/" + std::to_string(::getpid()) +
        "/exe --gtest_also_run_disabled_tests --gtest_filter=DesktopNoticeOnBus.DISABLED_SendOne; "
        "R=$?; kill $M; wait $M 2>/dev/null; exit $R";
    // Written to a file because the script holds single quotes of its own and couldn't be put
    // inside another quoted command.
    write_file(dir / "run.sh", script);
    const CommandResult r = run_command("dbus-run-session -- sh '" + (dir / "run.sh").string() + "' 2>&1");
    // Nonzero when the inner test failed; the output, with stderr merged in, then shows why.
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string seen = read_file(log);
    EXPECT_NE(seen.find("Notify"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\"Tablora Predictor\""), std::string::npos) << seen;
    EXPECT_NE(seen.find(body), std::string::npos) << seen;
    // The time-out given to libnotify_show in the inner test has to reach the daemon as well.
    EXPECT_NE(seen.find("5000"), std::string::npos) << seen;
}

}  // namespace
}  // namespace tp::test
