// The window's update checks against a fake releases feed: the start-up question with its
// text, "yes" handing exactly the address to the desktop opener (a fake xdg-open on PATH),
// "no" opening nothing, refused addresses, and the manual check's three outcomes with the
// status line.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app/version.h"
#include "app/paths.h"
#include "app/settings.h"
#include "fakes/fake_release_feed.h"
#include "net/clock.h"
#include "services/release_check.h"
#include "ui/tabs/settings_tab.h"
#include "ui/update/update_check_area.h"
#include "ui_support.h"

namespace tp::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the window's update checks end to end against a local fake feed, with a script named
// xdg-open standing first on PATH to record what would have been opened. The fixture writes the
// feed's address into the process-wide settings, and a test adjusts those settings and arms its
// answer to the question box before it builds the window, because the start-up check acts on both.
// Each test then runs Tk events until a visible result appears: a file, a notice or the status
// text. Only after that does it compare the feed's request count, which tells a remembered answer
// from a fresh lookup.
const std::string REPO = "tablora/predictor";
// Characters a shell would act on: the opener must get them as they are, in one argument.
const std::string URL = "https://dl.example.org/v1.3/Setup-1.3.exe?sig=a;b&c=$(touch${IFS}x)'\"";

// Pauses between attempts pass at once and are counted.
class InstantSleeper final : public Sleeper {
public:
    // Real time, so only the pauses are cut short and time measured around a request stays true.
    SteadyClock::time_point now() override { return SteadyClock::now(); }
    // True means the pause ran its course and the caller may try again; false means a stop was
    // requested. The pause is counted in both cases.
    bool sleep_for(Seconds, std::stop_token stop) override {
        ++pauses;
        return !stop.stop_requested();
    }
    // Atomic because checks running at the same time may share one sleeper.
    std::atomic<int> pauses{0};
};

// Counts overlapping matches too, since the search resumes one character after the last hit: "aa"
// occurs twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class UpdateCheckWindowTest : public WindowTest {
protected:
    // The base SetUp runs before the settings are replaced, and the opener's folder exists before
    // PATH names it.
    void SetUp() override {
        shared_private_xvfb();  // real clicks go to our own boxes
        WindowTest::SetUp();
        opener_dir = std::make_unique<TempDir>();
        const fs::path script = *opener_dir / "xdg-open";
        // The script writes the number of its arguments and then each one on its own line, so a
        // single address gives "1", a newline and the address. It writes to a .tmp file and
        // renames it, so a test waiting for opened.txt to exist can never read a half-written one.
        write_file(script, "#!/bin/sh\nout='" + opened_file().string() +
                               "'\n{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$out.tmp\""
                               " && mv \"$out.tmp\" \"$out\"\n");
        ::chmod(script.c_str(), 0755);
        const char* old_path = std::getenv("PATH");
        // The old PATH stays behind the fake folder, because the script itself needs mv and the
        // tests need xdotool. A missing PATH counts as empty, as a string cannot be built from
        // null.
        path_guard = std::make_unique<EnvGuard>("PATH", opener_dir->path().string() + ":" + (old_path ? old_path : ""));
        Json s = DEFAULT_SETTINGS();
        s["UPDATE_API_BASE_URL"] = feed.base_url();
        s["UPDATE_REPO"] = REPO;
        SETTINGS.replace(s);
    }
    void TearDown() override {
        WindowTest::TearDown();
        // SETTINGS outlives the fixture, so the defaults go back in; otherwise the next test would
        // inherit the address of a feed that is gone.
        SETTINGS.replace(DEFAULT_SETTINGS());
    }
    fs::path opened_file() const { return *opener_dir / "opened.txt"; }
    // Counts requests for the release path of REPO alone, since the feed was last cleared.
    std::size_t feed_requests() { return feed.requests_for(release_path(REPO)).size(); }

    // Answers the next question box with a real click on `button` ("yes" or "no") and keeps
    // what it showed.
    void answer_box_with(const std::string& button) {
        // Call this before the step that raises the box: the box runs its own event loop, so only
        // a timer set earlier can press its button. An unset and an empty TP_KEEP_SCREENSHOTS both
        // mean no screenshot.
        const char* keep = std::getenv("TP_KEEP_SCREENSHOTS");
        box = answer_message_box(*ip, button, true, keep && *keep ? fs::path(keep) / "update_question.png" : fs::path());
    }

    FakeLiveScore feed;
    std::unique_ptr<TempDir> opener_dir;
    std::unique_ptr<EnvGuard> path_guard;
    // Starts as an empty record, so a failure message can read box->seen even before an answer was
    // armed.
    std::shared_ptr<MessageBoxSeen> box = std::make_shared<MessageBoxSeen>();
};

TEST_F(UpdateCheckWindowTest, TheStartUpOfferAsksAndYesHandsExactlyTheAddressToTheOpener) {
    // The text file is listed ahead of the installer, so taking the first asset would hand over
    // the wrong address. The tag's leading "v" must be gone from the question, which shows 1.4.
    serve_release(feed, REPO, FakeRelease{"v1.4", {FakeAsset{"notes.txt", "https://x.example/n"},
                                                   FakeAsset{"Setup-1.4.exe", URL}}, std::nullopt});
    answer_box_with("yes");
    make_window();
    ASSERT_TRUE(pump_until(*ip, [&] { return fs::exists(opened_file()); }, kWaitMs)) << "box seen: " << box->seen;
    EXPECT_EQ(box->title, "Обновление");
    EXPECT_EQ(box->text, "Доступна новая версия программы!\n\nТекущая версия: " + std::string(APP_VERSION) + "\nНовая версия: 1.4\n\n"
                           "Перейти на страницу загрузки?");
    EXPECT_EQ(read_file(opened_file()), "1\n" + URL + "\n");
    // Had a shell read the address, its $(touch${IFS}x) part would have created a file named x
    // here.
    EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
    EXPECT_EQ(feed_requests(), 1u);
    EXPECT_EQ(SETTINGS.get("LATEST_URL"), Json(URL));
    // The answer was saved with the rest of the settings.
    EXPECT_NE(read_file(paths().SETTINGS_FILE).find("\"LATEST_VERSION\": \"1.4\""), std::string::npos);
}

TEST_F(UpdateCheckWindowTest, WithinTheDayTheQuestionComesBackWithoutARequestAndNoOpensNothing) {
    // One hour ago is within the day, so the stored version and address must answer without asking
    // the feed.
    SETTINGS.set("LAST_UPDATE_CHECK", wall_time_seconds() - 3600);
    SETTINGS.set("LATEST_VERSION", "1.4");
    SETTINGS.set("LATEST_URL", URL);
    for (int start = 0; start < 2; ++start) {
        answer_box_with("no");
        make_window();
        // Seeing the box is not enough, as it is recorded before the button is pressed; the box
        // must also be gone before the window is torn down.
        ASSERT_TRUE(pump_until(*ip, [&] { return box->seen && call({"winfo", "exists", ".__tk__messagebox"}) == "0"; },
                               15000))
            << start;
        EXPECT_NE(box->text.find("Новая версия: 1.4"), std::string::npos) << start;
        // The window goes before its interpreter. Destroying "." ends that Tk application, so the
        // next start gets a new interpreter, and the last one made serves the delay check below.
        win.reset();
        ip->try_call({"destroy", "."});
        ip = std::make_unique<tk::Interp>(nullptr, true);
    }
    ASSERT_TRUE(pass_delay(*ip, 300));
    EXPECT_FALSE(fs::exists(opened_file()));
    EXPECT_EQ(feed_requests(), 0u);
}

TEST_F(UpdateCheckWindowTest, AddressesThatMayNotBeOpenedAreRefusedWithALogLine) {
    SETTINGS.set("UPDATE_REPO", "");  // no start-up lookup
    make_window();
    // Capture starts after the window is built, so the count below covers only the lines these
    // calls write.
    LogCapture log;
    int asked = 0;
    // The answer is yes every time, so a refusal can only come from the address check.
    win->update_check->set_ask([&](const std::string&, const std::string&) {
        ++asked;
        return true;
    });
    // Covers a local file, two words an opener would read as options, plain http, a space inside
    // the address and an empty one.
    for (const std::string url : {"file:///etc/passwd", "-x", "--help", "http://example.org/x",
                                  "https://example.org/a b", ""}) {
        win->_show_update_notification(url);
    }
    // The question comes up for each of the six, so the address is judged only after the user
    // agrees.
    EXPECT_EQ(asked, 6);
    ASSERT_TRUE(pass_delay(*ip, 300));
    EXPECT_FALSE(fs::exists(opened_file()));
    EXPECT_EQ(occurrences(log.text(), "Адрес обновления отклонён"), 6u);
}

TEST_F(UpdateCheckWindowTest, TheManualCheckSaysNewerCurrentOrFailedAndTheStatusReturnsToReady) {
    SETTINGS.set("LAST_UPDATE_CHECK", wall_time_seconds());  // the start-up check has its answer for today
    make_window();
    InstantSleeper sleeper;
    // Swaps in a real checker whose retry pauses pass at once. The lambda holds the sleeper by
    // reference, so the sleeper has to outlive every check started here.
    win->update_check->set_check([&](const std::string& version, bool force) {
        ReleaseChecker::Options o;
        o.sleeper = &sleeper;
        o.request_timeout = 5s;
        return ReleaseChecker(o).check_for_updates(version, force);
    });
    std::vector<Notice> notices;
    win->set_notice_presenter([&](const Notice& n) { notices.push_back(n); });
    win->_flush_notifies();
    std::vector<std::string> questions;
    // Declining keeps the opener out of this test; only the number of questions matters.
    win->update_check->set_ask([&](const std::string&, const std::string& message) {
        questions.push_back(message);
        return false;
    });
    EXPECT_EQ(feed_requests(), 0u);  // nothing at start-up: checked today already

    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<Notice> notices;
        std::size_t questions;
        std::size_t requests;
    };
    const Notice current{"info", "Обновления", "У вас установлена актуальная версия."};
    const Notice failed{"warning", "Обновления", "Не удалось проверить обновления. Подробности в журнале."};
    // The order matters, as each case starts from the feed and settings the previous one left:
    // "newer again" reuses the same release, and "not configured" first turns the checks back on.
    // A 500 or unparsable text costs three attempts, while valid JSON of the wrong shape is given
    // up after one.
    const Case cases[] = {
        {"newer", [&] { serve_release(feed, REPO, FakeRelease{"1.4", {FakeAsset{"Setup.exe", URL}}, std::nullopt}); },
         {}, 1, 1},
        {"newer again, asked again", [] {}, {}, 1, 1},
        {"current", [&] { serve_release(feed, REPO, FakeRelease{std::string(APP_VERSION), {}, "https://example.org/p"}); }, {current}, 0, 1},
        {"newer without an address", [&] { serve_release(feed, REPO, FakeRelease{"1.4", {}, std::nullopt}); },
         {{"warning", "Обновления", "Доступна новая версия 1.4, но адрес её страницы загрузки неизвестен."}}, 0, 1},
        {"newer with a refused address",
         [&] { serve_release(feed, REPO, FakeRelease{"1.4", {FakeAsset{"Setup.exe", "file:///tmp/Setup.exe"}}, std::nullopt}); },
         {{"warning", "Обновления",
           "Доступна новая версия 1.4, но адрес её страницы загрузки отклонён, открыть его нельзя. Подробности в журнале."}},
         0, 1},
        {"switched off", [&] { SETTINGS.set("AUTO_UPDATE_CHECK", false); },
         {{"info", "Обновления", std::string(CHECKS_DISABLED_TEXT)}}, 0, 0},
        {"not configured", [&] {
             SETTINGS.set("AUTO_UPDATE_CHECK", true);
             SETTINGS.set("UPDATE_REPO", "");
         },
         {{"info", "Обновления", "Проверка обновлений не настроена: репозиторий релизов не задан."}}, 0, 0},
        {"feed fails", [&] {
             SETTINGS.set("UPDATE_REPO", REPO);
             feed.set(release_path(REPO), FakeReply::with_status(500));
         },
         {failed}, 0, 3},
        {"not JSON", [&] { feed.set(release_path(REPO), FakeReply::json("<html>")); }, {failed}, 0, 3},
        {"bad shape", [&] { feed.set(release_path(REPO), FakeReply::json("[]")); }, {failed}, 0, 1},
    };
    for (const auto& c : cases) {
        c.arrange();
        // Cleared after arranging and before the press, so the counts belong to this case alone.
        feed.clear_log();
        notices.clear();
        questions.clear();
        win->_manual_update_check();
        // Read before any event runs, so the busy text must be set within the call itself.
        EXPECT_EQ(call({win->status_lbl, "cget", "-text"}), "Проверка обновлений...") << c.name;
        // The ready text marks the end of the check; notices and questions are compared right
        // after it with no further wait, so they must have arrived by then.
        ASSERT_TRUE(pump_until(*ip, [&] { return call({win->status_lbl, "cget", "-text"}) == "Готов"; }, kWaitMs))
            << c.name;
        EXPECT_EQ(notices, c.notices) << c.name;
        EXPECT_EQ(questions.size(), c.questions) << c.name;
        EXPECT_EQ(feed_requests(), c.requests) << c.name;
    }

    // Two quick presses: two workers, two notices, the status back to "Готов".
    serve_release(feed, REPO, FakeRelease{std::string(APP_VERSION), {}, std::nullopt});
    notices.clear();
    win->_manual_update_check();
    win->_manual_update_check();
    // Waits for both notices, because the status alone could already read ready after the first
    // worker.
    ASSERT_TRUE(pump_until(*ip, [&] { return notices.size() == 2; }, kWaitMs));
    EXPECT_TRUE(pump_until(*ip, [&] { return call({win->status_lbl, "cget", "-text"}) == "Готов"; }, kWaitMs));
}

TEST_F(UpdateCheckWindowTest, TheSettingsTabsButtonRunsTheManualCheck) {
    SETTINGS.set("LAST_UPDATE_CHECK", wall_time_seconds());
    serve_release(feed, REPO, FakeRelease{std::string(APP_VERSION), {}, std::nullopt});
    make_window();
    std::vector<Notice> notices;
    win->set_notice_presenter([&](const Notice& n) { notices.push_back(n); });
    win->_flush_notifies();
    ASSERT_TRUE(win->settings_tab);
    // The button is mapped, and so has a real position, only while its tab is selected.
    call({win->notebook, "select", win->tab_settings});
    const std::string button = win->settings_tab->btn_check_updates_settings;
    ASSERT_TRUE(pump_until(*ip, [&] { return call({"winfo", "ismapped", button}) == "1"; }));
    EXPECT_EQ(call({button, "cget", "-text"}), "🔍 Проверить обновления");
    // Screen coordinates of the middle: a button at 400 that is 120 wide gives 460.
    const int x = std::stoi(call({"winfo", "rootx", button})) + std::stoi(call({"winfo", "width", button})) / 2;
    const int y = std::stoi(call({"winfo", "rooty", button})) + std::stoi(call({"winfo", "height", button})) / 2;
    run_command("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
    // The button takes a click once it has seen the pointer come in.
    ASSERT_TRUE(pump_until(*ip, [&] { return call({button, "instate", "active"}) == "1"; }));
    run_command("xdotool click 1");
    ASSERT_TRUE(pump_until(*ip, [&] { return !notices.empty(); }, kWaitMs))
        << x << "," << y << " holds " << call({"winfo", "containing", x, y}) << "; status "
        << call({win->status_lbl, "cget", "-text"});
    EXPECT_EQ(notices, (std::vector<Notice>{{"info", "Обновления", "У вас установлена актуальная версия."}}));
    EXPECT_TRUE(pump_until(*ip, [&] { return call({win->status_lbl, "cget", "-text"}) == "Готов"; }, kWaitMs));
    EXPECT_EQ(feed_requests(), 1u);  // the click asked the feed, the start-up did not
}

}  // namespace
}  // namespace tp::test
