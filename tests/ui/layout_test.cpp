// The window shell: title and size, the top bar, the two match tables and the notebook.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sstream>

#include "app/version.h"
#include "ui_support.h"
#include "app/cli.h"
#include "services/headless_entry.h"
#include "app/paths.h"
#include "ui/theme.h"

namespace tp::test {
namespace {

using LayoutTest = WindowTest;

// Tk answers geometry queries as text, and as text "950" sorts after "1600", so positions and
// widths are compared as numbers. std::stoi throws on text that doesn't start with a number, which
// fails the test instead of passing a silent 0 on.
int num(const std::string& s) { return std::stoi(s); }

// The values are asked of Tk, not of the window object, so they show what the running window
// really has. The title is built from APP_VERSION, so a new version number needs no edit here.
TEST_F(LayoutTest, WindowTitleSizeMinimumAndBackground) {
    ZaroduzodAro& w = make_window();
    EXPECT_EQ(call({"wm", "title", "."}), "Tablora Predictor v" + std::string(APP_VERSION) + " Professional");
    EXPECT_EQ(call({"wm", "minsize", "."}), "1280 720");
    EXPECT_EQ(call({".", "cget", "-background"}), "#15161f");
    EXPECT_EQ(call({"winfo", "width", "."}), "1600");
    EXPECT_EQ(call({"winfo", "height", "."}), "950");
    EXPECT_EQ(w.current_version, std::string(APP_VERSION));
}

TEST(SelectedDay, ParsedStrictlyAndShownAsDayMonthYear) {
    // One-digit months and days are accepted and come out padded: "2024-2-9" is shown as
    // "09.02.2024". 2024-02-29 is valid because 2024 is a leap year.
    const std::pair<const char*, const char*> good[] = {
        {"2026-03-05", "05.03.2026"}, {"2024-2-9", "09.02.2024"}, {"2024-3-5", "05.03.2024"},
        {"2024-02-29", "29.02.2024"}};
    for (const auto& [text, shown] : good) EXPECT_EQ(format_day(parse_selected_date(text)), shown);
    // Each text breaks one rule: a day missing from the calendar (2023 has no 29 February), a
    // month outside 1 to 12, the display order used as input, a trailing character, a missing
    // part, a field with too many digits or a sign in front of the year.
    for (const char* bad : {"2024-02-30", "2023-02-29", "2024-13-01", "2024-00-10", "05.03.2026",
                            "2026-03-05 ", "", "2026-03", "2026-003-05", "+026-03-05", "2026-03-5x"})
        EXPECT_THROW(parse_selected_date(bad), std::invalid_argument) << bad;
}

// The entry's check and the window read --date alike: what the entry lets through the window
// takes (the empty text is today), and what it refuses never reaches the window.
TEST(SelectedDay, TheEntryAndTheWindowReadTheSameDays) {
    // No expected verdict is listed. The loop asks only that both readers give the same one, so a
    // rule changed in one of them has to be changed in the other.
    for (const char* text : {"2026-03-05", "2024-3-5", "2024-2-9", "", "2024-02-30", "2024-3-",
                             "24-03-05", "05.03.2026", "2026-03-05 "}) {
        Args args;
        args.date = text;
        std::ostringstream err;
        // check_start_args returns an optional value, and an empty one means the start may go on.
        // Its message goes to err, which is printed only when the two verdicts differ.
        const bool entry_accepts = !check_start_args(args, err).has_value();
        bool window_accepts = true;
        // The empty text must not reach parse_selected_date, which throws on it. For the window it
        // stands for today, so it counts as accepted.
        if (*text) {
            try {
                parse_selected_date(text);
            } catch (const std::invalid_argument&) {
                window_accepts = false;
            }
        }
        EXPECT_EQ(entry_accepts, window_accepts) << "'" << text << "' " << err.str();
    }
    // selected_day also normalises: the one-digit month and day of "2024-3-5" become "2024-03-05"
    // in its date.
    EXPECT_EQ(selected_day(std::string("2024-3-5"))->date, "2024-03-05");
    EXPECT_EQ(selected_day(std::string(""))->date, selected_day(std::nullopt)->date);
}

TEST_F(LayoutTest, DateFieldShowsTheGivenDayOrToday) {
    WindowOptions o;
    // The option takes the year-first form while the field shows day, month, year, so this also
    // checks the conversion on the way into the variable.
    o.date_str = "2026-03-05";
    make_window(o);
    EXPECT_EQ(ip->get_var(win->date_var), "05.03.2026");
}

TEST_F(LayoutTest, AGoneWindowObjectLeavesNothingThatCallsIntoIt) {
    make_window();
    // The variable's name is copied first, because win is null after the reset while the name is
    // still needed to write the variable. The interpreter stays alive, so a leftover trace would
    // still run.
    const std::string search = win->search_var;
    win.reset();
    EXPECT_FALSE(ip->main_window_exists());
    // Its variable traces are gone with it; writing the variable runs nothing.
    ip->set_var(search, "поиск");
    // And no start-up timer of it is left to fire.
    EXPECT_EQ(ip->pending_timers(), 0u);
}

// This is a plain TEST because it builds its own interpreter and window in each pass. The display
// check and the test paths therefore have to be set up here, before the first window exists.
TEST(SelectedDayWindow, EmptyDateMeansToday) {
    require_display();
    TempDir d;
    set_paths_for_test(d.path());
    // An empty text and no text at all are two different values of the option, and both have to
    // lead to today.
    for (std::optional<std::string> date : {std::optional<std::string>(""), std::optional<std::string>()}) {
        tk::Interp ip(nullptr, true);
        WindowOptions o;
        o.date_str = date;
        // The window is declared after the interpreter, so it is destroyed first, while the
        // interpreter it holds on to still exists.
        ZaroduzodAro w(ip, o);
        EXPECT_EQ(ip.get_var(w.date_var), format_day(std::chrono::system_clock::now()));
    }
}

TEST_F(LayoutTest, ANonexistentDayFailsConstruction) {
    WindowOptions o;
    o.date_str = "2024-02-30";
    // A wrong day is not replaced by today as the empty text is. The exception leaves the
    // constructor and passes through make_window to the caller.
    EXPECT_THROW(make_window(o), std::invalid_argument);
}

TEST_F(LayoutTest, TopBarTextsStylesAndInitialStates) {
    ZaroduzodAro& w = make_window();
    struct Case {
        // An owned string, since some paths are literals and others come from fields of the window
        // that was just built.
        std::string widget;
        const char* text;
        const char* style;  // "" for classic Tk widgets
    };
    // The table pins the start state in the football view. A row such as the one for btn_cancel
    // leads to two queries: its -text must be "✕ Отмена" and its -style "Danger.TButton".
    const Case cases[] = {
        {".top.sport_bar.caption", "Вид прогнозов:", ""},
        {w.btn_sport_football, "⚽ Футбол", "Football.TButton"},
        {w.btn_sport_basketball, "🏀 Баскетбол", "Ghost.TButton"},
        {w.btn_update, "⟳ Обновить", "Primary.TButton"},
        {w.btn_cancel, "✕ Отмена", "Danger.TButton"},
        {w.btn_reset_filters, "⌫ Сброс", "Secondary.TButton"},
        {w.btn_bb_reliable, "⚡ Все надёжные ББ", "Primary.TButton"},
        {w.btn_export_excel, "⤓ Excel", "Secondary.TButton"},
        {w.btn_export_pdf, "⤓ PDF", "Secondary.TButton"},
        {".top.row2.search_cap", "Поиск:", ""},
        {".top.row2.status_cap", "Статус:", ""},
        {".top.row2.status_frame.rb_all", "Все", ""},
        {".top.row2.status_frame.rb_live", "Live", ""},
        {".top.row2.status_frame.rb_scheduled", "Назначены", ""},
        {".top.row2.status_frame.rb_finished", "Завершены", ""},
        {".top.row2.league_cap", "Лига:", ""},
        {w.tb15_label_cap, "⚽ ТБ 1.5 > %:", ""},
        {w.tb15_label, "0%", ""},
        {w.bb_label_cap, "🏀 ТБ > %:", ""},
        {w.bb_label, "0%", ""},
        {w.bb_only_high_chk, "Только ББ ≥ 55%", ""},
        {".top.row3.date_cap", "Дата:", ""},
        {w.btn_set_date, "📅 Загрузить", "Secondary.TButton"},
        // With an empty data folder the cache load has already written its line.
        {w.status_lbl, "Кэш не найден, выполните загрузку матчей", ""},
        {w.btn_help, "⌨ F1", "Ghost.TButton"},
        {w.zoom_lbl, "100%", ""},
        {w.btn_zoom_out, "A\u2212", "Ghost.TButton"},
        {w.btn_zoom_in, "A+", "Ghost.TButton"},
        {w.tree_caption_lbl, "📋 Матчи · Футбол", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.widget);
        EXPECT_EQ(call({c.widget, "cget", "-text"}), c.text);
        // Classic Tk widgets have no -style option and Tk answers such a query with an error, so
        // rows with an empty style skip it.
        if (*c.style) {
            EXPECT_EQ(call({c.widget, "cget", "-style"}), c.style);
        }
    }
    // Update and cancel start in opposite states: one can be pressed, the other cannot.
    EXPECT_EQ(call({w.btn_cancel, "cget", "-state"}), "disabled");
    EXPECT_EQ(call({w.btn_update, "cget", "-state"}), "normal");
    EXPECT_EQ(call({w.league_menu, "get"}), "Все лиги");
    // The list is empty before any match is loaded, yet the box already shows "Все лиги". In the
    // readonly state the user can pick an entry but cannot type one.
    EXPECT_EQ(call({w.league_menu, "cget", "-values"}), "");
    EXPECT_EQ(call({w.league_menu, "cget", "-state"}), "readonly");
    EXPECT_EQ(ip->get_var(w.status_filter_var), "all");
    EXPECT_EQ(ip->get_var(w.search_var), "");
    EXPECT_EQ(call({w.tb15_scale, "get"}), "0");
    EXPECT_EQ(call({w.bb_scale, "get"}), "0");
    // The window opens in the football view, so the basketball slider and check box are disabled
    // and the football slider is usable. The caption colours below follow the same split.
    EXPECT_EQ(call({w.bb_scale, "cget", "-state"}), "disabled");
    EXPECT_EQ(call({w.bb_only_high_chk, "cget", "-state"}), "disabled");
    EXPECT_EQ(call({w.tb15_scale, "cget", "-state"}), "normal");
    EXPECT_EQ(call({w.tb15_label_cap, "cget", "-foreground"}), "#3ddc84");
    EXPECT_EQ(call({w.bb_label_cap, "cget", "-foreground"}), "#a8b0c4");
    EXPECT_EQ(call({w.sport_counts_lbl, "cget", "-text"}),
              "Футбол: 0   ·   Баскетбол: 0 (с прогнозом: 0)");
    EXPECT_EQ(ip->get_var(w.sport_view), "football");
}

TEST_F(LayoutTest, ThresholdLabelsFollowTheirVariablesTruncated) {
    ZaroduzodAro& w = make_window();
    // The fraction is cut, not rounded: 99.99 shows as "99%", where rounding would claim a full
    // 100%.
    const std::pair<const char*, const char*> cases[] = {
        {"73", "73%"}, {"73.9", "73%"}, {"0.0", "0%"}, {"100.0", "100%"}, {"99.99", "99%"}};
    for (const auto& [value, text] : cases) {
        // The labels are read straight after the variables are written, with no event loop pass
        // between, so the update has to happen within the write itself. The basketball label
        // follows too, although its slider is disabled in this view.
        ip->set_var(w.tb15_threshold_var, value);
        ip->set_var(w.bb_threshold_var, value);
        EXPECT_EQ(call({w.tb15_label, "cget", "-text"}), text) << value;
        EXPECT_EQ(call({w.bb_label, "cget", "-text"}), text) << value;
    }
}

TEST_F(LayoutTest, TheZoomControlsEndTheFirstRowAndHelpEndsTheStatusRow) {
    ZaroduzodAro& w = make_window();
    // Left edges in screen coordinates, which can be compared even between widgets with different
    // parents. They are collected in the expected order from left to right.
    std::vector<int> xs;
    for (const std::string& wdg : {w.sport_counts_lbl, w.btn_zoom_out, w.zoom_lbl, w.btn_zoom_in})
        xs.push_back(num(call({"winfo", "rootx", wdg})));
    EXPECT_TRUE(std::is_sorted(xs.begin(), xs.end())) << xs[0] << " " << xs[1] << " " << xs[2] << " " << xs[3];
    // The zoom controls share the sport switch's row, the help button the progress bar's.
    for (const std::string& wdg : {w.btn_zoom_out, w.zoom_lbl, w.btn_zoom_in})
        EXPECT_EQ(call({"winfo", "toplevel", wdg}), ".");
    // Screen y grows downwards, so a smaller value means a higher row. The zoom buttons sit above
    // the update button and the help button sits below it, to the right of the progress bar.
    EXPECT_LT(num(call({"winfo", "rooty", w.btn_zoom_in})), num(call({"winfo", "rooty", w.btn_update})));
    EXPECT_LT(num(call({"winfo", "rootx", w.progress})), num(call({"winfo", "rootx", w.btn_help})));
    EXPECT_GT(num(call({"winfo", "rooty", w.btn_help})), num(call({"winfo", "rooty", w.btn_update})));
}

TEST_F(LayoutTest, MatchTablesColumnsHeadingsWidthsAndAnchors) {
    ZaroduzodAro& w = make_window();
    const std::pair<std::string, const std::vector<TableColumn>*> tables[] = {
        {w.tree_football, &FOOTBALL_COLUMNS}, {w.tree_basketball, &BASKETBALL_COLUMNS}};
    // The three expected lists run in parallel: the outer index is the table, the inner one the
    // column. For t = 0 and i = 2 they give "home_away", "Матч" and 300. A column added to a table
    // needs an entry at the same place in all three.
    const std::vector<std::vector<std::string>> expected_ids{
        {"status", "time", "home_away", "league", "prob_tb15", "out_1x2", "kelly"},
        {"status", "time", "home_away", "league", "bb_total", "bb_winner", "bb_handicap",
         "bb_conf"}};
    const std::vector<std::vector<std::string>> expected_headings{
        {"Статус", "Время", "Матч", "Лига", "⚽ ТБ 1.5 (%)", "Исход (1X2)", "Келли"},
        {"Статус", "Время", "Матч", "Лига", "🏀 ТБ (%)", "🏀 Победитель", "🏀 Фора",
         "Уверенность"}};
    const std::vector<std::vector<int>> expected_widths{{80, 80, 300, 200, 110, 110, 80},
                                                        {80, 100, 280, 200, 120, 130, 130, 120}};
    for (std::size_t t = 0; t < 2; ++t) {
        const std::string& tv = tables[t].first;
        SCOPED_TRACE(tv);
        EXPECT_EQ(ip->call_list({tv, "cget", "-columns"}), expected_ids[t]);
        // "headings" shows the heading row and hides the tree column that a ttk treeview has by
        // default.
        EXPECT_EQ(call({tv, "cget", "-show"}), "headings");
        EXPECT_EQ(call({tv, "cget", "-selectmode"}), "browse");
        for (std::size_t i = 0; i < expected_ids[t].size(); ++i) {
            const std::string& id = expected_ids[t][i];
            EXPECT_EQ(call({tv, "heading", id, "-text"}), expected_headings[t][i]);
            // Only the presence of a click command is checked here, not what it does.
            EXPECT_NE(call({tv, "heading", id, "-command"}), "");
            // The two columns with long text, the match and the league, are aligned left; the
            // others are centred.
            EXPECT_EQ(call({tv, "column", id, "-anchor"}), id == "home_away" || id == "league" ? "w" : "center");
            EXPECT_EQ(num(call({tv, "column", id, "-width"})), expected_widths[t][i]);
        }
        // Each table has its own scrollbar, looked up by the table's path. at() throws if a table
        // has no entry.
        EXPECT_EQ(call({tv, "cget", "-yscrollcommand"}), w._kq9_scroll.at(tv) + " set");
    }
    // tree and match_map name the table and map of the current sport, so code that uses them must
    // not assume football after a switch.
    EXPECT_EQ(w.tree, w.tree_football);
    EXPECT_EQ(w.match_map, &w.match_map_football);
    EXPECT_TRUE(w.match_map_football.empty());
    EXPECT_EQ(call({"winfo", "ismapped", w.tree_football}), "1");
    EXPECT_EQ(call({"winfo", "ismapped", w._kq9_scroll.at(w.tree_football)}), "1");
    // The basketball table already exists but no geometry manager holds it, hence the empty
    // manager name. Switching the sport places it; it is not created anew.
    EXPECT_EQ(call({"winfo", "ismapped", w.tree_basketball}), "0");
    EXPECT_EQ(call({"winfo", "manager", w.tree_basketball}), "");
}

TEST_F(LayoutTest, BothTablesCarryAllElevenTagsInPrecedenceOrder) {
    ZaroduzodAro& w = make_window();
    for (const std::string& tv : {w.tree_football, w.tree_basketball}) {
        SCOPED_TRACE(tv);
        for (const TierTag& tag : TIER_TAGS) {
            // A tier tag may lack a background or a foreground. Tk answers an unset option with an
            // empty text, which is what value_or("") stands for.
            EXPECT_EQ(call({tv, "tag", "configure", tag.tag, "-background"}),
                      std::string(tag.background.value_or("")));
            EXPECT_EQ(call({tv, "tag", "configure", tag.tag, "-foreground"}),
                      std::string(tag.foreground.value_or("")));
        }
        EXPECT_EQ(call({tv, "tag", "configure", "skeleton", "-foreground"}), "#a8b0c4");
        EXPECT_EQ(call({tv, "tag", "configure", "zebra_even", "-background"}), "#181a23");
        EXPECT_EQ(call({tv, "tag", "configure", "zebra_odd", "-background"}), "#0f1117");
        std::vector<std::string> names = ip->call_list({tv, "tag", "names"});
        std::vector<std::string> expected;
        for (const TierTag& tag : TIER_TAGS) expected.emplace_back(tag.tag);
        expected.insert(expected.end(), {"skeleton", "zebra_even", "zebra_odd"});
        for (const std::string& n : expected)
            EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
        // Asked for a path and an event, bind returns the bound script, and an empty answer means
        // nothing is bound. Both tables need these handlers, since either can be the visible one.
        EXPECT_NE(call({"bind", tv, "<<TreeviewSelect>>"}), "");
        EXPECT_NE(call({"bind", tv, "<Motion>"}), "");
        EXPECT_NE(call({"bind", tv, "<Leave>"}), "");
    }
}

TEST_F(LayoutTest, ATableKeepsOneSelectedRow) {
    ZaroduzodAro& w = make_window();
    // insert answers with the id of the new row, which the selection commands take. The empty
    // parent puts the row at the top level.
    std::string a = call({w.tree, "insert", "", "end", "-values", tk::list({"live", "12:00"})});
    std::string b = call({w.tree, "insert", "", "end", "-values", tk::list({"live", "13:00"})});
    call({w.tree, "selection", "set", a});
    call({w.tree, "selection", "set", b});
    // The second set replaces the first, so the answer is the id of b alone and not a list of
    // both.
    EXPECT_EQ(call({w.tree, "selection"}), b);
}

TEST_F(LayoutTest, NotebookHasSevenPagesInOrder) {
    ZaroduzodAro& w = make_window();
    std::vector<std::string> tabs = ip->call_list({w.notebook, "tabs"});
    const std::vector<std::string> fields{w.tab_main,     w.tab_top, w.tab_saved, w.tab_accuracy,
                                          w.tab_settings, w.tab_faq, w.tab_about};
    // Tk lists the pages in display order, so comparing whole vectors checks the count and the
    // order together.
    EXPECT_EQ(tabs, fields);
    const std::vector<std::string> titles{"📊 Прогнозы", "🔥 Топ (>80%)", "⭐ Избранное",
                                          "📈 Точность", "⚙\uFE0F Настройки", "❓ FAQ",
                                          "ℹ\uFE0F О программе"};
    // A failed EXPECT does not end the test, so the loop stops at the shorter list and a wrong
    // page count cannot lead to reading past the end.
    for (std::size_t i = 0; i < tabs.size() && i < titles.size(); ++i)
        EXPECT_EQ(call({w.notebook, "tab", tabs[i], "-text"}), titles[i]);
    EXPECT_EQ(call({w.notebook, "select"}), w.tab_main);
    EXPECT_EQ(call({w.notebook, "cget", "-style"}), "Football.TNotebook");
    EXPECT_EQ(call({"winfo", "parent", w.sport_detail_area}), w.tab_main);
    EXPECT_EQ(call({w.tab_top + ".placeholder", "cget", "-text"}),
              "Нажмите ⟳ Обновить, чтобы собрать топ сигналов");
    // The favourites load at start renders the saved tab: its empty state says the same.
    ASSERT_FALSE(w.saved_tab->empty_label.empty());
    EXPECT_EQ(call({w.saved_tab->empty_label, "cget", "-text"}), "Избранных матчей пока нет");
}

TEST_F(LayoutTest, SwitchingSportSwapsTableMapAndStyles) {
    ZaroduzodAro& w = make_window();
    w._switch_sport("basketball");
    // Tk maps widgets from its event loop. Without this pass the newly placed table could still
    // report that it is not mapped.
    ip->update();
    EXPECT_EQ(w.tree, w.tree_basketball);
    EXPECT_EQ(w.match_map, &w.match_map_basketball);
    EXPECT_EQ(call({"winfo", "ismapped", w.tree_basketball}), "1");
    EXPECT_EQ(call({"winfo", "manager", w.tree_football}), "");
    EXPECT_EQ(call({w.tree_caption_lbl, "cget", "-text"}), "📋 Матчи · Баскетбол");
    EXPECT_EQ(call({w.btn_sport_football, "cget", "-style"}), "Ghost.TButton");
    EXPECT_EQ(call({w.btn_sport_basketball, "cget", "-style"}), "Basketball.TButton");
    EXPECT_EQ(call({w.bb_scale, "cget", "-state"}), "normal");
    EXPECT_EQ(call({w.tb15_scale, "cget", "-state"}), "disabled");
    // The view is basketball at this point, so ending up at football shows that an unknown sport
    // falls back to it and that the call is not simply ignored.
    w._switch_sport("hockey");
    EXPECT_EQ(ip->get_var(w.sport_view), "football");
    EXPECT_EQ(w.tree, w.tree_football);
}

TEST_F(LayoutTest, IconFromTheWorkingFolderAndCorruptOnesSkipped) {
    // A 1x1 PNG written by Tk itself, and a corrupt one in the program folder.
    TempDir cwd;
    call({"image", "create", "photo", "tp_src", "-width", 1, "-height", 1});
    call({"tp_src", "write", (cwd / "icon.png").string(), "-format", "png"});
    // A file with the right name but broken content must neither stop the window from opening nor
    // keep the good icon from being found.
    write_file(paths().PROGRAM_DIR / "icon.png", "not a png");
    const auto old = std::filesystem::current_path();
    // The working folder belongs to the whole process. It is changed only around the construction
    // and restored before the checks, so an ASSERT that leaves the test early cannot leave later
    // tests in a folder that is gone.
    std::filesystem::current_path(cwd.path());
    make_window();
    std::filesystem::current_path(old);
    ASSERT_TRUE(win->_icon_image.has_value());
    // -file names the source of the loaded image, which proves that the icon came from the working
    // folder.
    EXPECT_EQ(call({*win->_icon_image, "cget", "-file"}), (cwd / "icon.png").string());
    std::filesystem::remove(paths().PROGRAM_DIR / "icon.png");
}

}  // namespace
}  // namespace tp::test
