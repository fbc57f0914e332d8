/*
 * Builds a nested Tk notebook once and from then on changes only its texts, table rows and
 * packing. The constructor creates all widgets and registers the labels and the commentary text
 * under keys, through which later calls write to them. fill() turns a match into a view, applies
 * it and then asks for a history refresh, while show_empty() clears the panel and puts up a
 * prompt. The title, subtitle and inner notebook are packed into the outer notebook instead of
 * being added as tabs, so show() and hide_children() work on the packing list.
 */
#include "ui/detail/basketball_panel.h"

#include <tuple>

#include "app/logging.h"
#include "football/bb_commentary.h"
#include "ui/theme.h"

namespace tp {

using tk::list;
using tk::Word;

// Rows are inserted as positional values, so this order has to match the quarter, margin, total,
// winner list in _apply.
const std::vector<BasketballHistoryColumn> BB_QUARTER_COLUMNS{
    {"q", "Четверть", 90},
    {"exp_margin", "Разница (ожид.)", 130},
    {"total", "Тотал (ожид.)", 130},
    {"winner", "Лидер", 110},
};

// _tree looks for the id "match" to left-align that column; under another id it would be centred
// like the rest.
const std::vector<BasketballHistoryColumn> BB_HISTORY_COLUMNS{
    {"date", "Дата", 80},        {"match", "Матч", 220},         {"pick", "Победитель", 100},
    {"prob", "P(П1)", 70},       {"total", "Тотал", 110},        {"conf", "Уверенность", 100},
    {"result", "Итог", 90},
};

namespace {

// The key serves both as the registry key and as the last part of the widget path, so it must be
// unique within the page and contain no dot.
struct TotalsLabel {
    const char* key;
    std::string_view fg;
};

}  // namespace

BasketballDetailPanel::BasketballDetailPanel(tk::Interp& ip, std::map<std::string, std::string>& registry,
                                             const std::string& parent_path, BasketballPanelActions actions)
    : parent(parent_path), ip_(ip), reg_(ip, registry), actions_(std::move(actions)) {
    const ThemePalette& t = THEME;
    nb_basketball = parent + ".nb_basketball";
    ip_.call({"ttk::notebook", nb_basketball, "-style", "Basketball.TNotebook"});
    bb_title_lbl = nb_basketball + ".bb_title_lbl";
    ip_.call({"label", bb_title_lbl, "-text", "", "-background", t.bg_base, "-foreground", t.accent_bb,
              "-font", ui_font(ip_, 14, true)});
    bb_sub_lbl = nb_basketball + ".bb_sub_lbl";
    ip_.call({"label", bb_sub_lbl, "-text", "", "-background", t.bg_base, "-foreground", t.text_muted,
              "-font", ui_font(ip_, 10)});
    nb_basketball_detail = nb_basketball + ".nb_basketball_detail";
    ip_.call({"ttk::notebook", nb_basketball_detail, "-style", "Basketball.TNotebook"});
    // Called for its packing of the three children. The outer notebook is then taken off again, so
    // the panel starts hidden with its inside already laid out.
    show();
    ip_.call({"pack", "forget", nb_basketball});

    tab_bb_ai = nb_basketball_detail + ".tab_bb_ai";
    tab_bb_tot = nb_basketball_detail + ".tab_bb_tot";
    tab_bb_q = nb_basketball_detail + ".tab_bb_q";
    tab_bb_hist = nb_basketball_detail + ".tab_bb_hist";
    // Each entry points at the member that holds the page's path, and the order here is the order
    // of the tabs.
    const std::pair<std::string*, const char*> pages[] = {{&tab_bb_ai, "🏀 AI Анализ ББ"},
                                                          {&tab_bb_tot, "📊 Тоталы и Форы"},
                                                          {&tab_bb_q, "🧩 Четверти"},
                                                          {&tab_bb_hist, "📜 История ББ"}};
    for (const auto& [page, title] : pages) {
        ip_.call({"frame", *page, "-background", t.bg_base});
        ip_.call({nb_basketball_detail, "add", *page, "-text", title});
    }
    auto page_frame = [this, &t](const std::string& page, const char* name) {
        const std::string f = page + "." + name;
        ip_.call({"frame", f, "-background", t.bg_base});
        ip_.call({"pack", f, "-fill", "both", "-expand", 1, "-padx", 4, "-pady", 4});
        return f;
    };

    // Commentary page.
    const std::string ai_frame = page_frame(tab_bb_ai, "ai_frame");
    const std::string sc = ai_frame + ".sc";
    const std::string ai_text = ai_frame + ".bb_ai_text";
    // The command names a text widget that does not exist yet, which is fine because Tk runs it
    // only when the bar is moved. It is a command prefix: Tk appends the scroll arguments to it.
    ip_.call({"ttk::scrollbar", sc, "-orient", "vertical", "-command", list({ai_text, "yview"})});
    ip_.call({"pack", sc, "-side", "right", "-fill", "y"});
    // Tk ignores inserts into a disabled text widget even when they come from code, so new text
    // gets in only while the state is normal.
    ip_.call({"text", ai_text, "-background", t.bg_base, "-foreground", t.accent_success, "-wrap", "word",
              "-font", list({mono_font_family(ip_), 10}), "-state", "disabled", "-relief", "flat",
              "-yscrollcommand", list({sc, "set"})});
    ip_.call({"pack", ai_text, "-side", "left", "-fill", "both", "-expand", 1});
    reg_.add("bb_ai_text", ai_text);

    // Totals page: the seven main lines, then the intervals and the reasoning.
    const std::string tot_frame = page_frame(tab_bb_tot, "tot_frame");
    const TotalsLabel totals[] = {
        {"bb_title", t.accent_bb},          {"bb_winner", t.text_primary}, {"bb_total", t.text_primary},
        {"bb_handicap", t.text_primary},    {"bb_kelly", t.text_primary},  {"bb_confidence", t.text_primary},
        {"bb_score", t.accent_warning},     {"bb_ci", t.text_muted},       {"bb_reasoning", t.text_muted},
    };
    for (const TotalsLabel& l : totals) {
        const std::string w = tot_frame + "." + l.key;
        ip_.call({"label", w, "-text", "", "-background", t.bg_base, "-foreground", l.fg, "-wraplength", 420,
                  "-justify", "left", "-anchor", "w"});
        ip_.call({"pack", w, "-fill", "x", "-anchor", "w", "-pady", 1});
        reg_.add(l.key, w);
    }

    // Quarters page.
    const std::string q_frame = page_frame(tab_bb_q, "q_frame");
    bb_quarter_tree = _tree(q_frame, "bb_quarter_tree", BB_QUARTER_COLUMNS, 6, false);
    const std::string q_lbl = q_frame + ".bb_quarters_lbl";
    ip_.call({"label", q_lbl, "-text", "", "-background", t.bg_base, "-foreground", t.accent_primary,
              "-wraplength", 420, "-justify", "left", "-anchor", "w"});
    // Packed at the bottom before the table takes the rest, so the summary keeps its room.
    ip_.call({"pack", q_lbl, "-side", "bottom", "-fill", "x", "-pady", 6, "-before", bb_quarter_tree + "_scroll"});
    reg_.add("bb_quarters_lbl", q_lbl);

    // History page.
    const std::string hist_frame = page_frame(tab_bb_hist, "hist_frame");
    const std::string bar = hist_frame + ".hist_bar";
    ip_.call({"frame", bar, "-background", t.bg_base});
    ip_.call({"pack", bar, "-fill", "x", "-pady", 2});
    // Each row ties a path member to an action slot inside actions_. The button commands keep the
    // slot's address, so this panel must stay at the same place in memory while the buttons exist.
    const std::tuple<std::string*, const char*, std::function<void()>*> buttons[] = {
        {&btn_bb_hist_refresh, "⟳ Обновить историю", &actions_.queue_refresh},
        {&btn_bb_hist_verify, "✔ Проверить результаты", &actions_.verify_history},
        {&btn_bb_hist_stats, "📊 Статистика", &actions_.history_stats},
    };
    // Runs parallel to the buttons above and is read by a counter, so both lists need the same
    // order and length.
    const char* names[] = {"btn_bb_hist_refresh", "btn_bb_hist_verify", "btn_bb_hist_stats"};
    int i = 0;
    for (const auto& [field, text, fn] : buttons) {
        *field = bar + "." + names[i++];
        std::function<void()>* action = fn;
        ip_.call({"ttk::button", *field, "-text", text, "-style", "Secondary.TButton", "-command",
                  ip_.command([action]() {
                      // The slot is tested at each click, so a button without an action does
                      // nothing instead of throwing bad_function_call.
                      if (*action) (*action)();
                  })});
        ip_.call({"pack", *field, "-side", "left", "-padx", 2});
    }
    const std::string hist_lbl = hist_frame + ".bb_hist_lbl";
    ip_.call({"label", hist_lbl, "-text", "", "-background", t.bg_base, "-foreground", t.text_muted,
              "-wraplength", 420, "-justify", "left", "-anchor", "w"});
    // Packed before the table is created, so it needs no -before to keep its room at the bottom,
    // unlike the summary on the quarters page.
    ip_.call({"pack", hist_lbl, "-side", "bottom", "-fill", "x", "-pady", 4});
    bb_hist_tree = _tree(hist_frame, "bb_hist_tree", BB_HISTORY_COLUMNS, 0, true);
    reg_.add("bb_hist_lbl", hist_lbl);
}

// Creates the table and its scrollbar inside the frame and returns the table's path. A height of 0
// means no row count is requested, and match_west left-aligns the "match" column.
std::string BasketballDetailPanel::_tree(const std::string& frame, const std::string& name,
                                         const std::vector<BasketballHistoryColumn>& columns, int height,
                                         bool match_west) {
    const std::string tv = frame + "." + name;
    std::vector<Word> ids;
    for (const auto& c : columns) ids.emplace_back(c.id);
    // Showing only the headings hides the built-in tree column, so the first value of a row lands
    // in the first named column.
    std::vector<Word> words{"ttk::treeview", tv, "-columns", list(ids), "-show", "headings",
                            "-selectmode", "browse"};
    // Left out for 0, as on the history page, so that the treeview keeps its default height.
    if (height > 0) words.insert(words.end(), {"-height", height});
    ip_.call(words);
    for (const auto& c : columns) {
        ip_.call({tv, "heading", c.id, "-text", c.heading});
        ip_.call({tv, "column", c.id, "-width", c.width, "-anchor",
                  match_west && c.id == "match" ? "w" : "center"});
    }
    const std::string sb = tv + "_scroll";
    ip_.call({"ttk::scrollbar", sb, "-orient", "vertical", "-command", list({tv, "yview"})});
    ip_.call({tv, "configure", "-yscrollcommand", list({sb, "set"})});
    // The bar is packed before the table: the packer hands out space in this order, so a narrow
    // panel squeezes the table and not the bar.
    ip_.call({"pack", sb, "-side", "right", "-fill", "y"});
    ip_.call({"pack", tv, "-side", "left", "-fill", "both", "-expand", 1});
    return tv;
}

void BasketballDetailPanel::show() {
    // winfo manager answers with an empty string for a widget that is not packed, so a panel
    // already on screen is not packed a second time.
    if (ip_.call({"winfo", "manager", nb_basketball}).empty())
        ip_.call({"pack", nb_basketball, "-in", parent, "-fill", "both", "-expand", 1});
    const std::vector<std::string> want{bb_title_lbl, bb_sub_lbl, nb_basketball_detail};
    // pack slaves lists children in packing order, so equality means that the right widgets are
    // there in the right order. When something is missing, extra or out of order, everything is
    // unpacked and packed again from the top.
    if (ip_.call_list({"pack", "slaves", nb_basketball}) == want) return;
    hide_children();
    ip_.call({"pack", bb_title_lbl, "-pady", list({8, 2})});
    ip_.call({"pack", bb_sub_lbl, "-pady", list({0, 4})});
    ip_.call({"pack", nb_basketball_detail, "-fill", "both", "-expand", 1, "-pady", 4});
}

// Only the packing is undone: the widgets keep their contents, and show() can bring them back.
void BasketballDetailPanel::hide_children() {
    for (const std::string& w : ip_.call_list({"pack", "slaves", nb_basketball}))
        ip_.try_call({"pack", "forget", w});
}

void BasketballDetailPanel::set_texts(const std::vector<std::pair<std::string, std::string>>& texts,
                                      const std::vector<std::pair<std::string, std::string>>& colours) {
    // The keys come from bb_main_lines, so labels it does not return stay as they are. That is why
    // show_empty and the failure path of fill, which call this without arguments, blank the
    // interval and reasoning labels separately.
    for (const PanelLine& l : bb_main_lines(texts, colours)) reg_.text(l.key, l.text, {"-foreground", l.colour});
}

void BasketballDetailPanel::clear_quarters() {
    const std::vector<std::string> rows = ip_.call_list({bb_quarter_tree, "children", ""});
    // The treeview's delete takes one list of row ids, so the rows are gathered first; an empty
    // table is skipped.
    if (!rows.empty()) ip_.try_call({bb_quarter_tree, "delete", tk::list_of(rows)});
    reg_.text("bb_quarters_lbl", "");
}

void BasketballDetailPanel::set_ai(const std::string& text) { reg_.replace_text("bb_ai_text", text); }

void BasketballDetailPanel::show_empty() {
    // Unpacking first leaves the packing list empty, so the show() below always lays the children
    // out afresh.
    hide_children();
    set_texts();
    clear_quarters();
    // bb_hist_lbl is cleared here but not when fill fails, since fill goes on to refresh the
    // history anyway.
    for (const char* key : {"bb_ci", "bb_reasoning", "bb_hist_lbl"}) reg_.text(key, "");
    const std::vector<std::string> rows = ip_.call_list({bb_hist_tree, "children", ""});
    if (!rows.empty()) ip_.try_call({bb_hist_tree, "delete", tk::list_of(rows)});
    set_ai(std::string(BB_EMPTY_PROMPT));
    // The prompt lives on the commentary page: it is shown, not left in unpacked widgets.
    reg_.configure(bb_title_lbl, {"-text", ""});
    reg_.configure(bb_sub_lbl, {"-text", ""});
    show();
    // Without this the panel would stay on the tab last used, where the prompt cannot be seen.
    ip_.try_call({nb_basketball_detail, "select", tab_bb_ai});
}

void BasketballDetailPanel::fill(const MatchRef& match) {
    // A null match leaves the panel exactly as it was, and the history is not refreshed either.
    if (!match) return;
    std::string commentary;
    if (match->bb_predictions.is_object() && !match->bb_predictions.empty()) {
        // The commentary has its own handler, so when it cannot be built it stays empty and the
        // figures are still shown.
        try {
            commentary = generate_basketball_ai_commentary(*match);
        } catch (const std::exception& e) {
            logger().warn("Комментарий к матчу {} — {} не построен: {}", match->basic.home,
                          match->basic.away, e.what());
        }
    }
    try {
        _apply(basketball_detail_view(*match, std::move(commentary)));
    } catch (const std::exception& e) {
        // _apply may have stopped halfway, so all the texts and rows it writes are reset;
        // otherwise figures of two matches could stand side by side.
        logger().error("Ошибка показа матча {} — {}: {}", match->basic.home, match->basic.away, e.what());
        reg_.configure(bb_title_lbl, {"-text", ""});
        reg_.configure(bb_sub_lbl, {"-text", ""});
        set_texts();
        clear_quarters();
        for (const char* key : {"bb_ci", "bb_reasoning"}) reg_.text(key, "");
        set_ai("");
    }
    // Reached after a failure too, because the history does not depend on this match's view.
    _refresh_history();
}

void BasketballDetailPanel::_apply(const BasketballDetailView& v) {
    reg_.configure(bb_title_lbl, {"-text", v.title});
    reg_.configure(bb_sub_lbl, {"-text", v.subtitle});
    for (const PanelLine& l : v.main_lines) reg_.text(l.key, l.text, {"-foreground", l.colour});
    // Old rows go before the availability check, so a match without a forecast does not show the
    // quarters of the one before it.
    const std::vector<std::string> rows = ip_.call_list({bb_quarter_tree, "children", ""});
    if (!rows.empty()) ip_.try_call({bb_quarter_tree, "delete", tk::list_of(rows)});
    // Title, subtitle, main lines and commentary are still shown for such a match; only the
    // quarter summary, interval and reasoning are blanked.
    if (!v.available) {
        reg_.text("bb_quarters_lbl", "");
        reg_.text("bb_ci", "");
        reg_.text("bb_reasoning", "");
        set_ai(v.commentary);
        return;
    }
    reg_.text("bb_ci", v.ci);
    reg_.text("bb_reasoning", v.reasoning);
    // Values go in column order, for instance the quarter's name under "q" and its margin under
    // "exp_margin".
    for (const BasketballQuarterRow& q : v.quarters)
        ip_.try_call({bb_quarter_tree, "insert", "", "end", "-values",
                      tk::list_of({q.quarter, q.margin, q.total, q.winner})});
    reg_.text("bb_quarters_lbl", v.quarters_summary);
    set_ai(v.commentary);
}

void BasketballDetailPanel::_refresh_history() {
    // The action is optional, and calling an empty std::function would throw.
    if (!actions_.refresh_history) return;
    try {
        actions_.refresh_history();
    } catch (const std::exception& e) {
        logger().error("Ошибка обновления истории баскетбола: {}", e.what());
    }
}

}  // namespace tp
