/*
 * Fetches basketball pages from one configured site and turns them into game records. A shared
 * scraper, built on first use from the environment, holds the site root, transport, sleeper and
 * calendar, and refuses addresses outside its own host and port. Day pages become lists of games
 * with teams, time, status and score; the upcoming list joins several such days and drops repeated
 * addresses. Enrichment then reads a game's own page and fills in recent form and head-to-head
 * results. An unconfigured site or a page that cannot be fetched gives empty results, not an
 * exception.
 */
#include "basketball/bb_site.h"

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "app/logging.h"
#include "basketball/bb_html.h"
#include "basketball/bb_selectors.h"
#include "basketball/bb_text.h"
#include "basketball/xml_api.h"
#include "net/clock.h"

namespace tp {

const BbHeaders& BB_HEADERS() {
    static const BbHeaders headers = {
        {"User-Agent",
         "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/125.0.0.0 Safari/537.36"},
        {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
        {"Accept-Language", "ru-RU,ru;q=0.9,en;q=0.8"},
        {"Upgrade-Insecure-Requests", "1"},
    };
    return headers;
}

namespace {

// Applies to one attempt, so a page with several retries can take a multiple of this plus the
// waits between them.
constexpr std::chrono::seconds kTimeout{25};

struct UriParts {
    std::string scheme;
    std::string host;
    int port = 0;
};

// Changes ASCII letters only and ignores the locale, so schemes and hosts compare the same on any
// machine.
std::string _lower_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// The parsed strings belong to `uri`, so they are copied into `p` before it is freed. Parts absent
// from the address stay empty.
std::optional<UriParts> _parse_uri(const std::string& url) {
    const XmlApi& xml = require_xml();
    xmlURIPtr uri = xml.parse_uri(url.c_str());
    if (uri == nullptr) return std::nullopt;
    UriParts p;
    if (uri->scheme != nullptr) p.scheme = _lower_ascii(uri->scheme);
    if (uri->server != nullptr) p.host = _lower_ascii(uri->server);
    p.port = uri->port;
    xml.free_uri(uri);
    return p;
}

// "host:port" with the scheme's default port filled in; empty unless http(s) with a host.
std::string _host_key(const std::string& url) {
    // An https address without a port gives "host:443" and so equals one that spells out :443;
    // plain http gives "host:80". The empty result doubles as the sign of an unusable address.
    const auto p = _parse_uri(url);
    if (!p || p->host.empty() || (p->scheme != "http" && p->scheme != "https")) return {};
    const int port = p->port > 0 ? p->port : (p->scheme == "https" ? 443 : 80);
    return p->host + ":" + std::to_string(port);
}

// Bodies are read as UTF-8; invalid bytes become U+FFFD so that every later text is valid.
std::string _as_utf8(std::string body) {
    // Decoding serves as the validity test: without a U+FFFD the original bytes are returned as
    // they came, and re-encoding happens only when one is found.
    const std::u32string u = bb_utf8_decode(body);
    if (u.find(U'\uFFFD') == std::u32string::npos) return body;
    return bb_utf8_encode(u);
}

// The date follows the machine's local time zone. `tm` counts years from 1900 and months from 0,
// hence the two offsets.
std::chrono::year_month_day _local_today() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return std::chrono::year_month_day{std::chrono::year{tm.tm_year + 1900},
                                       std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)},
                                       std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
}

// Unset and unusable values both return an empty root, which switches the site off; only the
// unusable one is logged. Trailing slashes go because `list_url` and `resolve` add their own.
std::string _root_from_env() {
    const char* env = std::getenv("KQ9_BB_BASE_URL");
    if (env == nullptr) return {};
    std::string root = env;
    while (!root.empty() && root.back() == '/') root.pop_back();
    if (_host_key(root).empty()) {
        logger().error("KQ9_BB_BASE_URL не является адресом http(s) с именем хоста: сайт баскетбола отключён");
        return {};
    }
    return root;
}

// Guards `g_scraper`. Callers receive their own shared pointer, so a scraper replaced in the
// middle of a read lives until that read ends.
std::mutex g_scraper_mu;
std::shared_ptr<const BbScraper> g_scraper;

}  // namespace

// Zero padding matters because the text is used as a path segment of day pages as well as a stored
// date: 5 March 2024 gives "2024-03-05".
std::string bb_day_text(std::chrono::year_month_day d) {
    return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                       static_cast<unsigned>(d.day()));
}

// Only lengths and the colon are checked here; the rest is left to `parse_datetime`. "2024-03-05"
// and "19:30" become "2024-03-05T19:30:00", while an empty date or time gives no value.
std::optional<DateTime> bb_start_time(const std::string& date, const std::string& time) {
    if (date.size() != 10 || time.size() != 5 || time[2] != ':') return std::nullopt;
    return parse_datetime(date + "T" + time + ":00");
}

// `host_key_` is computed from the member `base_url_`, not from the moved-from parameter, so
// `base_url_` must stay declared before it in the class.
BbScraper::BbScraper(std::string base_url, std::shared_ptr<BbTransport> transport, BbSleeper sleeper,
                     BbToday today)
    : base_url_(std::move(base_url)),
      host_key_(_host_key(base_url_)),
      transport_(std::move(transport)),
      sleeper_(std::move(sleeper)),
      today_(std::move(today)) {
    // The parser library is set up before any thread reads a page or an address with it.
    html_init_once();
    // Real waits end at once when the program closes.
    if (!sleeper_) {
        sleeper_ = [](std::chrono::milliseconds d) { real_sleeper().sleep_for(d, program_stop_token()); };
    }
    if (!today_) today_ = _local_today;
    // A root without a usable host is dropped, so an empty `base_url_` is the one test for a site
    // that is switched off.
    if (host_key_.empty()) base_url_.clear();
}

// With an empty root this is just a path, so the list readers test `base_url()` before using it.
std::string BbScraper::list_url() const { return base_url_ + "/ru/basketball/"; }

bool BbScraper::on_site(const std::string& url) const {
    // Without the emptiness test, a switched-off site would match any unparsable address, as both
    // keys would be empty. The port counts too: an http link on its default port is off an https
    // site.
    return !host_key_.empty() && _host_key(url) == host_key_;
}

// The added slash makes a relative link resolve against the site root. An absolute link keeps its
// own host, so the result still has to pass `on_site`.
std::string BbScraper::resolve(const std::string& href) const {
    if (base_url_.empty()) return {};
    const std::string base = base_url_ + "/";
    const XmlApi& xml = require_xml();
    xmlChar* built = xml.build_uri(reinterpret_cast<const xmlChar*>(href.c_str()),
                                   reinterpret_cast<const xmlChar*>(base.c_str()));
    if (built == nullptr) return {};
    std::string out = reinterpret_cast<const char*>(built);
    // The built address is owned here and is released by the library's own `free` once copied.
    xml.free(built);
    return out;
}

// `retries` counts the attempts after the first. Success needs status 200 and a non-empty body;
// anything else, exceptions included, is kept in `last` for the final warning. A stop request
// returns without that warning.
std::optional<std::string> BbScraper::get(const std::string& url, int retries) const {
    // Off-site and non-http(s) addresses (a file: link, another host) are never requested.
    if (!on_site(url) || !transport_) return std::nullopt;
    std::string last;
    for (int i = 0; i <= retries; ++i) {
        // The program is closing (or was interrupted): no more attempts or waits.
        if (program_stop_token().stop_requested()) return std::nullopt;
        try {
            BbHttpResponse r = transport_->get(url, BB_HEADERS(), kTimeout);
            if (r.status == 200 && !r.body.empty()) return _as_utf8(std::move(r.body));
            last = r.status == 200 ? "empty page" : "HTTP " + std::to_string(r.status);
        } catch (const std::exception& e) {
            // A failed attempt like any other: the site is only ever read on a best-effort basis.
            last = e.what();
        } catch (...) {
            last = "unknown error";
        }
        // The wait grows by a second each time: with `retries` = 2, the three failures are
        // followed by 1, 2 and 3 seconds.
        sleeper_(std::chrono::milliseconds(1000 * (1 + i)));
    }
    // One line per page given up on, so that a site that is down is not mistaken for a day
    // without games.
    logger().warn("Баскетбол: страница {} не получена после {} попыток: {}", url, retries + 1, last);
    return std::nullopt;
}

// The lock covers the check and the construction, so threads arriving together share one scraper.
std::shared_ptr<const BbScraper> BB_SCRAPER() {
    std::lock_guard lock(g_scraper_mu);
    if (!g_scraper) {
        g_scraper = std::make_shared<const BbScraper>(_root_from_env(), bb_default_transport(), nullptr, nullptr);
    }
    return g_scraper;
}

// Passing null makes the next `BB_SCRAPER` call build a new one from the environment.
void set_bb_scraper(std::shared_ptr<const BbScraper> scraper) {
    std::lock_guard lock(g_scraper_mu);
    g_scraper = std::move(scraper);
}

std::optional<std::string> BB_get(const std::string& url, int retries) {
    return BB_SCRAPER()->get(url, retries);
}

namespace {

bool _digit(char c) { return c >= '0' && c <= '9'; }

// The first "\d{2}[:.]\d{2}" of a text, or npos.
std::size_t _find_time(const std::string& s) {
    // Bytes can be scanned directly, since ASCII digits never occur inside a multi-byte UTF-8
    // character. The bound keeps all five reads inside the text.
    for (std::size_t i = 0; i + 5 <= s.size(); ++i) {
        if (_digit(s[i]) && _digit(s[i + 1]) && (s[i + 2] == ':' || s[i + 2] == '.') && _digit(s[i + 3]) &&
            _digit(s[i + 4])) {
            return i;
        }
    }
    return std::string::npos;
}

// `what` must not be empty, or the search would keep finding it at the same place without end.
std::string _remove_all(std::string s, const std::string& what) {
    std::size_t pos = 0;
    while ((pos = s.find(what, pos)) != std::string::npos) s.erase(pos, what.size());
    return s;
}

// The first game with a given address wins and the order is kept. The address is copied into
// `seen` before the game is moved out.
std::vector<BB_Match> _dedupe(std::vector<BB_Match> games) {
    std::unordered_set<std::string> seen;
    std::vector<BB_Match> out;
    out.reserve(games.size());
    for (auto& g : games) {
        if (seen.insert(g.url).second) out.push_back(std::move(g));
    }
    return out;
}

std::string _clean_text(HtmlNode n) { return BB_clean(html_text(n)); }
std::string _name_text(HtmlNode n) { return BB_clean_name(html_text(n)); }

}  // namespace

std::vector<BB_Match> BB_fetch_match_list(const std::string& date_path) {
    return BB_fetch_match_list(date_path, nullptr);
}

// `page_read` tells apart two empty results: true means the page arrived but yielded no games,
// false that it was not obtained. It is reset on entry, so callers can reuse one flag.
std::vector<BB_Match> BB_fetch_match_list(const std::string& date_path, bool* page_read) {
    if (page_read) *page_read = false;
    const auto scraper = BB_SCRAPER();
    if (scraper->base_url().empty()) return {};
    const std::string url = scraper->list_url() + (date_path.empty() ? "" : date_path + "/");
    const auto page = scraper->get(url, 2);
    if (!page || page->empty()) return {};
    if (page_read) *page_read = true;

    const HtmlDocument doc(*page);
    std::vector<BB_Match> games;
    // Each game line is read once, under its outermost league block. Reading the lines of
    // every block in turn read a line once per enclosing block: nested blocks made that
    // quadratic (seconds for a small hostile page).
    std::unordered_map<HtmlNode, std::string> leagues;
    // The returned reference stays valid while later leagues are added, because `unordered_map`
    // does not move its elements. A block without a heading is remembered with an empty name.
    auto league_of = [&](HtmlNode block) -> const std::string& {
        auto it = leagues.find(block);
        if (it != leagues.end()) return it->second;
        std::string league;
        if (HtmlNode head = doc.select_one(bb_sel::LEAGUE_HEAD, block)) {
            HtmlNode a = doc.select_one(bb_sel::LINK, head);
            league = _name_text(a != nullptr ? a : head);
        }
        return leagues.emplace(block, std::move(league)).first->second;
    };
    // The selector's leading dot is cut off, as `html_has_class` compares bare class names.
    const std::string block_class = std::string(bb_sel::LEAGUE_BLOCK).substr(1);
    {
        for (HtmlNode line : doc.select(bb_sel::GAME_LINE)) {
            HtmlNode block = nullptr;
            for (const xmlNode* up = line->parent; up != nullptr; up = up->parent)
                if (up->type == XML_ELEMENT_NODE && html_has_class(up, block_class)) block = up;
            if (block == nullptr) continue;  // a line outside every league block is no game
            const std::string& league = league_of(block);
            HtmlNode link = doc.select_one(bb_sel::GAME_LINK, line);
            if (link == nullptr) continue;
            const auto href = html_attr(link, "href");
            if (!href || href->empty()) continue;
            const auto teams = doc.select(bb_sel::TEAM, link);
            if (teams.size() < 2) continue;
            const std::string game_url = scraper->resolve(*href);
            // A game whose link leaves the site is not read at all.
            if (game_url.empty() || !scraper->on_site(game_url)) continue;

            BB_Match m;
            m.url = game_url;
            m.league = league;
            m.p1 = _name_text(teams[0]);
            m.p2 = _name_text(teams[1]);
            m.winner = html_has_class(teams[0], bb_sel::WINNER_CLASS)   ? 1
                       : html_has_class(teams[1], bb_sel::WINNER_CLASS) ? 2
                                                                        : 0;
            HtmlNode status_el = doc.select_one(bb_sel::STATUS, line);
            const std::string status_text = status_el != nullptr ? _clean_text(status_el) : std::string();
            const std::size_t t = _find_time(status_text);
            if (t != std::string::npos) {
                // The time is cut out as written, because the same spelling must be removed from
                // the status; only then is the separator unified. "19.30 Q" gives the time "19:30"
                // and passes the rest to `BB_clean`.
                const std::string found = status_text.substr(t, 5);
                m.time = found;
                m.time[2] = ':';
                m.status = BB_clean(_remove_all(status_text, found));
            } else {
                m.status = status_text;
            }
            const auto scores = doc.select(bb_sel::SCORE, line);
            if (scores.size() >= 2) {
                const std::string a = _clean_text(scores[0]);
                const std::string b = _clean_text(scores[1]);
                // One empty side still gives a text such as "88:", which `BB_score_from_list`
                // cannot read as numbers, so it falls back to the winner mark. With both empty the
                // score stays empty.
                if (!a.empty() || !b.empty()) m.score = a + ":" + b;
            }
            // `BB_score_from_list` takes a game's result only when this is "ended".
            m.data_type = html_attr(line, bb_sel::DATA_TYPE_ATTR).value_or("");
            games.push_back(std::move(m));
        }
    }
    return _dedupe(std::move(games));
}

// Reads the default page plus one page for each of the next `days_ahead` days, one after another.
// The default page's games are dated with the scraper's today.
std::vector<BB_Match> BB_fetch_upcoming(int days_ahead) {
    const auto scraper = BB_SCRAPER();
    if (scraper->base_url().empty()) {
        logger().warn("Сайт баскетбола не настроен (KQ9_BB_BASE_URL не задан): баскетбольных матчей нет");
        return {};
    }
    int read = 0;
    bool ok = false;
    std::vector<BB_Match> all = BB_fetch_match_list("", &ok);
    read += ok ? 1 : 0;
    const std::chrono::sys_days today{scraper->today()};
    // Each game keeps the day of its list: the lists cover several days with times only.
    for (BB_Match& m : all) m.date = bb_day_text(std::chrono::year_month_day{today});
    for (int d = 1; d <= days_ahead; ++d) {
        const std::string day_text = bb_day_text(std::chrono::year_month_day{today + std::chrono::days{d}});
        auto day = BB_fetch_match_list(day_text, &ok);
        for (BB_Match& m : day) m.date = day_text;
        read += ok ? 1 : 0;
        all.insert(all.end(), std::make_move_iterator(day.begin()), std::make_move_iterator(day.end()));
    }
    // Earlier days come first in `all`, so a game listed on two days keeps the earlier date.
    all = _dedupe(std::move(all));
    // "No games" and "site down" must read differently in the log.
    const int pages = days_ahead + 1;
    if (read == 0)
        logger().warn("Баскетбол: сайт не ответил ни на одну страницу дней ({} из {}), матчей нет", pages, pages);
    else
        logger().info("Баскетбол: прочитано страниц дней {} из {}, матчей {}", read, pages, all.size());
    return all;
}

namespace {

// The decimal value of the one to three digits at the start of a text, 0 when none.
int _leading_points(const std::string& s) {
    // Stops at the first non-digit: "105 OT" gives 105, and text without leading digits gives 0.
    int v = 0;
    std::size_t i = 0;
    while (i < s.size() && i < 3 && _digit(s[i])) v = v * 10 + (s[i++] - '0');
    return v;
}

}  // namespace

// Lists one tab's played games from the named team's viewpoint, in page order. A missing tab gives
// an empty list, and rows lacking two teams or two scores are skipped.
std::vector<team_game> BB_parse_team_games(const HtmlDocument& soup, const std::string& data_id,
                                           const std::string& team_name) {
    std::vector<team_game> out;
    HtmlNode tab = soup.select_one(std::string(bb_sel::TAB_PREFIX) + data_id + bb_sel::TAB_SUFFIX);
    if (tab == nullptr) return out;
    for (HtmlNode row : soup.select(bb_sel::GAME_LINE, tab)) {
        const auto teams = soup.select(bb_sel::TEAM, row);
        const auto scores = soup.select(bb_sel::SCORE, row);
        if (teams.size() < 2 || scores.size() < 2) continue;
        const std::string names[2] = {_name_text(teams[0]), _name_text(teams[1])};
        const int pts[2] = {_leading_points(_clean_text(scores[0])), _leading_points(_clean_text(scores[1]))};
        // Index of the named team within the row, 0 or 1, so `1 - side` is the opponent. If it is
        // listed second in an 80:95 row, the entry holds own 95, opponent 80 and win 1.
        int side = -1;
        if (BB_name_match(team_name, names[0])) side = 0;
        else if (BB_name_match(team_name, names[1])) side = 1;
        if (side < 0) continue;
        const int own = pts[side];
        const int opp = pts[1 - side];
        if (own == 0 && opp == 0) continue;  // not played yet
        out.push_back({names[1 - side], own, opp, own > opp ? 1 : 0});
    }
    return out;
}

// Changes `m` in place and returns the same object. When the page cannot be read, `m` is left as
// it was; otherwise its form and head-to-head fields are replaced, not appended to.
BB_Match& BB_enrich_match(BB_Match& m) {
    const auto page = BB_get(m.url);
    if (!page || page->empty()) return m;
    const HtmlDocument soup(*page);
    const auto t1 = BB_parse_team_games(soup, "t1", m.p1);
    const auto t2 = BB_parse_team_games(soup, "t2", m.p2);

    // The three lists of a team run in parallel: one index means the same game in each.
    std::vector<int> wins1, pts1, opp1, wins2, pts2, opp2;
    for (const auto& g : t1) {
        wins1.push_back(g.win);
        pts1.push_back(g.own_pts);
        opp1.push_back(g.opp_pts);
    }
    for (const auto& g : t2) {
        wins2.push_back(g.win);
        pts2.push_back(g.own_pts);
        opp2.push_back(g.opp_pts);
    }
    m.p1_form_wins = std::move(wins1);
    m.p1_form_pts = std::move(pts1);
    m.p1_form_opp = std::move(opp1);
    m.p2_form_wins = std::move(wins2);
    m.p2_form_pts = std::move(pts2);
    m.p2_form_opp = std::move(opp2);

    std::vector<int> results, first_pts, second_pts;
    // Holds meetings as (team 1 points, team 2 points), whichever tab they came from.
    std::set<std::pair<int, int>> seen;
    for (const auto& g : t1) {
        if (!BB_name_match(g.opp, m.p2)) continue;
        results.push_back(g.win);
        first_pts.push_back(g.own_pts);
        second_pts.push_back(g.opp_pts);
        seen.insert({g.own_pts, g.opp_pts});
    }
    for (const auto& g : t2) {
        if (!BB_name_match(g.opp, m.p1)) continue;
        // Team 2's row is turned round to team 1's order: own 77 and opponent 88 become (88, 77),
        // which equals the pair stored from team 1's tab.
        const std::pair<int, int> pair{g.opp_pts, g.own_pts};
        if (seen.count(pair) != 0) continue;  // the same meeting seen from team 1's tab
        // Team 1 won only when it scored more; a level meeting is no win, as in team 1's tab.
        results.push_back(g.opp_pts > g.own_pts ? 1 : 0);
        first_pts.push_back(g.opp_pts);
        second_pts.push_back(g.own_pts);
        seen.insert(pair);
    }
    int won = 0;
    // Each result is 1 or 0, so the sum is the number of team 1's wins.
    for (int r : results) won += r;
    m.h2h_p1 = won;
    m.h2h_p2 = static_cast<int>(results.size()) - won;
    // The move comes after the counts, because `results.size()` is needed for them. `p1_last`,
    // `p1_pts` and `p2_pts` share one index per meeting, with team 1's tab first.
    m.p1_last = std::move(results);
    m.p1_pts = std::move(first_pts);
    m.p2_pts = std::move(second_pts);
    return m;
}

}  // namespace tp
