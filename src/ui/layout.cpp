// The widget tree of the main window: the top bar's five rows, then the match table pane
// beside the seven-page notebook.

#include <algorithm>
#include <cmath>
#include <string>

#include "net/health.h"
#include "ui/input/ui_prefs.h"
#include "ui/table/match_rows.h"
#include "ui/theme.h"
#include "ui/window.h"

namespace tp {

using tk::list;
using tk::Word;

// Each entry gives the column's id, heading, width in pixels and cell anchor, in display order.
// _make_tree passes the id to sort_by_column and picks out "home_away" as the one stretching
// column, so renaming that id would leave the table with none. The widths here add up to 960.
const std::vector<TableColumn> FOOTBALL_COLUMNS{
    {"status", "Статус", 80, "center"},       {"time", "Время", 80, "center"},
    {"home_away", "Матч", 300, "w"},          {"league", "Лига", 200, "w"},
    {"prob_tb15", "⚽ ТБ 1.5 (%)", 110, "center"}, {"out_1x2", "Исход (1X2)", 110, "center"},
    {"kelly", "Келли", 80, "center"},
};

// The basketball time column holds a day as well ("28.12 19:00").
const std::vector<TableColumn> BASKETBALL_COLUMNS{
    {"status", "Статус", 80, "center"},
    {"time", "Время", 100, "center"},
    {"home_away", "Матч", 280, "w"},
    {"league", "Лига", 200, "w"},
    {"bb_total", "🏀 ТБ (%)", 120, "center"},
    {"bb_winner", "🏀 Победитель", 130, "center"},
    {"bb_handicap", "🏀 Фора", 130, "center"},
    {"bb_conf", "Уверенность", 120, "center"},
};

// The order is the tab order, and _build_center pairs entry i with entry i of its own page_fields
// array. A page added here needs a pointer there at the same position, or the loop reads past that
// array. The first string becomes the last part of the page's widget path.
const std::vector<NotebookPage> NOTEBOOK_PAGES{
    {"tab_main", "📊 Прогнозы"},       {"tab_top", "🔥 Топ (>80%)"},
    {"tab_saved", "⭐ Избранное"},     {"tab_accuracy", "📈 Точность"},
    {"tab_settings", "⚙️ Настройки"}, {"tab_faq", "❓ FAQ"},
    {"tab_about", "ℹ️ О программе"},
};

namespace {

// Two-sided padding as a Tcl list: left and right for -padx, top and bottom for -pady. pad(0, 8)
// leaves nothing before the widget and 8 pixels after it.
Word pad(int a, int b) { return list({a, b}); }

}  // namespace

// Creates the button but does not place it: the path is returned for the caller to keep in a field
// and pack. The callback is registered with the interpreter first, since Tk can only be given the
// name of a command.
std::string ZaroduzodAro::_button(const std::string& path, const std::string& text,
                                  const std::string& style, std::function<void()> command) {
    ip_.call({"ttk::button", path, "-text", text, "-style", style, "-command",
              ip_.command(std::move(command))});
    return path;
}

// Creates a classic Tk label without placing it. The caller's options come after the panel
// colours, and Tk lets the later of two equal options win, so a "-foreground" in `options`
// replaces the default text colour.
std::string ZaroduzodAro::_label(const std::string& path, const std::string& text,
                                 std::vector<Word> options) {
    std::vector<Word> words{"label", path, "-text", text, "-background", THEME.bg_panel,
                            "-foreground", THEME.text_primary};
    words.insert(words.end(), options.begin(), options.end());
    ip_.call(words);
    return path;
}

// The top bar is built before the centre because pack hands out room in packing order: the bar
// takes its height first and the panes, which expand, get what remains.
void ZaroduzodAro::_build_ui() {
    _apply_design_system(ip_);
    _apply_all_sport_styles(ip_);
    _build_top_bar();
    _build_center();
}

// Builds the rows from top to bottom, and within a row the left-hand widgets in reading order. It
// must run before _build_center, so the tables do not exist yet while it works: a callback that
// filters them must not fire from here.
void ZaroduzodAro::_build_top_bar() {
    const ThemePalette& t = THEME;
    ip_.call({"frame", ".top", "-background", t.bg_panel});
    ip_.call({"pack", ".top", "-fill", "x", "-pady", pad(4, 0)});
    // Makes one full-width row frame under .top and returns its path. No -side is given, so pack
    // stacks the rows downwards in the order of these calls.
    auto row = [this, &t](const std::string& name, Word pady) {
        const std::string p = ".top." + name;
        ip_.call({"frame", p, "-background", t.bg_panel});
        ip_.call({"pack", p, "-fill", "x", "-padx", 8, "-pady", pady});
        return p;
    };
    auto pack_left = [this](const std::string& w, Word padx) {
        ip_.call({"pack", w, "-side", "left", "-padx", padx});
    };

    // Sport switch.
    const std::string sb = row("sport_bar", pad(4, 4));
    _label(sb + ".caption", "Вид прогнозов:",
           {"-foreground", t.text_muted, "-font", ui_font(ip_, 9, true)});
    pack_left(sb + ".caption", pad(0, 8));
    ip_.set_var(sport_view, std::string(DEFAULT_SPORT));
    const SportTheme& fb = sport_theme("football");
    const SportTheme& bb = sport_theme("basketball");
    btn_sport_football = _button(sb + ".btn_sport_football", std::string(fb.label),
                                 std::string(fb.style_prefix) + ".TButton",
                                 [this]() { _switch_sport("football"); });
    pack_left(btn_sport_football, 2);
    btn_sport_basketball = _button(sb + ".btn_sport_basketball", std::string(bb.label),
                                   std::string(bb.style_prefix) + ".TButton",
                                   [this]() { _switch_sport("basketball"); });
    pack_left(btn_sport_basketball, 2);
    sport_counts_lbl = _label(sb + ".sport_counts_lbl", "",
                              {"-foreground", t.text_muted, "-font", ui_font(ip_, 9)});
    pack_left(sport_counts_lbl, 10);

    // Actions.
    const std::string r1 = row("row1", 4);
    btn_update = _button(r1 + ".btn_update", "⟳ Обновить", "Primary.TButton",
                         [this]() { start_collection(); });
    btn_cancel = _button(r1 + ".btn_cancel", "✕ Отмена", "Danger.TButton",
                         [this]() { cancel_collecting(); });
    // No collection is running yet, so there is nothing to cancel.
    ip_.call({btn_cancel, "configure", "-state", "disabled"});
    btn_reset_filters = _button(r1 + ".btn_reset_filters", "⌫ Сброс", "Secondary.TButton",
                                [this]() { reset_filters(); });
    btn_bb_reliable = _button(r1 + ".btn_bb_reliable", "⚡ Все надёжные ББ", "Primary.TButton",
                              [this]() { show_only_reliable_bb(); });
    btn_export_excel = _button(r1 + ".btn_export_excel", "⤓ Excel", "Secondary.TButton",
                               [this]() { _export_to_excel(); });
    btn_export_pdf = _button(r1 + ".btn_export_pdf", "⤓ PDF", "Secondary.TButton",
                             [this]() { _export_to_pdf(); });
    // The list order is the order on screen from left to right. It matches the order of creation,
    // which Tk follows when Tab moves the focus, so a button moved here should be moved above as
    // well.
    for (const std::string& b : {btn_update, btn_cancel, btn_reset_filters, btn_bb_reliable,
                                 btn_export_excel, btn_export_pdf})
        pack_left(b, 2);

    // Search, match status and league.
    const std::string r2 = row("row2", 4);
    pack_left(_label(r2 + ".search_cap", "Поиск:"), pad(0, 4));
    // Set before the trace is attached, so that storing the initial empty text does not run
    // apply_filters while the tables are still missing.
    ip_.set_var(search_var, "");
    // The entry writes its variable at each edit, so the table follows the typing without a
    // button. Code that sets the variable later triggers the same filtering.
    ip_.trace_write(search_var, [this]() { apply_filters(); });
    search_entry = r2 + ".search_entry";
    ip_.call({"entry", search_entry, "-textvariable", search_var, "-width", 25, "-background",
              t.bg_base, "-foreground", t.text_primary, "-insertbackground", t.text_primary,
              "-relief", "flat", "-highlightthickness", 1, "-highlightbackground", t.border,
              "-highlightcolor", t.accent_primary});
    pack_left(search_entry, 4);
    pack_left(_label(r2 + ".status_cap", "Статус:"), pad(12, 4));
    ip_.set_var(status_filter_var, "all");
    const std::string status_frame = r2 + ".status_frame";
    ip_.call({"frame", status_frame, "-background", t.bg_panel});
    ip_.call({"pack", status_frame, "-side", "left"});
    // One registered command serves the four status buttons, the league list and the basketball
    // checkbox: apply_filters takes no argument, so it does not matter which of them called.
    const std::string filter_cmd = ip_.command([this]() { apply_filters(); });
    const std::pair<const char*, const char*> statuses[] = {
        {"Все", "all"}, {"Live", "live"}, {"Назначены", "scheduled"}, {"Завершены", "finished"}};
    // The value serves twice, as what the button stores in the shared variable and as the end of
    // its widget name: "live" gives .top.row2.status_frame.rb_live. It must therefore stay free of
    // dots, which separate the parts of a Tk path. The button for "all" starts selected because
    // the variable already holds that value.
    for (const auto& [text, value] : statuses) {
        const std::string rb = status_frame + ".rb_" + value;
        ip_.call({"radiobutton", rb, "-text", text, "-value", value, "-variable",
                  status_filter_var, "-command", filter_cmd, "-background", t.bg_panel,
                  "-foreground", t.text_primary, "-selectcolor", t.bg_base, "-activebackground",
                  t.bg_panel, "-activeforeground", t.text_primary, "-disabledforeground",
                  DISABLED_TEXT, "-highlightbackground", t.bg_panel, "-highlightcolor",
                  t.accent_primary});
        pack_left(rb, 2);
    }
    pack_left(_label(r2 + ".league_cap", "Лига:"), pad(12, 4));
    // A read-only combobox shows the text of its variable even when its list lacks it, so this
    // caption is visible while -values is still empty.
    ip_.set_var(league_filter_var, "Все лиги");
    league_menu = r2 + ".league_menu";
    ip_.call({"ttk::combobox", league_menu, "-textvariable", league_filter_var, "-state",
              "readonly", "-width", 30, "-values", list({})});
    // ttk::combobox has no -command option; this virtual event is how it reports a choice from the
    // list.
    ip_.call({"bind", league_menu, "<<ComboboxSelected>>", filter_cmd});
    pack_left(league_menu, 4);

    // Probability thresholds.
    const std::string r2b = row("row2b", 4);
    // A Tk scale appends its new value to the command, so this one is registered in the form that
    // takes arguments and ignores them. Both scales share it, and it runs at each step of a drag,
    // so apply_filters has to stay quick.
    const std::string scale_cmd = ip_.command(tk::Command([this](const tk::CommandArgs&) {
        apply_filters();
        return std::string();
    }));
    // Ties a label to a threshold variable by a trace, so the text follows the slider and also any
    // code that sets the variable. The fraction is cut off, not rounded: 72.9 shows as "72%". The
    // variable must hold a number, since std::stod throws on anything else. Both names are
    // captured by value because the trace outlives this function.
    auto percent_label = [this](const std::string& var, const std::string& lbl) {
        ip_.trace_write(var, [this, var, lbl]() {
            const double v = std::stod(ip_.get_var(var));
            ip_.call({lbl, "configure", "-text",
                      std::to_string(static_cast<long long>(std::trunc(v))) + "%"});
        });
    };
    tb15_label_cap = _label(r2b + ".tb15_label_cap", "⚽ ТБ 1.5 > %:");
    pack_left(tb15_label_cap, pad(0, 4));
    ip_.set_var(tb15_threshold_var, 0.0);
    // The label beside each scale shows its value; a flat dark trough with a light slider
    // rather than Tk's grey 3-D look.
    tb15_scale = r2b + ".tb15_scale";
    ip_.call({"scale", tb15_scale, "-from", 0.0, "-to", 100.0, "-orient", "horizontal",
              "-variable", tb15_threshold_var, "-length", 100, "-background", t.text_muted,
              "-foreground", t.text_primary, "-highlightthickness", 0, "-troughcolor", t.bg_base,
              "-activebackground", t.accent_primary, "-command", scale_cmd, "-showvalue", 0,
              "-borderwidth", 0, "-sliderrelief", "flat", "-width", 12});
    pack_left(tb15_scale, 4);
    // The first text is written by hand because the trace is attached after the variable got its
    // value and so has not run. The width is in characters: five hold "100%" as well, which keeps
    // the widgets to the right from shifting during a drag.
    tb15_label = _label(r2b + ".tb15_label", "0%", {"-width", 5});
    ip_.call({"pack", tb15_label, "-side", "left"});
    percent_label(tb15_threshold_var, tb15_label);
    // The basketball threshold repeats the arrangement above with its own variable, label and
    // accent colour; only the filter command is shared.
    bb_label_cap = _label(r2b + ".bb_label_cap", "🏀 ТБ > %:");
    pack_left(bb_label_cap, pad(12, 4));
    ip_.set_var(bb_threshold_var, 0.0);
    bb_scale = r2b + ".bb_scale";
    ip_.call({"scale", bb_scale, "-from", 0.0, "-to", 100.0, "-orient", "horizontal",
              "-variable", bb_threshold_var, "-length", 100, "-background", t.text_muted,
              "-foreground", t.text_primary, "-highlightthickness", 0, "-troughcolor", t.bg_base,
              "-activebackground", t.accent_bb, "-command", scale_cmd, "-showvalue", 0,
              "-borderwidth", 0, "-sliderrelief", "flat", "-width", 12});
    pack_left(bb_scale, 4);
    bb_label = _label(r2b + ".bb_label", "0%", {"-width", 5});
    ip_.call({"pack", bb_label, "-side", "left"});
    percent_label(bb_threshold_var, bb_label);
    ip_.set_var(bb_only_high_var, 0);
    bb_only_high_chk = r2b + ".bb_only_high_chk";
    ip_.call({"checkbutton", bb_only_high_chk, "-text", bb_only_high_caption(), "-variable",
              bb_only_high_var, "-command", filter_cmd, "-background", t.bg_panel, "-foreground",
              t.text_primary, "-selectcolor", t.bg_base, "-activebackground", t.bg_panel,
              "-activeforeground", t.text_primary, "-disabledforeground", DISABLED_TEXT,
              "-highlightbackground", t.bg_panel, "-highlightcolor", t.accent_primary});
    pack_left(bb_only_high_chk, 8);

    // Day, progress and status line.
    const std::string r3 = row("row3", 4);
    pack_left(_label(r3 + ".date_cap", "Дата:"), pad(0, 4));
    // Shows the day held in selected_date. Unlike the search text it gets no trace, so a
    // half-typed day starts nothing; the button beside it calls _load_by_date.
    ip_.set_var(date_var, format_day(selected_date));
    const std::string date_entry = r3 + ".date_entry";
    ip_.call({"entry", date_entry, "-textvariable", date_var, "-width", 12, "-background",
              t.bg_base, "-foreground", t.text_primary, "-insertbackground", t.text_primary,
              "-relief", "flat", "-highlightthickness", 1, "-highlightbackground", t.border});
    pack_left(date_entry, 4);
    btn_set_date = _button(r3 + ".btn_set_date", "📅 Загрузить", "Secondary.TButton",
                           [this]() { _load_by_date(); });
    pack_left(btn_set_date, 4);
    status_lbl = r3 + ".status_lbl";
    ip_.call({"ttk::label", status_lbl, "-text", "Готов", "-background", t.bg_panel,
              "-foreground", t.text_muted});
    pack_left(status_lbl, 8);
    progress = r3 + ".progress";
    ip_.call({"ttk::progressbar", progress, "-length", 250, "-mode", "determinate"});
    pack_left(progress, 8);
    // Until the health monitor's first probe has answered there is nothing else to say.
    conn_lbl = _label(r3 + ".conn_lbl", std::string(NOT_CHECKED_ICON) + " " + std::string(NOT_CHECKED_TEXT),
                      {"-foreground", t.text_muted, "-font", ui_font(ip_, 8)});
    // From the right, like the announcement line: both keep their texts when a large zoom
    // or a long status fills the row; the progress bar gives way instead.
    ip_.call({"pack", conn_lbl, "-side", "right", "-padx", 6});
    // Starts empty. The "w" anchor matters because the label is stretched across the free room:
    // without it a short text would float in the middle.
    _live_lbl = _label(r3 + ".live_lbl", "",
                       {"-foreground", t.text_muted, "-font", ui_font(ip_, 8), "-anchor", "w"});
    // It fills the room between the left-hand group and the right-hand one; packed from the
    // right, its text is served before the status text and the progress bar.
    ip_.call({"pack", _live_lbl, "-side", "right", "-padx", 6, "-fill", "x", "-expand", 1});
    btn_help = _button(r3 + ".btn_help", "⌨ F1", "Ghost.TButton", [this]() { _open_faq(); });
    // Packed last of the three on the right side, so it stands to the left of both labels.
    ip_.call({"pack", btn_help, "-side", "right", "-padx", 4});

    // The zoom controls stand at the right end of the first row, whose place does not move
    // with the zoom, each centred in a slot sized for the largest zoom: a growing label or
    // button never shifts the others, so clicks at one spot keep hitting the same button.
    const std::string box = sb + ".zoom_box";
    ip_.call({"frame", box, "-background", t.bg_panel});
    btn_zoom_out = _button(box + ".btn_zoom_out", "A\u2212", "Ghost.TButton",
                           [this]() { _zoom_ui(-0.1); });
    // A fixed width in characters gives both zoom buttons the same size, although their captions
    // differ in length.
    ip_.call({btn_zoom_out, "configure", "-width", 3});
    zoom_lbl = _label(box + ".zoom_lbl", "100%",
                      {"-foreground", t.text_muted, "-font", ui_font(ip_, 8)});
    btn_zoom_in = _button(box + ".btn_zoom_in", "A+", "Ghost.TButton",
                          [this]() { _zoom_ui(0.1); });
    ip_.call({btn_zoom_in, "configure", "-width", 3});
    // The texts, fonts and widths of the three controls must be final by now, and the rest of the
    // row must exist: the slots are measured from what these widgets ask for at this moment.
    _reserve_zoom_slots(box, {btn_zoom_out, zoom_lbl, btn_zoom_in});
    // Packed first: a row that runs out of room gives way on its left-hand texts instead.
    ip_.call({"pack", box, "-side", "right", "-padx", pad(8, 0), "-before", sb + ".caption"});
}

// Lays the controls out with place, in slots that never change afterwards. Unlike pack, place does
// not size the parent to its children, so the box must be given its width and height explicitly.
// If MAX_UI_SCALE were 1.5, a control asking for 41 pixels would get a slot of 62, and a highest
// widget of 30 pixels would make the box 39 high.
void ZaroduzodAro::_reserve_zoom_slots(const std::string& box, const std::vector<std::string>& controls) {
    // Built at the design size: what a control asks for now, grown by the largest zoom (the
    // padding grows with it, which leaves a little room to spare). In height only the text
    // line grows, some 60 % of a button.
    const double grow = MAX_UI_SCALE;
    const double grow_height = 1.0 + 0.6 * (MAX_UI_SCALE - 1.0);
    // The requested size is used because the window may not be on screen yet, when winfo width and
    // height would still report 1.
    auto req = [this](const char* what, const std::string& w) {
        return std::stoi(ip_.call({"winfo", what, w}));
    };
    int height = 0;
    // The other widgets of the row count too, so that the box is as high as the tallest of them.
    // The box itself is left out, as its own height is what is being worked out.
    for (const std::string& w : ip_.call_list({"winfo", "children", ip_.call({"winfo", "parent", box})}))
        if (w != box) height = std::max(height, req("reqheight", w));
    int x = 0;
    for (const std::string& w : controls) {
        height = std::max(height, req("reqheight", w));
        const int slot = static_cast<int>(std::ceil(req("reqwidth", w) * grow));
        // The control's centre is pinned to the middle of its slot, so it grows evenly to both
        // sides. With a first slot of 62 pixels its centre lies at 31, and the next slot begins at
        // 62.
        ip_.call({"place", w, "-x", x + slot / 2, "-rely", 0.5, "-anchor", "center"});
        x += slot;
    }
    // As tall as the row's highest widget at the largest zoom, so the row keeps its height.
    ip_.call({box, "configure", "-width", x, "-height",
              static_cast<int>(std::ceil(height * grow_height))});
}

// Builds one table with its headings and both scrollbars and records them under the table's path,
// but packs none of them. `columns` is kept by address in _tree_columns, so it must outlive the
// window, as the two constants at the top of the file do.
std::string ZaroduzodAro::_make_tree(const std::string& parent, const std::string& name,
                                     const std::vector<TableColumn>& columns) {
    const std::string path = parent + "." + name;
    std::vector<Word> ids;
    for (const TableColumn& c : columns) ids.emplace_back(c.id);
    // "headings" hides the tree column that a treeview otherwise shows first, and "browse" limits
    // the selection to one row.
    ip_.call({"ttk::treeview", path, "-columns", list(ids), "-show", "headings", "-selectmode",
              "browse"});
    for (const TableColumn& c : columns) {
        const std::string id(c.id);
        // The id is copied into the callback, so each heading sorts by its own column after the
        // loop has ended.
        ip_.call({path, "heading", id, "-text", c.heading, "-command",
                  ip_.command([this, id]() { sort_by_column(id); })});
        // Only the match column stretches, and never below its width: a table narrower than
        // its columns scrolls sideways instead of squeezing them for good.
        const bool match = id == "home_away";
        ip_.call({path, "column", id, "-width", c.width, "-anchor", c.anchor, "-stretch",
                  match ? 1 : 0, "-minwidth", match ? c.width : 20});
    }
    const std::string sb = path + "_scroll";
    // The two are wired in both directions: the scrollbar moves the table through yview, and the
    // table reports its visible part back through set. With one half missing, either dragging
    // would do nothing or the slider would not follow the mouse wheel.
    ip_.call({"ttk::scrollbar", sb, "-orient", "vertical", "-command", list({path, "yview"})});
    ip_.call({path, "configure", "-yscrollcommand", list({sb, "set"})});
    _kq9_scroll[path] = sb;
    const std::string xsb = path + "_xscroll";
    ip_.call({"ttk::scrollbar", xsb, "-orient", "horizontal", "-command", list({path, "xview"})});
    // The sideways scroll report goes through C++ instead of straight to the scrollbar. Tk appends
    // the first and last visible fractions, for example 0.0 and 1.0 when all columns fit, and
    // _on_table_xscroll gets them with both paths. A call with fewer than two values is ignored.
    const std::string xset = ip_.command(tk::Command([this, path, xsb](const tk::CommandArgs& a) {
        if (a.size() >= 2) _on_table_xscroll(path, xsb, a[0], a[1]);
        return std::string();
    }));
    ip_.call({path, "configure", "-xscrollcommand", xset});
    _kq9_xscroll[path] = xsb;
    _tree_columns[path] = &columns;
    return path;
}

// Works from containers to contents: the panes, both tables with their tags and bindings, the
// empty notebook pages, then the builders called at the end. Both tables exist from the start, so
// changing the sport need not create one.
void ZaroduzodAro::_build_center() {
    const ThemePalette& t = THEME;
    main_paned = ".main_paned";
    ip_.call({"ttk::panedwindow", main_paned, "-orient", "horizontal"});
    ip_.call({"pack", main_paned, "-fill", "both", "-expand", 1, "-padx", 8, "-pady", 8});
    left_frame = main_paned + ".left";
    ip_.call({"frame", left_frame, "-background", t.bg_panel});
    // The weights share out a change in width: of 100 extra pixels, 40 go to this pane and 60 to
    // the notebook's.
    ip_.call({main_paned, "add", left_frame, "-weight", 40});
    tree_caption_lbl = _label(left_frame + ".tree_caption_lbl", "📋 Матчи · Футбол",
                              {"-font", ui_font(ip_, 10, true)});
    ip_.call({"pack", tree_caption_lbl, "-pady", 4});
    match_map_football.clear();
    match_map_basketball.clear();
    tree_football = _make_tree(left_frame, "tree_football", FOOTBALL_COLUMNS);
    tree_basketball = _make_tree(left_frame, "tree_basketball", BASKETBALL_COLUMNS);
    // Only the football table is packed here; the basketball one exists but stays unseen until it
    // is packed too.
    ip_.call({"pack", tree_football, "-side", "left", "-fill", "both", "-expand", 1});
    tree = tree_football;
    // `tree` and `match_map` name the table in use and its matches. They must change together, or
    // the rows of one sport would be looked up among the matches of the other.
    match_map = &match_map_football;

    // A colour the tier does not set is left out of the command, so the tag has no say over it.
    auto tag_options = [](const TierTag& tag) {
        std::vector<Word> o;
        if (tag.background) o.insert(o.end(), {"-background", *tag.background});
        if (tag.foreground) o.insert(o.end(), {"-foreground", *tag.foreground});
        return o;
    };
    for (const TierTag& tag : TIER_TAGS) {
        // Tags belong to a single treeview, so each one is configured on both tables.
        for (const std::string& tv : {tree_football, tree_basketball}) {
            std::vector<Word> words{tv, "tag", "configure", tag.tag};
            std::vector<Word> o = tag_options(tag);
            words.insert(words.end(), o.begin(), o.end());
            ip_.call(words);
        }
    }
    for (const std::string& tv : {tree_football, tree_basketball})
        ip_.call({tv, "tag", "configure", "skeleton", "-foreground", t.text_muted});
    const std::string select_cmd = ip_.command([this]() { on_match_select(); });
    for (const std::string& tv : {tree_football, tree_basketball}) {
        ip_.call({tv, "tag", "configure", "zebra_even", "-background", t.bg_panel});
        ip_.call({tv, "tag", "configure", "zebra_odd", "-background", t.bg_base});
        // Both tables run the same command, which carries no widget path, so on_match_select is
        // not told which of them fired.
        ip_.call({"bind", tv, "<<TreeviewSelect>>", select_cmd});
        auto tip = std::make_unique<TreeTooltip>(ip_, tv, 400);
        tip->bind();
        // The window keeps the tooltip object after this loop, because its bindings have to
        // outlast the local pointer.
        tooltips_.push_back(std::move(tip));
    }

    right_frame = main_paned + ".right";
    ip_.call({"frame", right_frame, "-background", t.bg_panel});
    ip_.call({main_paned, "add", right_frame, "-weight", 60});
    notebook = right_frame + ".notebook";
    ip_.call({"ttk::notebook", notebook});
    ip_.call({"pack", notebook, "-fill", "both", "-expand", 1});
    // Must list the fields in the order of NOTEBOOK_PAGES: they are matched by position, not by
    // name, so swapping two entries would put a tab's contents under another's title.
    std::string* page_fields[] = {&tab_main,     &tab_top, &tab_saved, &tab_accuracy,
                                  &tab_settings, &tab_faq, &tab_about};
    for (std::size_t i = 0; i < NOTEBOOK_PAGES.size(); ++i) {
        *page_fields[i] = notebook + "." + std::string(NOTEBOOK_PAGES[i].field);
        ip_.call({"frame", *page_fields[i], "-background", t.bg_panel});
    }
    // The order of these add calls is the order of the tabs.
    for (std::size_t i = 0; i < NOTEBOOK_PAGES.size(); ++i)
        ip_.call({notebook, "add", *page_fields[i], "-text", NOTEBOOK_PAGES[i].title});
    sport_detail_area = tab_main + ".sport_detail_area";
    ip_.call({"frame", sport_detail_area, "-background", t.bg_panel});
    ip_.call({"pack", sport_detail_area, "-fill", "both", "-expand", 1});

    // The builders run after the loops above, so the page fields already name existing frames.
    _build_faq_tab();
    _build_about_tab();
    _build_settings_tab();
    _build_persistent_detail_panel();
    _build_bb_detail_panel();
    _build_top_tab();
    _build_saved_tab();
    _build_accuracy_tab();
    // Comes after both tables, their tags and the builders, so that the switch finds all of these
    // in place.
    _switch_sport("football", true);
    _setup_clipboard_bindings();
    _init_accessibility();
    // The command is registered once and its name kept, so building again reuses it instead of
    // adding another to the interpreter.
    if (_fit_panes_cmd.empty()) _fit_panes_cmd = ip_.command([this]() { _fit_panes(); });
    // Fires when the paned window itself changes size. Events of the widgets inside it do not
    // arrive here, since Tk passes them on only to the toplevel.
    ip_.call({"bind", main_paned, "<Configure>", _fit_panes_cmd});
}

}  // namespace tp
