#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basketball/bb_fixtures.h"
#include "basketball/bb_html.h"
#include "basketball/bb_site.h"
#include "basketball/bb_test_site.h"
#include "basketball/bb_text.h"
#include "basketball/xml_api.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace tp {
namespace {

using test::TestSite;

TEST(BasketballText, CleanNormAndMatch) {
    struct CleanCase { const char* in; const char* want; };
    for (const auto& c : std::vector<CleanCase>{{"", ""},
                                                {"  a\t\n b\u00a0\u00a0c  ", "a b c"},
                                                {"\u2003Химки\u3000 ", "Химки"},
                                                {"one", "one"}}) {
        EXPECT_EQ(BB_clean(c.in), c.want) << c.in;
    }
    struct NormCase { const char* in; const char* want; };
    for (const auto& c : std::vector<NormCase>{{"Ц. С. К. А.", "цска"},
                                               {"ЁЛКИ-Палки", "ёлкипалки"},
                                               {"Real_Madrid 2", "real_madrid2"},
                                               {"Ölfus (W)", "ölfusw"},
                                               {" .,!? ", ""}}) {
        EXPECT_EQ(BB_norm(c.in), c.want) << c.in;
    }
    struct MatchCase { const char* a; const char* b; bool want; };
    for (const auto& c : std::vector<MatchCase>{{"Реал", "Реал Мадрид", true},
                                                {"Реал Мадрид", "Реал", true},
                                                {"ЦСКА", "Ц.С.К.А.", true},
                                                {"Химки", "Зенит", false},
                                                {"...", "...", false},
                                                {"Alpha", " ", false},
                                                {"Alpha (Kaz)", "alpha", true}}) {
        EXPECT_EQ(BB_name_match(c.a, c.b), c.want) << c.a << " / " << c.b;
    }
}

TEST(BasketballHtml, SelectorsAndText) {
    struct XCase { const char* css; const char* xpath; };
    for (const auto& c : std::vector<XCase>{
             {".a", ".//*[contains(concat(' ', normalize-space(@class), ' '), ' a ')]"},
             {"a", ".//a"},
             {"a.b", ".//a[contains(concat(' ', normalize-space(@class), ' '), ' b ')]"},
             {".t[data-id=\"t1\"]", ".//*[contains(concat(' ', normalize-space(@class), ' '), ' t ') and @data-id='t1']"},
             {".x, .y", ".//*[contains(concat(' ', normalize-space(@class), ' '), ' x ')] | "
                        ".//*[contains(concat(' ', normalize-space(@class), ' '), ' y ')]"}}) {
        EXPECT_EQ(css_to_xpath(c.css), c.xpath) << c.css;
    }
    EXPECT_THROW(css_to_xpath("div > a"), std::invalid_argument);

    const HtmlDocument doc(
        "<div><p class='s two'>x <b>1</b><!-- c --></p><i class='s'> 2 <style>p{}</style><template>t</template>"
        "<ruby>漢<rt>kan</rt><rp>(</rp></ruby></i><p class='s-x'>no<p class=two>3</div>");
    // A group answers in document order, whatever the order of its selectors.
    const auto group = doc.select(".two, .s");
    ASSERT_EQ(group.size(), 3u);
    EXPECT_EQ(html_text(group[0]), "x 1");
    EXPECT_EQ(html_text(group[1]), "2 漢");
    EXPECT_EQ(html_text(group[2]), "3");
    EXPECT_TRUE(html_has_class(group[0], "two"));
    EXPECT_FALSE(html_has_class(group[1], "two"));
    EXPECT_EQ(doc.select_one(".missing"), nullptr);
    EXPECT_EQ(html_attr(group[0], "class"), "s two");
    EXPECT_EQ(html_attr(group[0], "href"), std::nullopt);
    EXPECT_TRUE(HtmlDocument("").select(".a").empty());
}

// Without libxml2 a page is not read: the parse throws the reason (the stage that asked logs
// it as its error), and the library's absence is logged once when it is looked for.
TEST(BasketballHtml, WithoutTheLibraryAPageIsAnErrorWithTheReason) {
    test::LogCapture log;
    static const XmlApi missing = load_xml_api("libxml2-missing.so.2");
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(log.count("libxml2-missing.so.2"), 1);
    for (const char* page : {"<div class='a'>x</div>", ""}) {
        try {
            const HtmlDocument doc(page, missing);
            ADD_FAILURE() << "parsed without the library: '" << page << "'";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("HTML library not loaded: libxml2-missing.so.2"), std::string::npos)
                << e.what();
        }
    }
    EXPECT_THROW(require_xml(missing), std::runtime_error);
    EXPECT_EQ(log.count("libxml2-missing.so.2"), 1);
}

TEST(BasketballSite, DayPageParsesToGames) {
    TestSite site;
    const std::string root = test::kTestRoot;
    site.transport->pages[site.list_url()] = test::bb_day_page(root);
    const std::vector<BB_Match> games = BB_fetch_match_list();

    auto game = [](std::string url, std::string league, std::string time, std::string status, std::string p1,
                   std::string p2, std::string score, int winner, std::string type) {
        BB_Match m;
        m.url = std::move(url);
        m.league = std::move(league);
        m.time = std::move(time);
        m.status = std::move(status);
        m.p1 = std::move(p1);
        m.p2 = std::move(p2);
        m.score = std::move(score);
        m.winner = winner;
        m.data_type = std::move(type);
        return m;
    };
    const std::vector<BB_Match> want = {
        game(root + "/ru/basketball/game/alpha-beta/", "Лига А", "20:30", "", "Alpha (Kaz)", "Beta", "", 0, "upcoming"),
        game(root + "/ru/basketball/game/gamma-delta/", "Лига А", "", "Завершен", "Gamma", "Delta", "85:90", 2, "ended"),
        game(root + "/game/eps-zeta", "Лига Б", "19:05", "3\u2011я четв.", "Epsilon", "Zeta", "85:", 1, "live"),
        game(root + "/ru/basketball/game/eta-theta/", "Лига Б", "", "", "Eta", "Theta", "", 0, ""),
        game(root + "/ru/basketball/game/iota-kappa/", "", "", "Перерыв", "Iota", "Kappa", "", 0, "ended"),
    };
    ASSERT_EQ(games.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(games[i], want[i]) << i << " " << games[i].url;
    EXPECT_EQ(site.transport->taken(), std::vector<std::string>{site.list_url()});
}

TEST(BasketballSite, NestedLeagueBlocksReadEachLineOnceUnderTheOutermostBlock) {
    // Each line once, in page order, with the league of its outermost block (what the
    // page-order reading with the first record winning always gave).
    TestSite site;
    auto line = [](const std::string& slug, const std::string& a, const std::string& b) {
        return "<div class='game-line' data-type='upcoming'><a class='game-line__teams' href='/g/" + slug +
               "'><span class='game-line__team'>" + a + "</span><span class='game-line__team'>" + b +
               "</span></a></div>";
    };
    site.transport->pages[site.list_url()] =
        "<div class='games-list-by-league'><div class='league-list-head__name'><a>Внешняя</a></div>" + line("1", "A", "B") +
        "<div class='games-list-by-league'><div class='league-list-head__name'>Внутренняя</div>" + line("2", "C", "D") +
        "</div>" + line("3", "E", "F") + "</div>" + line("outside", "X", "Y") +
        "<div class='games-list-by-league'><div class='league-list-head__name'>Вторая</div>" + line("4", "G", "H") +
        "</div>";
    const auto games = BB_fetch_match_list();
    std::vector<std::string> got;
    for (const auto& g : games) got.push_back(g.url.substr(g.url.rfind('/') + 1) + " " + g.league + " " + g.p1);
    EXPECT_EQ(got, (std::vector<std::string>{"1 Внешняя A", "2 Внешняя C", "3 Внешняя E", "4 Вторая G"}));
}

TEST(BasketballSite, HostileNestedDayPageGivesItsOneGame) {
    // 120 nested league blocks and lines around one link with 500 team names.
    TestSite site;
    site.transport->pages[site.list_url()] =
        test::read_file(std::filesystem::path(TABLORA_SOURCE_DIR) / "tests/data/hostile/bb-day-page-nested-blocks.html");
    const auto games = BB_fetch_match_list();
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].url, std::string(test::kTestRoot) + "/ru/basketball/game/x/");
    EXPECT_EQ(games[0].p1, "T");
    EXPECT_EQ(games[0].p2, "T");
}

TEST(BasketballSite, NamesAreBoundedWhereTheyAreReadAndStillMatch) {
    // Team and league names of 40,000 characters (and one with blanks to clean first) come
    // out of the day page cut; the match page's names are cut alike, so the teams' games are
    // still found there.
    const std::string hostile = test::read_file(std::filesystem::path(TABLORA_SOURCE_DIR) /
                                                "tests/data/hostile/pdf-long-team-name.txt");
    std::string spaced;
    for (std::size_t i = 0; i < 200; ++i) spaced += "Клуб\u00a0 \n";
    const std::string spaced_cut = BB_clean_name(spaced);
    ASSERT_EQ(BB_clean(spaced).size(), 200 * 9 - 1);
    std::string want_spaced;
    for (std::size_t i = 0; i < BB_MAX_NAME_CHARS / 5; ++i) want_spaced += "Клуб ";
    want_spaced = want_spaced.substr(0, want_spaced.size() - 1) + "…";  // 119 characters and the mark
    EXPECT_EQ(spaced_cut, want_spaced);
    const std::string cut = std::string(BB_MAX_NAME_CHARS - 1, 'W') + "…";
    EXPECT_EQ(BB_clean_name(hostile), cut);
    EXPECT_EQ(BB_clean_name(" Beta\n"), "Beta");

    TestSite site;
    auto team = [](const std::string& name) { return "<span class='game-line__team'>" + name + "</span>"; };
    site.transport->pages[site.list_url()] =
        "<div class='games-list-by-league'><div class='league-list-head__name'><a>" + hostile +
        "</a></div><div class='game-line' data-type='upcoming'><a class='game-line__teams' href='/g/1'>" +
        team(hostile) + team(spaced) + "</a></div></div>";
    const auto games = BB_fetch_match_list();
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].league, cut);
    EXPECT_EQ(games[0].p1, cut);
    EXPECT_EQ(games[0].p2, spaced_cut);

    auto row = [&](const std::string& a, const std::string& pa, const std::string& b, const std::string& pb) {
        return "<div class='game-line'>" + team(a) + team(b) + "<span class='game-line__score-sum'>" + pa +
               "</span><span class='game-line__score-sum'>" + pb + "</span></div>";
    };
    BB_Match m = games[0];
    site.transport->pages[m.url] = "<html><body><div class='game-tabs__description' data-id='t1'>" +
                                   row(hostile, "90", "Gamma", "80") + row("Delta", "70", hostile, "75") +
                                   "</div><div class='game-tabs__description' data-id='t2'>" +
                                   row(spaced, "88", "Omega", "91") + row("Gamma", "60", spaced, "50") +
                                   row(spaced, "101", hostile, "99") + "</div></body></html>";
    BB_enrich_match(m);
    EXPECT_EQ(m.p1_form_pts, (std::vector<int>{90, 75}));
    EXPECT_EQ(m.p2_form_pts, (std::vector<int>{88, 50, 101}));
    EXPECT_EQ(m.h2h_p1 + m.h2h_p2, 1);
    const HtmlDocument soup(site.transport->pages[m.url]);
    const auto t1 = BB_parse_team_games(soup, "t1", m.p1);
    ASSERT_EQ(t1.size(), 2u);
    EXPECT_EQ(t1[0].opp, "Gamma");
    EXPECT_EQ(BB_parse_team_games(soup, "t2", m.p2).back().opp, cut);
}

TEST(BasketballSite, APageGivenUpOnIsLoggedAndTheStageSaysWhetherTheSiteAnswered) {
    struct Case {
        const char* name;
        bool today_down, tomorrow_down;
        const char* summary;
    };
    const Case cases[] = {
        {"all pages down", true, true, "Баскетбол: сайт не ответил ни на одну страницу дней (2 из 2), матчей нет"},
        {"one page down", false, true, "Баскетбол: прочитано страниц дней 1 из 2, матчей 0"},
        {"site up, no games", false, false, "Баскетбол: прочитано страниц дней 2 из 2, матчей 0"},
    };
    for (const auto& c : cases) {
        test::LogCapture logs;
        TestSite site;
        if (c.today_down) site.transport->failures[site.list_url()] = {503, 503, -1};
        else site.transport->pages[site.list_url()] = "<html><body>Нет игр</body></html>";
        if (!c.tomorrow_down) site.transport->pages[site.list_url("2026-12-22")] = "<html></html>";
        EXPECT_TRUE(BB_fetch_upcoming(1).empty()) << c.name;
        const int down = (c.today_down ? 1 : 0) + (c.tomorrow_down ? 1 : 0);
        EXPECT_EQ(logs.count("не получена после 3 попыток"), down) << c.name;
        if (c.today_down) {
            EXPECT_EQ(logs.count("Баскетбол: страница " + site.list_url() + " не получена после 3 попыток: connection refused"),
                      1)
                << c.name;
        }
        EXPECT_EQ(logs.count(c.summary), 1) << c.name;
    }
}

TEST(BasketballSite, UpcomingReadsTodayThenNextDays) {
    TestSite site;
    const std::string root = test::kTestRoot;
    site.transport->pages[site.list_url()] = test::bb_day_page(root);
    // Tomorrow lists one of today's games again and one new game.
    site.transport->pages[site.list_url("2026-12-22")] =
        "<div class='games-list-by-league'><div class='game-line' data-type='upcoming'>"
        "<a class='game-line__teams' href='/ru/basketball/game/alpha-beta/'><span class='game-line__team'>Late</span>"
        "<span class='game-line__team'>Copy</span></a></div><div class='game-line' data-type='upcoming'>"
        "<a class='game-line__teams' href='/ru/basketball/game/new/'><span class='game-line__team'>N1</span>"
        "<span class='game-line__team'>N2</span></a></div></div>";
    site.transport->pages[site.list_url("2026-12-23")] = "<html><body>Нет игр</body></html>";
    const auto games = BB_fetch_upcoming(2);
    EXPECT_EQ(site.transport->taken(),
              (std::vector<std::string>{site.list_url(), site.list_url("2026-12-22"), site.list_url("2026-12-23")}));
    ASSERT_EQ(games.size(), 6u);
    EXPECT_EQ(games[0].p1, "Alpha (Kaz)");  // the earlier page's record wins
    EXPECT_EQ(games[5].url, root + "/ru/basketball/game/new/");
    // Each game keeps the day of the list it came from.
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(games[i].date, "2026-12-21") << i;
    EXPECT_EQ(games[5].date, "2026-12-22");

    site.transport->requests.clear();
    BB_fetch_upcoming(0);
    EXPECT_EQ(site.transport->taken(), std::vector<std::string>{site.list_url()});
}

TEST(BasketballSite, RetriesAndWaits) {
    TestSite site;
    const std::string url = std::string(test::kTestRoot) + "/page";
    struct Case { const char* what; std::deque<long> script; int retries; int attempts; std::vector<long> waits; bool ok; };
    const std::vector<Case> cases = {
        {"403", {403, 403, 403}, 2, 3, {1000, 2000, 3000}, false},
        {"503", {503, 503, 503}, 2, 3, {1000, 2000, 3000}, false},
        {"200 empty", {200, 200, 200}, 2, 3, {1000, 2000, 3000}, false},
        {"connection error", {-1, -1, -1}, 2, 3, {1000, 2000, 3000}, false},
        {"one attempt only", {404}, 0, 1, {1000}, false},
        {"third attempt answers", {503, -1}, 2, 3, {1000, 2000}, true},
    };
    for (const auto& c : cases) {
        site.transport->pages[url] = "<html>ok</html>";
        site.transport->failures[url] = c.script;
        site.transport->requests.clear();
        site.waits->list.clear();
        const auto page = BB_get(url, c.retries);
        EXPECT_EQ(page.has_value(), c.ok) << c.what;
        EXPECT_EQ(static_cast<int>(site.transport->taken().size()), c.attempts) << c.what;
        EXPECT_EQ(site.waits->list, c.waits) << c.what;
    }
    EXPECT_EQ(site.transport->last_headers, BB_HEADERS());
    EXPECT_EQ(site.transport->last_timeout, std::chrono::seconds(25));
}

TEST(BasketballSite, OffSiteAddressesAreNeverRequested) {
    TestSite site;
    for (const char* url : {"file:///etc/passwd", "http://other.invalid/ru/basketball/", "ftp://bb.test/x",
                            "http://bb.test:8080/x", "javascript:alert(1)", "", "/relative"}) {
        EXPECT_EQ(BB_get(url), std::nullopt) << url;
    }
    EXPECT_TRUE(site.transport->taken().empty());
    EXPECT_TRUE(site.waits->list.empty());
    // An enrichment from such an address leaves the game as it was.
    BB_Match m;
    m.url = "file:///etc/passwd";
    m.p1 = "A";
    m.p2 = "B";
    const BB_Match before = m;
    BB_enrich_match(m);
    EXPECT_EQ(m, before);
    EXPECT_TRUE(site.transport->taken().empty());
}

TEST(BasketballSite, MatchPageEnrichment) {
    TestSite site;
    const std::string url = std::string(test::kTestRoot) + "/ru/basketball/game/alpha-beta/";
    site.transport->pages[url] = test::bb_match_page();
    BB_Match m;
    m.url = url;
    m.p1 = "Alpha (Kaz)";
    m.p2 = "Beta";
    m.league = "L";
    BB_enrich_match(m);
    EXPECT_EQ(m.p1_form_wins, (std::vector<int>{1, 1, 0, 0}));
    EXPECT_EQ(m.p1_form_pts, (std::vector<int>{90, 75, 80, 0}));
    EXPECT_EQ(m.p1_form_opp, (std::vector<int>{80, 70, 80, 77}));
    EXPECT_EQ(m.p2_form_wins, (std::vector<int>{0, 0, 1, 1, 0}));
    EXPECT_EQ(m.p2_form_pts, (std::vector<int>{80, 88, 95, 105, 77}));
    EXPECT_EQ(m.p2_form_opp, (std::vector<int>{90, 88, 70, 60, 81}));
    EXPECT_EQ(m.p1_last, (std::vector<int>{1, 0, 0, 0, 1}));
    EXPECT_EQ(m.p1_pts, (std::vector<int>{90, 80, 88, 70, 81}));
    EXPECT_EQ(m.p2_pts, (std::vector<int>{80, 80, 88, 95, 77}));
    EXPECT_EQ(m.h2h_p1, 2);
    EXPECT_EQ(m.h2h_p2, 3);
    EXPECT_EQ(m.league, "L");

    const HtmlDocument soup(test::bb_match_page());
    const auto t1 = BB_parse_team_games(soup, "t1", "Alpha");
    ASSERT_EQ(t1.size(), 4u);
    EXPECT_EQ(t1[1], (team_game{"Gamma", 75, 70, 1}));
    EXPECT_EQ(t1[3], (team_game{"Omega", 0, 77, 0}));
    EXPECT_TRUE(BB_parse_team_games(soup, "t3", "Alpha").empty());
}

TEST(BasketballSite, EnrichmentWithOneTabOrNoPage) {
    TestSite site;
    const std::string url = std::string(test::kTestRoot) + "/g";
    std::string page = test::bb_match_page();
    page = page.substr(0, page.find("<div class=\"game-tabs__description\" data-id=\"t2\">")) + "</body></html>";
    site.transport->pages[url] = page;
    BB_Match m;
    m.url = url;
    m.p1 = "Alpha";
    m.p2 = "Beta";
    BB_enrich_match(m);
    EXPECT_TRUE(m.p2_form_wins.empty() && m.p2_form_pts.empty() && m.p2_form_opp.empty());
    EXPECT_EQ(m.p1_last, (std::vector<int>{1, 0}));
    EXPECT_EQ(m.h2h_p1 + m.h2h_p2, 2);

    BB_Match missing;
    missing.url = std::string(test::kTestRoot) + "/gone";
    missing.p1 = "A";
    BB_enrich_match(missing);
    EXPECT_TRUE(missing.p1_form_wins.empty() && missing.p1_last.empty());
    EXPECT_EQ(missing.h2h_p1 + missing.h2h_p2, 0);
}

}  // namespace
}  // namespace tp
