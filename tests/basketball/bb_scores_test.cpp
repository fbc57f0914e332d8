#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basketball/bb_scores.h"
#include "basketball/bb_test_site.h"

namespace tp {
namespace {

using test::TestSite;

const std::string kGame = std::string(test::kTestRoot) + "/ru/basketball/game/g1/";

// A day page holding one game line for kGame.
std::string list_with(const std::string& type, const std::string& a, const std::string& b, int winner_side) {
    auto team = [&](const char* name, int side) {
        return std::string("<span class='game-line__team") + (winner_side == side ? " game-line__team-winner" : "") +
               "'>" + name + "</span>";
    };
    return "<div class='games-list-by-league'><div class='game-line' data-type='" + type +
           "'><a class='game-line__teams' href='/ru/basketball/game/g1/'>" + team("A", 1) + team("B", 2) +
           "</a><span class='game-line__score-sum'>" + a + "</span><span class='game-line__score-sum'>" + b +
           "</span></div></div>";
}

const char* const kDays[] = {"", "2026-12-21", "2026-12-20", "2026-12-19", "2026-12-18", "2026-12-17"};

void empty_days(TestSite& site) {
    for (const char* d : kDays) site.transport->pages[site.list_url(d)] = "<html><body></body></html>";
}

TEST(BasketballScores, FromTheDayLists) {
    struct Case {
        const char* what;
        std::string page;
        const char* day;
        std::optional<BbScore> want;
        bool game_page_read;
    };
    const std::vector<Case> cases = {
        {"colon", list_with("ended", "102", "98", 0), "", BbScore{102, 98, false}, false},
        {"dash in a score text", list_with("ended", "102-", "98", 0), "2026-12-19", std::nullopt, true},
        {"winner 1 without a readable score", list_with("ended", "85", "", 1), "2026-12-20", BbScore{1, 0, true}, false},
        {"winner 2 without a readable score", list_with("ended", "85", "", 2), "2026-12-17", BbScore{0, 1, true}, false},
        {"no winner mark", list_with("ended", "85", "", 0), "", std::nullopt, true},
        {"live game", list_with("live", "50", "40", 1), "", std::nullopt, true},
        {"no score", list_with("ended", "", "", 1), "", std::nullopt, true},
    };
    for (const auto& c : cases) {
        TestSite site;
        BB_LIST_CACHE.clear();
        empty_days(site);
        site.transport->pages[site.list_url(c.day)] = c.page;
        site.transport->pages[kGame] = "<html><body>Матч ещё не начался</body></html>";
        EXPECT_EQ(BB_fetch_final_score(kGame), c.want) << c.what;
        const auto taken = site.transport->taken();
        const bool read_game = std::find(taken.begin(), taken.end(), kGame) != taken.end();
        EXPECT_EQ(read_game, c.game_page_read) << c.what;
    }
    BB_LIST_CACHE.clear();
}

TEST(BasketballScores, DefaultPageFirstAndOneReadPerDay) {
    TestSite site;
    BB_LIST_CACHE.clear();
    empty_days(site);
    site.transport->pages[site.list_url()] = list_with("ended", "80", "70", 0);
    site.transport->pages[site.list_url("2026-12-21")] = list_with("ended", "10", "20", 0);
    EXPECT_EQ(BB_score_from_list(kGame), (BbScore{80, 70, false}));

    // A game found nowhere: every list read once, a failing day not read again in the run.
    site.transport->pages.erase(site.list_url("2026-12-18"));
    BB_LIST_CACHE.clear();
    site.transport->requests.clear();
    const std::string other = std::string(test::kTestRoot) + "/ru/basketball/game/other/";
    EXPECT_EQ(BB_score_from_list(other), std::nullopt);
    const auto first = site.transport->taken().size();
    EXPECT_EQ(first, 5u + 3u);  // five good pages, the failing one three times
    EXPECT_EQ(BB_score_from_list(other), std::nullopt);
    EXPECT_EQ(site.transport->taken().size(), first);
    EXPECT_TRUE(BB_LIST_CACHE.contains("today"));
    EXPECT_TRUE(BB_LIST_CACHE.contains("2026-12-18"));

    // An absent and an empty day both mean the default page, read once.
    BB_LIST_CACHE.clear();
    site.transport->requests.clear();
    BB_list_for_date("");
    BB_list_for_date();
    EXPECT_EQ(site.transport->taken(), std::vector<std::string>{site.list_url()});
    BB_LIST_CACHE.clear();
}

TEST(BasketballScores, FromTheGamePage) {
    // The page head's two score elements, and one row of a team's recent games.
    auto head = [](const std::string& a, const std::string& b) {
        return "<div class='game-head'><span class='game-head__score-sum'>" + a +
               "</span> : <span class='game-head__score-sum'>" + b + "</span></div>";
    };
    auto form_row = [](const std::string& a, const std::string& b, const std::string& status = "") {
        return "<div class='game-tabs__description' data-id='t1'><div class='game-line'><div "
               "class='game-line__status'>" + status + "</div><span class='game-line__team'>X</span>"
               "<span class='game-line__team'>Y</span><span class='game-line__score-sum'>" + a +
               "</span><span class='game-line__score-sum'>" + b + "</span></div></div>";
    };
    const std::string done = "<p>Матч завершён</p>";
    struct Case { const char* what; std::string body; std::optional<BbScore> want; };
    const std::vector<Case> cases = {
        // A finished game: its head's score.
        {"score elements", head("102", "98") + done + form_row("70", "60"), BbScore{102, 98, false}},
        {"digits split by blanks", head("1 0 2", "98") + done, BbScore{102, 98, false}},
        {"four digits", head("1024", "98x") + done, BbScore{102, 98, false}},
        {"zero sum falls back to the text", head("0", "0") + " Итог: 88 - 77" + done, BbScore{88, 77, false}},
        {"above 250 falls back", head("251", "98") + " Завершён", std::nullopt},
        {"one element only", "<div class='game-head__score-sum'>90</div> Финал 90:80 Завершён", BbScore{90, 80, false}},
        {"finished page that names its start time", "<p>Финал. Начало в 19:30</p>" + head("81", "77") + done,
         BbScore{81, 77, false}},
        // No result yet: nothing, so the game is asked again later.
        {"unplayed, score-less head, form rows", "<div class='game-head'></div>" + form_row("88", "80"), std::nullopt},
        {"unplayed, finished form rows", form_row("88", "80", "Завершён") + form_row("91", "85", "Завершён"),
         std::nullopt},
        {"live, partial head score", head("45", "40") + "<p>2-я четверть</p>" + form_row("90", "85"), std::nullopt},
        {"final stage with a start time", "<p>Финал. Начало в 19:30</p>", std::nullopt},
        {"series score", "<p>Счёт в серии 2-1</p>", std::nullopt},
        {"Final Four tip-off", "<p>Euroleague Final Four, tip-off 20:00</p>", std::nullopt},
        {"finished page, markers away from scores", "<p>Финал. Начало в 19:30. Счёт в серии 2-1. Завершён</p>",
         std::nullopt},
        {"finished page, start time then the score", "<p>Начало в 19:30. Завершён: хозяева 84-79</p>",
         BbScore{84, 79, false}},
        // The text rules of a finished page.
        {"marker on a finished page", "<p>Итог: 88 - 77</p><p>Завершён</p>", BbScore{88, 77, false}},
        {"marker without finished", "<p>Итог: 88 - 77</p>", std::nullopt},
        {"marker far from digits: the bare score", "<p>Завершён. Итог" + std::string(31, '.') + "88:7</p>",
         std::nullopt},
        {"marker score zero", "<p>Завершён. Счёт 0:0</p>", std::nullopt},
        {"next marker after a bad one", "<p>Окончен. Итог 300:1 Final 91-89</p>", BbScore{91, 89, false}},
        {"finished and a bare score", "<p>Завершён</p><p>Команды 95:90 сыграли</p>", BbScore{95, 90, false}},
        {"bare score without finished", "<p>Команды 95:90 сыграли</p>", std::nullopt},
        {"bare score above 250", "<p>Завершён</p><p>Команды 300:90 сыграли</p>", std::nullopt},
        {"finished, one-digit sides", "<p>Finished 7:5</p>", std::nullopt},
        {"bare score inside a word", "<p>Окончен a95:90 v1:22 (12-13)</p>", BbScore{12, 13, false}},
        {"not a finished word", "<p>незавершённый 95:90</p>", std::nullopt},
        {"lower-case marker", "<p>итог 88:77 FINAL 1:2</p>", std::nullopt},
        {"script text is not page text", "<script>Итог 88:77 Завершён</script><p>—</p>", std::nullopt},
    };
    for (const auto& c : cases) {
        TestSite site;
        site.transport->pages[kGame] = "<html><body>" + c.body + "</body></html>";
        EXPECT_EQ(BB_score_from_detail(kGame), c.want) << c.what;
    }
    TestSite site;
    EXPECT_EQ(BB_score_from_detail(kGame), std::nullopt);  // page missing
}

}  // namespace
}  // namespace tp
