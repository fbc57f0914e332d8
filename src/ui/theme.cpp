#include "ui/theme.h"

#include <algorithm>

#include "ui/tk/interp.h"

namespace tp {

using tk::list;
using tk::Word;

std::vector<std::pair<std::string_view, std::string_view>> theme_entries() {
    const ThemePalette& t = THEME;
    return {{"bg_base", t.bg_base},
            {"bg_panel", t.bg_panel},
            {"bg_card", t.bg_card},
            {"bg_hover", t.bg_hover},
            {"border", t.border},
            {"text_primary", t.text_primary},
            {"text_muted", t.text_muted},
            {"accent_primary", t.accent_primary},
            {"accent_success", t.accent_success},
            {"accent_warning", t.accent_warning},
            {"accent_danger", t.accent_danger},
            {"accent_bb", t.accent_bb},
            {"accent_v10", t.accent_v10}};
}

const SportTheme& sport_theme(std::string_view sport) {
    for (const SportTheme& s : SPORT_THEMES)
        if (!sport.empty() && s.key == sport) return s;
    for (const SportTheme& s : SPORT_THEMES)
        if (s.key == DEFAULT_SPORT) return s;
    return SPORT_THEMES.front();
}

namespace {

std::string pick_family(tk::Interp& ip, std::string_view wanted, std::string_view fallback) {
    std::vector<std::string> families = ip.call_list({"font", "families"});
    bool has = std::find(families.begin(), families.end(), wanted) != families.end();
    return std::string(has ? wanted : fallback);
}

}  // namespace

std::string ui_font_family(tk::Interp& ip) {
    // fontconfig's list does not change during a run.
    static const std::string family = pick_family(ip, "Segoe UI", "DejaVu Sans");
    return family;
}

std::string mono_font_family(tk::Interp& ip) {
    static const std::string family = pick_family(ip, "Consolas", "DejaVu Sans Mono");
    return family;
}

Word ui_font(tk::Interp& ip, int size, bool bold) {
    if (bold) return list({ui_font_family(ip), size, "bold"});
    return list({ui_font_family(ip), size});
}

void _apply_design_system(tk::Interp& ip) {
    const ThemePalette& t = THEME;
    const std::string_view base = t.bg_panel;
    ip.call({"ttk::style", "theme", "use", "clam"});
    ip.call({"ttk::style", "configure", ".", "-background", base, "-foreground", t.text_primary,
             "-fieldbackground", t.bg_base, "-bordercolor", t.border});
    for (const ButtonStyle& b : BUTTON_STYLES) {
        ip.call({"ttk::style", "configure", b.style, "-background", b.bg, "-foreground", b.fg,
                 "-borderwidth", 0, "-focuscolor", t.accent_primary, "-padding", list({10, 6}),
                 "-relief", "flat"});
        // White text on the light hover faces of the blue and red buttons reads 2.5:1; the
        // dark one 7.6:1.
        const bool light_hover = b.fg == std::string_view("#ffffff");
        std::vector<Word> fg{"disabled", DISABLED_TEXT};
        if (light_hover) fg.insert(fg.end(), {"active", HOVER_DARK_TEXT});
        ip.call({"ttk::style", "map", b.style, "-background",
                 list({"active", b.active, "disabled", t.bg_card}), "-foreground", list(fg)});
    }
    // A button without a style of its own (tab tools, dialogs' ttk buttons): clam's light
    // hover face would leave its light text unreadable.
    ip.call({"ttk::style", "configure", "TButton", "-background", t.bg_card, "-foreground",
             t.text_primary, "-bordercolor", t.border});
    ip.call({"ttk::style", "map", "TButton", "-background",
             list({"active", t.bg_hover, "disabled", t.bg_card}), "-foreground",
             list({"active", t.text_primary, "disabled", DISABLED_TEXT})});
    // Tk's own dialogs (message boxes, file choosers) speak the program's language: "Да" /
    // "Нет" rather than "Yes" / "No", whatever the process locale.
    try {
        ip.call({"::msgcat::mclocale", "ru"});
        const std::string msgs = ip.call({"file", "join", ip.call({"set", "::tk_library"}), "msgs"});
        ip.call({"namespace", "eval", "::tk", list({"::msgcat::mcload", msgs})});
    } catch (const std::exception&) {
        // Without Tk's message catalogue the dialogs keep their English words.
    }
    // The classic buttons of Tk's message boxes: a readable face under the pointer.
    ip.call({"option", "add", "*Button.activeBackground", t.bg_hover});
    ip.call({"option", "add", "*Button.activeForeground", t.text_primary});
    ip.call({"ttk::style", "configure", "TLabel", "-background", base, "-foreground",
             t.text_primary});
    ip.call({"ttk::style", "configure", "TFrame", "-background", base});
    ip.call({"ttk::style", "configure", "TCheckbutton", "-background", base, "-foreground",
             t.text_primary});
    ip.call({"ttk::style", "configure", "TRadiobutton", "-background", base, "-foreground",
             t.text_primary});
    ip.call({"ttk::style", "configure", "TEntry", "-fieldbackground", t.bg_base, "-foreground",
             t.text_primary});
    // The field in every state, and its drop-down list (a Listbox styled only through the
    // option database), stay dark: clam would show a white list and a blue-marked field.
    ip.call({"ttk::style", "configure", "TCombobox", "-fieldbackground", t.bg_card,
             "-background", t.bg_card, "-foreground", t.text_primary, "-arrowcolor",
             t.text_muted, "-bordercolor", t.border, "-lightcolor", t.bg_card, "-darkcolor",
             t.bg_card, "-selectbackground", t.bg_card, "-selectforeground", t.text_primary,
             "-insertcolor", t.text_primary});
    ip.call({"ttk::style", "map", "TCombobox", "-fieldbackground",
             list({"readonly", t.bg_card, "disabled", t.bg_panel}), "-foreground",
             list({"readonly", t.text_primary, "disabled", DISABLED_TEXT}), "-selectbackground",
             list({"readonly", t.bg_card, "focus", t.bg_card}), "-selectforeground",
             list({"readonly", t.text_primary, "focus", t.text_primary}), "-background",
             list({"active", t.bg_hover, "readonly", t.bg_card})});
    for (const auto& [key, value] :
         {std::pair<const char*, std::string_view>{"*TCombobox*Listbox.background", t.bg_card},
          {"*TCombobox*Listbox.foreground", t.text_primary},
          {"*TCombobox*Listbox.selectBackground", t.accent_primary},
          {"*TCombobox*Listbox.selectForeground", SELECTED_TEXT}})
        ip.call({"option", "add", key, value});
    ip.call({"option", "add", "*TCombobox*Listbox.borderWidth", 0});
    ip.call({"ttk::style", "configure", "TNotebook", "-background", base, "-bordercolor",
             t.border, "-tabmargins", list({2, 2, 2, 0})});
    // The tab titles keep their size at every zoom (a font of their own, not the scaled
    // default font), so the notebook's room for them is fixed; at 9 points, the design size
    // of the interface font, all seven fit beside the table on a 1366-pixel screen.
    ip.call({"ttk::style", "configure", "TNotebook.Tab", "-background", t.bg_panel,
             "-foreground", t.text_muted, "-padding", list({10, 4}), "-borderwidth", 0, "-font",
             ui_font(ip, 9)});
    ip.call({"ttk::style", "map", "TNotebook.Tab", "-background",
             list({"selected", t.accent_primary}), "-foreground",
             list({"selected", SELECTED_TEXT, "!selected", t.text_muted})});
    ip.call({"ttk::style", "configure", "Treeview", "-background", t.bg_base, "-fieldbackground",
             t.bg_base, "-foreground", t.text_primary, "-rowheight", 30, "-font",
             ui_font(ip, 9), "-bordercolor", t.border});
    ip.call({"ttk::style", "map", "Treeview", "-background", list({"selected", SELECTED_ROW_BG}),
             "-foreground", list({"selected", SELECTED_TEXT})});
    // Clam's headings turn near-white under the pointer and when pressed, under the light
    // text of the dark theme.
    ip.call({"ttk::style", "configure", "Treeview.Heading", "-background", t.bg_card,
             "-foreground", t.text_primary, "-bordercolor", t.border, "-lightcolor", t.bg_card,
             "-darkcolor", t.bg_card});
    ip.call({"ttk::style", "map", "Treeview.Heading", "-background",
             list({"pressed", t.bg_base, "active", t.bg_hover}), "-foreground",
             list({"pressed", t.text_primary, "active", t.text_primary}), "-lightcolor",
             list({"pressed", t.bg_base, "active", t.bg_hover}), "-darkcolor",
             list({"pressed", t.bg_base, "active", t.bg_hover})});
    ip.call({"ttk::style", "configure", "TProgressbar", "-background", t.bg_card,
             "-troughcolor", t.bg_base, "-bordercolor", t.border});
    for (const char* sb : {"Vertical.TScrollbar", "Horizontal.TScrollbar"})
        ip.call({"ttk::style", "configure", sb, "-background", t.bg_card, "-troughcolor",
                 t.bg_base, "-bordercolor", t.border, "-arrowcolor", t.text_muted});
}

void _apply_sport_styles(tk::Interp& ip, std::string_view sport, int tab_padding) {
    const SportTheme& s = sport_theme(sport);
    const std::string prefix(s.style_prefix);
    ip.call({"ttk::style", "configure", prefix + ".TButton", "-background", s.accent,
             "-foreground", s.fg, "-borderwidth", 0, "-focuscolor", s.accent, "-padding",
             list({10, 6}), "-relief", "flat"});
    ip.call({"ttk::style", "map", prefix + ".TButton", "-background",
             list({"active", s.accent_hover, "disabled", s.accent_disabled_bg}), "-foreground",
             list({"disabled", DISABLED_TEXT})});
    ip.call({"ttk::style", "configure", prefix + ".TNotebook.Tab", "-background", s.tab_bg,
             "-foreground", s.accent, "-padding", list({tab_padding, 4}), "-borderwidth", 0});
    ip.call({"ttk::style", "map", prefix + ".TNotebook.Tab", "-background",
             list({"selected", s.tab_selected}), "-foreground",
             list({"selected", s.fg_selected, "!selected", s.accent})});
}

void _apply_all_sport_styles(tk::Interp& ip) {
    for (const SportTheme& s : SPORT_THEMES) _apply_sport_styles(ip, s.key);
}

void _set_sport_tab_padding(tk::Interp& ip, int tab_padding) {
    for (const SportTheme& s : SPORT_THEMES)
        ip.call({"ttk::style", "configure", std::string(s.style_prefix) + ".TNotebook.Tab", "-padding",
                 list({tab_padding, 4})});
}

}  // namespace tp
