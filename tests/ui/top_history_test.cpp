// The top-signals page and the basketball history page, driven through the real window
// under the private X server: cards clicked with xdotool, the verify button run against the
// fake results site on 127.0.0.1, widgets and the stores read back.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "app/paths.h"
#include "basketball/bb_engine.h"
#include "basketball/bb_games.h"
#include "basketball/bb_history.h"
#include "basketball/bb_model.h"
#include "basketball/bb_scores.h"
#include "basketball/bb_site.h"
#include "fakes/fake_bb_site.h"
#include "history/metrics.h"
#include "history/prediction_store.h"
#include "ui/detail/basketball_panel.h"
#include "ui/detail/football_panel.h"
#include "ui/tabs/bb_history_area.h"
#include "ui/tabs/bb_history_view.h"
#include "ui/tabs/top_tab.h"
#include "ui/theme.h"
#include "ui_support.h"

namespace tp::test {
namespace {

std::filesystem::path keep_shot(const char* name) {
    const char* keep = std::getenv("TP_KEEP_SCREENSHOTS");
    if (!keep || !*keep) return {};
    return std::filesystem::path(keep) / name;
}

MatchFull football(std::string id, std::string home, double tb15) {
    MatchFull m;
    m.basic.id = std::move(id);
    m.basic.home = std::move(home);
    m.basic.away = "Гости";
    m.basic.league = "РПЛ";
    m.basic.time = "19:00";
    m.basic.status = "scheduled";
    m.prob_tb15 = tb15;
    return m;
}

MatchFull basketball(const std::string& url, const std::string& p1, const std::string& p2) {
    BB_Match g = game_of(url, p1, p2);
    MatchFull m = make_basketball_match("bb_" + url, p1, p2, "20:00", "upcoming", "Единая лига", url, "");
    calculate_basketball_predictions(m, &g);
    return m;
}

int market_n(const AccuracyMetrics& m, const std::string& key) {
    for (const auto& [k, v] : m)
        if (k == key) return v.n;
    ADD_FAILURE() << "no market " << key;
    return -1;
}

std::shared_ptr<const std::vector<MatchFull>> list_of(std::vector<MatchFull> v) {
    return std::make_shared<const std::vector<MatchFull>>(std::move(v));
}

class TopHistoryTest : public WindowTest {
protected:
    void SetUp() override {
        shared_private_xvfb();
        WindowTest::SetUp();
        ip->call({"wm", "geometry", ".", "1600x950+0+0"});
        ASSERT_TRUE(init_db());
        // The fake site, with no waits between attempts and a fixed day.
        set_bb_scraper(std::make_shared<const BbScraper>(
            site.base_url(), bb_default_transport(), [](std::chrono::milliseconds) {},
            [] { return std::chrono::year_month_day{std::chrono::year{2026}, std::chrono::month{12},
                                                    std::chrono::day{21}}; }));
    }
    void TearDown() override {
        WindowTest::TearDown();
        set_bb_scraper(nullptr);
        BB_LIST_CACHE.clear();
    }

    ZaroduzodAro& open() {
        ZaroduzodAro& w = make_window();
        w.set_notice_presenter([this](const Notice& n) { notices.push_back(n); });
        // The saved list of the last start is read on a worker: the tests' own lists come after it.
        EXPECT_TRUE(wait_for(*ip, [&] { return !w.cache_load_pending(); }, "the start-up cache load"));
        return w;
    }

    std::string text(const std::string& w) { return call({w, "cget", "-text"}); }

    std::vector<std::string> selected_ids(ZaroduzodAro& w) {
        std::vector<std::string> out;
        for (const std::string& iid : ip->call_list({w.tree, "selection"})) out.push_back(w.match_map->at(iid)->basic.id);
        return out;
    }

    // The text of a canvas item of the top page.
    std::string item(ZaroduzodAro& w, const std::string& id) { return w.top_tab->item_text(id); }

    // The Tk windows in `path` and below it.
    int windows_under(const std::string& path) {
        int n = 1;
        for (const std::string& c : ip->call_list({"winfo", "children", path})) n += windows_under(c);
        return n;
    }

    // The bounding box of a canvas item of the top page, in root coordinates.
    std::array<int, 4> root_box(ZaroduzodAro& w, const std::string& id) {
        const std::string& c = w.top_tab->canvas;
        std::vector<std::string> b = ip->call_list({c, "bbox", id});
        EXPECT_EQ(b.size(), 4u) << "item " << id << " has no box";
        if (b.size() != 4) return {0, 0, 0, 0};
        const int dx = std::stoi(call({"winfo", "rootx", c})) - static_cast<int>(std::stod(call({c, "canvasx", 0})));
        const int dy = std::stoi(call({"winfo", "rooty", c})) - static_cast<int>(std::stod(call({c, "canvasy", 0})));
        return {std::stoi(b[0]) + dx, std::stoi(b[1]) + dy, std::stoi(b[2]) + dx, std::stoi(b[3]) + dy};
    }

    // Brings the top page up, scrolls card `i` into view, points at its "🔍 Детали" button
    // (its face lights up once the canvas has seen the pointer) and clicks it for real; then
    // waits for `done`, the state the jump leads to.
    void click_card(ZaroduzodAro& w, std::size_t i, const std::function<bool()>& done, const char* awaited) {
        // The first probe's offline banner would move the card between the aim and the click.
        ASSERT_TRUE(wait_for_first_probe(*ip, w));
        ip->call({w.notebook, "select", w.tab_top});
        ip->update();
        ASSERT_LT(i, w.top_tab->cards.size());
        const std::string& c = w.top_tab->canvas;
        const TopTab::Card& card = w.top_tab->cards[i];
        const double region = std::stod(ip->call_list({c, "cget", "-scrollregion"}).at(3));
        const double card_top = w.top_tab->card_top(i);
        ip->call({c, "yview", "moveto", std::max(0.0, card_top - 20) / region});
        ip->update();
        ASSERT_FALSE(card.btn_select.empty()) << "card " << i << " not drawn once scrolled into view";
        const auto box = root_box(w, card.btn_select);
        const std::string x = std::to_string((box[0] + box[2]) / 2), y = std::to_string((box[1] + box[3]) / 2);
        xdotool(*ip, "mousemove " + x + " " + y);
        ASSERT_TRUE(pump_until(*ip, [&] { return call({c, "itemcget", card.btn_select, "-fill"}) == THEME.bg_hover; },
                               20000))
            << "card " << i << "'s button never lit up under the pointer";
        xdotool(*ip, "click 1");
        ASSERT_TRUE(pump_until(*ip, done, 20000)) << "after a click on card " << i << ": " << awaited;
    }

    // The top page's view: its first and last fractions.
    std::pair<double, double> view(ZaroduzodAro& w) {
        const auto v = ip->call_list({w.top_tab->canvas, "yview"});
        return {std::stod(v.at(0)), std::stod(v.at(1))};
    }

    // Moves the top page's view as a drag of its scrollbar does (the scrollbar's own command).
    void scrollbar_moveto(ZaroduzodAro& w, double fraction) {
        std::vector<tk::Word> words;
        for (const std::string& word : ip->call_list({w.top_tab->frame->v_scrollbar, "cget", "-command"})) words.emplace_back(word);
        words.emplace_back("moveto");
        words.emplace_back(fraction);
        ip->call(words);
        ip->update();
    }

    // Wheels the top page from its top to its end with real wheel notches over the canvas,
    // calling `at_view` at each view it stops at (the first and the last included).
    void wheel_through(ZaroduzodAro& w, const std::function<void()>& at_view) {
        ip->call({w.notebook, "select", w.tab_top});
        ip->update();
        scrollbar_moveto(w, 0);
        const std::string& c = w.top_tab->canvas;
        const int x = std::stoi(call({"winfo", "rootx", c})) + std::stoi(call({"winfo", "width", c})) / 2;
        const int y = std::stoi(call({"winfo", "rooty", c})) + std::stoi(call({"winfo", "height", c})) / 2;
        xdotool(*ip, "mousemove " + std::to_string(x) + " " + std::to_string(y));
        for (int steps = 0; steps < 1000; ++steps) {
            ip->update();
            at_view();
            if (view(w).second >= 1.0) return;
            const double before = view(w).first;
            xdotool(*ip, "click --repeat 5 --delay 1 5");
            ASSERT_TRUE(wait_for(*ip, [&] { return view(w).first > before; }, "the wheel to move the top page down"));
        }
        FAIL() << "the wheel never reached the end of the top page";
    }

    // The texts of the card items in the top page's view (the header left out).
    std::vector<std::string> texts_in_view(ZaroduzodAro& w) {
        const std::string& c = w.top_tab->canvas;
        const double top = std::stod(call({c, "canvasy", 0}));
        const double bottom = top + std::stod(call({"winfo", "height", c}));
        std::vector<std::string> out;
        for (const std::string& id : ip->call_list({c, "find", "overlapping", 0, top + 1, 10000, bottom - 1}))
            if (call({c, "type", id}) == "text" && id != w.top_tab->header) out.push_back(item(w, id));
        return out;
    }

    std::vector<Notice> notices;
    FakeBbSite site;
};

TEST_F(TopHistoryTest, CardsFollowTheListAndJumpToTheMatchOfTheNewerList) {
    ZaroduzodAro& w = open();
    EXPECT_EQ(text(w.top_tab->top_placeholder), "Нажмите ⟳ Обновить, чтобы собрать топ сигналов");

    // An empty list: only the "none" text.
    w._replace_matches(list_of({}));
    EXPECT_FALSE(call({"winfo", "exists", w.top_tab->top_placeholder}) == "1");
    EXPECT_EQ(item(w, w.top_tab->header), "Нет сигналов (ТБ 1.5 > 80%)");
    EXPECT_TRUE(w.top_tab->cards.empty());

    w._replace_matches(list_of({football("f1", "Зенит", 0.85), football("f2", "Спартак", 0.9),
                                football("f3", "Урал", 0.5), basketball("http://x.test/g/1", "Химки", "ЦСКА")}));
    EXPECT_EQ(item(w, w.top_tab->header), "⚽ 2 сигналов · ТБ 1.5 > 80%");
    ASSERT_EQ(w.top_tab->cards.size(), 2u);
    const TopTab::Card& first = w.top_tab->cards[0];
    EXPECT_EQ(item(w, first.prob_lbl), "90.0%");
    EXPECT_EQ(item(w, first.teams_lbl), "Спартак vs Гости");
    EXPECT_EQ(item(w, first.status_lbl), "[ТБ 1.5] · РПЛ 19:00");
    EXPECT_EQ(item(w, first.btn_text), "🔍 Детали");
    {
        // The cards are drawn in the card colour across the page, the texts inside the card
        // in their row order, the status at the right and the button below them.
        ip->call({w.notebook, "select", w.tab_top});
        Image img = screenshot_root(*ip, keep_shot("top-tab.png"));
        const auto card = root_box(w, first.frame);
        const int width = card[2] - card[0];
        EXPECT_GT(width, std::stoi(call({"winfo", "width", w.tab_top})) * 9 / 10);
        EXPECT_GT(share_of(img, card[0], card[1], width, card[3] - card[1], colour(THEME.bg_card)), 0.5);
        const auto prob = root_box(w, first.prob_lbl), teams = root_box(w, first.teams_lbl);
        const auto status = root_box(w, first.status_lbl), button = root_box(w, first.btn_select);
        EXPECT_LT(prob[2], teams[0]);
        EXPECT_GT(status[0], teams[2]);
        EXPECT_GT(status[2], card[2] - 40);
        EXPECT_GT(button[1], std::max({prob[3], teams[3], status[3]}));
        EXPECT_LT(button[3], card[3]);
        EXPECT_NEAR((button[0] + button[2]) / 2, (card[0] + card[2]) / 2, 3);
        // The page follows the window's width: the card, its status and its button with it.
        call({"wm", "geometry", ".", "1300x950"});
        ASSERT_TRUE(pump_until(*ip, [&] { return root_box(w, first.frame)[2] < card[2] - 200; }, 20000))
            << "the card never narrowed with the window";
        const auto narrow = root_box(w, first.frame);
        EXPECT_NEAR(root_box(w, first.status_lbl)[2] - status[2], narrow[2] - card[2], 2);
        const auto nb = root_box(w, first.btn_select);
        EXPECT_NEAR((nb[0] + nb[2]) / 2, (narrow[0] + narrow[2]) / 2, 3);
        call({"wm", "geometry", ".", "1600x950"});
    }

    // A switch of the view draws the page for the sport now on view.
    w._switch_sport("basketball");
    EXPECT_EQ(item(w, w.top_tab->header), "Нет сигналов (вероятность > 70%)");
    w._switch_sport("football");
    EXPECT_EQ(item(w, w.top_tab->header), "⚽ 2 сигналов · ТБ 1.5 > 80%");

    // A newer list arrives without a rebuild of the page: the card of "Спартак" still holds
    // the old record, and its jump finds the new record with the same id.
    auto newer = list_of({football("f3", "Урал", 0.5), football("f2", "Спартак", 0.91), football("f1", "Зенит", 0.85)});
    w.matches = newer;
    w.apply_filters();
    ip->update();
    click_card(w, 0, [&] { return w._current_match && !w._details_after_id && !w._loading_indicator; },
               "the details of the card's match");
    EXPECT_EQ(call({w.notebook, "select"}), w.tab_main);
    EXPECT_EQ(selected_ids(w), (std::vector<std::string>{"f2"}));
    EXPECT_EQ(w._current_match.get(), &(*newer)[1]);
    EXPECT_EQ(text(w.football_panel->lbl_match_title).find("Спартак"), 0u) << text(w.football_panel->lbl_match_title);

    // The keyboard: the page takes the focus, Down moves it to the second card's button
    // (its focus ring there), Return runs it.
    {
        const std::string& c = w.top_tab->canvas;
        auto ring_on = [&](std::size_t i) {
            const auto ring = ip->call_list({c, "find", "withtag", "focusring"});
            if (ring.size() != 1) return false;
            const auto r = ip->call_list({c, "coords", ring[0]});
            const auto b = ip->call_list({c, "coords", w.top_tab->cards[i].btn_select});
            return std::stod(r[1]) > std::stod(b[1]) && std::stod(r[3]) < std::stod(b[3]);
        };
        ip->call({w.notebook, "select", w.tab_top});
        ip->call({"focus", "-force", c});
        ASSERT_TRUE(pump_until(*ip, [&] { return ring_on(0); }, 20000)) << "no focus ring on the first card";
        xdotool(*ip, "key Down");
        ASSERT_TRUE(pump_until(*ip, [&] { return ring_on(1); }, 20000)) << "Down did not move the focus to card 1";
        xdotool(*ip, "key Return");
        ASSERT_TRUE(pump_until(*ip, [&] { return selected_ids(w) == std::vector<std::string>{"f1"}; }, 20000))
            << "Return on card 1 did not bring its match up";
        EXPECT_EQ(call({w.notebook, "select"}), w.tab_main);
    }

    // A list without "Зенит": its card's jump selects nothing and leaves the empty message.
    w.matches = list_of({football("f3", "Урал", 0.5)});
    w.apply_filters();
    ip->update();
    click_card(w, 1, [&] { return !w._current_match; }, "the current match cleared by the jump's switch");
    EXPECT_TRUE(selected_ids(w).empty());
    EXPECT_EQ(call({"winfo", "ismapped", w.football_panel->placeholder}), "1");

    // A rebuild asked for while one runs is dropped.
    w.top_tab->refreshing = true;
    w._refresh_top_matches();
    EXPECT_EQ(w.top_tab->cards.size(), 2u);
    w.top_tab->refreshing = false;
    w._refresh_top_matches();
    EXPECT_EQ(item(w, w.top_tab->header), "Нет сигналов (ТБ 1.5 > 80%)");
}

TEST_F(TopHistoryTest, ManySignalsAreLaidOutAtOnceOnAFixedNumberOfWindows) {
    ZaroduzodAro& w = open();
    w._replace_matches(list_of({football("x", "Одна", 0.99)}));
    const int windows_for_one = windows_under(w.tab_top);
    std::vector<MatchFull> many;
#pragma GCC diagnostic push
    // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
    for (int i = 0; i < 250; ++i) many.push_back(football("m" + std::to_string(i), "Команда " + std::to_string(i), 0.81 + i / 10000.0));
#pragma GCC diagnostic pop
    w._replace_matches(list_of(many));
    EXPECT_EQ(item(w, w.top_tab->header), "⚽ 250 сигналов · ТБ 1.5 > 80%");
    ASSERT_EQ(w.top_tab->cards.size(), 250u);
    ip->call({w.notebook, "select", w.tab_top});
    ip->update();
    EXPECT_EQ(item(w, w.top_tab->cards[0].teams_lbl), "Команда 249 vs Гости");  // strongest first
    scrollbar_moveto(w, 1.0);
    ASSERT_FALSE(w.top_tab->cards[249].teams_lbl.empty()) << "the last card not drawn at the page's end";
    EXPECT_EQ(item(w, w.top_tab->cards[249].teams_lbl), "Команда 0 vs Гости");
    EXPECT_EQ(item(w, w.top_tab->cards[249].prob_lbl), "81.0%");
    EXPECT_EQ(windows_under(w.tab_top), windows_for_one);
    // Every card below the one before it, none overlapping: each pair seen drawn together.
    std::vector<bool> pair_seen(250, false);
    wheel_through(w, [&] {
        for (std::size_t i = 1; i < w.top_tab->cards.size(); ++i) {
            if (w.top_tab->cards[i - 1].frame.empty() || w.top_tab->cards[i].frame.empty()) continue;
            const auto above = ip->call_list({w.top_tab->canvas, "bbox", w.top_tab->cards[i - 1].frame});
            const auto below = ip->call_list({w.top_tab->canvas, "bbox", w.top_tab->cards[i].frame});
            ASSERT_LT(std::stoi(above[3]), std::stoi(below[1])) << "card " << i;
            pair_seen[i] = true;
        }
    });
    EXPECT_EQ(std::count(pair_seen.begin() + 1, pair_seen.end(), true), 249);

    // A card far down the page: scrolled to and clicked, it brings its match up.
    click_card(w, 200, [&] { return w._current_match && !w._details_after_id && !w._loading_indicator; },
               "the details of card 200's match");
    EXPECT_EQ(selected_ids(w), (std::vector<std::string>{"m49"}));

    // A new list arrives while the page is scrolled down: only its cards remain on the page.
    w._replace_matches(list_of(many));
    scrollbar_moveto(w, 0.5);
    w._replace_matches(list_of({football("x", "Одна", 0.99)}));
    ip->update();
    ASSERT_EQ(w.top_tab->cards.size(), 1u);
    EXPECT_EQ(item(w, w.top_tab->header), "⚽ 1 сигналов · ТБ 1.5 > 80%");
    std::vector<std::string> texts;
    for (const std::string& id : ip->call_list({w.top_tab->canvas, "find", "all"}))
        if (call({w.top_tab->canvas, "type", id}) == "text") texts.push_back(item(w, id));
    EXPECT_EQ(texts, (std::vector<std::string>{"⚽ 1 сигналов · ТБ 1.5 > 80%", "99.0%", "Одна vs Гости",
                                               "[ТБ 1.5] · РПЛ 19:00", "🔍 Детали"}));
    EXPECT_EQ(windows_under(w.tab_top), windows_for_one);
}

TEST_F(TopHistoryTest, ScrollingThroughThePageShowsEachCardOnceOnABoundedCanvas) {
    ZaroduzodAro& w = open();
    // The first probe's offline banner would shorten the page under a card just scrolled to.
    ASSERT_TRUE(wait_for_first_probe(*ip, w));
    auto many = [](int n) {
        std::vector<MatchFull> out;
        for (int i = 0; i < n; ++i)
            out.push_back(football("m" + std::to_string(i), "Команда " + std::to_string(i), 0.81 + i / 100000.0));
        return list_of(std::move(out));
    };
    w._replace_matches(many(250));
    ASSERT_EQ(w.top_tab->cards.size(), 250u);
    const std::string& c = w.top_tab->canvas;
    auto items = [&] { return ip->call_list({c, "find", "all"}).size(); };

    // The keyboard walks past the first view: each focused card is drawn, in view, with its
    // ring on its button; Return runs the card it reached.
    ip->call({w.notebook, "select", w.tab_top});
    ip->update();
    auto ring_on = [&](std::size_t i) {
        const auto ring = ip->call_list({c, "find", "withtag", "focusring"});
        const TopTab::Card& card = w.top_tab->cards[i];
        if (ring.size() != 1 || card.btn_select.empty()) return false;
        const auto r = ip->call_list({c, "coords", ring[0]});
        const auto b = ip->call_list({c, "coords", card.btn_select});
        const double top = std::stod(call({c, "canvasy", 0}));
        const double bottom = top + std::stod(call({"winfo", "height", c}));
        return std::stod(r[1]) > std::stod(b[1]) && std::stod(r[3]) < std::stod(b[3]) && w.top_tab->card_top(i) >= top &&
               std::stod(b[3]) < bottom;
    };
    ip->call({"focus", "-force", c});
    ASSERT_TRUE(wait_for(*ip, [&] { return ring_on(0); }, "the focus ring on the first card"));
    const std::size_t far = 20;
    for (std::size_t i = 1; i <= far; ++i) {
        xdotool(*ip, "key Down");
        ASSERT_TRUE(wait_for(*ip, [&] { return ring_on(i); }, "Down to bring card " + std::to_string(i) + " into view with its ring"));
    }
    EXPECT_GT(view(w).first, 0.0) << "the page never scrolled for the keyboard";
    xdotool(*ip, "key Up");
    ASSERT_TRUE(wait_for(*ip, [&] { return ring_on(far - 1); }, "Up to move the ring back one card"));
    xdotool(*ip, "key Return");
    ASSERT_TRUE(wait_for(*ip, [&] { return selected_ids(w) == std::vector<std::string>{"m230"}; },
                         "Return on card 19 to bring its match up"));
    std::map<std::string, int> views_of;  // a card's teams text: the views it was seen in
    std::size_t most_items = 0;
    wheel_through(w, [&] {
        most_items = std::max(most_items, items());
        std::vector<std::string> texts = texts_in_view(w);
        std::map<std::string, int> in_this_view;
        for (const std::string& t : texts)
            if (t.rfind("Команда ", 0) == 0) ++in_this_view[t];
        for (const auto& [t, n] : in_this_view) {
            EXPECT_EQ(n, 1) << t << " drawn " << n << " times in one view";
            ++views_of[t];
        }
    });
    // Every card seen in view, strongest first down to the weakest at the end.
    for (int i = 0; i < 250; ++i)
        EXPECT_TRUE(views_of.count("Команда " + std::to_string(i) + " vs Гости")) << "card of Команда " << i << " never in view";
    EXPECT_EQ(views_of.size(), 250u);
    const std::vector<std::string> at_end = texts_in_view(w);
    EXPECT_NE(std::find(at_end.begin(), at_end.end(), "Команда 0 vs Гости"), at_end.end());
    // The canvas holds a few views' worth of cards, not the page.
    EXPECT_LT(most_items, 9u * 250 / 4) << "items for 250 cards";

    // Ten times the cards: no more items at the top or at the end.
    w._replace_matches(many(2500));
    ASSERT_EQ(w.top_tab->cards.size(), 2500u);
    ip->update();
    EXPECT_LE(items(), most_items) << "at the top of 2,500 cards";
    scrollbar_moveto(w, 1.0);
    EXPECT_LE(items(), most_items) << "at the end of 2,500 cards";
    ASSERT_FALSE(w.top_tab->cards[2499].teams_lbl.empty());
    EXPECT_EQ(item(w, w.top_tab->cards[2499].teams_lbl), "Команда 0 vs Гости");
    EXPECT_TRUE(w.top_tab->cards[0].frame.empty()) << "the first card still drawn at the end of the page";
}

TEST_F(TopHistoryTest, TheCardsFollowTheZoom) {
    ZaroduzodAro& w = open();
    w._replace_matches(list_of({football("x", "Одна", 0.99)}));
    ASSERT_TRUE(pump_until(*ip, [&] { return w.top_tab->cards.size() == 1; }, 20000))
        << "the card never arrived";
    const std::string& c = w.top_tab->canvas;
    auto card_height = [&] {
        const auto b = ip->call_list({c, "bbox", w.top_tab->cards.at(0).frame});
        return b.size() == 4 ? std::stoi(b[3]) - std::stoi(b[1]) : 0;
    };
    auto prob_points = [&] {
        const std::string font = call({c, "itemcget", w.top_tab->cards.at(0).prob_lbl, "-font"});
        return std::stoi(call({"font", "actual", font, "-size"}));
    };
    const int h100 = card_height();
    EXPECT_EQ(prob_points(), 12);
    for (int step = 1; step <= 5; ++step) {
        click_widget(*ip, w.btn_zoom_in);
        ASSERT_TRUE(pump_until(*ip, [&] { return call({w.zoom_lbl, "cget", "-text"}) == std::to_string(100 + 10 * step) + "%"; },
                               20000))
            << "the zoom never reached " << 100 + 10 * step << " %";
    }
    ASSERT_TRUE(pump_until(*ip, [&] { return w.top_tab->cards.size() == 1; }, 20000));
    EXPECT_EQ(prob_points(), 18);  // 12 points at 150 %
    EXPECT_GT(card_height(), h100 + 10) << "the card kept its 100 % height of " << h100;
    EXPECT_EQ(item(w, w.top_tab->cards.at(0).teams_lbl), "Одна vs Гости");
}

// The page follows the sport on view: a click on the other sport draws it for that sport, a
// zoom step for the sport on view then. At every zoom step and at the page's smallest width
// the percentage, the teams and the status text of each card stand apart.
TEST_F(TopHistoryTest, ThePageFollowsTheSportOnViewAndItsCardsReadCleanlyAtEveryZoomAndWidth) {
    ZaroduzodAro& w = open();
    MatchFull short_names = football("f1", "Рубин", 0.86);
    short_names.basic.away = "Зенит";
    MatchFull long_names = football("f2", "Крылья Советов Самара", 0.912);
    long_names.basic.away = "Факел Воронеж";
    long_names.basic.league = "Российская Премьер-Лига";
    MatchFull bb = basketball(site.base_url() + "/ru/basketball/game/a/", "Химки", "ЦСКА");
    bb.prob_bb_winner = 0.8;
    w._replace_matches(list_of({short_names, long_names, bb}));
    ip->call({w.notebook, "select", w.tab_top});
    const std::string football_header = "⚽ 2 сигналов · ТБ 1.5 > 80%";
    const std::string basketball_header = "🏀 1 сигналов · вероятность > 70%";
    auto header_is = [&](const std::string& want) {
        return pump_until(*ip, [&] { return !w.top_tab->header.empty() && item(w, w.top_tab->header) == want; }, 20000);
    };
    ASSERT_TRUE(header_is(football_header)) << item(w, w.top_tab->header);

    const std::string& c = w.top_tab->canvas;
    auto box = [&](const std::string& id) {
        const auto b = ip->call_list({c, "bbox", id});
        EXPECT_EQ(b.size(), 4u) << id;
        return b.size() == 4 ? std::array<int, 4>{std::stoi(b[0]), std::stoi(b[1]), std::stoi(b[2]), std::stoi(b[3])}
                             : std::array<int, 4>{0, 0, 0, 0};
    };
    // Every drawn card: its three texts left to right with room between, all inside the card.
    auto cards_read_cleanly = [&](const std::string& when) {
        ip->update();
        int drawn = 0;
        for (const TopTab::Card& card : w.top_tab->cards) {
            if (card.frame.empty()) continue;
            ++drawn;
            const auto face = box(card.frame), prob = box(card.prob_lbl), teams = box(card.teams_lbl);
            const std::string status_text = item(w, card.status_lbl);
            EXPECT_FALSE(item(w, card.teams_lbl).empty()) << when;
            EXPECT_LE(prob[2], teams[0]) << when << ": " << item(w, card.prob_lbl) << " runs into "
                                         << item(w, card.teams_lbl);
            if (!status_text.empty()) {
                const auto status = box(card.status_lbl);
                EXPECT_LT(teams[2], status[0]) << when << ": " << item(w, card.teams_lbl) << " runs into "
                                               << status_text;
                EXPECT_LE(status[2], face[2]) << when;
            }
            EXPECT_GE(prob[0], face[0]) << when;
            EXPECT_LE(teams[2], face[2]) << when;
        }
        EXPECT_GT(drawn, 0) << when;
    };
    cards_read_cleanly("100 %");

    click_widget(*ip, w.btn_sport_basketball);
    ASSERT_TRUE(header_is(basketball_header)) << item(w, w.top_tab->header);
    ASSERT_EQ(w.top_tab->cards.size(), 1u);
    EXPECT_EQ(item(w, w.top_tab->cards[0].teams_lbl), "Химки vs ЦСКА");
    ip->update();
    screenshot_root(*ip, keep_shot("top-after-switch-basketball.png"));
    auto zoom_step = [&](int percent) {
        click_widget(*ip, w.btn_zoom_in);
        ASSERT_TRUE(pump_until(*ip, [&] { return call({w.zoom_lbl, "cget", "-text"}) == std::to_string(percent) + "%"; },
                               20000))
            << "the zoom never reached " << percent << " %";
    };
    zoom_step(110);
    ASSERT_TRUE(header_is(basketball_header)) << "a zoom step in the basketball view: " << item(w, w.top_tab->header);
    cards_read_cleanly("110 %, basketball");

    click_widget(*ip, w.btn_sport_football);
    ASSERT_TRUE(header_is(football_header)) << item(w, w.top_tab->header);
    for (int percent = 120; percent <= 150; percent += 10) {
        zoom_step(percent);
        ASSERT_TRUE(header_is(football_header)) << percent << " %: " << item(w, w.top_tab->header);
        cards_read_cleanly(std::to_string(percent) + " %");
    }
    EXPECT_EQ(item(w, w.top_tab->cards[0].teams_lbl), "Крылья Советов Самара vs Факел Воронеж");
    screenshot_root(*ip, keep_shot("top-150.png"));

    // The smallest page: the window at its least size, where the divider leaves the
    // notebook what its tab titles ask for.
    const int wide = std::stoi(call({"winfo", "width", c}));
    ip->call({"wm", "geometry", ".", "1280x720+0+0"});
    ASSERT_TRUE(pump_until(*ip, [&] { return std::stoi(call({"winfo", "width", c})) < wide - 100; }, 20000))
        << "the page kept its width of " << wide;
    ip->update();
    cards_read_cleanly("smallest width " + call({"winfo", "width", c}));
    const std::string narrow_teams = item(w, w.top_tab->cards[0].teams_lbl);
    RecordProperty("smallest_page_width", call({"winfo", "width", c}));
    std::cerr << "smallest page width " << call({"winfo", "width", c}) << ": \"" << narrow_teams << "\" / \""
              << item(w, w.top_tab->cards[0].status_lbl) << "\"\n";
    screenshot_root(*ip, keep_shot("top-smallest-width.png"));
}

TEST_F(TopHistoryTest, ABasketballCardSwitchesTheViewAndAHiddenMatchIsNotSelected) {
    ZaroduzodAro& w = open();
    const std::string url = site.base_url() + "/ru/basketball/game/a/";
    MatchFull strong = basketball(url, "Химки", "ЦСКА");
    strong.prob_bb_winner = 0.8;
    MatchFull other = basketball(site.base_url() + "/ru/basketball/game/b/", "Зенит", "Уникс");
    other.prob_bb_winner = other.prob_bb_total = other.prob_bb_handicap = 0.75;
    w._switch_sport("basketball");
    w._replace_matches(list_of({football("f1", "Зенит", 0.95), other, strong}));
    EXPECT_EQ(item(w, w.top_tab->header), "🏀 2 сигналов · вероятность > 70%");
    ASSERT_EQ(w.top_tab->cards.size(), 2u);
    EXPECT_EQ(item(w, w.top_tab->cards[0].teams_lbl), "Химки vs ЦСКА");
    EXPECT_EQ(item(w, w.top_tab->cards[1].status_lbl).rfind("[Победитель: ", 0), 0u);

    click_card(w, 0, [&] { return w._current_match && !w._details_after_id && !w._loading_indicator; },
               "the details of the basketball card's match");
    EXPECT_EQ(call({"set", w.sport_view}), "basketball");
    EXPECT_EQ(selected_ids(w), (std::vector<std::string>{"bb_" + url}));
    EXPECT_EQ(text(w.basketball_panel->bb_title_lbl), "Химки — ЦСКА");

    // The table's search hides "Зенит": its card switches and selects nothing.
    ip->set_var(w.search_var, "Химки");
    w.apply_filters();
    ip->update();
    click_card(w, 1, [&] { return !w._current_match; }, "the current match cleared by the jump's switch");
    EXPECT_EQ(call({"set", w.sport_view}), "basketball");
    EXPECT_TRUE(selected_ids(w).empty());
}

class HistoryPageTest : public TopHistoryTest {
protected:
    std::string game(const std::string& slug) { return "/ru/basketball/game/" + slug + "/"; }

    // A stored prediction of the store as a run writes it, last saved on 2026-12-20.
    void store_row(const std::string& url, const std::string& p1, const std::string& p2) {
        MatchFull rec = basketball(url, p1, p2);
        ASSERT_TRUE(save_prediction_sql(rec));
        SQLite::Database db(DB_PATH().string(), SQLite::OPEN_READWRITE);
        SQLite::Statement st(db, "UPDATE predictions SET timestamp = '2026-12-20 12:00:00' WHERE match_id = ?");
        st.bind(1, "bb_" + url);
        ASSERT_EQ(st.exec(), 1);
    }

    std::string stored_score(const std::string& url) {
        SQLite::Database db(DB_PATH().string(), SQLite::OPEN_READONLY);
        SQLite::Statement st(db, "SELECT COALESCE(actual_score, '') FROM predictions WHERE match_id = ?");
        st.bind(1, "bb_" + url);
        return st.executeStep() ? st.getColumn(0).getString() : "<no row>";
    }

    std::vector<std::vector<std::string>> rows(ZaroduzodAro& w) {
        std::vector<std::vector<std::string>> out;
        const std::string& tree = w.basketball_panel->bb_hist_tree;
        for (const std::string& iid : ip->call_list({tree, "children", ""}))
            out.push_back(ip->call_list({tree, "item", iid, "-values"}));
        return out;
    }

    // Shows a basketball match, which fills the history page, and brings that page up.
    void show_history(ZaroduzodAro& w) {
        w._switch_sport("basketball");
        w._replace_matches(list_of({basketball(site.base_url() + game("shown"), "Химки", "ЦСКА")}));
        w._jump_to_match(w.match_map->begin()->second);
        ASSERT_TRUE(pump_until(*ip, [&] { return w._current_match && !w._details_after_id; }));
        ip->call({w.basketball_panel->nb_basketball_detail, "select", w.basketball_panel->tab_bb_hist});
        ip->update();
    }
};

TEST_F(HistoryPageTest, VerifySettlesHistoryEntriesAndStoreRowsAgainstTheFakeSite) {
    const std::string root = site.base_url();
    // Today's list: game "a" ended 90:80. The day before: "d" ended 70:75. The other days
    // are empty; "e" and "b" are found on their own pages only, "b" without a score.
    auto ended = [](const std::string& href, std::string p1, std::string p2, std::string a, std::string b) {
        FakeBbGame g;
        g.href = href;
        g.p1 = std::move(p1);
        g.p2 = std::move(p2);
        g.score = std::pair{std::move(a), std::move(b)};
        g.data_type = "ended";
        return g;
    };
    site.set_day("", {{"Единая лига", {ended(game("a"), "Химки", "ЦСКА", "90", "80")}}});
    site.set_day("2026-12-20", {{"Единая лига", {ended(game("d"), "Зенит", "Уникс", "70", "75")}}});
    for (const char* d : {"2026-12-21", "2026-12-19", "2026-12-18", "2026-12-17"}) site.set_day(d, {});
    FakeBbMatchPage e_page;
    e_page.head_score = std::pair{std::string("101"), std::string("99")};
    e_page.text = "Матч завершён";
    site.set_match(game("e"), e_page);
    FakeBbMatchPage b_page;
    b_page.text = "Матч ещё не начался";
    site.set_match(game("b"), b_page);

    // History: "a" and "b" pending, an older settled entry. Store: "a", "d", "e" pending.
    BB_add_entry(game_of(root + game("a"), "Химки", "ЦСКА"), BB_predict(game_of(root + game("a"), "Химки", "ЦСКА")));
    BB_add_entry(game_of(root + game("b"), "Локомотив", "Пари НН"),
                 BB_predict(game_of(root + game("b"), "Локомотив", "Пари НН")));
    {
        auto entries = BB_load_history();
        BB_HistoryEntry old = entries[0];
        old.url = root + game("old");
        old.created_at = "2025-03-01 18:00";
        old.status = "won";
        old.final_score = "88:80";
        entries.push_back(old);
        BB_save_history(entries);
    }
    store_row(root + game("a"), "Химки", "ЦСКА");
    store_row(root + game("d"), "Зенит", "Уникс");
    store_row(root + game("e"), "Самара", "Енисей");
    EXPECT_EQ(market_n(compute_accuracy_metrics("basketball"), "bb_total"), 0);

    ZaroduzodAro& w = open();
    show_history(w);
    auto before = rows(w);
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before[2][0], "2025-03-01");  // newest day first
    EXPECT_EQ(before[2][6], "✅");
    EXPECT_EQ(before[0][6], "…");
    const std::string summary = w.detail_widgets.at("bb_hist_lbl");
    EXPECT_EQ(text(summary), "Записей: 3   ·   проверено: 1   ·   ✅ 1   ·   ❌ 0   ·   ожидают: 2   ·   винрейт: 100.0%");

    site.clear_log();
    const std::string btn = w.basketball_panel->btn_bb_hist_verify;
    click_widget(*ip, btn);
    ASSERT_TRUE(pump_until(*ip, [&] { return !notices.empty(); }, 20000)) << "no notice";
    ASSERT_TRUE(pump_until(*ip, [&] { return text(btn) == "✔ Проверить результаты"; }));
    EXPECT_EQ(notices.back().kind, "success");
    EXPECT_EQ(notices.back().title, "История проверена");
    // What this run settled: the home side is every game's pick (its form is the better one),
    // so "a" (90:80) and "e" (101:99) won and "d" (70:75) lost; the older entry is not counted.
    EXPECT_EQ(notices.back().message, "Проверено: ✅ 2 / ❌ 1");
    EXPECT_EQ(call({btn, "cget", "-state"}), "normal");

    // The history and the table: "a" settled, "b" still pending.
    const auto entries = BB_load_history();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].status, "won");
    EXPECT_EQ(entries[0].final_score, "90:80");
    EXPECT_EQ(entries[1].status, "pending");
    auto after = rows(w);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0][6], "✅");
    EXPECT_EQ(after[1][6], "…");
    EXPECT_EQ(text(summary), "Записей: 3   ·   проверено: 2   ·   ✅ 2   ·   ❌ 0   ·   ожидают: 1   ·   винрейт: 100.0%");

    // The store: all three rows settled, and the accuracy figures count them.
    EXPECT_EQ(stored_score(root + game("a")), "90:80");
    EXPECT_EQ(stored_score(root + game("d")), "70:75");
    EXPECT_EQ(stored_score(root + game("e")), "101:99");
    const auto metrics = compute_accuracy_metrics("basketball");
    EXPECT_EQ(market_n(metrics, "bb_total"), 3);
    EXPECT_EQ(market_n(metrics, "bb_winner"), 3);

    // Requests: each day list once, and a game page only where the lists had no score.
    std::map<std::string, int> per_path;
    for (const auto& r : site.requests()) ++per_path[r.path];
    for (const char* d : {"", "2026-12-21", "2026-12-20", "2026-12-17"})
        EXPECT_EQ(per_path[FakeBbSite::day_path(d)], 1) << d;
    EXPECT_EQ(per_path[game("a")], 0);
    EXPECT_EQ(per_path[game("d")], 0);
    EXPECT_EQ(per_path[game("e")], 1);
    EXPECT_EQ(per_path[game("b")], 1);
    EXPECT_EQ(site.requests().size(), 8u);

    // The statistics button.
    notices.clear();
    click_widget(*ip, w.basketball_panel->btn_bb_hist_stats);
    ASSERT_TRUE(pump_until(*ip, [&] { return !notices.empty(); }));
    EXPECT_EQ(notices.back().title, "История баскетбола");
    EXPECT_EQ(notices.back().message,
              "Всего прогнозов: 3\nПроверено: 2\nУспешных: 2\nНеудачных: 0\nОжидают результата: 1\nВинрейт: 100.0%");
    Image shot = screenshot_root(*ip, keep_shot("bb-history.png"));
    EXPECT_GT(distinct_colours(shot, 0, 0, shot.width, shot.height), 8);
}

// Rows and entries saved the day before for games that are now unplayed, live and finished:
// the verify button settles the finished game alone, with its real score, and counts it.
TEST_F(HistoryPageTest, VerifySettlesOnlyTheFinishedGameAmongUnplayedAndLiveOnes) {
    const std::string root = site.base_url();
    for (const char* d : {"", "2026-12-21", "2026-12-20", "2026-12-19", "2026-12-18", "2026-12-17"}) site.set_day(d, {});
    // Every page carries both teams' recent games, with their scores.
    const std::vector<FakeBbRow> form = {{"Самара", "88", "Зенит", "80"}, {"Енисей", "91", "Уникс", "85"}};
    FakeBbMatchPage unplayed;
    unplayed.t1 = unplayed.t2 = form;
    unplayed.text = "Финал. Начало в 19:30";
    FakeBbMatchPage live = unplayed;
    live.head_score = std::pair{std::string("45"), std::string("40")};
    live.text = "3-я четверть";
    FakeBbMatchPage done = unplayed;
    done.head_score = std::pair{std::string("81"), std::string("77")};
    done.text = "Матч завершён";
    site.set_match(game("u"), unplayed);
    site.set_match(game("l"), live);
    site.set_match(game("f"), done);
    for (const char* slug : {"u", "l", "f"}) {
        const BB_Match g = game_of(root + game(slug), "Самара", "Енисей");
        BB_add_entry(g, BB_predict(g));
        store_row(root + game(slug), "Самара", "Енисей");
    }

    ZaroduzodAro& w = open();
    show_history(w);
    ASSERT_EQ(rows(w).size(), 3u);
    const std::string btn = w.basketball_panel->btn_bb_hist_verify;
    click_widget(*ip, btn);
    ASSERT_TRUE(pump_until(*ip, [&] { return !notices.empty(); }, 20000)) << "no notice";
    ASSERT_TRUE(pump_until(*ip, [&] { return text(btn) == BB_VERIFY_IDLE; }));
    // The home side is the pick (its form is the better one) and won 81:77.
    EXPECT_EQ(notices.back().title, "История проверена");
    EXPECT_EQ(notices.back().message, "Проверено: ✅ 1 / ❌ 0");

    std::map<std::string, BB_HistoryEntry> by_url;
    for (const auto& e : BB_load_history()) by_url[e.url] = e;
    EXPECT_EQ(by_url.at(root + game("f")).status, "won");
    EXPECT_EQ(by_url.at(root + game("f")).final_score, "81:77");
    EXPECT_EQ(stored_score(root + game("f")), "81:77");
    for (const char* slug : {"u", "l"}) {
        EXPECT_EQ(by_url.at(root + game(slug)).status, "pending") << slug;
        EXPECT_EQ(by_url.at(root + game(slug)).final_score, "") << slug;
        EXPECT_EQ(stored_score(root + game(slug)), "") << slug;
    }
    // The table: one settled row, two still waiting.
    ASSERT_TRUE(pump_until(*ip, [&] {
        std::multiset<std::string> results;
        for (const auto& r : rows(w)) results.insert(r.at(6));
        return results == std::multiset<std::string>{"✅", "…", "…"};
    })) << "the history table does not show one settled and two waiting rows";
    const std::string summary = w.detail_widgets.at("bb_hist_lbl");
    EXPECT_EQ(text(summary), "Записей: 3   ·   проверено: 1   ·   ✅ 1   ·   ❌ 0   ·   ожидают: 2   ·   винрейт: 100.0%");
    Image shot = screenshot_root(*ip, keep_shot("bb-history-verified.png"));
    EXPECT_GT(distinct_colours(shot, 0, 0, shot.width, shot.height), 8);
}

TEST_F(HistoryPageTest, OneVerificationAtATimeAndAFailureResetsTheButton) {
    ZaroduzodAro& w = open();
    show_history(w);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    auto calls = std::make_shared<std::atomic<int>>(0);
    w._bb_history_area().set_verify([gate, calls]() -> BbVerifyResult {
        ++*calls;
        gate.wait();
        throw std::runtime_error("history save failed: No space left on device");
    });
    LogCapture log;
    const std::string btn = w.basketball_panel->btn_bb_hist_verify;
    click_widget(*ip, btn);
    EXPECT_EQ(text(btn), "Проверка…");
    EXPECT_EQ(call({btn, "cget", "-state"}), "disabled");
    // A second click on the disabled button, and a direct call, start nothing.
    click_widget(*ip, btn);
    w._verify_bb_history();
    ASSERT_TRUE(wait_for(*ip, [&] { return calls->load() >= 1; }, "the verification's first request"));
    EXPECT_EQ(calls->load(), 1);
    {
        Image shot = screenshot_root(*ip, keep_shot("bb-verify-busy.png"));
        EXPECT_GT(shot.width, 0);
    }
    release.set_value();
    ASSERT_TRUE(pump_until(*ip, [&] { return !notices.empty(); }, kWaitMs));
    ASSERT_TRUE(pump_until(*ip, [&] { return text(btn) == "✔ Проверить результаты"; }));
    EXPECT_EQ(notices.back().kind, "error");
    EXPECT_EQ(notices.back().title, "Ошибка проверки");
    EXPECT_EQ(notices.back().message, "history save failed: No space left on device");
    EXPECT_EQ(call({btn, "cget", "-state"}), "normal");
    EXPECT_NE(log.text().find("BB verify failed: history save failed: No space left on device"), std::string::npos);

    // The button works again: an empty history settles nothing and still says so.
    w._bb_history_area().set_verify([] { return BB_verify_all(); });
    notices.clear();
    click_widget(*ip, btn);
    ASSERT_TRUE(pump_until(*ip, [&] { return !notices.empty(); }, 20000));
    EXPECT_EQ(notices.back().message, "Проверено: ✅ 0 / ❌ 0");
    ASSERT_TRUE(pump_until(*ip, [&] { return text(btn) == "✔ Проверить результаты"; }));
    EXPECT_EQ(text(w.detail_widgets.at("bb_hist_lbl")),
              "Записей: 0   ·   проверено: 0   ·   ✅ 0   ·   ❌ 0   ·   ожидают: 0   ·   винрейт: 0.0%");
}

}  // namespace
}  // namespace tp::test
