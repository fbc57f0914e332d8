/*
 * Runs run_headless against fake services and judges it by its exit code, its log lines and the
 * records it hands to the export function. A case sets the fields of a Fake to shape the
 * collection, then passes an ExportSpy or a lambda where a real export would go. Matches are
 * collected, filtered by the min_prob floor and then exported. A filter that leaves nothing is a
 * success with code 0, while an empty or stuck collection, a failed export or an unstored
 * prediction gives 1.
 */
#include "services/headless.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "services/collection_fakes.h"
#include "support/log_capture.h"

namespace tp {
namespace {

using test::Fake;
using test::LogCapture;

// Short polling and bounded waits keep a run quick. The output path need not exist, because the
// export functions used here ignore it.
HeadlessOptions fast_options(double min_prob) {
    HeadlessOptions o;
    o.date = "2026-12-21";
    o.date_text = "2026-12-21 00:00:00";
    o.min_prob = min_prob;
    o.output = "/nonexistent/out.xlsx";
    o.poll_ms = 5;
    o.collection_timeout_ms = 20000;
    o.export_timeout_ms = 5000;
    return o;
}

// Stands in for the export and records what it receives. The function from fn() holds a pointer to
// this object, so the spy must outlive the run and stay where it is. Ids and calls add up over
// repeated runs.
struct ExportSpy {
    std::vector<std::string> ids;
    int calls = 0;
    bool ok = true;
    ExportFunction fn() {
        return [this](const std::filesystem::path&, const MatchList& data, std::string* err) {
            ++calls;
            for (auto& m : data) ids.push_back(m.basic.id);
            if (!ok && err) *err = "disk full";
            return ok;
        };
    }
};

TEST(Headless, ExportSetFollowsTheFloor) {
    // Fixture i has prob_tb15 0.5 + i/100; basketball records have 0.0.
    struct Case {
        double min_prob;
        size_t expected;
    };
    // The ten football fixtures run from 0.50 to 0.59 and the floor is inclusive: 0.55 admits i =
    // 5 to 9, five records, and 0.59 admits only i = 9. The three basketball records at 0.0 pass
    // only when the floor is zero or negative, giving 13.
    for (const Case& c : {Case{0.0, 10u + 3u}, Case{-1.0, 13u}, Case{0.55, 5u}, Case{0.59, 1u}}) {
        LogCapture logs;
        Fake fake;
        fake.basketball = 3;
        ExportSpy spy;
        EXPECT_EQ(run_headless(fast_options(c.min_prob), fake.services(), spy.fn()), 0) << c.min_prob;
        EXPECT_EQ(spy.ids.size(), c.expected) << c.min_prob;
        EXPECT_EQ(logs.count("Headless экспорт завершён: " + std::to_string(c.expected) + " матчей."), 1);
    }
}

TEST(Headless, StartLineShowsDateAndShortestFloat) {
    LogCapture logs;
    Fake fake;
    fake.fixtures = 1;
    ExportSpy spy;
    run_headless(fast_options(0.75), fake.services(), spy.fn());
    EXPECT_EQ(logs.count("Headless режим, дата: 2026-12-21 00:00:00, мин.вероятность: 0.75"), 1);
}

TEST(Headless, OutcomesAndExitCodes) {
    {
        LogCapture logs;
        Fake fake;
        fake.fixtures = 0;
        ExportSpy spy;
        EXPECT_EQ(run_headless(fast_options(0.0), fake.services(), spy.fn()), 1);
        EXPECT_EQ(spy.calls, 0);
        EXPECT_EQ(logs.count("Нет данных для экспорта."), 1);
        EXPECT_EQ(logs.count("[Ошибка] Не удалось загрузить матчи"), 1);
    }
    {
        LogCapture logs;
        Fake fake;
        ExportSpy spy;
        // The floor lies above the highest fixture, 0.59, so the export is not called, yet the run
        // counts as successful.
        EXPECT_EQ(run_headless(fast_options(0.99), fake.services(), spy.fn()), 0);
        EXPECT_EQ(spy.calls, 0);
        EXPECT_EQ(logs.count("Нет матчей, удовлетворяющих min_prob."), 1);
    }
    {
        LogCapture logs;
        Fake fake;
        ExportSpy spy;
        spy.ok = false;
        EXPECT_EQ(run_headless(fast_options(0.0), fake.services(), spy.fn()), 1);
        // A failed export must log its error text and must not log the success line.
        EXPECT_EQ(logs.count("Headless экспорт завершён"), 0);
        EXPECT_EQ(logs.count("disk full"), 1);
    }
}

TEST(Headless, UnstoredPredictionsFailTheRunEvenWithTheExportWritten) {
    LogCapture logs;
    Fake fake;
    fake.fixtures = 3;
    // One of the three predictions is refused by the store. The export still receives all three
    // records, and only the exit code and a log line tell of the loss.
    fake.refused = {"1001"};
    ExportSpy spy;
    EXPECT_EQ(run_headless(fast_options(0.0), fake.services(), spy.fn()), 1);
    EXPECT_EQ(spy.calls, 1);
    EXPECT_EQ(spy.ids.size(), 3u);
    EXPECT_EQ(logs.count("1 of 3 predictions not stored"), 1);
    EXPECT_EQ(logs.count("Headless экспорт завершён: 3 матчей."), 1);

    // No qualifying match: nothing to export, still a failure.
    Fake none;
    none.fixtures = 2;
    none.unsaveable = {"1000"};
    ExportSpy spy2;
    EXPECT_EQ(run_headless(fast_options(0.99), none.services(), spy2.fn()), 1);
    EXPECT_EQ(spy2.calls, 0);
}

TEST(Headless, StuckExportAndStuckCollectionFail) {
    {
        LogCapture logs;
        Fake fake;
        auto o = fast_options(0.0);
        o.export_timeout_ms = 50;
        // The flag is shared with the lambda by value, because the stuck export may still be
        // running after run_headless gives up at 50 ms and this scope ends. Setting it at the end
        // lets that loop finish.
        auto release = std::make_shared<std::atomic<bool>>(false);
        ExportFunction slow = [release](const std::filesystem::path&, const MatchList&, std::string*) {
            while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return true;
        };
        EXPECT_EQ(run_headless(o, fake.services(), slow), 1);
        EXPECT_EQ(logs.count("Headless экспорт завершён"), 0);
        *release = true;
    }
    {
        LogCapture logs;
        Fake fake;
        fake.fixtures = 2;
        auto o = fast_options(0.0);
        o.collection_timeout_ms = 100;
        // The second fixture blocks until a stop is requested, so the run can end only if the 100
        // ms collection timeout passes a stop on to the worker.
        fake.collect_hook = [](int i, std::stop_token st) {
            if (i == 1)
                while (!st.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        ExportSpy spy;
        EXPECT_EQ(run_headless(o, fake.services(), spy.fn()), 1);
        EXPECT_EQ(logs.count("Сбор не завершился"), 1);
    }
}

}  // namespace
}  // namespace tp
