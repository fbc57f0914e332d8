// The GUI queue pump and the notices, on a real window.

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ui_support.h"
#include "ui/notices.h"

namespace tp::test {
namespace {

using PumpTest = WindowTest;

// Callbacks put in from another thread are only stored there; they run on this thread, when
// process_gui_queue() drains the queue.
TEST_F(PumpTest, ThousandCallbacksFromAWorkerRunInOrderInOneRun) {
    ZaroduzodAro& w = make_window();
    std::vector<int> ran;
    std::thread worker([&] {
        for (int i = 0; i < 1000; ++i) w.gui_queue.put([&ran, i] { ran.push_back(i); });
    });
    // Joined before the drain, so all thousand are in the queue and `ran` is touched by one thread
    // alone and needs no lock.
    worker.join();
    w.process_gui_queue();
    ASSERT_EQ(ran.size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(ran[static_cast<std::size_t>(i)], i);
    EXPECT_TRUE(w.gui_queue.empty());
    // _queue_job holds the pump's next timer: a run started by hand arms it as well.
    EXPECT_TRUE(w._queue_job.has_value());
}

TEST_F(PumpTest, TheTimerPumpDeliversWithoutBeingCalled) {
    ZaroduzodAro& w = make_window();
    bool ran = false;
    // The worker has finished before events are pumped, so the callback can only run from the
    // pump's timer.
    std::thread([&] { w.gui_queue.put([&] { ran = true; }); }).join();
    EXPECT_TRUE(pump_until(*ip, [&] { return ran; }, kWaitMs));
}

TEST_F(PumpTest, AFailingCallbackIsLoggedAndTheNextOneRuns) {
    ZaroduzodAro& w = make_window();
    LogCapture log;
    std::string order;
    w.gui_queue.put([&] { order += "a"; });
    // The exception must stop at this callback: "b" still runs in the same drain, and the pump
    // stays armed.
    w.gui_queue.put([] { throw std::runtime_error("x сломалось"); });
    w.gui_queue.put([&] { order += "b"; });
    w.process_gui_queue();
    EXPECT_EQ(order, "ab");
    EXPECT_NE(log.text().find("GUI callback error: x сломалось\n"), std::string::npos) << log.text();
    EXPECT_TRUE(w._queue_job.has_value());
}

TEST_F(PumpTest, ACallbackThatQueuesAnotherRunsItInTheSameDrainAfterTheOthers) {
    ZaroduzodAro& w = make_window();
    std::string order;
    w.gui_queue.put([&] {
        order += "1";
        // Put in while the drain is running, this one lands behind "2", which already waits. The
        // drain goes on until the queue is empty, not just for the entries it found at its start,
        // hence "123".
        w.gui_queue.put([&] { order += "3"; });
    });
    w.gui_queue.put([&] { order += "2"; });
    w.process_gui_queue();
    EXPECT_EQ(order, "123");
}

TEST_F(PumpTest, AfterStopTheRunDrainsAndDoesNotReArm) {
    ZaroduzodAro& w = make_window();
    // Let the pump's own timer chain start (the first run re-arms itself).
    ASSERT_TRUE(pump_until(*ip, [&] { return w._queue_job.has_value(); }));
    int ran = 0;
    w.gui_queue.put([&] { ++ran; });
    // The run already scheduled still delivers what is queued, then leaves _queue_job empty. That
    // ends the chain, so the callback put in afterwards stays where it is.
    w._stop_event.set();
    ASSERT_TRUE(pump_until(*ip, [&] { return !w._queue_job.has_value(); }));
    EXPECT_EQ(ran, 1);
    w.gui_queue.put([&] { ++ran; });
    // Let every timer that was pending fire: none of them runs the pump again.
    ASSERT_TRUE(pass_delay(*ip, 200));
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(w.gui_queue.empty());
}

TEST_F(PumpTest, AfterTheWindowIsDestroyedARunDrainsNothing) {
    ZaroduzodAro& w = make_window();
    int ran = 0;
    w.gui_queue.put([&] { ++ran; });
    // The C++ object outlives its Tk window, so the drain can still be called; it must leave the
    // callback in the queue unrun.
    ip->call({"destroy", "."});
    w.process_gui_queue();
    EXPECT_EQ(ran, 0);
    EXPECT_FALSE(w.gui_queue.empty());
}

// ---- notices ----

TEST(NoticeKinds, KindsAreComparedExactly) {
    // "success" has no icon of its own and shows the one for "info"; a different case or an empty
    // kind falls back to it too.
    const std::pair<const char*, const char*> cases[] = {
        {"info", "info"},   {"warning", "warning"}, {"error", "error"}, {"success", "info"},
        {"Error", "info"},  {"", "info"},           {"WARNING", "info"}};
    for (const auto& [kind, icon] : cases) EXPECT_EQ(message_box_icon(kind), icon) << kind;
}

TEST(NoticeCenterTest, HeadlessLogsEveryKindAndQueuesNothing) {
    LogCapture log;
    NoticeCenter c(true);
    int shown = 0;
    c.set_presenter([&](const Notice&) { ++shown; });
    c.notify("error", "T", "M");
    // The flush sits between the two notices to show that being ready changes nothing in headless
    // mode: both go to the log.
    c.flush();
    c.notify("info", "Экспорт", "Нет данных");
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(c.pending().empty());
    EXPECT_EQ(log.text(), "[T] M\n[Экспорт] Нет данных\n");
}

TEST(NoticeCenterTest, NoticesWaitForReadyThenShowInOrderAndLaterOnesAtOnce) {
    NoticeCenter c(false);
    std::vector<Notice> shown;
    c.set_presenter([&](const Notice& n) {
        EXPECT_TRUE(c.ready());  // ready is set before the first deferred box opens
        shown.push_back(n);
    });
    c.notify("info", "a", "1");
    c.notify("warning", "b", "2");
    c.notify("error", "c", "3");
    EXPECT_TRUE(shown.empty());
    // Shows the three waiting notices in their order; from here on notify() presents directly, as
    // "d" does.
    c.flush();
    c.notify("success", "d", "4");
    EXPECT_EQ(shown, (std::vector<Notice>{{"info", "a", "1"}, {"warning", "b", "2"},
                                          {"error", "c", "3"}, {"success", "d", "4"}}));
    EXPECT_TRUE(c.pending().empty());
}

using NoticeWindowTest = WindowTest;

TEST_F(NoticeWindowTest, StartUpNoticesOpenOnlyAfterTheWindowIsReady) {
    // No event runs between construction and the checks below, however slow the machine.
    win = std::make_unique<ZaroduzodAro>(*ip, WindowOptions{});
    ZaroduzodAro& w = *win;
    std::vector<std::string> shown;
    bool mapped_when_shown = false;
    w.set_notice_presenter([&](const Notice& n) {
        // Asked at the moment a notice is presented; asked after the wait, the window would be
        // mapped in either case.
        mapped_when_shown = ip->call({"winfo", "ismapped", "."}) == "1";
        shown.push_back(n.title);
    });
    w._notify("info", "one", "1");
    w._notify("error", "two", "2");
    w._notify("warning", "three", "3");
    EXPECT_TRUE(shown.empty());
    ASSERT_TRUE(pump_until(*ip, [&] { return shown.size() == 3; }, kWaitMs));
    EXPECT_EQ(shown, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_TRUE(mapped_when_shown);
}

TEST_F(NoticeWindowTest, AReadyNoticeOpensTheMessageBoxWithItsTitleAndText) {
    ZaroduzodAro& w = make_window();
    // Makes the window ready by hand, so the notice below opens its box at once.
    w._flush_notifies();
    // Set up before the notice: the checks right after _notify() expect the box to have been
    // opened and answered by the time it returns.
    const std::shared_ptr<MessageBoxSeen> box = answer_message_box(*ip);
    // Brackets, braces and quotes have a meaning in Tcl and must reach the box unchanged.
    w._notify("error", "Ошибка [exec touch x]", "Не удалось {загрузить} \"матчи\"");
    EXPECT_TRUE(box->seen);
    EXPECT_EQ(box->title, "Ошибка [exec touch x]");
    EXPECT_EQ(box->text, "Не удалось {загрузить} \"матчи\"");
}

}  // namespace
}  // namespace tp::test
