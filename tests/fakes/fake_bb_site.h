#pragma once
// A fake basketball results site on 127.0.0.1 (OS-chosen port): day pages under
// "/ru/basketball/" and "/ru/basketball/<YYYY-MM-DD>/", match pages with the two teams'
// recent-games tabs and a final score, all rendered with the site's page structure from the
// data a test sets. Scripted answers (failures, empty bodies) take precedence; every request
// is logged with its headers.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_live_score.h"

namespace tp::test {

/// One game line of a day page.
struct FakeBbGame {
    std::string href;  // as written in the page (relative or absolute)
    std::string p1;
    std::string p2;
    std::string status;  // text of the status element; none when empty
    std::optional<std::pair<std::string, std::string>> score;  // the two score texts
    int winner = 0;      // the team element carrying the winner class (1, 2 or 0)
    std::string data_type = "upcoming";
};

struct FakeBbLeague {
    std::string name;  // header text; no header when empty
    std::vector<FakeBbGame> games;
};

/// One row of a team tab: two team names with their score texts.
struct FakeBbRow {
    std::string team_a;
    std::string pts_a;
    std::string team_b;
    std::string pts_b;
};

struct FakeBbMatchPage {
    std::vector<FakeBbRow> t1;
    std::vector<FakeBbRow> t2;
    std::optional<std::pair<std::string, std::string>> head_score;  // the page head's score
    std::string text;  // free text of the page (result words and the like)
};

class FakeBbSite {
public:
    /// `port` 0: one the system chooses.
    explicit FakeBbSite(int port = 0);
    ~FakeBbSite();
    FakeBbSite(const FakeBbSite&) = delete;
    FakeBbSite& operator=(const FakeBbSite&) = delete;

    /// "http://127.0.0.1:<port>".
    std::string base_url() const;
    /// The path of a day page: "/ru/basketball/" for today (empty day), else with the day.
    static std::string day_path(const std::string& day = "");

    void set_day(const std::string& day, std::vector<FakeBbLeague> leagues);
    /// A match page at `path` (such as "/ru/basketball/game/a-b/").
    void set_match(const std::string& path, FakeBbMatchPage page);

    /// Scripted answers for `path`, one per request in turn, the last repeating.
    void script(const std::string& path, std::vector<FakeReply> replies);

    std::vector<LoggedRequest> requests() const;
    std::vector<LoggedRequest> requests_for(const std::string& path) const;
    void clear_log();

    static std::string render_day(const std::vector<FakeBbLeague>& leagues);
    static std::string render_match(const FakeBbMatchPage& page);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tp::test
