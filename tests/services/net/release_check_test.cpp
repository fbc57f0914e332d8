// The release lookup and the once-a-day decision against a fake releases feed on 127.0.0.1,
// with an injected clock, sleeper and settings; and the download digest check.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <openssl/sha.h>

#include "app/settings.h"
#include "fakes/fake_release_feed.h"
#include "net/net_test_util.h"
#include "platform/loopback.h"
#include "records/json.h"
#include "records/utf8.h"
#include "services/release_check.h"
#include "support/test_support.h"

namespace tp {
namespace {

using namespace std::chrono_literals;
using test::FakeAsset;
using test::FakeLiveScore;
using test::FakeRelease;
using test::FakeReply;
using test::release_path;

// Checks the release lookup, the decision whether to ask the feed at all, the texts shown for a
// manual check and the digest of a download. The fixture gives a checker its settings, clock,
// pauses and save function, so a test can move time or count saves without waiting. Requests go
// over HTTP to a local fake whose log tells how often the feed was asked. Because each call builds
// a new checker, what one check leaves for the next has to pass through the settings. Tests that
// loop over cases clear the request log and often call SetUp again between them.
const std::string REPO = "tablora/predictor";
// The half second can be held exactly in a double, so a stored time can be compared for equality
// and shows that the fraction is kept.
constexpr double NOW = 1'800'000'000.5;

// Contains characters a shell would act on; the tests expect the address back unchanged.
std::string download_url() { return "https://dl.example.org/v1.3/Setup-1.3.exe?sig=a;b&c=$(id)"; }

// The notes come before the installer, so taking simply the first asset would give the wrong link.
// The tag is newer than the 1.2 that check() reports as running.
FakeRelease newer_release() {
    return FakeRelease{"v1.3",
                       {FakeAsset{"notes.txt", "https://dl.example.org/v1.3/notes.txt"},
                        FakeAsset{"Setup-1.3.exe", download_url()}},
                       "https://example.org/releases/v1.3"};
}

class ReleaseCheckTest : public ::testing::Test {
protected:
    // Replaces all settings, so tests also call it inside loops to drop what the last case stored.
    // It leaves the clock, the save counter, the timeout and the feed's replies as they are.
    void SetUp() override {
        Json s = DEFAULT_SETTINGS();
        s["UPDATE_API_BASE_URL"] = feed.base_url();
        s["UPDATE_REPO"] = REPO;
        settings.replace(s);
    }
    // The options point into the fixture and must not outlive it. The clock is read through the
    // lambda when the checker asks, while the timeout is copied here, so a changed timeout counts
    // from the next call.
    ReleaseChecker::Options options() {
        ReleaseChecker::Options o;
        o.settings = &settings;
        // Counts the saves and reports success; nothing is written to disk.
        o.save = [this] {
            ++saves;
            return true;
        };
        o.now = [this] { return now; };
        o.sleeper = &sleeper;
        o.request_timeout = timeout;
        return o;
    }
    // Goes through the whole decision with 1.2 as the running version. With force false a recent
    // stored answer may be used instead of a request.
    UpdateResult check(bool force) { return ReleaseChecker(options()).check_for_updates("1.2", force); }
    // Skips the decision and the stored answer: it asks the feed directly and gives no value when
    // the attempts are used up.
    std::optional<ReleaseLookup> lookup() {
        return ReleaseChecker(options()).get_latest_release_asset(feed.base_url() + release_path(REPO));
    }
    // Counts from the last clear_log, and only requests for the release address, so redirect hops
    // are left out.
    std::size_t feed_requests() { return feed.requests_for(release_path(REPO)).size(); }

    FakeLiveScore feed;
    Settings settings;
    test::VirtualSleeper sleeper;
    test::LogCapture log;
    double now = NOW;
    int saves = 0;
    std::chrono::milliseconds timeout = 5s;
};

TEST_F(ReleaseCheckTest, TheTagAndTheFirstMatchingAssetOrThePageAddress) {
    struct Case {
        const char* name;
        FakeRelease release;
        std::string tag;
        std::optional<std::string> link;
    };
    // The link is the first asset ending in .exe, in lower case, then the release page, then
    // nothing. Leading small v's are cut from the tag, so vvv1.3 gives 1.3 while V1.3 stays. A
    // nameless asset does no harm once an installer has been found before it.
    const Case cases[] = {
        {"matching asset second", newer_release(), "1.3", download_url()},
        {"no installer: the page", FakeRelease{"v1.3", {FakeAsset{"notes.txt", "https://x.example/n"}},
                                               "https://example.org/r"}, "1.3", "https://example.org/r"},
        {"neither", FakeRelease{"v1.3", {}, std::nullopt}, "1.3", std::nullopt},
        {"first of two installers", FakeRelease{"1.4", {FakeAsset{"a.exe", "https://x.example/a"},
                                                        FakeAsset{"b.exe", "https://x.example/b"}}, std::nullopt},
         "1.4", "https://x.example/a"},
        {"case-sensitive ending", FakeRelease{"1.4", {FakeAsset{"SETUP.EXE", "https://x.example/u"}},
                                              "https://example.org/p"}, "1.4", "https://example.org/p"},
        {"every leading v", FakeRelease{"vvv1.3", {}, std::nullopt}, "1.3", std::nullopt},
        {"capital V stays", FakeRelease{"V1.3", {}, std::nullopt}, "V1.3", std::nullopt},
        {"no tag", FakeRelease{std::nullopt, {}, "https://example.org/p"}, "", "https://example.org/p"},
        {"a later asset without a name", FakeRelease{"1.3", {FakeAsset{"a.exe", "https://x.example/a"},
                                                             FakeAsset{std::nullopt, std::nullopt}}, std::nullopt},
         "1.3", "https://x.example/a"},
    };
    for (const auto& c : cases) {
        test::serve_release(feed, REPO, c.release);
        // Needed for the count of one request in each case.
        feed.clear_log();
        auto r = lookup();
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->tag, c.tag) << c.name;
        EXPECT_EQ(r->link, c.link) << c.name;
        EXPECT_EQ(feed_requests(), 1u) << c.name;
    }
    // A pause would mean that some answer had been retried.
    EXPECT_TRUE(sleeper.pauses().empty());
}

// Failures that might pass are tried three times in all. Each attempt leaves a warning, and one
// error closes the series.
TEST_F(ReleaseCheckTest, EachKindOfFailedAttemptIsRetriedTwiceWithWaitsOfOneAndTwoSeconds) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* error_part;
    };
    // The reason in the warning must contain error_part. The oversized answer is a valid JSON
    // string of 1,100,002 bytes, so it is the size that fails it and not the syntax.
    const Case cases[] = {
        {"404", [&] { feed.set(release_path(REPO), FakeReply::with_status(404, R"({"message": "Not Found"})")); }, "404"},
        {"500", [&] { feed.set(release_path(REPO), FakeReply::with_status(500)); }, "500"},
        {"invalid JSON", [&] { feed.set(release_path(REPO), FakeReply::json("{\"tag_name\": ")); }, "JSON"},
        {"asset without a name",
         [&] { test::serve_release(feed, REPO, FakeRelease{"1.3", {FakeAsset{std::nullopt, "https://x.example/a"}}, std::nullopt}); },
         "name"},
        {"installer without its address",
         [&] { test::serve_release(feed, REPO, FakeRelease{"1.3", {FakeAsset{"Setup.exe", std::nullopt}}, std::nullopt}); },
         "browser_download_url"},
        {"slow answer",
         [&] {
             FakeReply slow = FakeReply::json(newer_release().json());
             // Five times the 300 ms timeout set below, so the attempt ends well before the answer
             // comes.
             slow.delay = 1500ms;
             feed.set(release_path(REPO), slow);
             // Stays in force until the next case sets 5 s again, so these two cases must keep
             // their order.
             timeout = 300ms;
         },
         "timed out"},
        {"too large", [&] { timeout = 5s; feed.set(release_path(REPO), FakeReply::json("\"" + std::string(1100000, 'x') + "\"")); },
         "too large"},
    };
    for (const auto& c : cases) {
        c.arrange();
        feed.clear_log();
        // A capture of its own for each case, so the exact counts below do not include earlier
        // cases.
        test::LogCapture lines;
        // The sleeper keeps the pauses of all cases. The second case starts at 2 and looks only at
        // the entries from there on.
        const std::size_t pauses_before = sleeper.pauses().size();
        EXPECT_FALSE(lookup().has_value()) << c.name;
        EXPECT_EQ(feed_requests(), 3u) << c.name;
        auto pauses = sleeper.pauses();
        // Two waits for three attempts: 1 s after the first, 2 s after the second and none after
        // the last.
        EXPECT_EQ(std::vector<double>(pauses.begin() + static_cast<long>(pauses_before), pauses.end()),
                  (std::vector<double>{1.0, 2.0}))
            << c.name;
        auto warnings = lines.texts(spdlog::level::warn);
        ASSERT_EQ(warnings.size(), 3u) << c.name;
        for (int i = 0; i < 3; ++i) {
            // The attempts are numbered from 1, so the first line must start with 1/3 and the last
            // with 3/3.
            const std::string head = "Ошибка получения релиза (попытка " + std::to_string(i + 1) + "/3): ";
            EXPECT_EQ(warnings[static_cast<std::size_t>(i)].rfind(head, 0), 0u) << warnings[static_cast<std::size_t>(i)];
            EXPECT_NE(warnings[static_cast<std::size_t>(i)].find(c.error_part), std::string::npos)
                << c.name << ": " << warnings[static_cast<std::size_t>(i)];
        }
        auto errors = lines.texts(spdlog::level::err);
        ASSERT_EQ(errors.size(), 1u) << c.name;
        EXPECT_EQ(errors[0].rfind("Не удалось получить релиз после 3 попыток: ", 0), 0u) << errors[0];
    }
}

TEST_F(ReleaseCheckTest, ARefusedConnectionFailsLikeAnyOtherAttempt) {
    // The listener is a temporary that is gone at the end of this statement. What remains is a
    // port number that was free a moment ago and where nothing should answer.
    const int closed = platform::listen_loopback(1).port;
    test::LogCapture lines;
    auto r = ReleaseChecker(options()).get_latest_release_asset(
        "http://127.0.0.1:" + std::to_string(closed) + release_path(REPO));
    EXPECT_FALSE(r);
    EXPECT_EQ(lines.texts(spdlog::level::warn).size(), 3u);
    EXPECT_EQ(sleeper.pauses(), (std::vector<double>{1.0, 2.0}));
}

TEST_F(ReleaseCheckTest, RedirectsAreFollowedOnlyAFewTimes) {
    test::serve_release(feed, REPO, newer_release());
    // Builds a chain that leads down to the release: hop2 points to hop1, hop1 to hop0 and hop0 to
    // the release itself.
    for (int i = 0; i < 6; ++i) {
        FakeReply hop = FakeReply::with_status(302, "");
        hop.headers = {{"Location", i == 0 ? release_path(REPO) : "/hop" + std::to_string(i - 1)}};
        feed.set("/hop" + std::to_string(i), hop);
    }
    // Starting at hop number hops - 1 gives exactly that many redirects: via(3) begins at hop2.
    auto via = [&](int hops) {
        return ReleaseChecker(options()).get_latest_release_asset(feed.base_url() + "/hop" + std::to_string(hops - 1));
    };
    auto three = via(3);
    ASSERT_TRUE(three);
    EXPECT_EQ(three->tag, "1.3");
    // Three redirects are accepted and the fourth is one too many, although the chain does end at
    // a valid release.
    EXPECT_FALSE(via(4));
}

// Fields of the wrong type are treated differently from missing ones: an installer without its
// address is retried, but a name that is a number throws after the first request.
TEST_F(ReleaseCheckTest, AnswersOfAnUnexpectedShapeFailAtOnceWithoutRetries) {
    const char* answers[] = {
        "[]",
        R"({"tag_name": null})",
        R"({"tag_name": 13})",
        R"({"tag_name": "1.3", "assets": null})",
        R"({"tag_name": "1.3", "assets": ["Setup.exe"]})",
        R"({"tag_name": "1.3", "assets": [{"name": 5, "browser_download_url": "https://x.example/a"}]})",
    };
    for (const char* body : answers) {
        feed.set(release_path(REPO), FakeReply::json(body));
        feed.clear_log();
        EXPECT_THROW(lookup(), ReleaseShapeError) << body;
        EXPECT_EQ(feed_requests(), 1u) << body;
        // The decision turns it into a failed check, logged, with nothing stored.
        feed.clear_log();
        // Read before the check so that the comparison shows the failed check left the time alone.
        const double last = settings.get_double("LAST_UPDATE_CHECK");
        EXPECT_EQ(check(true).outcome, UpdateOutcome::failed) << body;
        EXPECT_EQ(settings.get_double("LAST_UPDATE_CHECK"), last) << body;
    }
    EXPECT_EQ(saves, 0);
    // At least one line for each of the six answers; this capture belongs to the fixture and
    // covers the whole loop.
    EXPECT_GE(log.count_containing("Ответ ленты релизов неожиданного вида"), 6u);
}

// Reads an answer body stored in the source tree, for tags too long or awkward to write out here.
std::string hostile_feed(const char* name) {
    return test::read_file(std::filesystem::path(TABLORA_SOURCE_DIR) / "tests/data/hostile" / name);
}

TEST_F(ReleaseCheckTest, TagsThatAreNoShortVersionRefuseTheAnswerAndTheNextCheckAsksAgain) {
    // Adds a proper installer to each tag, so the tag alone can be the reason for the refusal.
    auto tagged = [](const std::string& tag) {
        return FakeRelease{tag, {FakeAsset{"Setup.exe", "https://x.example/a"}}, std::nullopt}.json();
    };
    // The limit lies at 64 bytes: "1." with 63 digits is 65 and refused, while the same with 62
    // digits is accepted at the end of the test.
    const std::pair<const char*, std::string> answers[] = {
        {"50,000 digits", hostile_feed("release-feed-long-tag.json")},
        {"60 KB dotted", hostile_feed("release-feed-dotted-tag.json")},
        {"a megabyte of digits", tagged(std::string(1000000 - 100, '7'))},  // just below the answer cap
        {"65 bytes", tagged("1." + std::string(63, '1'))},
        {"a control character", tagged("1.3\x01")},
        {"a line break", tagged("1.3\n\nНовая версия: 9.9")},
        {"bidirectional override", tagged("1.3\u202e")},
        {"a blank inside", tagged("1.3 beta")},
        {"no version", tagged("latest")},
        {"no version either", tagged("nightly-build")},
    };
    // An older version is stored first, so that the loop can show a refused answer does not erase
    // it. A valid answer with nothing newer would.
    settings.set("LATEST_VERSION", "1.1");
    for (const auto& [name, body] : answers) {
        SCOPED_TRACE(name);
        feed.set(release_path(REPO), FakeReply::json(body));
        feed.clear_log();
        const UpdateResult r = check(false);
        EXPECT_EQ(r.outcome, UpdateOutcome::failed);
        EXPECT_FALSE(r.has_url());
        EXPECT_EQ(feed_requests(), 1u);  // not retried
        // Nothing stored: the next start asks again (and survives it).
        EXPECT_EQ(settings.get("LAST_UPDATE_CHECK"), Json(0));
        // Still the value set before the loop.
        EXPECT_EQ(settings.get("LATEST_VERSION"), Json("1.1"));
        EXPECT_EQ(check(false).outcome, UpdateOutcome::failed);
        // Unforced, yet the second check reached the feed, because the failed one stored no time.
        EXPECT_EQ(feed_requests(), 2u);
    }
    EXPECT_EQ(saves, 0);
    // The longest accepted tag still works.
    test::serve_release(feed, REPO, FakeRelease{"1." + std::string(62, '1'), {}, "https://example.org/p"});
    // Exactly 64 bytes. It also shows that the refused answers before it do not block a later good
    // one.
    EXPECT_EQ(check(false).outcome, UpdateOutcome::newer);
}

TEST_F(ReleaseCheckTest, AStoredLatestVersionThatIsNoVersionIsNotOffered) {
    for (const char* stored : {"latest", "1.3\u202e", "1.3\n"}) {
        SetUp();
        // One minute ago, so the stored version decides and no request is due.
        settings.set("LAST_UPDATE_CHECK", NOW - 60);
        settings.set("LATEST_VERSION", stored);
        settings.set("LATEST_URL", "https://s.example/1.3");
        EXPECT_EQ(check(false).outcome, UpdateOutcome::current) << stored;
        // A stored value that cannot be read as a version counts as nothing newer; it does not
        // cause a new lookup either.
        EXPECT_EQ(feed_requests(), 0u);
    }
}

// Follows one release through a sequence of checks, each building on the settings and the clock
// the previous one left.
TEST_F(ReleaseCheckTest, ANewerReleaseIsRememberedAndReturnedWithinTheDayWithoutARequest) {
    test::serve_release(feed, REPO, newer_release());
    UpdateResult r = check(false);
    EXPECT_EQ(r.outcome, UpdateOutcome::newer);
    EXPECT_EQ(r.url, download_url());
    EXPECT_TRUE(r.has_url());
    EXPECT_EQ(settings.get("LAST_UPDATE_CHECK"), Json(NOW));
    EXPECT_EQ(settings.get("LATEST_VERSION"), Json("1.3"));
    EXPECT_EQ(settings.get("LATEST_URL"), Json(download_url()));
    // Time, version and address are stored together with a single save.
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(feed_requests(), 1u);

    // Twelve hours later, and with the clock set back: the stored answer, no request.
    for (double later : {NOW + 12 * 3600, NOW - 3600}) {
        // Seen by the next check through the clock function. The second value lies before the
        // stored time, and such a negative gap counts as within the day.
        now = later;
        r = check(false);
        EXPECT_EQ(r.url, download_url()) << later;
        EXPECT_EQ(feed_requests(), 1u) << later;
    }
    // The running version has caught up: nothing, still without a request.
    EXPECT_EQ(ReleaseChecker(options()).check_for_updates("1.3", false).outcome, UpdateOutcome::current);
    // The comparison with the running version is made afresh from the stored answer, so an updated
    // program stops offering 1.3 without asking the feed.
    EXPECT_EQ(feed_requests(), 1u);
    // Forced: the feed is asked.
    r = check(true);
    EXPECT_EQ(r.url, download_url());
    EXPECT_EQ(feed_requests(), 2u);
    // A day after the last lookup: asked again.
    now = NOW + 86400 + 1;
    // The forced check ran with the clock at NOW - 3600, so the gap here is 86,401 + 3,600 =
    // 90,001 s, more than the 86,400 of a day.
    check(false);
    EXPECT_EQ(feed_requests(), 3u);
    // One save for each of the three lookups that reached the feed; answers from the settings
    // saved nothing.
    EXPECT_EQ(saves, 3);
}

// Each row sets up the settings and the feed, makes one check and compares the result, the number
// of requests, the stored values and the saves.
TEST_F(ReleaseCheckTest, DecisionTable) {
    struct Case {
        const char* name;
        std::optional<FakeRelease> release;  // nullopt: the feed answers 500
        Json before;                         // settings laid over the defaults
        // Skips the wait of a day but not the switch: with AUTO_UPDATE_CHECK off, a forced check
        // is refused as well.
        bool force;
        UpdateOutcome outcome;
        std::optional<std::string> url;
        std::size_t requests;
        Json after;  // the four keys afterwards: LAST_UPDATE_CHECK, LATEST_VERSION, LATEST_URL
        int saves;
    };
    // What the settings hold when a check stored nothing: time 0, and no version or address.
    const Json untouched = {0, nullptr, nullptr};
    // A release equal to the running 1.2 clears the old version and address and still stores the
    // time. A failing feed costs three requests and keeps the time of 5.0, so the next check is
    // due at once. An address that may not be opened is dropped, but the version is still reported
    // as newer.
    const Case cases[] = {
        {"switched off", newer_release(), {{"AUTO_UPDATE_CHECK", false}}, false, UpdateOutcome::disabled,
         std::nullopt, 0, untouched, 0},
        {"switched off, the manual check obeys too", newer_release(), {{"AUTO_UPDATE_CHECK", false}}, true,
         UpdateOutcome::disabled, std::nullopt, 0, untouched, 0},
        {"no newer release", FakeRelease{"v1.2", {}, "https://example.org/p"},
         {{"LATEST_VERSION", "1.1"}, {"LATEST_URL", "https://old.example/"}}, false, UpdateOutcome::current,
         std::nullopt, 1, {NOW, nullptr, nullptr}, 1},
        {"missing tag", FakeRelease{std::nullopt, {}, "https://example.org/p"}, Json::object(), false,
         UpdateOutcome::current, std::nullopt, 1, {NOW, nullptr, nullptr}, 1},
        {"newer without any address", FakeRelease{"1.3", {}, std::nullopt}, Json::object(), false,
         UpdateOutcome::newer, std::nullopt, 1, {NOW, "1.3", nullptr}, 1},
        {"newer with an address that may not be opened",
         FakeRelease{"1.3", {FakeAsset{"Setup.exe", "file:///tmp/Setup.exe"}}, std::nullopt}, Json::object(), false,
         UpdateOutcome::newer, std::nullopt, 1, {NOW, "1.3", nullptr}, 1},
        {"feed fails", std::nullopt, {{"LAST_UPDATE_CHECK", 5.0}}, false, UpdateOutcome::failed, std::nullopt, 3,
         {5.0, nullptr, nullptr}, 0},
        {"within the day, stored newer", newer_release(),
         {{"LAST_UPDATE_CHECK", NOW - 12 * 3600}, {"LATEST_VERSION", "1.3"}, {"LATEST_URL", "https://s.example/1.3"}},
         false, UpdateOutcome::newer, "https://s.example/1.3", 0,
         {NOW - 12 * 3600, "1.3", "https://s.example/1.3"}, 0},
        {"within the day, stored address refused", newer_release(),
         {{"LAST_UPDATE_CHECK", NOW - 60}, {"LATEST_VERSION", "1.3"}, {"LATEST_URL", "-x"}}, false,
         UpdateOutcome::newer, std::nullopt, 0, {NOW - 60, "1.3", "-x"}, 0},
        {"within the day, stored newer without address", newer_release(),
         {{"LAST_UPDATE_CHECK", NOW - 60}, {"LATEST_VERSION", "1.3"}}, false, UpdateOutcome::newer, std::nullopt, 0,
         {NOW - 60, "1.3", nullptr}, 0},
        {"within the day, nothing stored", newer_release(), {{"LAST_UPDATE_CHECK", NOW - 60}}, false,
         UpdateOutcome::current, std::nullopt, 0, {NOW - 60, nullptr, nullptr}, 0},
        {"no repository", newer_release(), {{"UPDATE_REPO", ""}}, true, UpdateOutcome::not_configured,
         std::nullopt, 0, untouched, 0},
        {"plain http feed elsewhere", newer_release(), {{"UPDATE_API_BASE_URL", "http://example.org"}}, true,
         UpdateOutcome::failed, std::nullopt, 0, untouched, 0},
    };
    for (const auto& c : cases) {
        // Back to the defaults first, then the case's own settings on top; otherwise values stored
        // by one row would decide the next.
        SetUp();
        for (const auto& [k, v] : c.before.items()) settings.set(k, v);
        if (c.release) test::serve_release(feed, REPO, *c.release);
        else feed.set(release_path(REPO), FakeReply::with_status(500));
        feed.clear_log();
        // SetUp does not reset this counter, and the table gives the saves of each row by itself.
        saves = 0;
        test::LogCapture logs;
        UpdateResult r = check(c.force);
        EXPECT_EQ(r.outcome, c.outcome) << c.name;
        // A failure the window reports as "see the log" has its reason there at the default level.
        if (r.outcome == UpdateOutcome::failed) {
            EXPECT_GE(logs.texts(spdlog::level::warn).size() + logs.texts(spdlog::level::err).size(), 1u)
                << c.name;
        }
        // The expected value comes from the wording of the case name, so renaming a case with "may
        // not be opened" or "address refused" changes what is tested.
        EXPECT_EQ(r.url_refused, std::string(c.name).find("may not be opened") != std::string::npos ||
                                     std::string(c.name).find("address refused") != std::string::npos)
            << c.name;
        EXPECT_EQ(r.url, c.url) << c.name;
        EXPECT_EQ(feed_requests(), c.requests) << c.name;
        // Compared as one array in the order time, version, address, so a failure prints all
        // three.
        EXPECT_EQ(Json({settings.get("LAST_UPDATE_CHECK"), settings.get("LATEST_VERSION"), settings.get("LATEST_URL")}),
                  c.after)
            << c.name;
        EXPECT_EQ(saves, c.saves) << c.name;
    }
}

// The loopback form of the feed address took control bytes the https form refuses; curl
// then asked the address cut at the NUL. Both forms refuse them without a request, and the
// log shows the address escaped.
TEST_F(ReleaseCheckTest, AFeedAddressWithControlBytesIsRefusedAndLoggedEscaped) {
    using namespace std::string_literals;
    test::serve_release(feed, REPO, newer_release());
    // Taken before the loop, which overwrites the address in the settings.
    const std::string base = feed.base_url();
    // The s suffix keeps the whole literal with its length; a plain literal would end at the NUL
    // byte and the first case would add nothing to the address. The second text is the escaped
    // form expected in the log.
    const std::pair<std::string, std::string> cases[] = {
        {base + "\0/x"s, "\\x00/x"},
        {base + "/\x1b[2J"s, "/\\x1b[2J"},
        {base + "/\x7f"s, "/\\x7f"},
        {base + "/\xff"s, "/\\xff"},
        {"https://api.example.org/\x1b[2J"s, "https://api.example.org/\\x1b[2J"},
    };
    for (const auto& [address, shown] : cases) {
        // Clears the previous address and anything stored with it before the next one is set.
        SetUp();
        settings.set("UPDATE_API_BASE_URL", address);
        feed.clear_log();
        test::LogCapture logs;
        EXPECT_EQ(check(true).outcome, UpdateOutcome::failed) << shown;
        EXPECT_EQ(feed_requests(), 0u) << shown;
        const std::vector<std::string> lines = logs.texts(spdlog::level::warn);
        // One warning only: a refused address is not retried.
        ASSERT_EQ(lines.size(), 1u) << shown;
        EXPECT_NE(lines[0].find(shown), std::string::npos) << lines[0];
        // The byte 0xff is not valid UTF-8 in any position, so copying the address raw would spoil
        // the log line.
        EXPECT_TRUE(utf8_valid(lines[0])) << shown;
        // Checks the whole line for control bytes, not just the address, with DEL counted among
        // them.
        EXPECT_EQ(std::count_if(lines[0].begin(), lines[0].end(),
                                [](unsigned char b) { return b < 0x20 || b == 0x7f; }),
                  0)
            << shown;
    }
    // A release's own address with them is refused and shown escaped as well.
    SetUp();
    // SetUp has restored the working feed address, so this answer does arrive. Its tag is good and
    // only the installer's address has the control bytes.
    test::serve_release(feed, REPO,
                        FakeRelease{"v1.3", {FakeAsset{"Setup-1.3.exe", "https://dl.example.org/\x1b[2J\x7f.exe"}}, ""});
    test::LogCapture logs;
    const UpdateResult r = check(true);
    EXPECT_EQ(r.outcome, UpdateOutcome::newer);
    // The version is still offered, without a link; the flag tells this case from a release that
    // simply has no address.
    EXPECT_TRUE(r.url_refused);
    EXPECT_EQ(r.url, std::nullopt);
    const std::vector<std::string> lines = logs.texts(spdlog::level::warn);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("https://dl.example.org/\\x1b[2J\\x7f.exe"), std::string::npos) << lines[0];
}

// A newer release with a usable address gives no message here; the other outcomes each have their
// own kind and text.
TEST(UpdateMessages, TheManualCheckSaysWhatHappened) {
    struct Case {
        UpdateResult result;
        std::optional<std::pair<std::string, std::string>> message;
    };
    const Case cases[] = {
        {{UpdateOutcome::newer, "https://example.org/p"}, std::nullopt},
        {{UpdateOutcome::newer, std::nullopt, true},
         std::pair<std::string, std::string>{"warning", "Доступна новая версия 1.3, но адрес её страницы загрузки "
                                                        "отклонён, открыть его нельзя. Подробности в журнале."}},
        {{UpdateOutcome::newer, std::nullopt},
         std::pair<std::string, std::string>{"warning", "Доступна новая версия 1.3, но адрес её страницы загрузки неизвестен."}},
        {{UpdateOutcome::current, std::nullopt},
         std::pair<std::string, std::string>{"info", "У вас установлена актуальная версия."}},
        {{UpdateOutcome::failed, std::nullopt},
         std::pair<std::string, std::string>{"warning", "Не удалось проверить обновления. Подробности в журнале."}},
        {{UpdateOutcome::disabled, std::nullopt},
         std::pair<std::string, std::string>{"info", std::string(CHECKS_DISABLED_TEXT)}},
        {{UpdateOutcome::not_configured, std::nullopt},
         std::pair<std::string, std::string>{"info", "Проверка обновлений не настроена: репозиторий релизов не задан."}},
    };
    for (const Case& c : cases) {
        const auto m = manual_check_message(c.result, "1.3");
        // Has to stop the test on a mismatch, because both values are read below once the first is
        // present.
        ASSERT_EQ(m.has_value(), c.message.has_value()) << static_cast<int>(c.result.outcome);
        if (m) {
            EXPECT_EQ(m->kind, c.message->first);
            EXPECT_EQ(m->text, c.message->second);
        }
    }
}

// Gives the 32 digest bytes as 64 lower-case hex digits, computed apart from the code under test.
std::string sha256_hex(const std::string& data) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
    std::string out;
    // Two digits and the closing zero. The fixed width keeps leading zeros, so byte 10 is written
    // 0a.
    char buf[3];
    for (unsigned char c : d) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}

// The check returns only true or false: unequal digests, a refused connection and a forbidden kind
// of address all give false.
TEST_F(ReleaseCheckTest, DownloadDigestCheck) {
    std::string body;
    // 20,000 bytes are two full blocks and one of 3,616. The pattern repeats every 251 bytes,
    // which does not divide 8,192, so the blocks differ and a lost or swapped one changes the
    // digest.
    for (int i = 0; i < 20000; ++i) body += static_cast<char>(i * 7 % 251);  // several 8 KiB blocks
    FakeReply file = FakeReply::json(body);
    file.content_type = "application/octet-stream";
    feed.set("/Setup.exe", file);
    feed.set("/missing.exe", FakeReply::with_status(404, "gone"));
    const std::string right = sha256_hex(body);
    // The same digest in capitals must be refused, since the comparison is by exact text.
    std::string upper = right;
    // The inner cast matters because toupper is undefined for negative values other than EOF.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // As in the refused connection test, a port whose listener is already gone.
    const int closed = platform::listen_loopback(1).port;
    struct Case {
        std::string url;
        std::string digest;
        bool ok;
    };
    // The 404 page passes when the digest is that of its own body, "gone"; what counts is the
    // bytes received.
    const Case cases[] = {
        {feed.base_url() + "/Setup.exe", right, true},
        {feed.base_url() + "/Setup.exe", upper, false},
        {feed.base_url() + "/Setup.exe", sha256_hex(body + "x"), false},
        {feed.base_url() + "/missing.exe", sha256_hex("gone"), true},  // the status plays no part
        {feed.base_url() + "/missing.exe", right, false},
        {"http://127.0.0.1:" + std::to_string(closed) + "/Setup.exe", right, false},
        {"file:///etc/hostname", right, false},
    };
    // The fixture's capture has been running since the test began, so the count is taken here and
    // compared after the calls.
    const std::size_t lines_before = log.lines().size();
    for (const auto& c : cases) EXPECT_EQ(verify_update_hash(c.url, c.digest), c.ok) << c.url << " " << c.digest;
    EXPECT_EQ(log.lines().size(), lines_before);  // nothing logged
}

}  // namespace
}  // namespace tp
