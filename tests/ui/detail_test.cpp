// The detail panels driven through the real window: rows clicked with xdotool under the
// private X server, every registry widget read back.

#include <chrono>
#include <fstream>
#include <thread>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/paths.h"
#include "ensemble/v10_predictor.h"
#include "football/bb_commentary.h"
#include "football/commentary.h"
#include "services/favorites.h"
#include "ui/detail/basketball_view.h"
#include "ui/detail/football_view.h"
#include "ui/theme.h"
#include "ui_support.h"

namespace tp::test {
namespace {

std::string s(std::string_view v) { return std::string(v); }

// The result is an empty path when TP_KEEP_SCREENSHOTS is unset or empty; otherwise the name is
// joined to that folder, so "/tmp/shots" and "saved-tab.png" give /tmp/shots/saved-tab.png.
std::filesystem::path keep_shot(const char* name) {
    const char* keep = std::getenv("TP_KEEP_SCREENSHOTS");
    if (!keep || !*keep) return {};
    return std::filesystem::path(keep) / name;
}

// The record carries no predictions, only prob_tb15, so a test that uses it as it stands exercises
// the placeholder texts. Callers that need predictions add them to the returned copy.
MatchFull football_record(std::string id, std::string home, std::string away) {
    MatchFull m;
    m.basic.id = std::move(id);
    m.basic.home = std::move(home);
    m.basic.away = std::move(away);
    m.basic.league = "РПЛ";
    m.basic.time = "19:00";
    m.basic.status = "scheduled";
    m.prob_tb15 = 0.8;
    return m;
}

// Every football entry filled, with values on the colour bounds.
MatchFull full_football() {
    // The away name holds characters that Tcl substitutes: brackets, braces and a dollar sign. If
    // a title were ever put together as a script instead of being passed as an argument, [exit]
    // would run as a command, so reading the name back unchanged proves the quoting.
    MatchFull m = football_record("f1", "Зенит", "ЦСКА [exit] {x} $y");
    Json& p = m.predictions;
    // The first half sits in pairs around the colour bounds: 0.651 is expected in the success
    // colour and 0.65 in the warning colour, 0.451 in warning and 0.45 in danger, so a value equal
    // to a bound takes the lower colour. The second half has a text in place of a number and four
    // lines left out, all of which must read 0.0%.
    p["half_probs"] = Json::parse(R"({
        "1st": {"ТБ 0.5": 0.651, "ТМ 0.5": 0.65, "ТБ 1.0": 0.451, "ТМ 1.0": 0.45, "ТБ 1.5": 0.6543, "ТМ 1.5": 0.2},
        "2nd": {"ТБ 0.5": "abc", "ТМ 0.5": 0.8}})");
    // The order of the entries matters: the pick, its justification, then the probabilities of 1,
    // X and 2, here 50%, 30% and 20%.
    p["1x2"] = Json::array({"1", "Хозяева сильнее [x]", 0.5, 0.3, 0.2});
    // In this pair and in tb15_strategy the leading flag picks the colour, success for true and
    // danger for false, and the second entry is the text shown.
    p["btts"] = Json::array({true, "обе забьют"});
    p["handicap"] = Json::array({"Ф1(-1.5)", "перевес хозяев"});
    p["tb15_strategy"] = Json::array({false, "не проходит"});
    // The line for this entry is made from the fields of the one pick, with fractions turned into
    // percentages: 0.612 becomes 61.2%, 0.58 becomes 58.0% and the negative edge -0.031 becomes
    // -3.1%.
    p["v10"] = Json::parse(R"({"best_picks": [{"label": "ТБ 2.5", "prob": 0.612, "honest_rate": 0.58,
                                               "edge": -0.031, "tier": "A"}]})");
    p["ai_comment"] = "Разбор матча {x} [y]\nвторая строка";
    p["ai_confidence"] = 0.7;
    return m;
}

// The four entries cover the fallbacks of the quarter table. The first has both margins, and
// q_margin wins: 1.25 shows as +1.2, not +9.0. The second has only margin. The third has a margin
// that is no number, shown as +0.0, a total given as text that still counts as 39.5, and a p1 that
// becomes 0. The fourth has no number and is listed as "Q?".
Json four_quarters() {
    return Json::parse(R"([
        {"quarter": 1, "q_margin": 1.25, "margin": 9, "total": 41.04, "winner": "Химки", "p1": 21.2, "p2": 19.8, "pick": "ТБ"},
        {"quarter": 2, "margin": -0.5, "total": 40, "winner": "ЦСКА", "p1": 20, "p2": 20.5, "pick": "ТМ"},
        {"quarter": 3, "margin": "x", "total": "39.5", "winner": "Химки", "p1": "a", "p2": 19, "pick": "ТБ"},
        {"margin": 2, "total": 42, "p1": 22, "p2": 20, "pick": "ТБ", "winner": "Химки"}])");
}

// With quarters false the list is present but empty, which is a different input from a record that
// has no prediction at all. The two empty strings at the end of the call leave the match without a
// score, so the subtitle shows a dash.
MatchFull basketball_record(std::string id, bool quarters) {
    MatchFull m = make_basketball_match(std::move(id), "Химки", "ЦСКА", "20:00", "upcoming", "Единая лига", "", "");
    m.prob_bb_total = 0.634;
    m.prob_bb_handicap = 0.55;
    Json b = Json::object();
    b["pick"] = "p2";
    b["p1_win_prob"] = 0.41;
    b["p2_win_prob"] = 0.59;
    b["confidence"] = "Low";
    // Total and margin together give the expected score: (160 + 6) / 2 = 83 for the home side and
    // 160 - 83 = 77 for the guests.
    b["expected_total"] = 160;
    b["expected_margin"] = 6;
    b["total_pick"] = "ТБ 158.5";
    b["handicap_pick"] = "Ф2 (+4.5)";
    b["reasoning"] = Json::array({"форма гостей лучше", "дома слабее {x}"});
    b["kelly"] = 0.0123;
    b["quarters"] = quarters ? four_quarters() : Json::array();
    // The interval bounds are shown as whole points: 150.2 and 171.8 become 150–172, and the
    // margins -3.4 and 15.6 become -3…+16, with the sign kept.
    b["total_ci"] = Json::array({150.2, 171.8});
    b["margin_ci"] = Json::array({-3.4, 15.6});
    m.bb_predictions = b;
    return m;
}

// Tests build the window once with open and then pick matches with show, which clicks a table row
// and waits for the delayed fill. The text, colour and body readers look at the widgets as Tk
// holds them, not at the window's own state, so a skipped or misdirected write is noticed.
class DetailTest : public WindowTest {
protected:
    void SetUp() override {
        // Real pointer events: a screen of this process's own, where no other test's window
        // can be under the pointer.
        shared_private_xvfb();
        WindowTest::SetUp();
        // The size is fixed before a test builds its window, so the panes have the same room in
        // each test and the pixel offsets used for clicks stay meaningful.
        ip->call({"wm", "geometry", ".", "1600x950+0+0"});
    }

    // The records are put straight into the window and apply_filters turns them into rows, so no
    // loading is involved. The call returns after the table is mapped, because rows have no
    // bounding box to click before that.
    ZaroduzodAro& open(std::vector<MatchFull> list) {
        ZaroduzodAro& w = make_window();
        // Notices are collected here instead of opening a dialog, which would wait for an answer
        // that no one gives. The callback writes into the fixture, so the window must not use it
        // after the test object is gone.
        w.favorites_message_box = [this](const Notice& n) { boxes.push_back(n); };
        w.matches = std::make_shared<const std::vector<MatchFull>>(std::move(list));
        w.apply_filters();
        pump_until(*ip, [&] { return call({"winfo", "ismapped", w.tree}) == "1"; });
        ip->update();
        return w;
    }

    // The table row of the record with this id.
    std::string row_of(ZaroduzodAro& w, const std::string& id) {
        // Rows are found through the record behind them and not by position, so tests don't depend
        // on how the table is sorted. Item ids change when the table is rebuilt: an id obtained
        // before apply_filters is of no use after it.
        for (const std::string& iid : ip->call_list({w.tree, "children", ""}))
            if (w.match_map->at(iid)->basic.id == id) return iid;
        // This marks the test as failed but doesn't stop it; the caller goes on with an empty item
        // id.
        ADD_FAILURE() << "no row for " << id;
        return {};
    }

    // A real click in the middle of a widget (or of a rectangle inside it).
    void click(const std::string& widget, int dx = -1, int dy = -1) {
        // Geometry settles only after the server's answers (a remapped page, a resized
        // canvas): a round trip brings them in before the position is read.
        auto geometry = [&] {
            return call({"winfo", "viewable", widget}) + " " + call({"winfo", "rootx", widget}) + " " +
                   call({"winfo", "rooty", widget}) + " " + call({"winfo", "width", widget}) + " " +
                   call({"winfo", "height", widget});
        };
        // This reading is only a starting value. The loop below replaces it on each pass until two
        // readings in a row agree.
        std::string before = geometry();
        EXPECT_TRUE(wait_for(*ip, [&] {
            sync_x(*ip);
            const std::string now = geometry();
            // The string starts with the viewable flag, so "1 10 40 300 20" read twice in a row is
            // settled, while "0 10 40 300 20" is not, however often it repeats. Without the flag,
            // a widget on a hidden tab could pass with a steady position.
            const bool settled = now == before && now.rfind("1 ", 0) == 0;
            before = now;
            return settled;
        }, widget + " on screen with its geometry settled"));
        const int x = std::stoi(call({"winfo", "rootx", widget}));
        const int y = std::stoi(call({"winfo", "rooty", widget}));
        // A negative offset asks for the middle of that axis: a widget 300 pixels wide is clicked
        // 150 pixels from its left edge. The two axes are independent, so a caller may give just
        // one of them.
        if (dx < 0) dx = std::stoi(call({"winfo", "width", widget})) / 2;
        if (dy < 0) dy = std::stoi(call({"winfo", "height", widget})) / 2;
        // The click only reaches the X server here; the handlers run when the caller next lets the
        // event loop turn. Callers therefore pump for the effect they expect instead of checking
        // straight after. Error output is merged into r.out so that a failure shows its cause.
        CommandResult r = run_command("xdotool mousemove " + std::to_string(x + dx) + " " +
                                      std::to_string(y + dy) + " click 1 2>&1");
        ASSERT_EQ(r.exit_code, 0) << r.out;
    }

    // The row is scrolled into view first, since Tk returns an empty bounding box for a row
    // outside the visible part. The box holds x, y, width and height relative to the table.
    void click_row(ZaroduzodAro& w, const std::string& iid) {
        ip->call({w.tree, "see", iid});
        ip->update();
        std::vector<std::string> box = ip->call_list({w.tree, "bbox", iid});
        ASSERT_EQ(box.size(), 4u) << "row not visible";
        // A second click on the same spot soon after would be a double click, which
        // does not select: every click lands somewhere else along the row.
        clicks_ = (clicks_ + 1) % 8;
        // The horizontal offset runs through 70, 110 and so on up to 310, then falls back to 30,
        // so successive row clicks are at least 40 pixels apart. The vertical position is the
        // middle of the row.
        click(w.tree, std::stoi(box[0]) + 30 + 40 * clicks_, std::stoi(box[1]) + std::stoi(box[3]) / 2);
    }

    // Clicks the row and waits for its fill.
    void show(ZaroduzodAro& w, const std::string& id) {
        const std::string iid = row_of(w, id);
        click_row(w, iid);
        // The record is taken before the wait, so the condition compares with what was clicked and
        // not with whatever the table holds later.
        const MatchRef want = w.match_map->at(iid);
        // The right match alone does not prove a fill: while the timer is pending or the loading
        // label exists, the panel still shows what was there before. All three conditions together
        // mean that the widgets can be read.
        ASSERT_TRUE(pump_until(*ip, [&] { return w._current_match == want && !w._details_after_id &&
                                                 !w._loading_indicator; }))
            << "the panel was not filled for " << id;
        ip->update();
    }

    std::string text_of(ZaroduzodAro& w, const std::string& key) {
        return call({w.detail_widgets.at(key), "cget", "-text"});
    }
    std::string fg_of(ZaroduzodAro& w, const std::string& key) {
        return call({w.detail_widgets.at(key), "cget", "-foreground"});
    }
    // Tk's text widget keeps a newline of its own at the end; "end-1c" leaves it out, so the
    // result compares equal to the text that was written.
    std::string body_of(ZaroduzodAro& w, const std::string& key) {
        return call({w.detail_widgets.at(key), "get", "1.0", "end-1c"});
    }

    // Notices gathered in the order they were raised; tests check the count as well as the
    // contents, so a doubled confirmation shows up.
    std::vector<Notice> boxes;
    // Counts row clicks modulo 8 to choose the next offset along a row; it is not the total of
    // clicks made.
    int clicks_ = 0;
};

// One expected line of a panel: the registry key, its text and its foreground. An empty colour
// means that the colour is left unchecked, not that it must be empty.
struct Expect {
    std::string key;
    std::string text;
    std::string fg;
};

// The readers come in as functions because the fixture's own are protected: a lambda written
// inside a test may call them, this free function may not. A wrong text or colour is reported and
// the loop goes on, but a missing key ends the check, as there is no widget left to read.
void check_lines(DetailTest* t, ZaroduzodAro& w, const std::vector<Expect>& want,
                 const std::function<std::string(const std::string&)>& text,
                 const std::function<std::string(const std::string&)>& fg) {
    (void)t;
    for (const Expect& e : want) {
        SCOPED_TRACE(e.key);
        ASSERT_TRUE(w.detail_widgets.count(e.key));
        EXPECT_EQ(text(e.key), e.text);
        if (!e.fg.empty()) {
            EXPECT_EQ(fg(e.key), e.fg);
        }
    }
}

// The clicked record stands second in the list given to the window, so a fill that simply took the
// first match would fail here.
TEST_F(DetailTest, ClickingAFootballRowFillsEveryRegistryWidget) {
    ZaroduzodAro& w = open({football_record("other", "Спартак", "Динамо"), full_football()});
    show(w, "f1");
    const ThemePalette& t = THEME;
    // Nineteen keys are listed: twelve half lines (two halves, three lines, over and under) and
    // seven labels. The remaining two football keys, ai_text and btn_save, are no labels with a
    // changing caption and are checked separately below.
    const std::vector<Expect> want{
        {"1st_ТБ 0.5_pct", "65.1%", s(t.accent_success)}, {"1st_ТМ 0.5_pct", "65.0%", s(t.accent_warning)},
        {"1st_ТБ 1.0_pct", "45.1%", s(t.accent_warning)}, {"1st_ТМ 1.0_pct", "45.0%", s(t.accent_danger)},
        {"1st_ТБ 1.5_pct", "65.4%", s(t.accent_success)}, {"1st_ТМ 1.5_pct", "20.0%", s(t.accent_danger)},
        {"2nd_ТБ 0.5_pct", "0.0%", s(t.accent_danger)},   {"2nd_ТМ 0.5_pct", "80.0%", s(t.accent_success)},
        {"2nd_ТБ 1.0_pct", "0.0%", s(t.accent_danger)},   {"2nd_ТМ 1.0_pct", "0.0%", s(t.accent_danger)},
        {"2nd_ТБ 1.5_pct", "0.0%", s(t.accent_danger)},   {"2nd_ТМ 1.5_pct", "0.0%", s(t.accent_danger)},
        {"lbl_1x2_rec", "Рекомендация: 1", s(t.accent_warning)},
        {"lbl_1x2_prob", "Вероятности: 1 50.0%, X 30.0%, 2 20.0%", s(t.text_primary)},
        {"lbl_1x2_just", "Хозяева сильнее [x]", s(t.text_muted)},
        {"lbl_btts", "ОЗ: обе забьют", s(t.accent_success)},
        {"lbl_handicap", "Фора: Ф1(-1.5) (перевес хозяев)", s(t.text_primary)},
        {"lbl_tb15_strat", "ТБ1.5 стратегия: не проходит", s(t.accent_danger)},
        {"lbl_v10", "🤖 V10: ТБ 2.5 — 61.2%  (честн. 58.0%, edge -3.1%, tier A)", s(t.accent_v10)},
    };
    check_lines(this, w, want, [&](const std::string& k) { return text_of(w, k); },
                [&](const std::string& k) { return fg_of(w, k); });
    EXPECT_EQ(call({w.football_panel->lbl_match_title, "cget", "-text"}), "Зенит vs ЦСКА [exit] {x} $y");
    EXPECT_EQ(call({w.football_panel->lbl_match_info, "cget", "-text"}), "⚽ РПЛ | 19:00 | scheduled");
    EXPECT_EQ(body_of(w, "ai_text"), "Разбор матча {x} [y]\nвторая строка");
    // The commentary field is back in its disabled state after the fill. Tk ignores inserts into a
    // disabled text widget, so the fill has to enable it for writing and lock it again afterwards.
    EXPECT_EQ(call({w.detail_widgets.at("ai_text"), "cget", "-state"}), "disabled");
    EXPECT_FALSE(call({w.detail_widgets.at("btn_save"), "cget", "-command"}).empty());
    // The registry holds exactly the two panels' keys.
    EXPECT_EQ(w.detail_widgets.size(), 21u + 12u);
    // The panel's three widgets in their built order, the prompt gone.
    EXPECT_EQ(ip->call_list({"pack", "slaves", w.football_panel->detail_sf->inner}),
              (std::vector<std::string>{w.football_panel->lbl_match_title, w.football_panel->lbl_match_info,
                                        w.nb_football_detail}));
    // Typing into the commentary changes nothing.
    click(w.detail_widgets.at("ai_text"));
    // The keys go through the X server like a user's, after the click that offers the field the
    // focus; update then lets Tk handle them. A field left editable would now hold "zzz".
    run_command("xdotool type zzz");
    ip->update();
    EXPECT_EQ(body_of(w, "ai_text"), "Разбор матча {x} [y]\nвторая строка");
}

TEST_F(DetailTest, ARecordWithoutPredictionsShowsThePlaceholders) {
    MatchFull bare = football_record("bare", "Рубин", "Урал");
    // The record has no ai_comment, so the panel has to generate one. The expected text comes from
    // the same generator and the same record, which keeps the test independent of its wording.
    const std::string expected_comment = generate_ai_commentary_v3(bare).text;
    ZaroduzodAro& w = open({full_football(), bare});
    show(w, "f1");  // a full fill first: nothing of it may stay
    show(w, "bare");
    const ThemePalette& t = THEME;
    std::vector<Expect> want;
    // The keys are built from the panel's own tables of halves and lines, giving 2 × 3 × 2 = 12
    // entries. A line added to those tables is then covered here without a change.
    for (const HalfCaption& h : FOOTBALL_HALVES)
        for (std::string_view line : FOOTBALL_HALF_LINES)
            for (bool over : {true, false}) want.push_back({half_key(h.code, line, over), "0.0%", s(t.accent_danger)});
    want.insert(want.end(), {
        {"lbl_1x2_rec", "Рекомендация: -", ""},
        {"lbl_1x2_prob", "Вероятности: 1 0.0%, X 0.0%, 2 0.0%", ""},
        {"lbl_1x2_just", "-", ""},
        {"lbl_btts", "ОЗ: ", s(t.accent_danger)},
        {"lbl_handicap", "Фора:  ()", ""},
        {"lbl_tb15_strat", "ТБ1.5 стратегия: ", s(t.accent_danger)},
        {"lbl_v10", "🤖 V10: " + V10_STATUS(), s(t.accent_v10)},
    });
    check_lines(this, w, want, [&](const std::string& k) { return text_of(w, k); },
                [&](const std::string& k) { return fg_of(w, k); });
    EXPECT_EQ(call({w.football_panel->lbl_match_title, "cget", "-text"}), "Рубин vs Урал");
    EXPECT_EQ(body_of(w, "ai_text"), expected_comment);
    // An empty generated text would make the comparison above pass on a blank field, so it is
    // ruled out separately.
    EXPECT_FALSE(expected_comment.empty());
}

// The second record differs from the first in just the parts that take another path: a skipped
// pick, high confidence, a real score, no total interval, no reasons and no quarters.
TEST_F(DetailTest, BasketballRowsFillThePanelWithAndWithoutQuarters) {
    MatchFull with_q = basketball_record("b1", true);
    MatchFull no_q = basketball_record("b2", false);
    no_q.basic.home = "Зенит";
    no_q.basic.score = "45:40";
    no_q.bb_predictions["pick"] = "SKIP";
    no_q.bb_predictions["confidence"] = "High";
    // Removing one of the two intervals is enough to empty the whole interval line, although
    // margin_ci is still there.
    no_q.bb_predictions.erase("total_ci");
    no_q.bb_predictions["reasoning"] = Json::array();
    ZaroduzodAro& w = open({with_q, no_q});
    // The switch has to come before show: w.tree follows the chosen sport, and row_of searches
    // only that table.
    w._switch_sport("basketball");
    ip->update();
    const ThemePalette& t = THEME;
    // One record with what the panel must show for it: title, subtitle, the labels to compare and
    // the rows of the quarter table as number, margin, total and winner.
    struct Case {
        std::string id;
        std::string title, sub;
        std::vector<Expect> lines;
        std::vector<std::vector<std::string>> rows;
    };
    // Quarter scores in the label are rounded to whole points, with halves going to the even
    // number: 21.2 and 19.8 give 21:20, 20 and 20.5 give 20:20. The table keeps one decimal. For
    // b2 only the labels that its changes affect are listed, and its empty row list means that the
    // table must be cleared.
    const Case cases[] = {
        {"b1", "Химки — ЦСКА", "🏀 Единая лига | 20:00 | upcoming | счёт: —",
         {{"bb_title", "🏀 Прогноз · уверенность: низкая", s(t.accent_bb)},
          {"bb_winner", "Победитель: П2 · ЦСКА   П1 41.0% / П2 59.0%", s(t.accent_success)},
          {"bb_score", "Ожидаемый счёт: 83 : 77   (разница +6.0)", s(t.accent_warning)},
          {"bb_total", "Тотал: ТБ 158.5   P=63.4%   (ожид. 160.0)", s(t.text_primary)},
          {"bb_handicap", "Фора: Ф2 (+4.5)   P=55.0%", s(t.text_primary)},
          {"bb_kelly", "Kelly-ставка (1/4, коэф. 1.90): 1.23%", s(t.text_primary)},
          {"bb_confidence", "Уверенность модели: низкая", s(t.accent_warning)},
          {"bb_ci", "95% интервалы: тотал 150–172 очков, разница -3…+16", s(t.text_muted)},
          {"bb_reasoning", "Обоснование:\n  • форма гостей лучше\n  • дома слабее {x}", s(t.text_muted)},
          {"bb_quarters_lbl",
           "Q1: 21:20 (тотал 41, ТБ, фаворит Химки)\nQ2: 20:20 (тотал 40, ТМ, фаворит ЦСКА)\n"
           "Q3: 0:19 (тотал 40, ТБ, фаворит Химки)\nQ?: 22:20 (тотал 42, ТБ, фаворит Химки)",
           s(t.accent_primary)}},
         {{"Q1", "+1.2", "41.0", "Химки"}, {"Q2", "-0.5", "40.0", "ЦСКА"}, {"Q3", "+0.0", "39.5", "Химки"},
          {"Q?", "+2.0", "42.0", "Химки"}}},
        {"b2", "Зенит — ЦСКА", "🏀 Единая лига | 20:00 | upcoming | счёт: 45:40",
         {{"bb_title", "🏀 Прогноз · уверенность: высокая", s(t.accent_bb)},
          {"bb_winner", "Победитель: ставку пропустить   П1 41.0% / П2 59.0%", s(t.accent_danger)},
          {"bb_confidence", "Уверенность модели: высокая", s(t.accent_success)},
          {"bb_ci", "", ""},
          {"bb_reasoning", "Обоснование:\n", ""},
          {"bb_quarters_lbl", "Данные по четвертям недоступны", ""}},
         {}},
    };
    // The order of the cases counts: b1 fills the quarter table and the interval line first, so b2
    // passes only if the panel removes what b1 left there.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        show(w, c.id);
        EXPECT_EQ(call({w.basketball_panel->bb_title_lbl, "cget", "-text"}), c.title);
        EXPECT_EQ(call({w.basketball_panel->bb_sub_lbl, "cget", "-text"}), c.sub);
        check_lines(this, w, c.lines, [&](const std::string& k) { return text_of(w, k); },
                    [&](const std::string& k) { return fg_of(w, k); });
        std::vector<std::vector<std::string>> rows;
        for (const std::string& r : ip->call_list({w.basketball_panel->bb_quarter_tree, "children", ""}))
            rows.push_back(ip->call_list({w.basketball_panel->bb_quarter_tree, "item", r, "-values"}));
        EXPECT_EQ(rows, c.rows);
        // The commentary is generated again from the record the window holds as current, so this
        // also ties the text on screen to the selected match.
        const MatchRef shown = w._current_match;
        EXPECT_EQ(body_of(w, "bb_ai_text"), generate_basketball_ai_commentary(*shown));
        EXPECT_EQ(ip->call_list({"pack", "slaves", w.nb_basketball}),
                  (std::vector<std::string>{w.basketball_panel->bb_title_lbl, w.basketball_panel->bb_sub_lbl,
                                            w.nb_basketball_detail}));
    }
}

// A record without any prediction is shown after a complete one. Texts must go, quarter rows must
// go, and labels coloured by the earlier values must return to their neutral colour: bb_winner
// from success and bb_confidence from warning, both to text_primary.
TEST_F(DetailTest, ABasketballRecordWithoutPredictionShowsTheUnavailableState) {
    MatchFull pending = make_basketball_match("b0", "Локомотив", "Уникс", "21:00", "live", "ЕЛ", "", "");
    ZaroduzodAro& w = open({basketball_record("b1", true), pending});
    w._switch_sport("basketball");
    show(w, "b1");
    show(w, "b0");
    const ThemePalette& t = THEME;
    const std::vector<Expect> want{
        {"bb_title", "🏀 Баскетбольный прогноз недоступен", s(t.accent_bb)},
        {"bb_winner", "", s(t.text_primary)},     {"bb_score", "", s(t.accent_warning)},
        {"bb_total", "", s(t.text_primary)},      {"bb_handicap", "", s(t.text_primary)},
        {"bb_kelly", "", s(t.text_primary)},      {"bb_confidence", "", s(t.text_primary)},
        {"bb_ci", "", ""},                        {"bb_reasoning", "", ""},
        {"bb_quarters_lbl", "", ""},
    };
    check_lines(this, w, want, [&](const std::string& k) { return text_of(w, k); },
                [&](const std::string& k) { return fg_of(w, k); });
    EXPECT_EQ(call({w.basketball_panel->bb_sub_lbl, "cget", "-text"}), "🏀 ЕЛ | 21:00 | live | счёт: —");
    EXPECT_TRUE(ip->call_list({w.basketball_panel->bb_quarter_tree, "children", ""}).empty());
    EXPECT_EQ(body_of(w, "bb_ai_text"), "Прогноз ещё рассчитывается. Нажмите ⟳ Обновить.");
}

// The handler is called directly after each selection, so both selections are made before the
// event loop runs and the first timer has no chance to fire. This is what a user does who moves
// quickly through the table.
TEST_F(DetailTest, TwoSelectionsBeforeTheFillGiveOneFillWithTheSecondMatch) {
    ZaroduzodAro& w = open({football_record("a", "Альфа", "Бета"), football_record("b", "Гамма", "Дельта")});
    ip->call({w.tree, "selection", "set", row_of(w, "a")});
    w.on_match_select();
    ASSERT_TRUE(w._details_after_id && w._loading_indicator);
    // Timer and label of the first selection are remembered here, because the second selection
    // replaces both members.
    const tk::TimerId first_timer = *w._details_after_id;
    const std::string first_label = *w._loading_indicator;
    ip->call({w.tree, "selection", "set", row_of(w, "b")});
    w.on_match_select();
    // The second selection cancels the first timer instead of letting two run side by side;
    // otherwise the first fill could still arrive.
    EXPECT_FALSE(ip->timer_pending(first_timer));
    ASSERT_TRUE(w._loading_indicator);
    EXPECT_EQ(call({"winfo", "exists", *w._loading_indicator}), "1");
    // The first label made way for the second: the panel holds one loading label.
    const std::string parent = call({"winfo", "parent", first_label});
    int loading = 0;
    for (const std::string& child : ip->call_list({"winfo", "children", parent}))
        if (child.find(".loading") != std::string::npos) ++loading;
    EXPECT_EQ(loading, 1);
    // Nothing filled yet.
    EXPECT_EQ(call({w.football_panel->lbl_match_title, "cget", "-text"}), "");
    // Up to this point the event loop was not needed; now it runs until the one remaining timer
    // has done its work and cleared its id.
    ASSERT_TRUE(pump_until(*ip, [&] { return !w._details_after_id; }));
    ip->update();
    EXPECT_EQ(call({w.football_panel->lbl_match_title, "cget", "-text"}), "Гамма vs Дельта");
    EXPECT_FALSE(w._loading_indicator);
    EXPECT_EQ(w._current_match->basic.id, "b");
}

// The rebuild comes between the selection and its delayed fill. The timer then ends without
// filling anything, and the loading label stays on screen to show that the details are still owed.
TEST_F(DetailTest, AFillDroppedByATableRebuildIsDoneAtTheNextSelectionOfThatMatch) {
    ZaroduzodAro& w = open({football_record("a", "Альфа", "Бета"), football_record("b", "Гамма", "Дельта")});
    ip->call({w.tree, "selection", "set", row_of(w, "a")});
    w.on_match_select();
    const std::string loading = *w._loading_indicator;
    w.apply_filters();  // new rows, new ids, the same records
    ASSERT_TRUE(pump_until(*ip, [&] { return !w._details_after_id; }));
    ip->update();
    EXPECT_EQ(call({w.football_panel->lbl_match_title, "cget", "-text"}), "");
    EXPECT_EQ(call({"winfo", "ismapped", loading}), "1");
    // The flag remembers the dropped fill. Selecting a match that is already current normally does
    // nothing, as the end of this test shows, so without it the panel would stay at the loading
    // label.
    EXPECT_TRUE(w._force_details_reload);
    show(w, "a");
    EXPECT_EQ(call({w.football_panel->lbl_match_title, "cget", "-text"}), "Альфа vs Бета");
    EXPECT_EQ(call({"winfo", "exists", loading}), "0");
    // Selecting the shown row again changes nothing: no loading label, no timer.
    w.on_match_select();
    EXPECT_FALSE(w._details_after_id);
    EXPECT_FALSE(w._loading_indicator);
}

// The inserted row has no entry in the map from rows to records, like a placeholder shown while
// matches are loading. Selecting it must neither start a timer nor set a current match.
TEST_F(DetailTest, SkeletonRowsAndASwitchBackAndForth) {
    ZaroduzodAro& w = open({football_record("a", "Альфа", "Бета")});
    const std::string skeleton = call({w.tree, "insert", "", "end", "-values", tk::list_of({"…"})});
    ip->call({w.tree, "selection", "set", skeleton});
    w.on_match_select();
    EXPECT_FALSE(w._details_after_id);
    EXPECT_FALSE(w._current_match);
    // The row is removed again before show, since row_of looks up the record of the rows it passes
    // and this one has none.
    ip->call({w.tree, "delete", skeleton});
    show(w, "a");
    // Going to the other sport and back selects nothing on the way, so the football panel must
    // return to its prompt, with title, info line and notebook unpacked although a match was shown
    // before.
    w._switch_sport("basketball");
    w._switch_sport("football");
    ip->update();
    // The empty state: the prompt alone.
    EXPECT_EQ(ip->call_list({"pack", "slaves", w.football_panel->detail_sf->inner}),
              std::vector<std::string>{w.football_panel->placeholder});
    EXPECT_EQ(call({w.football_panel->placeholder, "cget", "-text"}),
              "⚽ Выберите матч из списка слева,\nчтобы увидеть детальный прогноз.");
    show(w, "a");
    // Filling after the empty state packs the title, the info line and the notebook again and
    // takes the prompt away.
    EXPECT_EQ(ip->call_list({"pack", "slaves", w.football_panel->detail_sf->inner}).size(), 3u);
    EXPECT_EQ(call({"winfo", "ismapped", w.nb_football_detail}), "1");
}

// After a switch to basketball, by a real click, the right pane asks for a match: the prompt
// is on screen, not written into widgets that are out of view. The same after a match was shown.
TEST_F(DetailTest, TheBasketballPromptIsOnScreenAfterEverySwitch) {
    ZaroduzodAro& w = open({football_record("a", "Альфа", "Бета"), basketball_record("b1", true)});
    const std::string ai = w.detail_widgets.at("bb_ai_text");
    // Both halves of the condition are needed: the body can hold the prompt while the widget sits
    // on a page that is not mapped, and "viewable" is 1 only if all its ancestors are mapped too.
    auto prompt_shown = [&] {
        return call({"winfo", "viewable", ai}) == "1" && body_of(w, "bb_ai_text") == BB_EMPTY_PROMPT;
    };
    click(w.btn_sport_basketball);
    ASSERT_TRUE(pump_until(*ip, prompt_shown, 20000)) << "the prompt is not on screen: viewable "
                                                      << call({"winfo", "viewable", ai});
    EXPECT_EQ(call({w.basketball_panel->bb_title_lbl, "cget", "-text"}), "");
    ip->update();
    if (const char* keep = std::getenv("TP_KEEP_SCREENSHOTS"); keep && *keep)
        screenshot_root(std::filesystem::path(keep) / "basketball-after-switch.png");
    show(w, "b1");
    EXPECT_NE(body_of(w, "bb_ai_text"), BB_EMPTY_PROMPT);
    click(w.btn_sport_football);
    // w.tree changes when the switch has been carried out. Waiting for it keeps the next click
    // from being sent while the previous one is still unhandled.
    ASSERT_TRUE(pump_until(*ip, [&] { return w.tree == w.tree_football; }, 20000));
    click(w.btn_sport_basketball);
    // This round starts from a panel that b1 has filled, unlike the first, so the prompt must now
    // replace a real commentary.
    ASSERT_TRUE(pump_until(*ip, prompt_shown, 20000)) << "the prompt is not on screen after a match was shown";
    EXPECT_EQ(call({w.basketball_panel->bb_title_lbl, "cget", "-text"}), "");
}

// Predictions come as loosely typed JSON, so an entry may have any shape. A fill must treat each
// wrong one as absent and carry on with the rest, and saving must still store the match that is
// shown.
TEST_F(DetailTest, EntriesOfTheWrongKindFillCompletelyAndSaveStoresThatRecord) {
    MatchFull odd = football_record("odd", "Чужие {типы}", "Гости $x");
    // Each entry is wrong in its own way: arrays and a text where objects belong, a 1x2 list too
    // short and of the wrong kinds, plain values in place of pairs, a strategy flag without its
    // text, a list as the commentary.
    odd.predictions = Json::parse(R"({"half_probs": {"1st": [1, 2], "2nd": "x"}, "1x2": [1, 2],
        "btts": "yes", "handicap": 5, "tb15_strategy": [true], "v10": [1, 2],
        "ai_comment": ["not", "text"], "ai_confidence": "high"})");
    MatchFull not_object = football_record("arr", "Массив", "Вместо словаря");
    // Here the predictions as a whole are an array, so the lookup of any key has to cope with a
    // value that is no object.
    not_object.predictions = Json::array({1, 2, 3});
    ZaroduzodAro& w = open({full_football(), odd, not_object});
    for (const char* id : {"odd", "arr"}) {
        SCOPED_TRACE(id);
        // The complete record is shown before each faulty one; anything the second fill leaves out
        // would then still show f1's text.
        show(w, "f1");
        show(w, id);
        const MatchRef m = w._current_match;
        EXPECT_EQ(call({w.football_panel->lbl_match_title, "cget", "-text"}), m->basic.home + " vs " + m->basic.away);
        for (const HalfCaption& h : FOOTBALL_HALVES)
            for (std::string_view line : FOOTBALL_HALF_LINES)
                EXPECT_EQ(text_of(w, half_key(h.code, line, true)), "0.0%");
        EXPECT_EQ(text_of(w, "lbl_1x2_rec"), "Рекомендация: -");
        EXPECT_EQ(text_of(w, "lbl_btts"), "ОЗ: ");
        EXPECT_EQ(text_of(w, "lbl_handicap"), "Фора:  ()");
        EXPECT_EQ(text_of(w, "lbl_tb15_strat"), "ТБ1.5 стратегия: ");
        // Nothing of the full record before stays in view.
        EXPECT_EQ(body_of(w, "ai_text").find("Разбор матча"), std::string::npos);
    }
    EXPECT_EQ(text_of(w, "lbl_v10"), "🤖 V10: " + V10_STATUS());  // predictions not a dict
    show(w, "odd");
    // An entry of an unexpected shape still counts as a forecast received, so the line differs
    // from the status text shown when there is none.
    EXPECT_EQ(text_of(w, "lbl_v10"), "🤖 V10: прогноз получен");
    // The save button is on this tab, and click waits until its target is viewable, which doesn't
    // happen while another tab is selected.
    ip->call({w.nb_football_detail, "select", w.football_panel->tab_1x2});
    click(w.detail_widgets.at("btn_save"));
    ASSERT_TRUE(pump_until(*ip, [&] { return !boxes.empty(); }));
    // The entry is built as home, " vs ", away, with braces and the dollar sign kept as they are.
    EXPECT_EQ(w.favorites->entries(), std::vector<std::string>{"Чужие {типы} vs Гости $x"});
    EXPECT_EQ(boxes.back(), (Notice{"info", "Избранное", "Сохранено"}));
}

TEST_F(DetailTest, SaveStoresTheLastShownMatchOnceAndConfirmsEachTime) {
    ZaroduzodAro& w = open({football_record("a", "Альфа", "Бета"), football_record("b", "Гамма", "Дельта")});
    show(w, "a");
    show(w, "b");
    ip->call({w.nb_football_detail, "select", w.football_panel->tab_1x2});
    for (int i = 0; i < 2; ++i) {
        click(w.detail_widgets.at("btn_save"));
        // The count is awaited within the loop, so the second click is sent after the first save
        // has finished. Two notices but one entry are expected at the end: a repeated save is
        // confirmed without adding a duplicate.
        ASSERT_TRUE(pump_until(*ip, [&] { return boxes.size() == static_cast<std::size_t>(i + 1); }));
    }
    EXPECT_EQ(w.favorites->entries(), std::vector<std::string>{"Гамма vs Дельта"});
    EXPECT_EQ(boxes, (std::vector<Notice>(2, Notice{"info", "Избранное", "Сохранено"})));
    // The file is read back and decoded separately from the window's store, which shows that the
    // save reached the disk and not just memory.
    std::optional<std::vector<std::string>> on_disk = decode_favorites(read_file(paths().FAVORITES_FILE));
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(*on_disk, std::vector<std::string>{"Гамма vs Дельта"});
    // The tab lists it at once, with the jump.
    ASSERT_EQ(w.saved_tab->rows.size(), 1u);
    EXPECT_FALSE(w.saved_tab->rows[0].btn_details.empty());
}

TEST_F(DetailTest, AFailedWriteSaysSo) {
    ZaroduzodAro& w = open({football_record("a", "Альфа", "Бета")});
    std::filesystem::create_directories(paths().FAVORITES_FILE);  // a folder where the file goes
    show(w, "a");
    // Capturing starts after the match is shown, so the text searched below comes from the save
    // and not from the fill.
    LogCapture log;
    // The save is called directly, and the notice is expected as soon as it returns, so no events
    // need to be pumped before the checks.
    w._save_match(w._current_match);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "error");
    EXPECT_NE(boxes[0].message, "Сохранено");
    EXPECT_NE(boxes[0].message.find("Не удалось сохранить"), std::string::npos);
    EXPECT_NE(log.text().find("Ошибка сохранения избранного"), std::string::npos);
}

// A write through the registry must not throw, whatever key or option it is given. Each refused
// write is followed by a look at the label to see that the last good value is still there.
TEST_F(DetailTest, RegistryWritesSkipWhatTheyCannotDo) {
    ZaroduzodAro& w = open({});
    const std::string lbl = w.detail_widgets.at("lbl_btts");
    w._dw_text("no_such_key", "x", {"-foreground", "#123456"});
    w._dw_text("lbl_btts", "один", {"-foreground", "#123456"});
    EXPECT_EQ(call({lbl, "cget", "-text"}), "один");
    EXPECT_EQ(call({lbl, "cget", "-foreground"}), "#123456");
    // Tk rejects an unknown option and an unknown colour name with an error; the two calls must
    // absorb it and leave the colour at #123456.
    w._dw_set("lbl_btts", {"-no_such_option", 1});
    w._dw_set("lbl_btts", {"-foreground", "not a colour"});
    EXPECT_EQ(call({lbl, "cget", "-foreground"}), "#123456");
    // A second -text among the extra options makes the whole write fall away: the label keeps
    // "один" and shows neither of the two new texts.
    w._dw_text("lbl_btts", "два", {"-text", "три"});
    EXPECT_EQ(call({lbl, "cget", "-text"}), "один");
    w._dw_set("lbl_btts", {"-foreground", "#654321"});
    EXPECT_EQ(call({lbl, "cget", "-foreground"}), "#654321");
}

// The panels skip writing what they wrote last; a write from outside them in between must
// not be taken for theirs.
TEST_F(DetailTest, WritesFromOutsideThePanelsAreWrittenOverByTheNextFill) {
    // Because both records give the same lines, a panel that compared only with its own last write
    // would take "ОЗ: обе забьют" as already on screen and leave the foreign text standing.
    MatchFull twin = full_football();  // every line the same as f1's but the title
    twin.basic.id = "f2";
    twin.basic.home = "Локомотив";
    ZaroduzodAro& w = open({full_football(), twin, basketball_record("b1", true)});
    show(w, "f1");
    w._dw_text("lbl_btts", "чужой текст", {"-foreground", "#123456"});
    // Only the colour is changed here, with the text left alone, so the panel has to notice
    // foreign writes to either of the two.
    w._dw_set("1st_ТБ 0.5_pct", {"-foreground", "#654321"});
    show(w, "f2");
    EXPECT_EQ(call({w.football_panel->lbl_match_title, "cget", "-text"}), "Локомотив vs ЦСКА [exit] {x} $y");
    EXPECT_EQ(text_of(w, "lbl_btts"), "ОЗ: обе забьют");
    EXPECT_EQ(fg_of(w, "lbl_btts"), THEME.accent_success);
    EXPECT_EQ(fg_of(w, "1st_ТБ 0.5_pct"), THEME.accent_success);

    // The history view writes its summary line; the next empty state empties it again.
    click(w.btn_sport_basketball);
    ASSERT_TRUE(pump_until(*ip, [&] { return w.tree == w.tree_basketball; }, 20000)) << "no switch to basketball";
    show(w, "b1");
    // The summary appears some time after the fill, so it is awaited by its opening word; rfind
    // with position 0 tests for a prefix, and the number that follows does not matter.
    ASSERT_TRUE(pump_until(*ip, [&] { return text_of(w, "bb_hist_lbl").rfind("Записей: ", 0) == 0; }, 20000))
        << "no history summary: " << text_of(w, "bb_hist_lbl");
    click(w.btn_sport_football);
    ASSERT_TRUE(pump_until(*ip, [&] { return w.tree == w.tree_football; }, 20000)) << "no switch to football";
    click(w.btn_sport_basketball);
    ASSERT_TRUE(pump_until(*ip, [&] { return body_of(w, "bb_ai_text") == BB_EMPTY_PROMPT; }, 20000))
        << "no basketball prompt after the switch back";
    EXPECT_EQ(text_of(w, "bb_hist_lbl"), "");
}

// Favourites on disk at start: rows, icons, buttons, the jump and the delete.
TEST_F(DetailTest, TheSavedTabListsEntriesJumpsAndRemoves) {
    const std::vector<std::string> stored{"Химки vs ЦСКА", "Нет vs Такого", "Альфа vs Бета"};
    {
        // A separate store writes the file and goes out of scope before the window is built, so
        // the entries reach the window through the disk.
        FavoritesStore seed(paths().FAVORITES_FILE);
        for (const auto& e : stored) seed.add(e);
        ASSERT_TRUE(seed.save().ok);
    }
    ZaroduzodAro& w = open({football_record("a", "Альфа", "Бета"), football_record("x", "Прочие", "Команды"),
                            basketball_record("b1", true)});
    w._load_favorites();
    ip->update();
    ASSERT_EQ(w.saved_tab->rows.size(), 3u);
    std::vector<std::string> labels;
    for (const auto& r : w.saved_tab->rows) labels.push_back(call({r.label, "cget", "-text"}));
    // The icon follows the loaded matches: the entry found among the basketball records gets the
    // ball of that sport, and one that matches no record falls back to football. That entry also
    // gets no details button, since there is nothing to jump to.
    EXPECT_EQ(labels, (std::vector<std::string>{"🏀 Химки vs ЦСКА", "⚽ Нет vs Такого", "⚽ Альфа vs Бета"}));
    EXPECT_FALSE(w.saved_tab->rows[0].btn_details.empty());
    EXPECT_TRUE(w.saved_tab->rows[1].btn_details.empty());
    EXPECT_EQ(call({w.saved_tab->rows[1].btn_del, "cget", "-text"}), "✖");
    ip->call({w.notebook, "select", w.tab_saved});
    ip->update();
    {
        // The delete buttons are drawn in the danger red, the jump in the card grey.
        Image img = screenshot_root(*ip, keep_shot("saved-tab.png"));
        // The share is taken over the button's whole rectangle, captions and edges included, so
        // 0.4 asks for the fill to be plainly present rather than to cover everything.
        for (const auto& [btn, fill] : {std::pair{w.saved_tab->rows[0].btn_del, THEME.accent_danger},
                                        std::pair{w.saved_tab->rows[0].btn_details, THEME.bg_card}}) {
            SCOPED_TRACE(btn);
            const int x = std::stoi(call({"winfo", "rootx", btn}));
            const int y = std::stoi(call({"winfo", "rooty", btn}));
            EXPECT_GT(share_of(img, x, y, std::stoi(call({"winfo", "width", btn})),
                               std::stoi(call({"winfo", "height", btn})), colour(fill)), 0.4);
        }
    }

    // Jump to the basketball match from the tab.
    ip->call({w.notebook, "select", w.tab_saved});
    ip->update();
    click(w.saved_tab->rows[0].btn_details);
    // The jump has to change the sport, the notebook tab and the selection before its fill runs.
    // Waiting for the id together with the cleared timer covers that whole chain, and the checks
    // below look at its parts.
    ASSERT_TRUE(pump_until(*ip, [&] {
        return w._current_match && w._current_match->basic.id == "b1" && !w._details_after_id;
    }));
    ip->update();
    // Tcl's set with a name and no value returns the variable's content; nothing is changed here.
    EXPECT_EQ(call({"set", w.sport_view}), "basketball");
    EXPECT_EQ(call({w.notebook, "select"}), w.tab_main);
    const std::vector<std::string> sel = ip->call_list({w.tree, "selection"});
    ASSERT_EQ(sel.size(), 1u);
    EXPECT_EQ(w.match_map->at(sel[0])->basic.id, "b1");
    EXPECT_EQ(call({w.basketball_panel->bb_title_lbl, "cget", "-text"}), "Химки — ЦСКА");

    // Delete the middle entry, then the rest; the last delete writes an empty list.
    ip->call({w.notebook, "select", w.tab_saved});
    ip->update();
    for (const char* entry : {"Нет vs Такого", "Химки vs ЦСКА", "Альфа vs Бета"}) {
        SCOPED_TRACE(entry);
        std::string btn;
        // The button is looked up by entry text in each round, because deleting an entry changes
        // the rows and a path or index kept from before could belong to something else.
        for (const auto& r : w.saved_tab->rows)
            if (r.entry == entry) btn = r.btn_del;
        ASSERT_FALSE(btn.empty());
        const std::size_t before = w.favorites->entries().size();
        click(btn);
        ASSERT_TRUE(pump_until(*ip, [&] { return w.favorites->entries().size() == before - 1; }));
        ip->update();
        std::optional<std::vector<std::string>> on_disk = decode_favorites(read_file(paths().FAVORITES_FILE));
        ASSERT_TRUE(on_disk);
        // The file is compared after each delete, not just at the end, so removals must be written
        // at once.
        EXPECT_EQ(*on_disk, w.favorites->entries());
    }
    EXPECT_TRUE(w.saved_tab->rows.empty());
    EXPECT_EQ(call({w.saved_tab->empty_label, "cget", "-text"}), "Избранных матчей пока нет");
    // The last delete leaves a file that holds an encoded empty list; it does not remove the file.
    EXPECT_EQ(read_file(paths().FAVORITES_FILE), encode_favorites({}));
}

// Closing with an untouched, empty store must not write, so a first start followed by a close
// leaves no favourites file behind.
TEST_F(DetailTest, NoFileAtStartAndCloseCreatesNone) {
    ZaroduzodAro& w = open({});
    EXPECT_TRUE(w.favorites->entries().empty());
    w._on_close();
    EXPECT_FALSE(std::filesystem::exists(paths().FAVORITES_FILE));
}

// Commands in every namespace: the bridge's own live in ::tp, which `info commands` alone misses.
std::size_t command_count(tk::Interp& ip, const std::string& ns = "::") {
    // The root name already ends in colons and gets just a star, while ::tp becomes ::tp::*. The
    // pattern matches only the commands directly in that namespace.
    std::size_t n = ip.call_list({"info", "commands", ns == "::" ? "::*" : ns + "::*"}).size();
    // Tcl returns child namespaces with their full names, so each one can be passed on as it is
    // and the sum covers the whole tree.
    for (const std::string& child : ip.call_list({"namespace", "children", ns})) n += command_count(ip, child);
    return n;
}

// The second number in statm is the resident size in pages. With pages of 4096 bytes the factor is
// 4, so 100 pages are reported as 400 kB.
long resident_kb() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Ten thousand selections over fifty rows: no Tcl command and no memory is left behind.
TEST_F(DetailTest, ManySelectionsLeaveCommandsAndMemoryFlat) {
    // Complete and bare records are mixed, 25 of each, so fills keep changing between full texts
    // and placeholders. The ids are then replaced by r0 to r49, because the complete records would
    // otherwise share one id.
    std::vector<MatchFull> list;
    for (int i = 0; i < 25; ++i) list.push_back(full_football());
    for (int i = 0; i < 25; ++i) list.push_back(football_record("p" + std::to_string(i), "Дом", "Гости"));
#pragma GCC diagnostic push
    // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
    for (int i = 0; i < 50; ++i) list[static_cast<std::size_t>(i)].basic.id = "r" + std::to_string(i);
#pragma GCC diagnostic pop
    ZaroduzodAro& w = open(list);
    // The start's first probe makes what the indicator and the banner need: not a selection's.
    ASSERT_TRUE(wait_for_first_probe(*ip, w));
    // The item ids are read once and used for all selections, which is valid as long as the table
    // is not rebuilt in between.
    const std::vector<std::string> rows = ip->call_list({w.tree, "children", ""});
    ASSERT_EQ(rows.size(), 50u);
    // Drawing is not what is measured here: the window is withdrawn, the selection work the same.
    ip->call({"wm", "withdraw", "."});
    // The number n picks row n modulo 50. As 50 is a multiple of 5, the filled rows are those at
    // positions 4, 9 and so on up to 49, while the others only start a timer that the next
    // selection replaces.
    auto select = [&](int n) {
        ip->call({w.tree, "selection", "set", rows[static_cast<std::size_t>(n % 50)]});
        w.on_match_select();
        // Four selections in five are overtaken before their fill; every fifth is filled.
        if (n % 5 == 4)
            while (w._details_after_id) ip->do_one_event(true);
    };
    // The first thousand selections serve as a warm-up, so one-time allocations and caches are in
    // place before the baseline is taken.
    for (int n = 0; n < 1000; ++n) select(n);
    ip->update();
    const std::size_t commands = command_count(*ip);
    const long rss = resident_kb();
    // These 9000 selections include 1800 fills. The command count must come out exactly equal,
    // since even one command left per selection would add thousands.
    for (int n = 1000; n < 10000; ++n) select(n);
    ip->update();
    EXPECT_EQ(command_count(*ip), commands);
    EXPECT_FALSE(w._details_after_id);
    // The skip stands after the command check, so that part still counts in a sanitizer build and
    // only the memory comparison is left out.
    if (kSanitizerBuild) GTEST_SKIP() << "resident memory is not measured in a sanitizer build";
    // The limit is 1024 kB over 9000 selections, a little over 100 bytes for each, which leaves
    // room for allocator noise but not for a record or label kept per selection.
    EXPECT_LT(resident_kb() - rss, 1024) << "resident memory grew";
}

// The saved tab's rows come and go with their commands.
TEST_F(DetailTest, RenderingTheSavedTabAgainLeavesNoCommandsBehind) {
    ZaroduzodAro& w = open({football_record("a", "Альфа", "Бета"), football_record("b", "Гамма", "Дельта")});
    // Two entries match loaded records and the third does not, so rows with and without a details
    // button are both rebuilt.
    w.favorites->add("Альфа vs Бета");
    w.favorites->add("Гамма vs Дельта");
    w.favorites->add("Нет vs Такого");
    w._refresh_saved();
    ip->update();
    // The baseline is taken after one complete rendering, so the commands that three rows need are
    // already counted.
    const std::size_t commands = command_count(*ip);
    for (int i = 0; i < 300; ++i) w._refresh_saved();
    ip->update();
    EXPECT_EQ(command_count(*ip), commands);
    ASSERT_EQ(w.saved_tab->rows.size(), 3u);
    // Three children for three rows: the widgets of earlier renderings must be destroyed, not just
    // taken off the screen.
    EXPECT_EQ(ip->call_list({"winfo", "children", w.saved_tab->frame->inner}).size(), 3u);
}

}  // namespace
}  // namespace tp::test

namespace tp::test {
namespace {

// What the two filled panels draw: the value labels carry their colours on screen.
TEST_F(DetailTest, BothFilledPanelsDrawTheirColours) {
    ZaroduzodAro& w = open({full_football(), basketball_record("b1", true)});
    show(w, "f1");
    // A widget to measure, the colour its text must show and the background around it. The default
    // background suits labels on the base colour; widgets on cards name their own.
    struct Area {
        std::string widget;
        std::string_view colour;
        std::string_view background = THEME.bg_base;
        double glyphs = 0.001;  // the share of the colour the text's glyphs give at least
    };
    // Pending drawing is finished before the shot, and one image serves all areas of a call. Their
    // widgets must therefore be on screen together, which is why a tab is selected before each
    // check.
    auto check = [&](const char* shot, const std::vector<Area>& areas) {
        ip->update();
        Image img = screenshot_root(*ip, keep_shot(shot));
        for (const Area& a : areas) {
            SCOPED_TRACE(a.widget);
            const int x = std::stoi(call({"winfo", "rootx", a.widget}));
            const int y = std::stoi(call({"winfo", "rooty", a.widget}));
            const int wd = std::stoi(call({"winfo", "width", a.widget}));
            const int ht = std::stoi(call({"winfo", "height", a.widget}));
            // Anti-aliased glyphs: only their cores carry the exact colour.
            EXPECT_GT(share_of(img, x, y, wd, ht, colour(a.colour)), a.glyphs);
            // The background is tested as well, so a widget flooded with the text colour or
            // covered by something else does not pass.
            EXPECT_GT(share_of(img, x, y, wd, ht, colour(a.background)), 0.3);
        }
    };
    ip->call({w.nb_football_detail, "select", w.football_panel->tab_ai});
    // Two short lines in a tall page.
    check("detail-football-ai.png", {{w.detail_widgets.at("ai_text"), THEME.text_primary, THEME.bg_base, 0.0001}});
    ip->call({w.nb_football_detail, "select", w.football_panel->tab_halves});
    check("detail-football-halves.png",
          {{w.detail_widgets.at("1st_ТБ 0.5_pct"), THEME.accent_success, THEME.bg_card},
           {w.detail_widgets.at("1st_ТМ 0.5_pct"), THEME.accent_warning, THEME.bg_card},
           {w.detail_widgets.at("2nd_ТБ 0.5_pct"), THEME.accent_danger, THEME.bg_card}});
    ip->call({w.nb_football_detail, "select", w.football_panel->tab_1x2});
    check("detail-football-1x2.png", {{w.detail_widgets.at("lbl_btts"), THEME.accent_success},
                                      {w.detail_widgets.at("lbl_tb15_strat"), THEME.accent_danger},
                                      {w.detail_widgets.at("lbl_v10"), THEME.accent_v10}});
    // The basketball record can be clicked only after this switch, and its shots need its own
    // panel in front.
    w._switch_sport("basketball");
    show(w, "b1");
    ip->call({w.nb_basketball_detail, "select", w.basketball_panel->tab_bb_tot});
    check("detail-basketball-totals.png", {{w.detail_widgets.at("bb_title"), THEME.accent_bb},
                                           {w.detail_widgets.at("bb_winner"), THEME.accent_success},
                                           {w.detail_widgets.at("bb_score"), THEME.accent_warning}});
    ip->call({w.nb_basketball_detail, "select", w.basketball_panel->tab_bb_q});
    check("detail-basketball-quarters.png", {{w.detail_widgets.at("bb_quarters_lbl"), THEME.accent_primary}});
}

}  // namespace
}  // namespace tp::test

namespace tp::test {
namespace {

using FootballPanelTest = InterpTest;

// A fill that fails part-way clears what it could not write and still saves the new match.
TEST_F(FootballPanelTest, AFailingFillClearsThePanelAndSavesTheNewMatch) {
    // The panel runs without the window here. It enters its widget paths into this map under the
    // registry keys, which lets the test read them.
    std::map<std::string, std::string> registry;
    bool fail = false;
    std::vector<std::string> saved;
    ip->call({"frame", ".area"});
    FootballDetailPanel panel(
        *ip, registry, ".area", [&](const MatchRef& m) { saved.push_back(m->basic.home); },
        [&]() -> std::string {
            // Throwing on demand breaks a fill from the inside, at the moment the panel asks for
            // the status text, when other lines may already have been written.
            if (fail) throw std::runtime_error("status broke");
            return "не инициализирован";
        });
    auto list = std::make_shared<const std::vector<MatchFull>>(
        std::vector<MatchFull>{full_football(), football_record("b", "Новые", "Гости")});
    const std::vector<MatchRef> refs = match_refs(list);
    panel.fill(refs[0]);
    // The first fill has to succeed, otherwise the blank labels checked later would prove nothing.
    ASSERT_EQ(ip->call({registry.at("lbl_btts"), "cget", "-text"}), "ОЗ: обе забьют");
    fail = true;
    LogCapture log;
    // The call must return normally: the error is caught inside the panel and ends up in the log,
    // where its text is looked for below.
    panel.fill(refs[1]);
    EXPECT_EQ(ip->call({panel.lbl_match_title, "cget", "-text"}), "");
    for (const std::string& key : football_registry_keys()) {
        // The button's caption is fixed and not part of a match's data, so a failed fill leaves it
        // alone.
        if (key == "btn_save") continue;
        SCOPED_TRACE(key);
        if (key == "ai_text")
            EXPECT_EQ(ip->call({registry.at(key), "get", "1.0", "end-1c"}), "");
        else
            EXPECT_EQ(ip->call({registry.at(key), "cget", "-text"}), "");
    }
    EXPECT_NE(log.text().find("status broke"), std::string::npos);
    // The button saves the second match although its fill failed, so the panel must take over the
    // new match independently of how far the writing got. Saving the first one here would store a
    // match the user has already left.
    ip->call({registry.at("btn_save"), "invoke"});
    EXPECT_EQ(saved, std::vector<std::string>{"Новые"});
}

// Every value of the panel, as Tk holds it.
std::map<std::string, std::string> panel_values(tk::Interp& ip, const FootballDetailPanel& panel,
                                                const std::map<std::string, std::string>& registry) {
    // The title and the info line are not in the registry and are read from the panel itself.
    // Colours go in under the key with " fg" added, so comparing two maps compares texts and
    // colours in one step.
    std::map<std::string, std::string> v{{"title", ip.call({panel.lbl_match_title, "cget", "-text"})},
                                         {"info", ip.call({panel.lbl_match_info, "cget", "-text"})}};
    for (const std::string& key : football_registry_keys()) {
        const std::string& w = registry.at(key);
        if (key == "ai_text") {
            v[key] = ip.call({w, "get", "1.0", "end-1c"});
        } else if (key != "btn_save") {
            v[key] = ip.call({w, "cget", "-text"});
            v[key + " fg"] = ip.call({w, "cget", "-foreground"});
        }
    }
    return v;
}

// A, B, A, a failed fill, A again: each fill of A shows exactly what the first one did.
TEST_F(FootballPanelTest, EveryFillOfAMatchShowsTheSameWhateverCameBefore) {
    std::map<std::string, std::string> registry;
    bool fail = false;
    ip->call({"frame", ".area"});
    // No save callback is given, since this test never presses the button.
    FootballDetailPanel panel(*ip, registry, ".area", nullptr, [&]() -> std::string {
        if (fail) throw std::runtime_error("status broke");
        return "не инициализирован";
    });
    MatchFull b = football_record("b", "Новые", "Гости");
    // Text equal, colour different: a panel that decided by the text alone whether to write would
    // leave the line in the first match's colour.
    b.predictions["btts"] = Json::array({false, "обе забьют"});  // the text of A's, another colour
    auto list = std::make_shared<const std::vector<MatchFull>>(std::vector<MatchFull>{full_football(), b});
    const std::vector<MatchRef> refs = match_refs(list);
    panel.fill(refs[0]);
    const auto a = panel_values(*ip, panel, registry);
    panel.fill(refs[1]);
    const auto shown_b = panel_values(*ip, panel, registry);
    // These three checks establish that the second match really changes the panel in the intended
    // way, so that the later return to the first one means something.
    EXPECT_EQ(shown_b.at("lbl_btts"), a.at("lbl_btts"));
    EXPECT_NE(shown_b.at("lbl_btts fg"), a.at("lbl_btts fg"));
    EXPECT_NE(shown_b.at("ai_text"), a.at("ai_text"));
    panel.fill(refs[0]);
    EXPECT_EQ(panel_values(*ip, panel, registry), a);
    fail = true;
    {
        LogCapture log;
        panel.fill(refs[0]);
    }
    // The failed fill empties the label even though the same match was on screen just before.
    EXPECT_EQ(ip->call({registry.at("lbl_btts"), "cget", "-text"}), "");
    fail = false;
    panel.fill(refs[0]);
    // The blanking must also reach the panel's memory of its last writes. If it still remembered
    // the texts from before the failure, it would consider them shown and leave the labels empty.
    EXPECT_EQ(panel_values(*ip, panel, registry), a);
}

}  // namespace
}  // namespace tp::test
