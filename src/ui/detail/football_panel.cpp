/*
 * Builds the football notebook once and rewrites its widgets for each match shown. The constructor
 * creates the widgets and registers the changeable ones under keys; fill turns a record into a
 * FootballDetailView, and _apply writes that through the registry, with _clear as the fallback
 * when either step throws. Separately, show, hide and show_placeholder decide which children of
 * the scrollable frame are packed, without changing their texts. The match kept by fill is also
 * what the save button acts on.
 */
#include "ui/detail/football_panel.h"

#include "app/logging.h"
#include "ui/table/collection_texts.h"
#include "ui/theme.h"

namespace tp {

using tk::list;
using tk::Word;

// The interpreter is held by reference, so it must outlive the panel. Tk needs a parent window to
// exist before its children, which fixes the order of creation below. The outer notebook is left
// unpacked here.
FootballDetailPanel::FootballDetailPanel(tk::Interp& ip, std::map<std::string, std::string>& registry,
                                         const std::string& parent, SaveFn save, StatusFn v10_status)
    : ip_(ip), reg_(ip, registry), save_(std::move(save)), v10_status_(std::move(v10_status)) {
    const ThemePalette& t = THEME;
    nb_football = parent + ".nb_football";
    ip_.call({"ttk::notebook", nb_football, "-style", "Football.TNotebook"});
    detail_sf = std::make_unique<ScrollableFrame>(ip_, nb_football + ".detail_sf");
    // The scrollable frame is packed straight into the outer notebook and not added as a page, so
    // no tab appears for it.
    ip_.call({"pack", detail_sf->path, "-fill", "both", "-expand", 1});
    const std::string& inner = detail_sf->inner;

    lbl_match_title = inner + ".lbl_match_title";
    ip_.call({"label", lbl_match_title, "-text", "", "-background", t.bg_base, "-foreground",
              t.text_primary, "-font", ui_font(ip_, 14, true)});
    lbl_match_info = inner + ".lbl_match_info";
    ip_.call({"label", lbl_match_info, "-text", "", "-background", t.bg_base, "-foreground",
              t.text_muted, "-font", ui_font(ip_, 10)});
    nb_football_detail = inner + ".nb_football_detail";
    ip_.call({"ttk::notebook", nb_football_detail, "-style", "Football.TNotebook"});
    // Must follow the creation of the two labels and the inner notebook, because it packs all
    // three by path.
    show();

    tab_ai = nb_football_detail + ".tab_ai";
    tab_halves = nb_football_detail + ".tab_halves";
    tab_1x2 = nb_football_detail + ".tab_1x2";
    // The array holds pointers to the path members, so the paths have to be assigned before the
    // loop reads them.
    const std::pair<std::string*, const char*> pages[] = {
        {&tab_ai, "🤖 AI Анализ"}, {&tab_halves, "⏱️ Таймы"}, {&tab_1x2, "📈 1X2 и Другое"}};
    for (const auto& [page, title] : pages) {
        ip_.call({"frame", *page, "-background", t.bg_base});
        ip_.call({nb_football_detail, "add", *page, "-text", title});
    }

    // Commentary page.
    const std::string ai_frame = tab_ai + ".frame";
    ip_.call({"frame", ai_frame, "-background", t.bg_base});
    ip_.call({"pack", ai_frame, "-fill", "both", "-expand", 1, "-padx", 4, "-pady", 4});
    const std::string ai_sb = ai_frame + ".sb";
    const std::string ai_text = ai_frame + ".ai_text";
    // The scrollbar names the text widget before it exists; Tk resolves the command only when it
    // runs. list() keeps the two words together as one option value.
    ip_.call({"ttk::scrollbar", ai_sb, "-orient", "vertical", "-command", list({ai_text, "yview"})});
    // A disabled Tk text ignores insert and delete from code as well as from the keyboard, so a
    // plain insert would change nothing here.
    ip_.call({"text", ai_text, "-background", t.bg_base, "-foreground", t.text_primary, "-wrap",
              "word", "-font", list({mono_font_family(ip_), 10}), "-relief", "flat", "-state",
              "disabled", "-yscrollcommand", list({ai_sb, "set"})});
    // The packer hands out space in packing order: with the scrollbar first, a narrow pane shrinks
    // the text and not the scrollbar.
    ip_.call({"pack", ai_sb, "-side", "right", "-fill", "y"});
    ip_.call({"pack", ai_text, "-side", "left", "-fill", "both", "-expand", 1});
    reg_.add("ai_text", ai_text);

    // Halves page.
    const std::string hf = tab_halves + ".frame";
    ip_.call({"frame", hf, "-background", t.bg_base});
    ip_.call({"pack", hf, "-fill", "both", "-expand", 1, "-padx", 4, "-pady", 4});
    for (const HalfCaption& h : FOOTBALL_HALVES) {
        const std::string lf = hf + ".half_" + std::string(h.code);
        ip_.call({"labelframe", lf, "-text", h.caption, "-background", t.bg_card, "-foreground",
                  t.text_primary, "-font", ui_font(ip_, 10, true)});
        ip_.call({"pack", lf, "-fill", "x", "-pady", 4});
        int n = 0;
        for (std::string_view line : FOOTBALL_HALF_LINES) {
            // A counter names the row because a dot inside the line's text would be read as a
            // separator in a Tk path.
            const std::string row = lf + ".row" + std::to_string(n++);
            ip_.call({"frame", row, "-background", t.bg_card});
            ip_.call({"pack", row, "-fill", "x", "-padx", 4, "-pady", 2});
            ip_.call({"label", row + ".cap", "-text", "Тотал " + std::string(line), "-background",
                      t.bg_card, "-foreground", t.text_primary, "-width", 10});
            ip_.call({"label", row + ".over", "-text", "", "-background", t.bg_card, "-foreground",
                      t.accent_success, "-width", 8});
            ip_.call({"label", row + ".under", "-text", "", "-background", t.bg_card, "-foreground",
                      t.accent_danger, "-width", 8});
            ip_.call({"pack", row + ".cap", "-side", "left"});
            ip_.call({"pack", row + ".over", "-side", "left", "-padx", 8});
            ip_.call({"pack", row + ".under", "-side", "left"});
            // Only the two value labels are registered, since the caption never changes. The keys
            // come from half_key and must equal those in the view's halves, or _apply writes to
            // the wrong place.
            reg_.add(half_key(h.code, line, true), row + ".over");
            reg_.add(half_key(h.code, line, false), row + ".under");
        }
    }

    // 1X2 and the rest.
    const std::string xf = tab_1x2 + ".frame";
    ip_.call({"frame", xf, "-background", t.bg_base});
    ip_.call({"pack", xf, "-fill", "both", "-expand", 1, "-padx", 4, "-pady", 4});
    // One row per label, packed top to bottom in array order. The key serves both as the registry
    // key and as the last part of the widget path, so it has to be unique within the frame.
    struct LineSpec {
        const char* key;
        std::string_view fg;
        std::vector<Word> options;
        bool pady;
    };
    const LineSpec lines[] = {
        {"lbl_1x2_rec", t.accent_warning, {"-font", ui_font(ip_, 12, true)}, true},
        {"lbl_1x2_prob", t.text_primary, {}, false},
        {"lbl_1x2_just", t.text_muted, {"-wraplength", 420, "-justify", "left"}, true},
        {"lbl_btts", t.text_primary, {}, true},
        {"lbl_handicap", t.text_primary, {}, true},
        {"lbl_tb15_strat", t.text_primary, {}, true},
        {"lbl_v10", t.accent_v10, {"-wraplength", 420, "-justify", "left"}, true},
    };
    for (const LineSpec& l : lines) {
        const std::string w = xf + "." + l.key;
        std::vector<Word> words{"label", w, "-text", "", "-background", t.bg_base, "-foreground", l.fg};
        words.insert(words.end(), l.options.begin(), l.options.end());
        ip_.call(words);
        if (l.pady)
            ip_.call({"pack", w, "-anchor", "w", "-pady", 2});
        else
            ip_.call({"pack", w, "-anchor", "w"});
        reg_.add(l.key, w);
    }
    const std::string btn = xf + ".btn_save";
    ip_.call({"ttk::button", btn, "-text", "⭐ Сохранить в избранное", "-style", "Secondary.TButton"});
    ip_.call({"pack", btn, "-pady", 8});
    reg_.add("btn_save", btn);
    // One command for every fill: it saves whatever match the panel shows at the press.
    save_cmd_ = ip_.command([this]() {
        // shown_ is null until the first fill with a match, and the callback itself may be empty;
        // in both cases a press does nothing.
        if (shown_ && save_) save_(shown_);
    });

    // Created but not packed: it shares the scrollable frame with the normal content and appears
    // only through show_placeholder.
    placeholder = inner + ".placeholder";
    ip_.call({"label", placeholder, "-text", FOOTBALL_EMPTY_PROMPT, "-background", t.bg_base,
              "-foreground", t.text_primary, "-font", ui_font(ip_, 14), "-justify", "center"});
}

// The Tcl command captures this, so it has to be removed before the object is gone; a later press
// would otherwise reach a destroyed panel.
FootballDetailPanel::~FootballDetailPanel() { ip_.undefine(save_cmd_); }

void FootballDetailPanel::show() {
    const std::vector<std::string> want{lbl_match_title, lbl_match_info, nb_football_detail};
    // Tk lists packed children in packing order, so equality means the layout already stands and
    // no repacking is needed. Anything extra, such as the window's loading label in the same
    // frame, makes the lists differ and is unpacked by hide.
    if (ip_.call_list({"pack", "slaves", detail_sf->inner}) == want) return;
    hide();
    ip_.call({"pack", lbl_match_title, "-pady", list({8, 0})});
    ip_.call({"pack", lbl_match_info, "-pady", 2});
    ip_.call({"pack", nb_football_detail, "-fill", "both", "-expand", 1, "-pady", 4});
}

void FootballDetailPanel::hide() {
    // Asking Tk for the children also catches widgets packed here by other code. The list is a
    // copy, so unpacking while looping is fine, and the widgets keep their texts for the next
    // show.
    for (const std::string& w : ip_.call_list({"pack", "slaves", detail_sf->inner}))
        ip_.try_call({"pack", "forget", w});
}

void FootballDetailPanel::show_placeholder() {
    hide();
    ip_.call({"pack", placeholder, "-expand", 1, "-padx", 20, "-pady", 40});
}

void FootballDetailPanel::fill(const MatchRef& match) {
    // A null match leaves the panel and the save target as they were.
    if (!match) return;
    // The save button names this match before anything else can go wrong.
    shown_ = match;
    const std::string btn = reg_.widget("btn_save");
    // The command reads shown_ at the press, so binding it once is enough. If configure fails,
    // save_bound_ stays false and the next fill tries again.
    if (!btn.empty() && !save_bound_) save_bound_ = ip_.try_call({btn, "configure", "-command", save_cmd_});

    std::string commentary;
    // The commentary has its own try block so that a failure there leaves just that page empty
    // while the rest is still filled.
    try {
        commentary = football_commentary_text(*match);
    } catch (const std::exception& e) {
        logger().warn("Комментарий к матчу {} vs {} не построен: {}", match->basic.home,
                         match->basic.away, e.what());
    }
    try {
        // The view is complete before _apply starts, so an error while building it writes nothing.
        // An error inside _apply can leave some widgets new and others old, which is why the
        // handler clears them. The status callback runs in this try block too, and an empty one
        // gives an empty string instead of a throw.
        _apply(football_detail_view(*match, v10_status_ ? v10_status_() : std::string(), commentary,
                                    local_day(window_now())));
    } catch (const std::exception& e) {
        logger().error("Ошибка показа матча {} vs {}: {}", match->basic.home, match->basic.away, e.what());
        _clear();
    }
}

void FootballDetailPanel::_apply(const FootballDetailView& v) {
    reg_.configure(lbl_match_title, {"-text", v.title});
    reg_.configure(lbl_match_info, {"-text", v.info});
    for (const PanelLine& h : v.halves) reg_.text(h.key, h.text, {"-foreground", h.colour});
    // A Tk text widget has no -text option, so this key needs replace_text where the labels take
    // text.
    reg_.replace_text("ai_text", v.commentary);
    for (const PanelLine& l : v.lines) {
        // Tk rejects an empty colour name, so a line without a colour keeps the foreground its
        // label already has.
        if (l.colour.empty())
            reg_.text(l.key, l.text);
        else
            reg_.text(l.key, l.text, {"-foreground", l.colour});
    }
}

// Empties texts only: colours stay until a later fill sets them, and shown_ is kept, so the save
// button still acts on the match that failed to display.
void FootballDetailPanel::_clear() {
    reg_.configure(lbl_match_title, {"-text", ""});
    reg_.configure(lbl_match_info, {"-text", ""});
    for (const std::string& key : football_registry_keys()) {
        // The button's caption is fixed at construction and no fill writes it again, so clearing
        // it would leave the button blank for good.
        if (key == "btn_save") continue;
        if (key == "ai_text")
            reg_.replace_text(key, "");
        else
            reg_.text(key, "");
    }
}

}  // namespace tp
