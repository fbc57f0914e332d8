#pragma once
// The basketball results site: the one shared client, the page fetch with retries, the day
// lists and the match-page enrichment.
//
// The site root comes from the environment (KQ9_BB_BASE_URL); without it nothing is fetched.
// Only http and https addresses on the root's own host and port are ever requested: a link
// from a page or from the history file to another scheme or host is skipped.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "basketball/bb_records.h"
#include "records/records.h"

namespace tp {

class HtmlDocument;

/// The four request headers sent with every request to the site, in order.
using BbHeaders = std::vector<std::pair<std::string, std::string>>;
const BbHeaders& BB_HEADERS();

/// One answer of the site.
struct BbHttpResponse {
    long status = 0;
    std::string body;
};

/// How pages are fetched. Implementations must allow concurrent calls; failures to connect,
/// time-outs and the like throw.
class BbTransport {
public:
    virtual ~BbTransport() = default;
    virtual BbHttpResponse get(const std::string& url, const BbHeaders& headers,
                               std::chrono::seconds timeout) = 0;
};

/// The waits between attempts, and "today" for the day pages (injectable for tests).
using BbSleeper = std::function<void(std::chrono::milliseconds)>;
using BbToday = std::function<std::chrono::year_month_day()>;

/// The process-wide site client. It is always the plain client: a browser-check client would
/// run the site's challenge script (downloaded code), so none is built and its availability
/// flag (facilities().CLOUDSCRAPER_AVAILABLE) stays false.
class BbScraper {
public:
    BbScraper(std::string base_url, std::shared_ptr<BbTransport> transport, BbSleeper sleeper,
              BbToday today);

    /// The site root (scheme and host, no trailing slash); empty when not configured.
    const std::string& base_url() const { return base_url_; }
    /// base_url() + "/ru/basketball/".
    std::string list_url() const;
    /// Whether `url` is an http(s) address on the site's own host and port.
    bool on_site(const std::string& url) const;
    /// `href` resolved against the site root (RFC 3986); empty when it cannot be resolved.
    std::string resolve(const std::string& href) const;

    std::optional<std::string> get(const std::string& url, int retries) const;
    std::chrono::year_month_day today() const { return today_(); }

private:
    std::string base_url_;
    std::string host_key_;  // lower-case host and effective port of the root
    std::shared_ptr<BbTransport> transport_;
    BbSleeper sleeper_;
    BbToday today_;
};

/// The shared client: made on first use from KQ9_BB_BASE_URL with the libcurl transport, real
/// sleeps and the local calendar date.
std::shared_ptr<const BbScraper> BB_SCRAPER();
/// Replaces the shared client (tests: a fake site, an instant sleeper, a fixed day).
void set_bb_scraper(std::shared_ptr<const BbScraper> scraper);
/// The libcurl-backed transport of the program.
std::shared_ptr<BbTransport> bb_default_transport();

/// The page text, or nullopt after `retries` + 1 failed attempts (status other than 200, empty
/// body, any error), each followed by a wait of 1 + i seconds; giving up logs one warning. Off-site addresses are never
/// requested and give nullopt at once.
std::optional<std::string> BB_get(const std::string& url, int retries = 2);

/// The games of one day page ("%Y-%m-%d"; empty for today's page), in page order, each url once.
std::vector<BB_Match> BB_fetch_match_list(const std::string& date_path = "");
/// The same; *page_read tells whether the page itself was obtained (false: the site gave
/// nothing, as opposed to a page without games).
std::vector<BB_Match> BB_fetch_match_list(const std::string& date_path, bool* page_read);
/// Today's games and those of the next `days_ahead` days, each url once (earliest page wins).
/// Logs a summary: pages read and games found, or a warning when no page could be read.
std::vector<BB_Match> BB_fetch_upcoming(int days_ahead = 2);

/// One row of a team tab on a match page.
struct team_game {
    std::string opp;
    int own_pts = 0;
    int opp_pts = 0;
    int win = 0;
    bool operator==(const team_game&) const = default;
};

/// The rows of the team tab with data id `data_id` for the team `team_name`.
std::vector<team_game> BB_parse_team_games(const HtmlDocument& soup, const std::string& data_id,
                                           const std::string& team_name);
/// Fills the form lists and the head-to-head record from the game's page; unchanged when the
/// page cannot be read.
BB_Match& BB_enrich_match(BB_Match& m);

/// "%Y-%m-%d" of a calendar day.
std::string bb_day_text(std::chrono::year_month_day d);
/// A game's start as a clock time without zone: its list's day ("2026-12-28") and its
/// time ("19:00"); nullopt when either is missing or unreadable.
std::optional<DateTime> bb_start_time(const std::string& date, const std::string& time);

}  // namespace tp
