// The table's controls driven as a user drives them (real clicks and keys under the private
// X server), each read back from the table: search, status, league list, thresholds, reset,
// heading sorts in both click orders, the sport switch and "⚡ Все надёжные ББ".

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/table/collection_texts.h"
#include "ui/table/match_rows.h"
#include "ui_support.h"

namespace tp::test {
namespace {

MatchFull football(std::string home, std::string away, std::string league, std::string status,
                   double tb15, double kelly, int hour) {
    MatchFull m;
    m.basic.id = home;
    m.basic.home = std::move(home);
    m.basic.away = std::move(away);
    m.basic.league = std::move(league);
    m.basic.status = std::move(status);
    m.basic.time = std::to_string(hour) + ":00";
    m.basic.start_dt = DateTime{std::chrono::sys_days{std::chrono::year{2026} / 12 / 21} + std::chrono::hours{hour},
                                std::nullopt};
    m.prob_tb15 = tb15;
    m.value_1x2 = Json{{"kelly_home", kelly}};
    return m;
}

MatchFull basketball(std::string home, const char* confidence, double total, double winner) {
    MatchFull m = make_basketball_match("bb_" + home, home, "Гости", "20:00", "upcoming", "ВТБ", "", "");
    m.bb_predictions = Json{{"confidence", confidence}, {"pick", "P1"}};
    m.prob_bb_total = total;
    m.prob_bb_winner = winner;
    return m;
}

std::vector<MatchFull> day() {
    return {
        football("ŠK Slovan", "Žilina", "Niké liga", "live", 0.82, 0.05, 18),
        football("Arsenal", "Chelsea", "Premier League", "scheduled", 0.65, -0.02, 20),
        football("Ολυμπιακός", "ΠΑΟΚ", "Super League", "finished", 0.40, 0.01, 16),
        football("ŁKS Łódź", "Lech", "Ekstraklasa", "scheduled", 0.90, 0.0, 19),
        football("Brentford", "Fulham", "Premier League", "live", 0.71, 0.03, 17),
        basketball("ЦСКА", "High", 0.60, 0.70),
        basketball("Химки", "Low", 0.90, 0.90),
        basketball("Зенит", "Medium", 0.56, 0.50),
        basketball("УНИКС", "High", 0.50, 0.80),
    };
}

class TableControlsTest : public WindowTest {
protected:
    void SetUp() override {
        shared_private_xvfb();
        WindowTest::SetUp();
        // The window runs on the list's day: its live rows are live.
        set_window_clock([] { return std::chrono::sys_days{std::chrono::year{2026} / 12 / 21} + std::chrono::hours{12}; });
        ZaroduzodAro& w = make_window();
        w._replace_matches(std::make_shared<const std::vector<MatchFull>>(day()));
        ASSERT_TRUE(wait_for_first_probe(*ip, w));
        // Room for every column (the user drags the divider): the last headings are off-screen
        // at the starting divider position.
        ip->call({w.main_paned, "sashpos", 0, 1150});
        ip->update();
    }
    void TearDown() override {
        WindowTest::TearDown();
        set_window_clock(nullptr);
    }
    ZaroduzodAro& w() { return *win; }
    /// The home teams of the visible table, top to bottom (read from the rows' records).
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        for (const std::string& item : ip->call_list({w().tree, "children", ""})) {
            const std::string cell = ip->call_list({w().tree, "item", item, "-values"}).at(2);
            EXPECT_EQ(w().match_map->count(item), 1u) << cell;
            out.push_back(cell.substr(0, cell.find(" - ")));
        }
        return out;
    }
    void type_into(const std::string& entry, const std::string& text) {
        click_widget(*ip, entry);
        xdotool(*ip, "key --clearmodifiers End");
        xdotool(*ip, "type --delay 15 '" + text + "'");
    }
    void clear_entry(const std::string& entry) {
        click_widget(*ip, entry);
        xdotool(*ip, "key --clearmodifiers End");
        const std::size_t n = utf8_chars(ip->call({entry, "get"}));
        for (std::size_t i = 0; i < n; ++i) xdotool(*ip, "key BackSpace");
    }
    static std::size_t utf8_chars(const std::string& s) {
        return static_cast<std::size_t>(
            std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    }
    /// A real click on a table heading (the middle of its column).
    void click_heading(const std::string& col) { tp::test::click_heading(*ip, w().tree, col); }
    /// Middle button on a scale puts its value where the pointer is (Tk's own binding).
    void set_scale(const std::string& scale, int value) {
        const auto xy = ip->call_list({scale, "coords", value});
        const int rx = std::stoi(ip->call({"winfo", "rootx", scale})) + std::stoi(xy.at(0));
        const int ry = std::stoi(ip->call({"winfo", "rooty", scale})) + std::stoi(xy.at(1));
        xdotool(*ip, "mousemove " + std::to_string(rx) + " " + std::to_string(ry) + " click 2");
    }
};

using Rows = std::vector<std::string>;

TEST_F(TableControlsTest, SearchStatusLeagueThresholdAndResetFilterTheTable) {
    const Rows all{"ŠK Slovan", "Arsenal", "Ολυμπιακός", "ŁKS Łódź", "Brentford"};
    ASSERT_EQ(rows(), all);

    // Search folds case. xdotool cannot type letters outside the keyboard map on this X
    // server, so the Greek query goes in as an edit of the field (the same refilter path).
    type_into(w().search_entry, "SLOVAN");
    EXPECT_EQ(ip->get_var(w().search_var), "SLOVAN");
    EXPECT_EQ(rows(), Rows{"ŠK Slovan"});
    clear_entry(w().search_entry);
    ip->call({w().search_entry, "insert", "end", "ΟΛΥΜΠ"});
    EXPECT_EQ(rows(), Rows{"Ολυμπιακός"});
    ip->call({w().search_entry, "delete", 0, "end"});
    ip->call({w().search_entry, "insert", "end", "łks ŁÓDŹ"});
    EXPECT_EQ(rows(), Rows{"ŁKS Łódź"});
    clear_entry(w().search_entry);
    type_into(w().search_entry, "  premier ");  // league text, spaces around
    EXPECT_EQ(rows(), (Rows{"Arsenal", "Brentford"}));
    clear_entry(w().search_entry);
    EXPECT_EQ(rows(), all);

    // Status choice.
    click_widget(*ip, ".top.row2.status_frame.rb_live");
    EXPECT_EQ(rows(), (Rows{"ŠK Slovan", "Brentford"}));
    click_widget(*ip, ".top.row2.status_frame.rb_finished");
    EXPECT_EQ(rows(), Rows{"Ολυμπιακός"});
    click_widget(*ip, ".top.row2.status_frame.rb_all");
    EXPECT_EQ(rows(), all);

    // League list of both sports, in code-point order; choosing one filters.
    EXPECT_EQ(ip->call_list({w().league_menu, "cget", "-values"}),
              (Rows{"Все лиги", "Ekstraklasa", "Niké liga", "Premier League", "Super League", "ВТБ"}));
    click_widget(*ip, w().league_menu);  // opens the list
    xdotool(*ip, "key Down Down Down Return");
    EXPECT_EQ(ip->get_var(w().league_filter_var), "Premier League");
    EXPECT_EQ(rows(), (Rows{"Arsenal", "Brentford"}));

    // The over-1.5 threshold: 71 % keeps 0.71 exactly and drops 0.65.
    set_scale(w().tb15_scale, 71);
    EXPECT_EQ(std::stod(ip->get_var(w().tb15_threshold_var)), 71.0);
    EXPECT_EQ(rows(), Rows{"Brentford"});

    // Reset puts every control back and shows everything again.
    click_widget(*ip, w().btn_reset_filters);
    EXPECT_EQ(ip->get_var(w().league_filter_var), "Все лиги");
    EXPECT_EQ(std::stod(ip->get_var(w().tb15_threshold_var)), 0.0);
    EXPECT_EQ(rows(), all);
}

TEST_F(TableControlsTest, HeadingClicksSortBothWaysAndAFilterChangeKeepsTheOrder) {
    struct Step {
        const char* col;
        Rows expected;
    };
    const Step steps[] = {
        {"kelly", {"ŠK Slovan", "Brentford", "Ολυμπιακός", "ŁKS Łódź", "Arsenal"}},   // largest first
        {"kelly", {"Arsenal", "ŁKS Łódź", "Ολυμπιακός", "Brentford", "ŠK Slovan"}},   // then smallest
        // A new column starts at its first-click direction; equal keys keep the order shown.
        {"status", {"Brentford", "ŠK Slovan", "Arsenal", "ŁKS Łódź", "Ολυμπιακός"}},
        {"status", {"Ολυμπιακός", "Arsenal", "ŁKS Łódź", "Brentford", "ŠK Slovan"}},
        {"time", {"Brentford", "ŠK Slovan", "ŁKS Łódź", "Arsenal", "Ολυμπιακός"}},
        {"time", {"Ολυμπιακός", "Arsenal", "ŁKS Łódź", "Brentford", "ŠK Slovan"}},
        {"home_away", {"Arsenal", "Brentford", "ŁKS Łódź", "ŠK Slovan", "Ολυμπιακός"}},
        {"prob_tb15", {"ŁKS Łódź", "ŠK Slovan", "Brentford", "Arsenal", "Ολυμπιακός"}},
    };
    for (const Step& s : steps) {
        click_heading(s.col);
        EXPECT_EQ(rows(), s.expected) << s.col;
    }
    // A filter change keeps the chosen order, for the rows it keeps and for all of them
    // again; the same heading then sorts the other way.
    click_widget(*ip, ".top.row2.status_frame.rb_live");
    EXPECT_EQ(rows(), (Rows{"ŠK Slovan", "Brentford"}));
    click_widget(*ip, ".top.row2.status_frame.rb_all");
    EXPECT_EQ(rows(), (Rows{"ŁKS Łódź", "ŠK Slovan", "Brentford", "Arsenal", "Ολυμπιακός"}));
    type_into(w().search_entry, "ch");  // Chelsea and Lech, away teams
    EXPECT_EQ(rows(), (Rows{"ŁKS Łódź", "Arsenal"}));
    clear_entry(w().search_entry);
    EXPECT_EQ(rows(), (Rows{"ŁKS Łódź", "ŠK Slovan", "Brentford", "Arsenal", "Ολυμπιακός"}));
    click_heading("prob_tb15");
    EXPECT_EQ(rows(), (Rows{"Ολυμπιακός", "Arsenal", "Brentford", "ŠK Slovan", "ŁKS Łódź"}));
}

TEST_F(TableControlsTest, SportButtonsSwitchTablesAndCountsAndReliableButtonShowsStrongBasketball) {
    EXPECT_EQ(ip->call({w().sport_counts_lbl, "cget", "-text"}),
              "Футбол: 5   ·   Баскетбол: 4 (с прогнозом: 4)");
    type_into(w().search_entry, "sl");
    EXPECT_EQ(rows(), Rows{"ŠK Slovan"});
    click_widget(*ip, w().btn_sport_basketball);
    EXPECT_EQ(w().tree, w().tree_basketball);
    EXPECT_EQ(ip->call({"winfo", "ismapped", w().tree_basketball}), "1");
    EXPECT_EQ(ip->call({"winfo", "ismapped", w().tree_football}), "0");
    EXPECT_EQ(ip->call({w().tb15_scale, "cget", "-state"}), "disabled");
    EXPECT_EQ(ip->call({w().bb_scale, "cget", "-state"}), "normal");
    // The search text stays and applies to the basketball rows too.
    EXPECT_EQ(rows(), Rows{});
    clear_entry(w().search_entry);
    EXPECT_EQ(rows(), (Rows{"ЦСКА", "Химки", "Зенит", "УНИКС"}));

    click_widget(*ip, w().btn_sport_football);
    EXPECT_EQ(w().tree, w().tree_football);
    EXPECT_EQ(rows(), (Rows{"ŠK Slovan", "Arsenal", "Ολυμπιακός", "ŁKS Łódź", "Brentford"}));

    // "⚡ Все надёжные ББ": basketball, no total threshold, strong only, every status, no search.
    click_widget(*ip, ".top.row2.status_frame.rb_live");
    ip->call({w().notebook, "select", w().tab_about});
    click_widget(*ip, w().btn_bb_reliable);
    EXPECT_EQ(ip->get_var(w().sport_view), "basketball");
    EXPECT_EQ(std::stod(ip->get_var(w().bb_threshold_var)), 0.0);
    EXPECT_EQ(ip->get_var(w().bb_only_high_var), "1");
    EXPECT_EQ(ip->get_var(w().status_filter_var), "all");
    EXPECT_EQ(ip->get_var(w().search_var), "");
    EXPECT_EQ(ip->call({w().notebook, "select"}), w().tab_main);
    // The strong-only floor of 55 % applies to the best market: ЦСКА (High, 0.70), Зенит
    // (Medium, 0.56) and УНИКС (High, winner 0.80, total 0.50); Химки is Low.
    EXPECT_EQ(rows(), (Rows{"ЦСКА", "Зенит", "УНИКС"}));
}

}  // namespace
}  // namespace tp::test
