/*
 * Checks InitSteps, which runs a list of functions in order, either on a worker thread with
 * start() and wait() or on the caller's thread with run_here(). A failing step ends the list;
 * wait() then throws InitStepFailed holding the original exception, while run_here() lets that
 * exception through unchanged. Two tests hold the worker at a gate, so that the result depends on
 * real waiting and not on lucky timing.
 */
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/init_steps.h"
#include "app/threads.h"

#include <gtest/gtest.h>

namespace tp::test {
namespace {

// error must hold an exception, since rethrowing a null pointer is undefined.
std::string message_of(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

TEST(InitSteps, StartedStepsRunInOrderOnTheirOwnThreadAndWaitJoinsThem) {
    // The gate opens only after start() has returned. If start() ran the steps on this thread, the
    // second one would block here for good.
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::vector<std::string> seen;  // written by the worker only until wait() returns
    InitSteps steps({[&] { seen.push_back("db:" + current_thread_name()); },
                     [&] {
                         open.wait();
                         for (int i = 0; i < 1000; ++i) seen.push_back("cache");
                     }});
    steps.start();
    gate.set_value();
    steps.wait();
    // One entry from the first step and 1000 from the second; a wait() that returned early would
    // likely find fewer.
    ASSERT_EQ(seen.size(), 1001u);
    EXPECT_EQ(seen.front(), "db:init-steps");
    EXPECT_EQ(seen.back(), "cache");
    EXPECT_EQ(steps.failure(), nullptr);
    steps.wait();  // a second wait returns at once
}

TEST(InitSteps, AFailingStepEndsTheRunAndEveryWaitReportsIt) {
    std::vector<std::string> ran;
    auto make = [&] {
        return std::vector<std::function<void()>>{[&] { ran.push_back("db"); },
                                                  [] { throw std::runtime_error("database is locked"); },
                                                  [&] { ran.push_back("cache"); }};
    };
    // Beside the run: the failure waits for wait(), then comes back on every call.
    InitSteps beside(make());
    beside.start();
    // The second call shows that the failure is kept and not used up by the first wait().
    for (int call = 0; call < 2; ++call) {
        try {
            beside.wait();
            ADD_FAILURE() << "wait returned after a failed step (call " << call << ")";
        } catch (const InitStepFailed& failed) {
            EXPECT_EQ(message_of(failed.error()), "database is locked");
        }
    }
    EXPECT_EQ(message_of(beside.failure()), "database is locked");
    EXPECT_EQ(ran, (std::vector<std::string>{"db"}));

    // Here: the step's own exception passes through, as the sequential start had it.
    ran.clear();
    InitSteps here(make());
    try {
        here.run_here();
        ADD_FAILURE() << "run_here returned after a failed step";
    } catch (const InitStepFailed&) {
        // This handler stands before the one for std::runtime_error, so a wrapped exception is
        // noticed here whatever its base class is.
        ADD_FAILURE() << "run_here wrapped the step's exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "database is locked");
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"db"}));
    EXPECT_NO_THROW(here.wait());  // nothing ran beside, nothing to report again
}

TEST(InitSteps, ADestroyedRunnerWaitsForItsWorker) {
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    int done = 0;
    {
        InitSteps steps({[&] {
            open.wait();
            done = 1;
        }});
        steps.start();
        // wait() is left out on purpose: the destructor alone must join the worker, or reading
        // done below would race with the step.
        gate.set_value();
    }
    EXPECT_EQ(done, 1);
}

}  // namespace
}  // namespace tp::test
