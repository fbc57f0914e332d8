// The window on the demo services, as a new user meets it: after a previous day's run and
// one press of refresh every notebook page shows something of the demo day. The pages are
// read through the window's widget tree (texts, table rows), not through screen positions.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "basketball/bb_history.h"
#include "basketball/bb_scores.h"
#include "basketball/bb_site.h"
#include "demo/demo_services.h"
#include "history/prediction_store.h"
#include "net/api_config.h"
#include "services/collection_run.h"
#include "services/default_services.h"
#include "ui/table/collection_view.h"
#include "ui_support.h"

namespace tp::test {
namespace {

using namespace std::chrono_literals;
using demo::DemoClock;
using demo::DemoServices;

constexpr int kWaitMs = 20000;

std::chrono::year_month_day calendar_day(const std::string& d) {
    return std::chrono::year_month_day{std::chrono::year{std::stoi(d.substr(0, 4))},
                                       std::chrono::month{static_cast<unsigned>(std::stoi(d.substr(5, 2)))},
                                       std::chrono::day{static_cast<unsigned>(std::stoi(d.substr(8, 2)))}};
}

// Every text shown under `w`: labels' and buttons' texts, text widgets' contents.
void texts_under(tk::Interp& ip, const std::string& w, std::vector<std::string>& out) {
    std::string cls;
    try {
        cls = ip.call({"winfo", "class", w});
    } catch (const std::exception&) {
        return;
    }
    try {
        if (cls == "Text") {
            out.push_back(ip.call({w, "get", "1.0", "end"}));
        } else if (cls == "Canvas") {  // pages drawn as canvas items (the top signals)
            for (const std::string& item : ip.call_list({w, "find", "all"}))
                if (ip.call({w, "type", item}) == "text") out.push_back(ip.call({w, "itemcget", item, "-text"}));
        } else if (cls == "Label" || cls == "TLabel" || cls == "Button" || cls == "TButton" || cls == "Message" ||
                   cls == "TCheckbutton" || cls == "TRadiobutton") {
            out.push_back(ip.call({w, "cget", "-text"}));
        }
    } catch (const std::exception&) {
    }
    for (const std::string& child : ip.call_list({"winfo", "children", w})) texts_under(ip, child, out);
}

std::vector<std::string> texts_under(tk::Interp& ip, const std::string& w) {
    std::vector<std::string> out;
    texts_under(ip, w, out);
    return out;
}

std::size_t count_containing(const std::vector<std::string>& texts, const std::string& part) {
    std::size_t n = 0;
    for (const auto& t : texts) n += t.find(part) != std::string::npos;
    return n;
}

class DemoWindowTest : public WindowTest {
protected:
    void SetUp() override {
        shared_private_xvfb();
        WindowTest::SetUp();
        ASSERT_TRUE(init_db());
    }
    void TearDown() override {
        WindowTest::TearDown();
        set_bb_scraper(nullptr);
        BB_LIST_CACHE.clear();
    }

    void point_program_at(const DemoServices& s, const DemoClock& clock) {
        set_api_config({s.football_url(), "demo"});
        set_bb_scraper(std::make_shared<BbScraper>(s.basketball_url(), bb_default_transport(),
                                                   [](std::chrono::milliseconds) {},
                                                   [clock] { return calendar_day(demo::local_day(clock.now())); }));
        BB_LIST_CACHE.clear();
    }

    // Yesterday's demo day collected yesterday, and its basketball results looked up today.
    void previous_days_run(DemoClock& clock) {
        {
            CollectionRun run(default_collection_services(), std::make_shared<CollectionSink>());
            ASSERT_TRUE(run.start(demo::local_day(clock.now())));
            ASSERT_TRUE(run.wait_for(240000)) << "yesterday's collection did not end";
        }
        // The rows were stored a day ago: the verification settles only earlier days' games.
        {
            SQLite::Database db(DB_PATH().string(), SQLite::OPEN_READWRITE);
            db.exec("UPDATE predictions SET timestamp = datetime(timestamp, '-1 day')");
        }
        clock.advance(24h);
        BB_LIST_CACHE.clear();
        ASSERT_GE(BB_verify_all().store_settled, 2);
    }

    // A real click on the notebook tab of `page`, found with the notebook's own hit test.
    void click_tab(ZaroduzodAro& w, const std::string& page) {
        ip->update();
        const auto tabs = ip->call_list({w.notebook, "tabs"});
        const auto it = std::find(tabs.begin(), tabs.end(), page);
        ASSERT_NE(it, tabs.end()) << page;
        const std::string index = std::to_string(it - tabs.begin());
        const int width = std::stoi(ip->call({"winfo", "width", w.notebook}));
        for (int y = 4; y < 40; y += 4) {
            int first = -1, last = -1;
            for (int x = 0; x < width; ++x) {
                if (ip->call({w.notebook, "identify", "tab", x, y}) != index) continue;
                if (first < 0) first = x;
                last = x;
            }
            if (first < 0) continue;
            const int rx = std::stoi(ip->call({"winfo", "rootx", w.notebook})) + (first + last) / 2;
            const int ry = std::stoi(ip->call({"winfo", "rooty", w.notebook})) + y;
            xdotool(*ip, "mousemove " + std::to_string(rx) + " " + std::to_string(ry) + " click 1");
            ASSERT_TRUE(pump_until(*ip, [&] { return ip->call({w.notebook, "select"}) == page; }, kWaitMs))
                << "the click did not select " << page;
            return;
        }
        FAIL() << "tab " << page << " not found on the notebook";
    }

    // The screen after a round trip to the server, kept as a PNG when TP_KEEP_SCREENSHOTS names
    // a folder; the area of `shown` (default: the notebook page in view) must show more than a
    // blank background.
    void look_at(ZaroduzodAro& w, const std::string& name, std::string shown = {}) {
        ip->call({"winfo", "pointerxy", "."});
        ip->update();
        const char* keep = std::getenv("TP_KEEP_SCREENSHOTS");
        const Image img =
            screenshot_root(keep && *keep ? std::filesystem::path(keep) / ("demo-" + name + ".png") : std::filesystem::path());
        const std::string page = shown.empty() ? ip->call({w.notebook, "select"}) : shown;
        const int x = std::stoi(ip->call({"winfo", "rootx", page}));
        const int y = std::stoi(ip->call({"winfo", "rooty", page}));
        const int pw = std::min(std::stoi(ip->call({"winfo", "width", page})), img.width - x);
        const int ph = std::min(std::stoi(ip->call({"winfo", "height", page})), img.height - y);
        EXPECT_GT(distinct_colours(img, x, y, pw, ph), 8) << name << " looks empty";
    }

    std::vector<Notice> notices;
};

TEST_F(DemoWindowTest, AfterOneRefreshEveryPageShowsTheDemoDay) {
    DemoClock clock(*demo::local_time_of_day("15:00", std::chrono::system_clock::now() - 24h));
    DemoServices services(clock);
    point_program_at(services, clock);
    previous_days_run(clock);

    WindowOptions o;
    o.date_str = demo::local_day(clock.now());
    ZaroduzodAro& w = make_window(o);
    w.set_notice_presenter([this](const Notice& n) { notices.push_back(n); });
    click_widget(*ip, w.btn_update);
    ASSERT_TRUE(pump_until(*ip, [&] { return w.collection_running.load(); }, kWaitMs)) << "the refresh did not start";
    ASSERT_TRUE(pump_until(
        *ip, [&] { return !w.collection_running && w.collection_view && !w.collection_view->run().running(); },
        240000))
        << "the refresh did not end";

    // The predictions table: the day's finished, live and scheduled games.
    ASSERT_TRUE(pump_until(*ip, [&] { return !ip->call_list({w.tree_football, "children", ""}).empty(); }, kWaitMs))
        << "the football table stayed empty";
    std::set<std::string> statuses;
    for (const std::string& item : ip->call_list({w.tree_football, "children", ""}))
        if (auto it = w.match_map_football.find(item); it != w.match_map_football.end())
            statuses.insert(it->second->basic.status);
    EXPECT_TRUE(statuses.count("live")) << "no live row";
    EXPECT_TRUE(statuses.count("finished")) << "no finished row";
    look_at(w, "table", w.tree_football);

    // A click on the first row fills the predictions page with that match.
    const std::string first = ip->call_list({w.tree_football, "children", ""}).front();
    const MatchRef record = w.match_map_football.at(first);
    const auto box = ip->call_list({w.tree_football, "bbox", first});
    ASSERT_EQ(box.size(), 4u);
    const int rx = std::stoi(ip->call({"winfo", "rootx", w.tree_football})) + std::stoi(box[0]) + std::stoi(box[2]) / 2;
    const int ry = std::stoi(ip->call({"winfo", "rooty", w.tree_football})) + std::stoi(box[1]) + std::stoi(box[3]) / 2;
    xdotool(*ip, "mousemove " + std::to_string(rx) + " " + std::to_string(ry) + " click 1");
    ASSERT_TRUE(pump_until(*ip, [&] { return count_containing(texts_under(*ip, w.tab_main), record->basic.home) > 0; },
                           kWaitMs))
        << "the predictions page does not show " << record->basic.home;
    look_at(w, "predictions");

    // Top signals: a header with the count and one card per signal.
    click_tab(w, w.tab_top);
    ASSERT_TRUE(pump_until(*ip, [&] { return count_containing(texts_under(*ip, w.tab_top), " vs ") >= 2; }, kWaitMs))
        << "fewer than two signal cards: " << testing::PrintToString(texts_under(*ip, w.tab_top));
    EXPECT_EQ(count_containing(texts_under(*ip, w.tab_top), "Нет сигналов"), 0u);
    EXPECT_EQ(count_containing(texts_under(*ip, w.tab_top), "сигналов · ТБ 1.5 > 80%"), 1u);
    look_at(w, "top");

    // Accuracy: the previous day's settled games give figures for football and basketball.
    click_tab(w, w.tab_accuracy);
    const auto figures = [&] { return count_containing(texts_under(*ip, w.tab_accuracy), "точность: "); };
    ASSERT_TRUE(pump_until(*ip, [&] { return figures() >= 3; }, kWaitMs))
        << "accuracy cards without figures: " << testing::PrintToString(texts_under(*ip, w.tab_accuracy));
    look_at(w, "accuracy");

    // The other pages have their own content.
    for (const std::string* page : {&w.tab_saved, &w.tab_settings, &w.tab_faq, &w.tab_about}) {
        click_tab(w, *page);
        std::size_t shown = 0;
        for (const auto& t : texts_under(*ip, *page)) shown += !t.empty();
        EXPECT_GE(shown, 1u) << *page << " shows no text";
        look_at(w, page->substr(page->rfind('.') + 1));
    }

    // The basketball table: every game of today and the next two days.
    click_tab(w, w.tab_main);
    click_widget(*ip, w.btn_sport_basketball);
    ASSERT_TRUE(pump_until(*ip, [&] { return ip->call_list({w.tree_basketball, "children", ""}).size() >= 8; }, kWaitMs))
        << "the basketball table has fewer than eight games";
    look_at(w, "basketball", w.tree_basketball);

    // "⚡ Все надёжные ББ" lists the day's strong games: High or Medium, best market 55 % or more.
    std::set<std::string> strong;
    for (const std::string& item : ip->call_list({w.tree_basketball, "children", ""})) {
        const MatchRef& m = w.match_map_basketball.at(item);
        const std::string conf = m->bb_predictions.value("confidence", "");
        if ((conf == "High" || conf == "Medium") &&
            std::max({m->prob_bb_winner, m->prob_bb_total, m->prob_bb_handicap}) >= 0.55)
            strong.insert(m->basic.id);
    }
    ASSERT_FALSE(strong.empty()) << "no strong basketball game on the demo day";
    click_widget(*ip, w.btn_bb_reliable);
    const auto listed = [&] {
        std::set<std::string> ids;
        for (const std::string& item : ip->call_list({w.tree_basketball, "children", ""}))
            if (auto it = w.match_map_basketball.find(item); it != w.match_map_basketball.end())
                ids.insert(it->second->basic.id);
        return ids;
    };
    ASSERT_TRUE(pump_until(*ip, [&] { return listed() == strong; }, kWaitMs))
        << "listed " << listed().size() << " of " << strong.size() << " strong games";
    look_at(w, "basketball-reliable", w.tree_basketball);
    EXPECT_TRUE(notices.empty() || notices.front().kind == "info") << notices.front().message;
}

}  // namespace
}  // namespace tp::test
