// The run's football source against a fake service: a list cut short by the run's own cancel
// logs no error (the run logs the cancel once), a list the service refuses logs one.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stop_token>
#include <string>
#include <thread>

#include "app/paths.h"
#include "fakes/fake_live_score.h"
#include "net/api_config.h"
#include "net/net_test_util.h"
#include "services/default_services.h"
#include "support/test_support.h"

namespace tp {
namespace {

using namespace std::chrono_literals;
using test::FakeLiveScore;
using test::FakeReply;
using test::LogCapture;

// Calls the real football source over HTTP against a local fake and counts the errors it logs.
// SetUp has to point the configuration at the fake before a source is opened. The list is then
// fetched on a second thread, so the test can cancel it midway; both cases must give an empty
// list.
class FootballSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_paths_for_test(dir.path());
        set_api_config({fake.base_url(), "source-key-123"});
    }
    void TearDown() override { set_api_config({}); }

    test::TempDir dir;
    FakeLiveScore fake;
};

TEST_F(FootballSourceTest, AListCutShortByTheCancelIsNoErrorAndARefusedListIsOne) {
    struct Case {
        const char* name;
        bool cancel;
        int errors;
    } cases[] = {{"cancelled while the list is on its way", true, 0}, {"the service answers 503", false, 1}};
    for (const Case& c : cases) {
        // Forgets the previous case's request, which would end the wait below at once.
        fake.clear_log();
        fake.set("/Games/list", c.cancel ? FakeReply{200, "{}", "application/json", {}, 30s}
                                         : FakeReply::with_status(503));
        LogCapture logs;
        std::stop_source stop;
        auto source = default_collection_services().open_football(stop.get_token());
        // Declared after the source, the future is destroyed first, and its destructor waits for
        // the thread; an early return cannot leave the call on a dead source.
        auto list = std::async(std::launch::async, [&] { return source->fixtures("2024-05-01"); });
        if (c.cancel) {
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            // The stop must come after the request has arrived, or the case would test a list that
            // was never started.
            while (fake.request_count() == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            ASSERT_GT(fake.request_count(), 0u) << c.name << ": the list was never asked for";
            stop.request_stop();
        }
        ASSERT_EQ(list.wait_for(60s), std::future_status::ready) << c.name << ": the list never came back";
        EXPECT_TRUE(list.get().empty()) << c.name;
        EXPECT_EQ(logs.texts(spdlog::level::err).size(), static_cast<std::size_t>(c.errors)) << c.name;
    }
}

}  // namespace
}  // namespace tp
