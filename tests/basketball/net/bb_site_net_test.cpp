// The site readers over real HTTP against the fake results site on 127.0.0.1.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/paths.h"
#include "basketball/bb_history.h"
#include "basketball/bb_scores.h"
#include "basketball/bb_site.h"
#include "fakes/fake_bb_site.h"
#include "support/test_support.h"

namespace tp {
namespace {

using test::FakeBbGame;
using test::FakeBbLeague;
using test::FakeBbMatchPage;
using test::FakeBbRow;
using test::FakeBbSite;
using test::FakeReply;

// Fixed so that the dated list addresses the tests expect, such as 2026-12-22 for tomorrow, do not
// depend on the clock.
constexpr std::chrono::year_month_day kToday{std::chrono::year{2026}, std::chrono::month{12}, std::chrono::day{21}};

// The shared client on the program's HTTP transport, pointed at a fake site, with waits
// recorded instead of slept.
class SiteClient {
public:
    // Replaces the process-wide client. Tests declare the fake site first, so this object is
    // destroyed before it and the shared client is dropped while the server still exists.
    explicit SiteClient(const std::string& root) {
        auto waits = waits_;
        set_bb_scraper(std::make_shared<const BbScraper>(
            root, bb_default_transport(),
            [waits](std::chrono::milliseconds d) {
                std::lock_guard lock(waits->mu);
                waits->list.push_back(d.count());
            },
            [] { return kToday; }));
    }
    ~SiteClient() { set_bb_scraper(nullptr); }
    // Returns a copy of all waits since construction; the list is never reset, so a test with
    // several cases has to skip those it has already seen.
    std::vector<long> waits() {
        std::lock_guard lock(waits_->mu);
        return waits_->list;
    }

private:
    struct Waits {
        std::mutex mu;
        std::vector<long> list;
    };
    std::shared_ptr<Waits> waits_ = std::make_shared<Waits>();
};

// Compares names exactly, including case. The marker for an absent header makes a failed
// comparison show that it was missing rather than empty.
std::string header(const test::LoggedRequest& r, const std::string& name) {
    for (const auto& [k, v] : r.headers) {
        if (k == name) return v;
    }
    return "<missing>";
}

void expect_site_headers(const test::LoggedRequest& r) {
    for (const auto& [name, value] : BB_HEADERS()) EXPECT_EQ(header(r, name), value) << r.path << " " << name;
}

// Rows chosen for their edge cases: Alpha on either side, a 0:0 row, a draw, a four-digit score,
// and one Alpha-Beta meeting that appears in both tables.
FakeBbMatchPage alpha_beta_page() {
    FakeBbMatchPage page;
    page.t1 = {{"Alpha", "90", "Beta", "80"}, {"Gamma", "70", "Alpha", "75"}, {"Alpha", "0", "Delta", "0"}};
    page.t2 = {{"Alpha", "90", "Beta", "80"}, {"Beta", "88", "Alpha", "88"}, {"Beta", "1050", "Kappa", "60"}};
    return page;
}

TEST(BasketballSiteNet, DayListsAndHeaders) {
    FakeBbSite site;
    SiteClient client(site.base_url());
    // The empty key is the undated list, which serves as today's. The alpha-beta game returns in
    // the next day's list under the names X and Y, to show that a repeated address keeps its first
    // entry.
    site.set_day("", {{"Лига А",
                       {{"/ru/basketball/game/alpha-beta/", "Alpha", "Beta", "20.30", std::nullopt, 0, "upcoming"},
                        {"/ru/basketball/game/g-d/", "Gamma", "Delta", "Завершен", std::pair{"85", "90"}, 2, "ended"}}}});
    site.set_day("2026-12-22", {{"", {{"/ru/basketball/game/alpha-beta/", "X", "Y", "", std::nullopt, 0, "live"},
                                      {"game/e-z", "Epsilon", "Zeta", "3-я четв.", std::pair{"40", "41"}, 0, "live"}}}});
    site.set_day("2026-12-23", {});
    // Two days ahead means three lists: today's and the two after it. The last is empty but must
    // still be requested.
    const auto games = BB_fetch_upcoming(2);

    const auto reqs = site.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].path, "/ru/basketball/");
    EXPECT_EQ(reqs[1].path, "/ru/basketball/2026-12-22/");
    EXPECT_EQ(reqs[2].path, "/ru/basketball/2026-12-23/");
    for (const auto& r : reqs) expect_site_headers(r);

    // Four rows were served, but the repeated address leaves three games. The time "20.30" comes
    // back as "20:30", and the relative link "game/e-z" is resolved against the site root, not the
    // list's folder.
    ASSERT_EQ(games.size(), 3u);
    EXPECT_EQ(games[0].url, site.base_url() + "/ru/basketball/game/alpha-beta/");
    EXPECT_EQ(games[0].league, "Лига А");
    EXPECT_EQ(games[0].time, "20:30");
    EXPECT_EQ(games[0].p1, "Alpha");
    EXPECT_EQ(games[1].score, "85:90");
    EXPECT_EQ(games[1].winner, 2);
    EXPECT_EQ(games[1].status, "Завершен");
    EXPECT_EQ(games[2].url, site.base_url() + "/game/e-z");
    EXPECT_EQ(games[2].league, "");
    EXPECT_EQ(games[2].data_type, "live");
}

TEST(BasketballSiteNet, FailedAnswersAreRetriedThenGiveUp) {
    FakeBbSite site;
    SiteClient client(site.base_url());
    // A wait follows each failed attempt, the last one included, so three failures give 1000, 2000
    // and 3000 ms. An empty body with status 200 counts as a failure. /plater succeeds on its
    // second attempt and so records only the first wait.
    struct Case { const char* path; std::vector<FakeReply> replies; bool ok; int attempts; std::vector<long> waits; };
    const std::vector<Case> cases = {
        {"/p403", {FakeReply::with_status(403, "blocked")}, false, 3, {1000, 2000, 3000}},
        {"/p503", {FakeReply::with_status(503, "busy")}, false, 3, {1000, 2000, 3000}},
        {"/pempty", {FakeReply::with_status(200, "")}, false, 3, {1000, 2000, 3000}},
        {"/plater", {FakeReply::with_status(503, "busy"), FakeReply::with_status(200, "<p>ok</p>")}, true, 2, {1000}},
    };
    // The client's waits pile up over the cases, so each case checks only the part added since the
    // previous one: the second case starts at index 3.
    std::size_t seen_waits = 0;
    for (const auto& c : cases) {
        site.script(c.path, c.replies);
        const auto page = BB_get(site.base_url() + c.path);
        EXPECT_EQ(page.has_value(), c.ok) << c.path;
        const auto reqs = site.requests_for(c.path);
        EXPECT_EQ(static_cast<int>(reqs.size()), c.attempts) << c.path;
        for (const auto& r : reqs) expect_site_headers(r);
        const auto waits = client.waits();
        EXPECT_EQ(std::vector<long>(waits.begin() + static_cast<long>(seen_waits), waits.end()), c.waits) << c.path;
        seen_waits = waits.size();
    }
    // A refused connection is a failed attempt too.
    std::string closed_root;
    {
        // The server lives only for this block; its address is kept so that the next fetch goes to
        // a port where it no longer listens.
        FakeBbSite gone;
        closed_root = gone.base_url();
    }
    // This takes over as the shared client, so the waits from here on land in `closed` and not in
    // `client`. With 0 as the second argument a single attempt is expected, hence one wait.
    SiteClient closed(closed_root);
    EXPECT_EQ(BB_get(closed_root + "/x", 0), std::nullopt);
    EXPECT_EQ(closed.waits(), std::vector<long>{1000});
}

TEST(BasketballSiteNet, LinksOffTheSiteAreNeverRequested) {
    FakeBbSite site;
    FakeBbSite other;  // another host:port on the same machine
    SiteClient client(site.base_url());
    site.set_day("", {{"L",
                       {{"file:///etc/passwd", "File", "Link", "", std::nullopt, 0, "upcoming"},
                        {other.base_url() + "/ru/basketball/game/x/", "Other", "Host", "", std::nullopt, 0, "upcoming"},
                        {"/ru/basketball/game/ok/", "Alpha", "Beta", "", std::nullopt, 0, "upcoming"}}}});
    site.set_match("/ru/basketball/game/ok/", alpha_beta_page());
    auto games = BB_fetch_match_list();
    // The file link and the link to the other port are dropped while the list is read, so the
    // enrichment below sees only the Alpha game.
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].p1, "Alpha");
    for (auto& g : games) BB_enrich_match(g);
    // History entries read back from the file may carry any address.
    for (const std::string& url : {std::string("file:///etc/passwd"), other.base_url() + "/ru/basketball/game/x/"}) {
        EXPECT_EQ(BB_get(url), std::nullopt);
        EXPECT_EQ(BB_score_from_detail(url), std::nullopt);
    }
    // Both sites run on the same machine, so this shows that the port is part of the check, not
    // just the host name. The empty wait list further down shows that refused addresses are not
    // treated as failed attempts and retried.
    EXPECT_TRUE(other.requests().empty());
    for (const auto& r : site.requests()) {
        EXPECT_TRUE(r.path == "/ru/basketball/" || r.path == "/ru/basketball/game/ok/") << r.path;
    }
    EXPECT_TRUE(client.waits().empty());
}

TEST(BasketballSiteNet, MatchPageEnrichment) {
    FakeBbSite site;
    SiteClient client(site.base_url());
    site.set_match("/ru/basketball/game/alpha-beta/", alpha_beta_page());
    BB_Match m;
    m.url = site.base_url() + "/ru/basketball/game/alpha-beta/";
    // The names must be those used in the page's rows, since they decide which side of a row is
    // the team's own score.
    m.p1 = "Alpha";
    m.p2 = "Beta";
    BB_enrich_match(m);
    // The 0:0 row is left out, which leaves two games. In "Gamma 70, Alpha 75" Alpha stands
    // second, so its points are 75 and the opponent's 70.
    EXPECT_EQ(m.p1_form_wins, (std::vector<int>{1, 1}));
    EXPECT_EQ(m.p1_form_pts, (std::vector<int>{90, 75}));
    EXPECT_EQ(m.p1_form_opp, (std::vector<int>{80, 70}));
    // For Beta the 80:90 loss and the 88:88 draw both count as 0. The score "1050" is read as 105,
    // which still beats 60.
    EXPECT_EQ(m.p2_form_wins, (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(m.p2_form_pts, (std::vector<int>{80, 88, 105}));
    // Meetings are gathered from both tables, and the 90:80 game found in each counts once. The
    // 88:88 draw is 0 for Alpha and adds one to Beta's tally, giving 1 to 1.
    EXPECT_EQ(m.p1_last, (std::vector<int>{1, 0}));
    EXPECT_EQ(m.p1_pts, (std::vector<int>{90, 88}));
    EXPECT_EQ(m.p2_pts, (std::vector<int>{80, 88}));
    EXPECT_EQ(m.h2h_p1, 1);
    EXPECT_EQ(m.h2h_p2, 1);
    const auto reqs = site.requests_for("/ru/basketball/game/alpha-beta/");
    ASSERT_EQ(reqs.size(), 1u);
    expect_site_headers(reqs[0]);
}

TEST(BasketballSiteNet, FinalScoresFromListsAndPages) {
    FakeBbSite site;
    SiteClient client(site.base_url());
    site.set_day("", {{"L", {{"/g/listed/", "A", "B", "Завершен", std::pair{"102", "98"}, 1, "ended"}}}});
    // Today's dated list and those of the four days before it are served empty, so a game missing
    // from the undated list has to be settled from its own page.
    for (const char* d : {"2026-12-21", "2026-12-20", "2026-12-19", "2026-12-18", "2026-12-17"}) site.set_day(d, {});
    FakeBbMatchPage head;
    head.head_score = std::pair{"77", "81"};
    head.text = "Завершён";
    site.set_match("/g/head/", head);
    FakeBbMatchPage text;
    text.text = "Матч завершён. Итог: 88 - 77";
    site.set_match("/g/text/", text);
    // The cache is shared by the whole process; lists left by an earlier test would otherwise
    // answer in place of this site.
    BB_LIST_CACHE.clear();
    // The three lookups take different routes: a score in the list, which needs no page request,
    // then the score elements in a page's head, then a score written in the page's text.
    EXPECT_EQ(BB_fetch_final_score(site.base_url() + "/g/listed/"), (BbScore{102, 98, false}));
    EXPECT_TRUE(site.requests_for("/g/listed/").empty());
    EXPECT_EQ(BB_fetch_final_score(site.base_url() + "/g/head/"), (BbScore{77, 81, false}));
    EXPECT_EQ(BB_fetch_final_score(site.base_url() + "/g/text/"), (BbScore{88, 77, false}));
    EXPECT_EQ(site.requests_for("/ru/basketball/").size(), 1u);  // each day list read once in the run
    BB_LIST_CACHE.clear();
}

TEST(BasketballSiteNet, ConcurrentPageFetches) {
    FakeBbSite site;
    SiteClient client(site.base_url());
    constexpr int kThreads = 16;
    constexpr int kPerThread = 20;
    for (int i = 0; i < kThreads; ++i) site.set_match("/g/" + std::to_string(i) + "/", alpha_beta_page());
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < kPerThread; ++k) {
                BB_Match m;
                // Shifting the start by the thread number makes the threads ask for different
                // pages at each step, and every page is requested 20 times in all.
                m.url = site.base_url() + "/g/" + std::to_string((t + k) % kThreads) + "/";
                m.p1 = "Alpha";
                m.p2 = "Beta";
                BB_enrich_match(m);
                if (m.p1_last == std::vector<int>{1, 0} && m.p2_form_pts == std::vector<int>{80, 88, 105}) ++good;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), kThreads * kPerThread);
    // Exactly 16 * 20 = 320 requests: a retry that hid a dropped connection would push the count
    // higher and leave a wait behind.
    EXPECT_EQ(site.requests().size(), static_cast<std::size_t>(kThreads * kPerThread));
    EXPECT_TRUE(client.waits().empty());
}

TEST(BasketballSiteNet, WithoutASiteRootNothingIsFetched) {
    test::EnvGuard env("KQ9_BB_BASE_URL", std::nullopt);
    // The variable is cleared first and the client dropped after it, so the client used below
    // cannot be one that still holds another test's root.
    set_bb_scraper(nullptr);
    EXPECT_TRUE(BB_SCRAPER()->base_url().empty());
    EXPECT_TRUE(BB_fetch_upcoming(2).empty());
    // Without a root even a complete address is refused, as there is no site it could belong to.
    EXPECT_EQ(BB_get("http://127.0.0.1:1/"), std::nullopt);
    // Drops the rootless client so that later tests do not inherit it.
    set_bb_scraper(nullptr);
}

}  // namespace
}  // namespace tp
