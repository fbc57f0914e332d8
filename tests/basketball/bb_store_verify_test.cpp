// The verification's pass over the prediction store's pending basketball rows: which rows
// are looked up, what is requested, and what the accuracy figures then count.

#include <algorithm>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "app/paths.h"
#include "basketball/bb_engine.h"
#include "basketball/bb_history.h"
#include "basketball/bb_model.h"
#include "basketball/bb_games.h"
#include "basketball/bb_scores.h"
#include "basketball/bb_test_site.h"
#include "history/bb_pending.h"
#include "history/prediction_store.h"
#include "history/resolved_samples.h"
#include "support/test_support.h"

namespace tp {
namespace {

using test::game_of;

const std::string kRoot = test::kTestRoot;

std::string ended_line(const std::string& href, const std::string& a, const std::string& b, bool winner2 = false) {
    return "<div class='game-line' data-type='ended'><a class='game-line__teams' href='" + href +
           "'><span class='game-line__team'>A</span><span class='game-line__team" +
           (winner2 ? " game-line__team-winner" : "") + "'>B</span></a><span class='game-line__score-sum'>" + a +
           "</span><span class='game-line__score-sum'>" + b + "</span></div>";
}

class StoreRows : public ::testing::Test {
protected:
    void SetUp() override {
        set_paths_for_test(dir.path());
        ASSERT_TRUE(init_db());
        BB_LIST_CACHE.clear();
    }
    void TearDown() override { BB_LIST_CACHE.clear(); }

    // A collected basketball prediction stored as a run stores it, last saved at `saved_utc`.
    void store(const std::string& url, const std::string& saved_utc) {
        BB_Match g = game_of(url);
        MatchFull rec = make_basketball_match("bb_" + url, "A", "B", "19:00", "upcoming", "L", url, "");
        calculate_basketball_predictions(rec, &g);
        ASSERT_TRUE(save_prediction_sql(rec));
        SQLite::Database db(DB_PATH().string(), SQLite::OPEN_READWRITE);
        SQLite::Statement st(db, "UPDATE predictions SET timestamp = ? WHERE match_id = ?");
        st.bind(1, saved_utc);
        st.bind(2, "bb_" + url);
        ASSERT_EQ(st.exec(), 1);
    }

    std::string score_of(const std::string& url) {
        SQLite::Database db(DB_PATH().string(), SQLite::OPEN_READONLY);
        SQLite::Statement st(db, "SELECT COALESCE(actual_score, '') FROM predictions WHERE match_id = ?");
        st.bind(1, "bb_" + url);
        return st.executeStep() ? st.getColumn(0).getString() : "<no row>";
    }

    std::size_t requests_to(test::TestSite& site, const std::string& url) {
        const auto all = site.transport->taken();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), url));
    }

    void empty_day_lists(test::TestSite& site) {
        for (const char* d : {"2026-12-21", "2026-12-20", "2026-12-19", "2026-12-18", "2026-12-17"})
            site.transport->pages[site.list_url(d)] = "<html></html>";
    }

    test::TempDir dir;
};

TEST_F(StoreRows, PendingRowsOfEarlierDaysAreSettledFromTheListOrTheirPage) {
    test::TestSite site;
    empty_day_lists(site);
    site.transport->pages[site.list_url()] =
        "<div class='games-list-by-league'>" + ended_line("/g/listed", "101", "90") +
        ended_line("/g/marked", "77", "", true) + "</div>";
    site.transport->pages[kRoot + "/g/paged"] = "<div class='game-head__score-sum'>70</div>"
                                                "<div class='game-head__score-sum'>88</div> Завершён";
    store(kRoot + "/g/listed", "2026-12-20 12:00:00");
    store(kRoot + "/g/paged", "2026-12-19 12:00:00");
    store(kRoot + "/g/unknown", "2026-12-20 12:00:00");
    store(kRoot + "/g/marked", "2026-12-20 12:00:00");
    store(kRoot + "/g/today", "2026-12-21 12:00:00");
    store("http://elsewhere.test/g/x", "2026-12-20 12:00:00");

    const BbVerifyResult r = BB_verify_all();

    EXPECT_EQ(r.updated, 0);  // no history entries at all
    EXPECT_EQ(r.store_settled, 2);
    // The rows' pick is the home side: 101:90 won, 70:88 lost.
    EXPECT_EQ(r.settled, (BbSettledCounts{1, 1, 0}));
    EXPECT_EQ(score_of(kRoot + "/g/listed"), "101:90");
    EXPECT_EQ(score_of(kRoot + "/g/paged"), "70:88");
    // No score, only the winner's mark, a game of today, a game on another host: pending.
    for (const std::string& u : {kRoot + "/g/unknown", kRoot + "/g/marked", kRoot + "/g/today",
                                 std::string("http://elsewhere.test/g/x")})
        EXPECT_EQ(score_of(u), "") << u;
    // Each day list once; a game page only for the games the lists did not settle.
    for (const std::string& d : {std::string(), std::string("2026-12-21"), std::string("2026-12-17")})
        EXPECT_EQ(requests_to(site, site.list_url(d)), 1u) << d;
    EXPECT_EQ(requests_to(site, kRoot + "/g/listed"), 0u);
    EXPECT_EQ(requests_to(site, kRoot + "/g/paged"), 1u);
    EXPECT_GE(requests_to(site, kRoot + "/g/unknown"), 1u);
    EXPECT_EQ(requests_to(site, kRoot + "/g/today"), 0u);
    for (const auto& u : site.transport->taken()) EXPECT_EQ(u.rfind(kRoot, 0), 0u) << u;

    // The accuracy figures now count both games in every market the rows tell.
    const auto samples = load_resolved_predictions("basketball");
    EXPECT_EQ(samples[1].samples.size(), 2u);  // winner
    EXPECT_EQ(samples[2].samples.size(), 2u);  // total

    // A second run finds nothing left to settle among them and asks no game page again.
    site.transport->requests.clear();
    const BbVerifyResult again = BB_verify_all();
    EXPECT_EQ(again.store_settled, 0);
    EXPECT_EQ(requests_to(site, kRoot + "/g/paged"), 0u);
}

TEST_F(StoreRows, AGameWithAPendingHistoryEntryIsLookedUpOnce) {
    test::TestSite site;
    empty_day_lists(site);
    site.transport->pages[site.list_url()] = "<html></html>";
    // Its page gives no score: the history pass asks for it, the store pass must not again.
    site.transport->pages[kRoot + "/g/open"] = "<html><body>скоро</body></html>";
    site.transport->pages[kRoot + "/g/both"] = "<div class='game-head__score-sum'>95</div>"
                                               "<div class='game-head__score-sum'>90</div> Завершён";
    store(kRoot + "/g/open", "2026-12-20 12:00:00");
    store(kRoot + "/g/both", "2026-12-20 12:00:00");
    BB_add_entry(game_of(kRoot + "/g/open"), BB_predict(game_of(kRoot + "/g/open")));
    BB_add_entry(game_of(kRoot + "/g/both"), BB_predict(game_of(kRoot + "/g/both")));

    const BbVerifyResult r = BB_verify_all();

    EXPECT_EQ(r.updated, 1);
    EXPECT_EQ(r.store_settled, 0);  // the one settled row was the history pass's
    EXPECT_EQ(score_of(kRoot + "/g/both"), "95:90");
    EXPECT_EQ(score_of(kRoot + "/g/open"), "");
    EXPECT_EQ(requests_to(site, kRoot + "/g/open"), 1u);
    EXPECT_EQ(requests_to(site, kRoot + "/g/both"), 1u);
}

// Rows saved yesterday (and their history entries) for games whose pages show no result yet
// stay pending, for the history and the store alike; a later run settles them once finished.
TEST_F(StoreRows, OnlyAFinishedGamePageSettles) {
    test::TestSite site;
    empty_day_lists(site);
    site.transport->pages[site.list_url()] = "<html></html>";
    auto head = [](const char* a, const char* b) {
        return std::string("<div class='game-head'><span class='game-head__score-sum'>") + a +
               "</span> : <span class='game-head__score-sum'>" + b + "</span></div>";
    };
    const std::string form = "<div class='game-tabs__description' data-id='t1'><div class='game-line'>"
                             "<span class='game-line__score-sum'>88</span><span class='game-line__score-sum'>80</span>"
                             "</div></div>";
    struct Page { const char* path; std::string body; };
    const std::vector<Page> open = {
        {"/g/unplayed", "<div class='game-head'></div>" + form},
        {"/g/live", head("45", "40") + "<p>3-я четверть</p>" + form},
        {"/g/final-stage", "<p>Финал. Начало в 19:30</p>" + form},
        {"/g/series", "<p>Счёт в серии 2-1</p>"},
        {"/g/final-four", "<p>Euroleague Final Four, tip-off 20:00</p>"},
    };
    for (const Page& p : open) site.transport->pages[kRoot + p.path] = "<html><body>" + p.body + "</body></html>";
    site.transport->pages[kRoot + "/g/done"] = "<html><body>" + head("81", "77") + "<p>Матч завершён</p>" + form +
                                               "</body></html>";
    std::vector<std::string> all = {kRoot + "/g/done"};
    for (const Page& p : open) all.push_back(kRoot + p.path);
    // The history holds entries for half of them; the store holds rows for all.
    for (std::size_t i = 0; i < all.size(); ++i) {
        store(all[i], "2026-12-20 12:00:00");
        if (i % 2 == 0) BB_add_entry(game_of(all[i]), BB_predict(game_of(all[i])));
    }

    const BbVerifyResult r = BB_verify_all();

    EXPECT_EQ(r.updated + r.store_settled, 1);
    EXPECT_EQ(r.settled.won + r.settled.lost + r.settled.voided, 1);
    EXPECT_EQ(score_of(kRoot + "/g/done"), "81:77");
    for (const Page& p : open) EXPECT_EQ(score_of(kRoot + p.path), "") << p.path;
    for (const BB_HistoryEntry& e : BB_load_history()) {
        if (e.url == kRoot + "/g/done") {
            EXPECT_EQ(e.final_score, "81:77");
            EXPECT_NE(e.status, "pending");
        } else {
            EXPECT_EQ(e.status, "pending") << e.url;
            EXPECT_EQ(e.final_score, "") << e.url;
        }
    }

    // Nothing is lost by waiting: once the live game is over, the next run settles it.
    site.transport->pages[kRoot + "/g/live"] = "<html><body>" + head("90", "86") + "<p>Завершён</p>" + form +
                                               "</body></html>";
    const BbVerifyResult later = BB_verify_all();
    EXPECT_EQ(later.updated + later.store_settled, 1);
    EXPECT_EQ(score_of(kRoot + "/g/live"), "90:86");
}

TEST_F(StoreRows, OnlyUnsettledBasketballRowsBeforeTodayAreListed) {
    store(kRoot + "/g/a", "2026-12-20 12:00:00");
    store(kRoot + "/g/b", "2026-12-21 12:00:00");
    store(kRoot + "/g/c", "2026-12-18 12:00:00");
    ASSERT_TRUE(resolve_basketball_final_score("bb_" + kRoot + "/g/c", "P1", "80:70"));
    MatchFull football;
    football.basic.id = "bb_fake_football";  // an id that only looks like a basketball one
    football.basic.status = "scheduled";
    football.prob_tb15 = 0.9;
    ASSERT_TRUE(save_prediction_sql(football));
    std::vector<std::string> ids;
    for (const auto& row : pending_basketball_rows("2026-12-21")) ids.push_back(row.match_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"bb_" + kRoot + "/g/a"}));
}

TEST(StoreRowPick, TheWinnerPickComesFromTheConfidenceOrTheSummary) {
    struct Case {
        const char* confidence;
        const char* summary;
        const char* pick;
    };
    const Case cases[] = {
        {"High", "Фаворит — хозяева Химки (70% против 30%).\nОжидаемый счёт", "P1"},
        {"Medium", "Фаворит — гости ЦСКА (62% против 38%).", "P2"},
        {"Skip", "Фаворит — хозяева Химки (55% против 45%).", "SKIP"},
        {"Low", "Явного фаворита нет — ставку на победителя лучше пропустить.", "SKIP"},
        {"Low", "Ожидаемый счёт: Химки 80 : 78 ЦСКА\nФаворит — гости", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(bb_row_winner_pick(c.confidence, c.summary), c.pick) << c.summary;
}

}  // namespace
}  // namespace tp
