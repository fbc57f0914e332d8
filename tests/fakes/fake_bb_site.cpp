/*
 * Renders basketball day and match pages to HTML strings and serves them by exact path through an
 * inner FakeLiveScore over plain HTTP. A setter builds the page first and then stores it under the
 * lock in a path map. The inner server's fallback handler, running on a worker thread, looks the
 * request path up in that map and answers 404 when there is no page. Scripts go straight to the
 * inner server, which tries them before its fallback, so a scripted path hides a page set there.
 */
#include "fakes/fake_bb_site.h"

#include <map>
#include <mutex>

namespace tp::test {

namespace {

// One pass over the input, so the ampersand of an inserted entity is not escaped again: "A<B&C"
// gives "A&lt;B&amp;C". Single quotes pass through, so attributes built from the result must use
// double quotes.
std::string _esc(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string _team(const std::string& name, bool winner) {
    return std::string("<span class=\"game-line__team") + (winner ? " game-line__team-winner" : "") + "\">" +
           _esc(name) + "</span>";
}

std::string _score(const std::string& text) { return "<span class=\"game-line__score-sum\">" + _esc(text) + "</span>"; }

// Both teams come before both scores in the markup, unlike the field order of FakeBbRow. Rows
// carry no winner class, whatever the scores.
std::string _rows(const std::vector<FakeBbRow>& rows) {
    std::string out;
    for (const auto& r : rows) {
        out += "<div class=\"game-line\"><div class=\"game-line__teams\">" + _team(r.team_a, false) +
               _team(r.team_b, false) + "</div>" + _score(r.pts_a) + _score(r.pts_b) + "</div>\n";
    }
    return out;
}

FakeReply _html(std::string body) {
    FakeReply r;
    r.body = std::move(body);
    r.content_type = "text/html; charset=utf-8";
    return r;
}

}  // namespace

struct FakeBbSite::Impl {
    // The empty Tls has no certificate file, which makes the inner server speak plain HTTP.
    explicit Impl(int port) : server(FakeLiveScore::Tls{}, port) {}
    // Declared before the server, so they are destroyed after it: the server's threads
    // read them until it has stopped.
    mutable std::mutex mu;
    std::map<std::string, std::string> pages;  // path -> rendered page
    FakeLiveScore server;
};

FakeBbSite::FakeBbSite(int port) : impl_(std::make_unique<Impl>(port)) {
    Impl* impl = impl_.get();
    // The raw pointer stays valid because Impl sits on the heap and owns the server that holds
    // this handler.
    impl_->server.set_fallback([impl](const LoggedRequest& req) {
        std::lock_guard lock(impl->mu);
        auto it = impl->pages.find(req.path);
        if (it == impl->pages.end()) return FakeReply::with_status(404, "not found");
        // The page is copied while the lock is held, so a setter may replace it while this reply
        // is being sent.
        return _html(it->second);
    });
}

FakeBbSite::~FakeBbSite() = default;

std::string FakeBbSite::base_url() const { return impl_->server.base_url(); }

std::string FakeBbSite::day_path(const std::string& day) {
    return "/ru/basketball/" + (day.empty() ? std::string() : day + "/");
}

void FakeBbSite::set_day(const std::string& day, std::vector<FakeBbLeague> leagues) {
    const std::string page = render_day(leagues);
    std::lock_guard lock(impl_->mu);
    // A second call for the same day replaces the whole page. An empty day stores the undated
    // page.
    impl_->pages[day_path(day)] = page;
}

void FakeBbSite::set_match(const std::string& path, FakeBbMatchPage page) {
    const std::string html = render_match(page);
    std::lock_guard lock(impl_->mu);
    impl_->pages[path] = html;
}

// An empty list lets the page set at `path` show again, since the inner server passes over an
// empty script.
void FakeBbSite::script(const std::string& path, std::vector<FakeReply> replies) {
    impl_->server.script(path, std::move(replies));
}

std::vector<LoggedRequest> FakeBbSite::requests() const { return impl_->server.requests(); }
std::vector<LoggedRequest> FakeBbSite::requests_for(const std::string& path) const {
    return impl_->server.requests_for(path);
}
void FakeBbSite::clear_log() { impl_->server.clear_log(); }

std::string FakeBbSite::render_day(const std::vector<FakeBbLeague>& leagues) {
    std::string out = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Баскетбол</title></head><body>\n";
    for (const auto& league : leagues) {
        out += "<div class=\"games-list-by-league\">\n";
        if (!league.name.empty()) {
            out += "<div class=\"league-list-head\"><div class=\"league-list-head__name\"><a href=\"/league\">" +
                   _esc(league.name) + "</a></div></div>\n";
        }
        for (const auto& g : league.games) {
            out += "<div class=\"game-line\" data-type=\"" + _esc(g.data_type) + "\">";
            if (!g.status.empty()) out += "<div class=\"game-line__status\">" + _esc(g.status) + "</div>";
            // A winner other than 1 or 2 marks neither team.
            out += "<a class=\"game-line__teams\" href=\"" + _esc(g.href) + "\">" + _team(g.p1, g.winner == 1) +
                   _team(g.p2, g.winner == 2) + "</a>";
            if (g.score) out += _score(g.score->first) + _score(g.score->second);
            out += "</div>\n";
        }
        out += "</div>\n";
    }
    return out + "</body></html>";
}

// Both tabs and the head element are written even without data, so a page with no rows or no score
// keeps its structure.
std::string FakeBbSite::render_match(const FakeBbMatchPage& page) {
    std::string out = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Матч</title></head><body>\n";
    out += "<div class=\"game-head\">";
    if (page.head_score) {
        out += "<span class=\"game-head__score-sum\">" + _esc(page.head_score->first) +
               "</span> : <span class=\"game-head__score-sum\">" + _esc(page.head_score->second) + "</span>";
    }
    out += "</div>\n<p>" + _esc(page.text) + "</p>\n";
    out += "<div class=\"game-tabs\">\n<div class=\"game-tabs__description\" data-id=\"t1\">\n" + _rows(page.t1) +
           "</div>\n<div class=\"game-tabs__description\" data-id=\"t2\">\n" + _rows(page.t2) + "</div>\n</div>\n";
    return out + "</body></html>";
}

}  // namespace tp::test
