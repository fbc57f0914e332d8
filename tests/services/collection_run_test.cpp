/*
 * Runs CollectionRun against scripted services and checks stage order, what survives a failed
 * match, fetch, save or commit, and how cancelling and restarting behave. Most tests set fields on
 * a Fake, run to the end through Harness, then compare the published list, the sink's events and
 * the captured log. Tests that must catch a run midway block its collectors in a hook until the
 * test releases or cancels them. The history test swaps in the real saving and settling callbacks
 * over a temporary database, and the last test reads lists while a run is writing them.
 */
#include "services/collection_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>

#include "app/paths.h"
#include "history/prediction_store.h"
#include "services/collection_fakes.h"
#include "services/default_services.h"
#include "support/test_support.h"
#include "support/log_capture.h"

namespace tp {
namespace {

using namespace std::chrono_literals;
using test::Fake;
using test::LogCapture;
using test::RecordingSink;

// Member order matters: run is declared last and so destroyed first, while the fake its callbacks
// point to still exists.
struct Harness {
    Fake fake;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::unique_ptr<CollectionRun> run;
    void make() {
        run = std::make_unique<CollectionRun>(fake.services(), sink);
        // Set before start, so that the very first refresh already finds a run to ask for its
        // phase.
        sink->run = run.get();
    }
    // Reuses an existing run, so a second call tests a restart of the same object, and a test may
    // install its own run beforehand. A failed ASSERT here leaves only this helper; the calling
    // test goes on.
    void run_to_end() {
        if (!run) make();
        ASSERT_TRUE(run->start("2026-12-21"));
        ASSERT_TRUE(run->wait_for(20000));
    }
};

TEST(CollectionRun, FullRunOneFailingMatch) {
    LogCapture logs;
    Harness h;
    h.fake.failing = {3};
    h.fake.basketball = 5;
    h.run_to_end();

    auto list = h.run->matches();
    // Ten default fixtures less the failing one, plus five basketball games.
    ASSERT_EQ(list->size(), 9u + 5u);
    // Football first, in fixture order, without the failed one; then basketball.
    std::vector<std::string> ids;
    for (auto& m : *list) ids.push_back(m.basic.id);
    EXPECT_EQ(ids.front(), "1000");
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "1003"), 0);
    // The gap left by 1003 moves later fixtures down one place, so index 8 holds 1009 and
    // basketball starts at index 9.
    EXPECT_EQ((*list)[8].basic.id, "1009");
    EXPECT_TRUE((*list)[9].is_basketball());
    EXPECT_EQ((*list)[13].bb_predictions.value("pick", ""), "P1");
    EXPECT_EQ((*list)[0].basic.away, "[exec touch /tmp/x] {x \"y");

    // Rising counts 1..9, each out of 10.
    ASSERT_EQ(h.sink->progress.size(), 9u);
    // A failed match reports no progress but stays in the total, so the last report is 9 of 10.
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(h.sink->progress[i], std::make_pair(int(i) + 1, 10));
    EXPECT_EQ(logs.count("Ошибка сбора матча: boom 1003"), 1);

    EXPECT_EQ(h.fake.saved.size(), 14u);
    ASSERT_EQ(h.fake.cached_sizes.size(), 1u);
    // The cache is written once, with football and basketball together, not once per sport.
    EXPECT_EQ(h.fake.cached_sizes[0], 14u);
    EXPECT_EQ(h.sink->events.front(), "started");
    EXPECT_EQ(h.sink->events.back(), "finished");
    EXPECT_FALSE(h.run->running());
    EXPECT_EQ(h.run->phase(), "");
}

TEST(CollectionRun, StageOrderOfACompleteRun) {
    Harness h;
    h.fake.fixtures = 2;
    h.fake.basketball = 1;
    h.run_to_end();
    // One basketball game is too few for an intermediate refresh, so each refresh here belongs to
    // a stage change. The whole sequence is compared, so an extra or missing event fails the test.
    std::vector<std::string> expected = {
        "started", "status Загрузка матчей...", "total 2", "refresh",
        "status Загрузка баскетбола...", "refresh+leagues", "refresh", "refresh+leagues",
        "finished"};
    EXPECT_EQ(h.sink->events, expected);
    EXPECT_EQ(h.sink->refresh_phases,
              (std::vector<std::string>{"Список матчей", "Баскетбол", "Сохранение", "Сохранение"}));
}

TEST(CollectionRun, NoFixturesMeansNoBasketballAndNothingSaved) {
    Harness h;
    h.fake.fixtures = 0;
    h.fake.basketball = 5;
    // The day list only logs this text and returns nothing; the run has to carry it from the log
    // into the error notice checked below.
    h.fake.fixtures_error = "Async запрос не удался: http://127.0.0.1:1/Games/list - HTTP 503";
    h.run_to_end();
    // An empty day list ends the run before basketball is fetched, even though five games are on
    // offer.
    EXPECT_EQ(h.fake.bb_fetch_calls.load(), 0);
    EXPECT_TRUE(h.run->matches()->empty());
    EXPECT_TRUE(h.fake.saved.empty());
    EXPECT_TRUE(h.fake.cached_sizes.empty());
    EXPECT_EQ(h.sink->events.back(), "finished");
    EXPECT_NE(std::find(h.sink->events.begin(), h.sink->events.end(),
                        "notice error|Ошибка|Не удалось загрузить матчи: Async запрос не удался: "
                        "http://127.0.0.1:1/Games/list - HTTP 503"),
              h.sink->events.end());
    // Nothing logged: the notice says no more than it knows.
    EXPECT_EQ(list_failure_text(""), "Не удалось загрузить матчи");
}

TEST(CollectionRun, IntermediateBasketballRefreshes) {
    struct Case {
        int games;
        std::vector<std::string> intermediate;
    };
    // A refresh comes after every twentieth predicted game: 45 games give one at 20 and one at 40,
    // 19 give none, and 20 give one on the last game.
    for (const Case& c : {Case{45, {"Баскетбол 20/45", "Баскетбол 40/45"}}, Case{19, {}},
                          Case{20, {"Баскетбол 20/20"}}}) {
        Harness h;
        h.fake.fixtures = 1;
        h.fake.basketball = c.games;
        h.run_to_end();
        std::vector<std::string> mid;
        // The trailing space in the prefix leaves out the plain stage name, which is also recorded
        // as a phase but has no counter.
        for (auto& p : h.sink->refresh_phases)
            if (p.rfind("Баскетбол ", 0) == 0) mid.push_back(p);
        EXPECT_EQ(mid, c.intermediate) << c.games;
        EXPECT_EQ(h.run->matches()->size(), 1u + c.games);
    }
}

TEST(CollectionRun, SecondStartIsRefusedWhileRunning) {
    Harness h;
    std::atomic<bool> release{false};
    // With a single fixture held in the hook, the first run cannot end before the second start is
    // tried.
    h.fake.fixtures = 1;
    h.fake.collect_hook = [&](int, std::stop_token) {
        while (!release) std::this_thread::sleep_for(1ms);
    };
    h.make();
    ASSERT_TRUE(h.run->start("2026-12-21"));
    // Refusal shows twice: as the false returned here and as the info notice counted below.
    EXPECT_FALSE(h.run->start("2026-12-21"));
    release = true;
    ASSERT_TRUE(h.run->wait_for(20000));
    // The refused start collected nothing, so only the first run's one fixture is counted.
    EXPECT_EQ(h.fake.collect_calls.load(), 1);
    EXPECT_EQ(std::count(h.sink->events.begin(), h.sink->events.end(),
                         "notice info|Инфо|Загрузка уже выполняется"),
              1);
    // After the end a new run is accepted again.
    EXPECT_TRUE(h.run->start("2026-12-22"));
    EXPECT_TRUE(h.run->wait_for(20000));
}

TEST(CollectionRun, CancelStopsEarlyButSavesWhatItHas) {
    Harness h;
    h.fake.fixtures = 50;
    h.fake.basketball = 10;
    h.fake.workers = 1;  // one collector: matches come one after another
    std::atomic<int> started{0};
    h.fake.collect_hook = [&](int, std::stop_token st) {
        // The first two calls return normally, so 1000 and 1001 are complete. The third waits for
        // the stop request and then throws, as a transfer cut off by cancelling would.
        if (++started == 3) {
            while (!st.stop_requested()) std::this_thread::sleep_for(1ms);
            throw std::runtime_error("transfer aborted");
        }
    };
    h.make();
    ASSERT_TRUE(h.run->start("2026-12-21"));
    while (started < 3) std::this_thread::sleep_for(1ms);
    h.run->cancel();
    ASSERT_TRUE(h.run->wait_for(20000));
    // With one collector held in the third call, none of the other 47 fixtures may be begun once
    // the stop is requested.
    EXPECT_EQ(h.fake.collect_calls.load(), 3);
    EXPECT_EQ(h.fake.bb_fetch_calls.load(), 0);
    EXPECT_EQ(h.fake.saved, (std::vector<std::string>{"1000", "1001"}));
    EXPECT_EQ(h.sink->events.back(), "finished cancelled");
    // The flag outlives the run, so it can still be read after the end.
    EXPECT_TRUE(h.run->cancel_requested());
}

// A user's cancel that came before any match was finished: the list shown before the run
// comes back, nothing is stored or cached, and the log has one info line and no error.
TEST(CollectionRun, CancelBeforeAnythingFinishedBringsBackTheShownList) {
    struct Case {
        const char* name;
        int parallel;
    };
    for (const Case c : {Case{"one collector", 1}, Case{"five collectors", 8}}) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        Harness h;
        h.fake.fixtures = 20;
        h.fake.workers = c.parallel;
        std::atomic<int> started{0};
        // Each call waits for the stop request and then throws, so no match can finish whatever
        // the number of collectors.
        h.fake.collect_hook = [&](int, std::stop_token st) {
            ++started;
            while (!st.stop_requested()) std::this_thread::sleep_for(1ms);
            throw std::runtime_error("cancelled");
        };
        // Two blank matches: a size of 2 at the end can only be this list, since the day itself
        // has 20 fixtures.
        auto shown = std::make_shared<const MatchList>(MatchList{MatchFull{}, MatchFull{}});
        h.make();
        ASSERT_TRUE(h.run->start("2026-12-21", shown));
        // Bounds the wait, so a run that never collects fails the assertion below instead of
        // hanging the test.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (started < 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        ASSERT_GE(started, 1) << "no match was ever collected";
        h.run->cancel();
        ASSERT_TRUE(h.run->wait_for(20000));
        EXPECT_EQ(h.run->matches()->size(), 2u);
        EXPECT_TRUE(h.fake.saved.empty());
        EXPECT_TRUE(h.fake.cached_sizes.empty());
        EXPECT_EQ(h.sink->events.back(), "finished cancelled");
        EXPECT_EQ(logs.count("Сбор отменён"), 1);
        // The hook's exception carries this text; finding none of it shows that failures caused by
        // the cancel are not logged as match errors.
        EXPECT_EQ(logs.count("cancelled"), 0);
        EXPECT_EQ(logs.count("[error]"), 0);
    }
}

// The window starts the next run as soon as it learns that one ended, while that run's
// thread is still returning: the start is taken at once, not refused or waited for.
TEST(CollectionRun, ANewRunStartsWhileThePreviousThreadIsStillReturning) {
    struct RestartingSink : RecordingSink {
        int restarts = 0;
        bool restarted = false;
        void on_finished(bool c) override {
            // Recorded before restarting, so this "finished" comes ahead of the next run's
            // "started". The sink's lock is free again by the time start is called, which matters
            // because start reports to the same sink.
            RecordingSink::on_finished(c);
            // With restarts at 1, the first finish starts another run and the second finds 0, so
            // the chain stops at two runs.
            if (restarts-- > 0) restarted = run->start("2026-12-22");
        }
    };
    Fake fake;
    fake.fixtures = 2;
    auto sink = std::make_shared<RestartingSink>();
    sink->restarts = 1;
    CollectionRun run(fake.services(), sink);
    sink->run = &run;
    ASSERT_TRUE(run.start("2026-12-21"));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    auto finished = [&] {
        // The run's thread may be adding events at this moment, so the count has to be taken under
        // the sink's lock.
        std::lock_guard lk(sink->mu);
        return std::count(sink->events.begin(), sink->events.end(), "finished");
    };
    while (finished() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(finished(), 2) << "the second run did not finish";
    EXPECT_TRUE(sink->restarted);
    ASSERT_TRUE(run.wait_for(20000));
    // Two fixtures in each of two runs.
    EXPECT_EQ(fake.collect_calls.load(), 4);
    EXPECT_EQ(std::count(sink->events.begin(), sink->events.end(),
                         "notice info|Инфо|Загрузка уже выполняется"),
              0);
}

// The saving stage with the real history: the day list's final scores settle finished
// matches, and a later save that brings no score leaves them settled.
TEST(CollectionRunHistory, FinishedMatchesOfARecollectedDayAreSettledAndStaySettled) {
    test::TempDir dir;
    // Must come before init_db, so that the database is created under the temporary directory.
    set_paths_for_test(dir.path());
    ASSERT_TRUE(init_db());
    // One collection of the same four fixtures, 1000 to 1003, with what the database must hold
    // after it. An empty optional stands for SQL NULL, which is kept apart from an empty string.
    struct Day {
        std::vector<std::pair<std::string, std::string>> status_score;  // per fixture
        std::vector<std::optional<std::string>> result, score;         // stored afterwards
    };
    // The days build on each other through one database, so their order matters. On the second,
    // "2-1" settles as 1.0 and "0:0" as 0.0, so both separators are read, while a finished match
    // with "vs" stays unsettled.
    const Day days[] = {
        // First collection: nothing has been played.
        {{{"scheduled", "vs"}, {"scheduled", "vs"}, {"scheduled", "vs"}, {"live", "1-0"}},
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt}, {"", "", "", ""}},
        // Collected again at night: three are over; a live score settles nothing.
        {{{"finished", "2-1"}, {"finished", "0:0"}, {"finished", "vs"}, {"live", "3-0"}},
         {"1.0", "0.0", std::nullopt, std::nullopt}, {"2-1", "0:0", "", ""}},
        // Once more, the day list now without scores: what was settled stays settled.
        {{{"scheduled", "vs"}, {"finished", "vs"}, {"scheduled", "vs"}, {"scheduled", "vs"}},
         {"1.0", "0.0", std::nullopt, std::nullopt}, {"2-1", "0:0", "", ""}},
    };
    const CollectionServices real = default_collection_services();
    for (const Day& day : days) {
        Harness h;
        h.fake.fixtures = 4;
        h.fake.edit_fixture = [&day](MatchBasic& b) {
            const auto& [status, score] = day.status_score[static_cast<size_t>(std::stoi(b.id) - 1000)];
            b.status = status;
            b.score = score;
        };
        CollectionServices s = h.fake.services();
        // Only saving and settling are real; collecting stays scripted. The fake's own saved list
        // therefore stays empty, and the checks read the database instead.
        s.open_prediction_saver = real.open_prediction_saver;
        s.settle_result = real.settle_result;
        // Built here so that run_to_end does not call make(), which would use the fake's saver.
        // The sink's run pointer stays null, so no phases are recorded.
        h.run = std::make_unique<CollectionRun>(s, h.sink);
        h.run_to_end();
        SQLite::Database db(DB_PATH().string(), SQLite::OPEN_READONLY);
        for (int i = 0; i < 4; ++i) {
            SQLite::Statement q(db, "SELECT result, actual_score FROM predictions WHERE match_id = ?");
            // Parameters are bound from 1, while the columns read below count from 0.
            q.bind(1, std::to_string(1000 + i));
            ASSERT_TRUE(q.executeStep());
            auto text = [&](int c) -> std::optional<std::string> {
                if (q.getColumn(c).isNull()) return std::nullopt;
                return q.getColumn(c).getString();
            };
            EXPECT_EQ(text(0), day.result[static_cast<size_t>(i)]) << "fixture " << i;
            EXPECT_EQ(text(1), day.score[static_cast<size_t>(i)]) << "fixture " << i;
        }
    }
}

TEST(CollectionRun, BasketballFailureKeepsFootballResults) {
    LogCapture logs;
    Harness h;
    h.fake.fixtures = 3;
    h.fake.basketball_throws = true;
    h.run_to_end();
    // The exception ends only the basketball stage: it is logged once, and the three football
    // matches are still saved, cached and published.
    EXPECT_EQ(logs.count("Async collect error: site down"), 1);
    EXPECT_EQ(h.fake.saved.size(), 3u);
    ASSERT_EQ(h.fake.cached_sizes.size(), 1u);
    EXPECT_EQ(h.run->matches()->size(), 3u);
    EXPECT_EQ(h.sink->events.back(), "finished");
}

TEST(CollectionRun, OneUnsaveableRecordDoesNotStopTheOthers) {
    LogCapture logs;
    Harness h;
    h.fake.fixtures = 4;
    h.fake.unsaveable = {"1001"};
    h.run_to_end();
    // The save of 1001 throws, yet the records after it are still tried, in list order.
    EXPECT_EQ(h.fake.saved, (std::vector<std::string>{"1000", "1002", "1003"}));
    EXPECT_EQ(logs.count("SQLite history error: disk I/O error"), 1);
}

TEST(CollectionRun, RecordsNotStoredAreCountedAndLogged) {
    struct Case {
        std::set<std::string> throwing, refused;
        int unstored;
    };
    // A save that throws and one that returns false count alike; the last case has one of each and
    // expects 2.
    for (const Case& c : {Case{{}, {}, 0}, Case{{"1001"}, {}, 1}, Case{{}, {"1000", "1003"}, 2},
                          Case{{"1002"}, {"1000"}, 2}}) {
        LogCapture logs;
        Harness h;
        h.fake.fixtures = 4;
        h.fake.basketball = 2;
        h.fake.unsaveable = c.throwing;
        h.fake.refused = c.refused;
        h.run_to_end();
        EXPECT_EQ(h.run->unstored_predictions(), c.unstored);
        EXPECT_EQ(logs.count(std::to_string(c.unstored) + " of 6 predictions not stored"), c.unstored ? 1 : 0);
        // Looks for the message without its number, so a line with a wrong count, or one logged
        // when all was stored, is caught too.
        EXPECT_EQ(logs.count("predictions not stored"), c.unstored ? 1 : 0);
        EXPECT_EQ(h.fake.saved.size(), 6u - c.unstored);
        // The next run starts from a clean count.
        h.fake.unsaveable.clear();
        h.fake.refused.clear();
        // Same run object as before, so this checks that start resets the count rather than that a
        // new object begins at zero.
        h.run_to_end();
        EXPECT_EQ(h.run->unstored_predictions(), 0);
    }
}

TEST(CollectionRun, OneSaverPerStageAndAFailedCommitStoresNothing) {
    LogCapture logs;
    Harness h;
    h.fake.fixtures = 3;
    h.fake.basketball = 2;
    h.run_to_end();
    // Five records go through one saver; opening one per record would give 5 here.
    EXPECT_EQ(h.fake.saver_opens, 1);
    EXPECT_EQ(h.run->unstored_predictions(), 0);
    h.fake.commit_fails = true;
    h.run_to_end();
    EXPECT_EQ(h.fake.saver_opens, 2);
    // Each save returned true, but the failed commit overrides that: all 3 + 2 records count as
    // not stored.
    EXPECT_EQ(h.run->unstored_predictions(), 5);
    EXPECT_EQ(logs.count("5 of 5 predictions not stored"), 1);
}

TEST(CollectionRun, PoolSizeDoesNotChangeResults) {
    auto run_with = [](int workers) {
        Harness h;
        h.fake.fixtures = 7;
        h.fake.basketball = 33;
        h.fake.workers = workers;
        h.run_to_end();
        std::vector<std::pair<std::string, double>> out;
        // Each sport fills only one of the two probabilities, so the sum gives one number to
        // compare for either kind. Comparing the pairs in sequence checks the order of the list as
        // well as its values.
        for (auto& m : *h.run->matches()) out.emplace_back(m.basic.id, m.prob_bb_winner + m.prob_tb15);
        return out;
    };
    EXPECT_EQ(run_with(1), run_with(16));
}

TEST(CollectionRun, WorkerCountIsClamped) {
    // Values below 1 are raised to 1 and values above 50 lowered to 50; 20 lies inside the range
    // and passes unchanged.
    EXPECT_EQ(clamp_workers(0), 1);
    EXPECT_EQ(clamp_workers(-5), 1);
    EXPECT_EQ(clamp_workers(20), 20);
    EXPECT_EQ(clamp_workers(1000), 50);
}

}  // namespace
}  // namespace tp

namespace tp {
namespace {

// The shape the sanitizer build checks: a reader thread takes snapshots while the run's
// collectors and basketball pool write.
TEST(CollectionRun, ConcurrentReaderSeesWholeLists) {
    test::Fake fake;
    fake.fixtures = 10;
    fake.basketball = 40;
    fake.workers = 8;
    auto sink = std::make_shared<test::RecordingSink>();
    CollectionRun run(fake.services(), sink);
    ASSERT_TRUE(run.start("2026-12-21"));
    while (run.running()) {
        // The local pointer keeps this snapshot alive for the loop below, even if the run
        // publishes a newer list meanwhile.
        auto list = run.matches();
        for (const auto& m : *list) {
            // A basketball record is either untouched or completely predicted.
            if (m.is_basketball() && m.bb_predictions.empty()) {
                // The predictor sets the probability before the pick, so a half-written record
                // would show here as a nonzero probability with no predictions.
                EXPECT_EQ(m.prob_bb_winner, 0.0);
            }
        }
        (void)run.phase();
    }
    // The loop only saw running() turn false; waiting makes sure the run is over before the final
    // list is checked.
    run.wait();
    EXPECT_EQ(run.matches()->size(), 50u);
    for (const auto& m : *run.matches()) {
        if (m.is_basketball()) {
            EXPECT_EQ(m.bb_predictions.value("pick", ""), "P1");
        }
    }
}

}  // namespace
}  // namespace tp
