/*
 * Registers C++ methods as Tcl commands and binds them to Tk tags, so a key or click comes back as
 * a call with the event's %-fields as text. Clipboard keys go on the text-field classes,
 * window-wide shortcuts on "all", the page cycle on "." and the message-box handling on "all" and
 * "Dialog". A method's "break" result becomes Tcl's break in the bind script and keeps the event
 * from the tags that follow, while an empty result lets it pass. Focus changes that must wait for
 * Tk to settle run as delayed jobs whose ids are kept here.
 */
#include "ui/input/input_area.h"

#include "ui/input/ui_prefs.h"
#include "ui/table/table_fill.h"
#include "ui/theme.h"

namespace tp {

using tk::list;
using tk::Word;

const std::vector<std::string> TEXT_FIELD_CLASSES{"Entry",     "TEntry",   "Text",
                                                  "TCombobox", "TSpinbox", "Spinbox"};

namespace {

int to_int(const std::string& s, int def) {
    try {
        return std::stoi(s);
    } catch (const std::exception&) {
        return def;
    }
}

// A bind script that runs `cmd` with the %-fields and stops the event when it says "break".
std::string break_script(const std::string& cmd, const std::string& fields, bool append) {
    // A leading "+" adds the script to what the tag already has for the sequence instead of
    // replacing it. With cmd "c1", fields "%W" and append set, the result is: +if {[c1 %W] eq
    // "break"} break
    return std::string(append ? "+" : "") + "if {[" + cmd + (fields.empty() ? "" : " " + fields) +
           "] eq \"break\"} break";
}

}  // namespace

InputArea::InputArea(tk::Interp& ip, InputView view, InputActions acts)
    : actions(std::move(acts)), ip_(ip), view_(std::move(view)) {}

InputArea::~InputArea() {
    // Both jobs capture this, so a pending one has to be cancelled before the object goes away.
    if (focus_job_) ip_.after_cancel(*focus_job_);
    if (dialog_job_) ip_.after_cancel(*dialog_job_);
}

// ---- clipboard ----

std::string InputArea::_clip_state(tk::Interp& ip, const std::string& w) {
    try {
        return ip.call({w, "cget", "-state"});
    } catch (const tk::TclError&) {
        return "normal";
    }
}

// The answer can still be empty, when the focus query fails or no widget of the application has
// the focus; the clipboard methods then change nothing.
std::string InputArea::_field(const std::string& w) {
    if (!w.empty()) return w;
    try {
        return ip_.call({"focus"});
    } catch (const tk::TclError&) {
        return {};
    }
}

// Guards paste and cut only; copying and selecting still work in such a field. A widget without a
// state option counts as writable.
bool InputArea::_read_only(const std::string& w) {
    const std::string s = _clip_state(ip_, w);
    return s == "readonly" || s == "disabled";
}

// Tk reports a selection without an owner as an error, which becomes nullopt here. The selection
// belongs to the whole display, so its owner can be a widget other than w.
std::optional<std::string> InputArea::_selection(const std::string& w) {
    try {
        return ip_.call({"selection", "get", "-displayof", w});
    } catch (const tk::TclError&) {
        return std::nullopt;
    }
}

// "clipboard append" adds to what the application already holds there, so the clear has to come
// first or the old text would stay in front of the new.
void InputArea::_set_clipboard(const std::string& w, const std::string& text) {
    // The text is data: "--" ends the options, so a text starting with "-" stays text.
    ip_.try_call({"clipboard", "clear", "-displayof", w});
    ip_.try_call({"clipboard", "append", "-displayof", w, "--", text});
}

std::string InputArea::_clip_copy(const std::string& widget) {
    const std::string w = _field(widget);
    if (w.empty()) return "break";
    std::optional<std::string> sel = _selection(w);
    // A missing or empty selection leaves the clipboard as it was.
    if (sel && !sel->empty()) _set_clipboard(w, *sel);
    return "break";
}

std::string InputArea::_clip_paste(const std::string& widget) {
    const std::string w = _field(widget);
    if (w.empty() || _read_only(w)) return "break";
    std::string text;
    try {
        // The clipboard is read before anything is deleted: when it holds no text Tk raises an
        // error, and the selected text stays in place.
        text = ip_.call({"clipboard", "get", "-displayof", w});
    } catch (const tk::TclError&) {
        return "break";
    }
    try {
        bool has_sel = false;
        // A Text widget keeps its selection as the tag "sel", while entry-like widgets answer
        // "selection present". Both accept sel.first and sel.last as bounds and "insert" as the
        // cursor, so the steps after this test are shared.
        if (ip_.call({"winfo", "class", w}) == "Text")
            has_sel = !ip_.call({w, "tag", "ranges", "sel"}).empty();
        else
            has_sel = ip_.call({w, "selection", "present"}) == "1";
        if (has_sel) ip_.call({w, "delete", "sel.first", "sel.last"});
        ip_.call({w, "insert", "insert", text});
    } catch (const tk::TclError&) {
    }
    return "break";
}

std::string InputArea::_clip_cut(const std::string& widget) {
    const std::string w = _field(widget);
    if (w.empty() || _read_only(w)) return "break";
    // The text is taken before the deletion, because deleting it also ends the selection it is
    // read from.
    std::optional<std::string> sel = _selection(w);
    if (!sel) return "break";
    _set_clipboard(w, *sel);
    // When another field owns the selection, it is copied and nothing here is deleted.
    ip_.try_call({w, "delete", "sel.first", "sel.last"});
    return "break";
}

std::string InputArea::_clip_select_all(const std::string& widget) {
    const std::string w = _field(widget);
    if (w.empty()) return "break";
    try {
        if (ip_.call({"winfo", "class", w}) == "Text") {
            // A Text widget always ends with a newline of its own; "end-1c" stops before it, so
            // that newline is not selected and copied.
            ip_.call({w, "tag", "add", "sel", "1.0", "end-1c"});
        } else {
            ip_.call({w, "selection", "range", 0, "end"});
            ip_.call({w, "icursor", "end"});
        }
    } catch (const tk::TclError&) {
    }
    return "break";
}

std::string InputArea::_clip_context_menu(const std::string& w, int x_root, int y_root) {
    const ThemePalette& t = THEME;
    // A child of the root is ".tp_clip_menu", so the root contributes an empty prefix; a field
    // ".a.b" gives ".a.b.tp_clip_menu". The path is the same at each click on a field, so the
    // earlier menu is destroyed first, or creating the new one would fail on the existing name.
    const std::string menu = (w == "." ? std::string() : w) + ".tp_clip_menu";
    ip_.try_call({"destroy", menu});
    ip_.call({"menu", menu, "-tearoff", 0, "-background", t.bg_card, "-foreground",
              t.text_primary, "-activebackground", t.accent_primary, "-activeforeground",
              "#ffffff", "-borderwidth", 0});
    // Each entry carries the field's path in its command, so it works on the clicked field and not
    // on whichever widget has the focus when the entry is chosen.
    auto add = [&](const char* label, const std::string& cmd) {
        ip_.call({menu, "add", "command", "-label", label, "-command", list({cmd, w})});
    };
    add("Копировать", copy_ev_cmd_);
    // The state is read as the menu is built. Paste and cut test it again when they run, so a
    // field disabled in between stays unchanged.
    if (!_read_only(w)) {
        add("Вставить", paste_ev_cmd_);
        add("Вырезать", cut_ev_cmd_);
    }
    ip_.call({menu, "add", "separator"});
    add("Выделить всё", select_all_ev_cmd_);
    // Set before the popup, so it names the menu even when tk_popup fails.
    last_menu = menu;
    try {
        ip_.call({"tk_popup", menu, x_root, y_root});
    } catch (const tk::TclError&) {
        // The grab is released on the failing path too, before the error goes on to the caller; a
        // grab left behind would keep input from the rest of the window.
        ip_.try_call({"grab", "release", menu});
        throw;
    }
    ip_.try_call({"grab", "release", menu});
    return "break";
}

std::string InputArea::_class_ctrl_key(const std::string& w, int keycode,
                                       const std::string& keysym) {
    const std::optional<char> letter = shortcut_letter(keycode, keysym);
    // An empty result lets the event go on: Ctrl+E or Ctrl+F typed under another layout inside a
    // text field passes here and reaches the shortcuts on "all".
    if (!letter) return {};
    switch (*letter) {
        case 'c': return _clip_copy(w);
        case 'v': return _clip_paste(w);
        case 'x': return _clip_cut(w);
        case 'a': return _clip_select_all(w);
        default: return {};
    }
}

void InputArea::_setup_clipboard_bindings() {
    using tk::CommandArgs;
    // The operation's result goes back to Tcl, where the bind script tests it for "break". Called
    // without arguments, the command works on the focused widget.
    auto widget_cmd = [this](std::string (InputArea::*op)(const std::string&)) {
        return ip_.command(tk::Command([this, op](const CommandArgs& a) {
            return (this->*op)(a.empty() ? std::string() : a[0]);
        }));
    };
    const std::string copy = widget_cmd(&InputArea::_clip_copy);
    const std::string paste = widget_cmd(&InputArea::_clip_paste);
    const std::string cut = widget_cmd(&InputArea::_clip_cut);
    const std::string select_all = widget_cmd(&InputArea::_clip_select_all);
    const std::string menu = ip_.command(tk::Command([this](const CommandArgs& a) {
        // The menu needs the field's path and two screen coordinates. A coordinate that is no
        // number falls back to 0.
        if (a.size() < 3) return std::string("break");
        return _clip_context_menu(a[0], to_int(a[1], 0), to_int(a[2], 0));
    }));
    const std::string other_key = ip_.command(tk::Command([this](const CommandArgs& a) {
        if (a.size() < 3) return std::string();
        // A key code that cannot be read becomes -1, which matches no key position, so then the
        // keysym alone decides.
        return _class_ctrl_key(a[0], to_int(a[1], -1), a[2]);
    }));
    // A menu entry has no event to stop, so these commands drop the "break" and return an empty
    // string.
    auto ev_cmd = [this](void (InputArea::*op)(const std::string&)) {
        return ip_.command(tk::Command([this, op](const CommandArgs& a) {
            if (!a.empty()) (this->*op)(a[0]);
            return std::string();
        }));
    };
    // _clip_context_menu puts these four names into its entries, so this setup has to run before a
    // menu is built.
    copy_ev_cmd_ = ev_cmd(&InputArea::_clip_copy_ev);
    paste_ev_cmd_ = ev_cmd(&InputArea::_clip_paste_ev);
    cut_ev_cmd_ = ev_cmd(&InputArea::_clip_cut_ev);
    select_all_ev_cmd_ = ev_cmd(&InputArea::_clip_select_all_ev);

    const std::vector<std::pair<std::vector<const char*>, std::string>> table{
        {{"<Control-c>", "<Control-C>", "<Control-Insert>", "<Control-Lock-c>", "<Control-Lock-C>"},
         copy},
        {{"<Control-v>", "<Control-V>", "<Shift-Insert>", "<Control-Lock-v>", "<Control-Lock-V>"},
         paste},
        {{"<Control-x>", "<Control-X>", "<Control-Lock-x>", "<Control-Lock-X>"}, cut},
        {{"<Control-a>", "<Control-A>", "<Control-Lock-a>", "<Control-Lock-A>"}, select_all},
    };
    // The Lock forms are spelled out: Tk's own virtual events name them (Ctrl+Lock+A is
    // "line start"), and a binding with more modifiers wins over ours.
    for (const std::string& cls : TEXT_FIELD_CLASSES) {
        // Within one tag Tk runs only the most specific matching script, and a physical sequence
        // beats a virtual event with the same pattern. The class's own <<Paste>> script therefore
        // does not run beside ours, and the text goes in once.
        for (const auto& [sequences, cmd] : table)
            for (const char* seq : sequences)
                ip_.call({"bind", cls, seq, break_script(cmd, "%W", true)});
        // The right button is number 3 on X11 and Windows and can be number 2 on macOS, so both
        // open the menu.
        for (const char* seq : {"<Button-3>", "<Button-2>"})
            ip_.call({"bind", cls, seq, break_script(menu, "%W %X %Y", true)});
        // Other layouts: the same keys found by their position.
        for (const char* seq : {"<Control-Key>", "<Control-Lock-Key>"})
            ip_.call({"bind", cls, seq, break_script(other_key, "%W %k %K", true)});
    }
}

// ---- shortcuts and focus ----

std::string InputArea::_all_ctrl_key(int keycode, const std::string& keysym) {
    // Serves the layouts whose keysyms the named Ctrl+E and Ctrl+F bindings do not match. Other
    // letters give an empty result and the event goes on.
    const std::optional<char> letter = shortcut_letter(keycode, keysym);
    if (!letter) return {};
    if (*letter == 'e') {
        if (actions.export_matches) actions.export_matches();
        return "break";
    }
    if (*letter == 'f') return _focus_search();
    return {};
}

std::string InputArea::modal_dialog() {
    try {
        const std::string g = ip_.call({"grab", "current"});
        // A grab inside the main window itself does not count as a dialog, and neither does one on
        // a window that is not viewable. A query that fails, as when the window is destroyed
        // between two calls, gives "" as well.
        if (g.empty() || ip_.call({"winfo", "toplevel", g}) == ".") return {};
        return ip_.call({"winfo", "viewable", g}) == "1" ? g : std::string();
    } catch (const tk::TclError&) {
        return {};
    }
}

void InputArea::ensure_visible_focus() {
    std::string now;
    try {
        now = ip_.call({"focus"});
        // A focus widget that exists but is not viewable, or that is gone by now, does not count,
        // and the table is tried next.
        if (!now.empty() && ip_.call({"winfo", "viewable", now}) == "1") return;
    } catch (const tk::TclError&) {
    }
    const std::string tv = view_.current_tree ? view_.current_tree() : std::string();
    // Without a current table, or when it cannot take the focus, the main window gets it, so keys
    // still have a widget to go to.
    if (!tv.empty() && ip_.try_call({"focus", tv})) return;
    ip_.try_call({"focus", "."});
}

void InputArea::_keep_dialog_keyboard() {
    // Under click-to-focus managers a click on the window takes the keyboard from a message
    // box that still waits, and Tk, whose grab holds the window's own events back, drops
    // every key: the box takes the keyboard back, so its Return and Escape keep working.
    const std::string back = ip_.command(tk::Command([this](const tk::CommandArgs& a) {
        const std::string g = modal_dialog();
        if (g.empty() || a.empty()) return std::string();
        try {
            // Only a focus loss from the dialog's own toplevel matters; one reported for a widget
            // of another window is ignored.
            if (ip_.call({"winfo", "toplevel", a[0]}) != ip_.call({"winfo", "toplevel", g})) return std::string();
        } catch (const tk::TclError&) {
            return std::string();
        }
        // One job at a time: a further FocusOut replaces the pending one. The check waits for idle
        // because the focus is still moving when FocusOut arrives, and a Tab between two buttons
        // of the box fires it as well.
        if (dialog_job_) ip_.after_cancel(*dialog_job_);
        dialog_job_ = ip_.after_idle([this] {
            dialog_job_.reset();
            // Asked again, since the box may have closed or given way to another before the job
            // ran.
            const std::string dialog = modal_dialog();
            if (dialog.empty()) return;
            try {
                const std::string top = ip_.call({"winfo", "toplevel", dialog});
                const std::string now = ip_.call({"focus"});
                // The focus only moved within the box, so there is nothing to take back.
                if (!now.empty() && ip_.call({"winfo", "toplevel", now}) == top) return;
                // Gives the widget of the box that last had the focus, so Return goes on pressing
                // the button it would have pressed before.
                std::string target = ip_.call({"focus", "-lastfor", dialog});
                if (target.empty()) target = dialog;
                ip_.call({"raise", top});
                // Plain "focus" does not take the keyboard from another application; -force does,
                // which the click-to-focus case needs.
                ip_.call({"focus", "-force", target});
            } catch (const tk::TclError&) {
                // The box closed meanwhile.
            }
        });
        return std::string();
    }));
    ip_.call({"bind", "all", "<FocusOut>", "+" + back + " %W"});
    // A manager quick to focus a new window can give the keyboard to the box's own window
    // before its buttons are mapped, and the box's Return presses only a focused button: a
    // Return on the box itself presses its default button. (A button's keys never reach
    // this class binding: its bindtags hold the box's path, not its class.) The default is
    // noted at the map, since a button shows itself as the default only while it has the
    // focus once it has had it.
    const auto default_button = [this](const std::string& box) {
        // Looks at the direct children only and takes the first button marked "active"; a button
        // nested in a frame is not found.
        for (const std::string& c : ip_.call_list({"winfo", "children", box})) {
            const std::string cls = ip_.call({"winfo", "class", c});
            if ((cls == "TButton" || cls == "Button") && ip_.call({c, "cget", "-default"}) == "active") return c;
        }
        return std::string();
    };
    const std::string note_default = ip_.command(tk::Command([this, default_button](const tk::CommandArgs& a) {
        if (a.empty()) return std::string();
        try {
            // A box mapped again (back from another desktop) may show none by then.
            if (const std::string b = default_button(a[0]); !b.empty()) dialog_defaults_[a[0]] = b;
        } catch (const tk::TclError&) {
            // The box closed meanwhile.
        }
        return std::string();
    }));
    // Children of the box have classes of their own, so this fires for the Dialog toplevel itself
    // and %W is the path under which the default is stored.
    ip_.call({"bind", "Dialog", "<Map>", "+" + note_default + " %W"});
    const std::string press_default = ip_.command(tk::Command([this, default_button](const tk::CommandArgs& a) {
        if (a.empty()) return std::string();
        try {
            std::string button = default_button(a[0]);
            // The live state wins over the note. For a box without a note the lookup adds an empty
            // string, and the test below then presses nothing.
            if (button.empty()) button = dialog_defaults_[a[0]];
            // The note is kept by path and can outlive its button, hence the existence test before
            // the invoke.
            if (!button.empty() && ip_.call({"winfo", "exists", button}) == "1") ip_.call({button, "invoke"});
        } catch (const tk::TclError&) {
            // The box closed meanwhile.
        }
        return std::string();
    }));
    ip_.call({"bind", "Dialog", "<Return>", "+" + press_default + " %W"});
}

void InputArea::_bind_shortcuts() {
    using tk::CommandArgs;
    // While a message box or dialog is open, no shortcut acts on the window behind it.
    auto cmd = [this](std::function<std::string(const CommandArgs&)> fn) {
        // The dialog test runs at each key press, not once at binding. Its empty result, unlike
        // "break", leaves the event to the scripts that follow.
        return ip_.command(tk::Command([this, fn = std::move(fn)](const CommandArgs& a) {
            return modal_dialog().empty() ? fn(a) : std::string();
        }));
    };
    const std::string zoom_in = cmd([this](const CommandArgs&) {
        if (actions.zoom) actions.zoom(0.1);
        return std::string("break");
    });
    const std::string zoom_out = cmd([this](const CommandArgs&) {
        if (actions.zoom) actions.zoom(-0.1);
        return std::string("break");
    });
    // Unlike the two zoom steps, this returns an empty string, so the event is not stopped here.
    const std::string zoom_reset = cmd([this](const CommandArgs&) {
        if (actions.set_zoom) actions.set_zoom(1.0);
        return std::string();
    });
    // Takes a pointer to the member and not a copy of the function, which is what lets actions be
    // replaced after the binding. An unset function is skipped, and the key is still consumed.
    auto action = [&](std::function<void()> InputActions::*member) {
        return cmd([this, member](const CommandArgs&) {
            if (actions.*member) (actions.*member)();
            return std::string("break");
        });
    };
    const std::string refresh = action(&InputActions::refresh);
    const std::string exporting = action(&InputActions::export_matches);
    const std::string help = action(&InputActions::open_faq);
    const std::string search = cmd([this](const CommandArgs&) { return _focus_search(); });
    // The stored command keeps only the pointer, so the argument must outlive it; the string
    // literals passed below do.
    auto sport = [&](const char* which) {
        return cmd([this, which](const CommandArgs&) {
            if (actions.switch_sport) actions.switch_sport(which);
            return std::string("break");
        });
    };
    // %s is the event's modifier mask as a number. Text that is no number, or a negative one,
    // leaves state empty, which means a step forward.
    const std::string ctrl_tab = cmd([this](const CommandArgs& a) {
        std::optional<int> state;
        if (!a.empty()) {
            const int s = to_int(a[0], -1);
            if (s >= 0) state = s;
        }
        return _on_ctrl_tab(state);
    });
    // The sequences bound to this command already imply Shift, so the Shift bit is passed as the
    // constant 1.
    const std::string back_tab = cmd([this](const CommandArgs&) { return _on_ctrl_tab(1); });
    const std::string other_key = cmd([this](const CommandArgs& a) {
        if (a.size() < 2) return std::string();
        return _all_ctrl_key(to_int(a[0], -1), a[1]);
    });

    // Tk picks the most specific match within a tag, so the two general Ctrl+key entries at the
    // end run only when no named sequence matches; Ctrl+E exports once, not twice.
    const std::vector<std::pair<const char*, std::string>> table{
        {"<Control-plus>", break_script(zoom_in, "", false)},
        {"<Control-Key-plus>", break_script(zoom_in, "", false)},
        {"<Control-equal>", break_script(zoom_in, "", false)},
        {"<Control-KP_Add>", break_script(zoom_in, "", false)},
        {"<Control-minus>", break_script(zoom_out, "", false)},
        {"<Control-Key-underscore>", break_script(zoom_out, "", false)},
        {"<Control-KP_Subtract>", break_script(zoom_out, "", false)},
        {"<Control-Key-0>", break_script(zoom_reset, "", false)},
        // Ctrl + mouse wheel (buttons 4 and 5 on X11).
        {"<Control-Button-4>", break_script(zoom_in, "", false)},
        {"<Control-Button-5>", break_script(zoom_out, "", false)},
        {"<F5>", break_script(refresh, "", false)},
        {"<Control-e>", break_script(exporting, "", false)},
        {"<Control-E>", break_script(exporting, "", false)},
        {"<Control-Lock-e>", break_script(exporting, "", false)},
        {"<Control-Lock-E>", break_script(exporting, "", false)},
        {"<Control-f>", break_script(search, "", false)},
        {"<Control-F>", break_script(search, "", false)},
        {"<Control-Lock-f>", break_script(search, "", false)},
        {"<Control-Lock-F>", break_script(search, "", false)},
        {"<F1>", break_script(help, "", false)},
        {"<Alt-Left>", break_script(sport("football"), "", false)},
        {"<Alt-Right>", break_script(sport("basketball"), "", false)},
        {"<Control-Key>", break_script(other_key, "%k %K", false)},
        {"<Control-Lock-Key>", break_script(other_key, "%k %K", false)},
    };
    // These scripts have no leading "+", so each replaces what "all" had for its sequence.
    for (const auto& [seq, script] : table) ip_.call({"bind", "all", seq, script});
    // The page cycle goes on the main window's own tag, which comes before "all": there Tk's
    // focus traversal (<<NextWindow>>, <<PrevWindow>>, which take any Tab) would win over
    // a Ctrl+Tab of ours. X11 sends Shift+Tab as ISO_Left_Tab.
    ip_.call({"bind", ".", "<Control-Tab>", break_script(ctrl_tab, "%s", false)});
    ip_.call({"bind", ".", "<Control-ISO_Left_Tab>", break_script(back_tab, "", false)});
    ip_.call({"bind", ".", "<Control-Shift-Tab>", break_script(back_tab, "", false)});
    _keep_dialog_keyboard();
}

std::string InputArea::_on_ctrl_tab(std::optional<int> state) {
    const int n = static_cast<int>(view_.pages.size());
    if (n == 0 || view_.notebook.empty()) return "break";
    int current = 0;
    try {
        // This is the notebook's own tab index, so view_.pages has to list the pages in tab order.
        // A failed query counts as page 0.
        current = to_int(ip_.call({view_.notebook, "index", "current"}), 0);
    } catch (const tk::TclError&) {
        current = 0;
    }
    const int step = state && (*state & 1) ? -1 : 1;
    // In C++ % keeps the sign of the dividend, so n is added before the second %. Back from page 0
    // of 3: -1 % 3 = -1, and (-1 + 3) % 3 = 2, the last page. Forward from page 2: 3 % 3 = 0.
    const int next = ((current + step) % n + n) % n;
    ip_.try_call({view_.notebook, "select", view_.pages[static_cast<std::size_t>(next)]});
    return "break";
}

void InputArea::_apply_focus_indicators() {
    const ThemePalette& t = THEME;
    // Tk reads the option database when a widget is created, so these entries affect only widgets
    // made after this call.
    ip_.try_call({"option", "add", "*TCombobox*selectBackground", t.accent_primary});
    ip_.try_call({"option", "add", "*TEntry*selectBackground", t.bg_base});
    const std::string enter = ip_.command(tk::Command(
        [this](const tk::CommandArgs&) { return _tree_enter(); }));
    for (const std::string& tv : {view_.tree_football, view_.tree_basketball}) {
        // A table that is not named or does not exist is skipped; the other one is still set up.
        if (tv.empty() || ip_.call({"winfo", "exists", tv}) != "1") continue;
        ip_.call({tv, "configure", "-selectmode", "browse"});
        ip_.call({"ttk::style", "configure", "Treeview", "-focuscolor", t.accent_primary});
        // The widget's own tag comes before its class in Tk's default order, so the "break" from
        // _tree_enter also keeps the Treeview class from handling these keys.
        for (const char* seq : {"<Return>", "<space>", "<KP_Enter>"})
            ip_.call({"bind", tv, seq, break_script(enter, "", true)});
        // The keyboard works on the table's focus row, which a refill or a table never
        // clicked lacks.
        ip_.call({"bind", tv, "<FocusIn>",
                  "+" + ip_.command([this, tv]() { ensure_focus_row(ip_, tv); })});
    }
    // The visible table is tried first and the two known ones after it; the loop ends at the first
    // that exists and is a Treeview.
    for (const std::string& tv : {view_.current_tree ? view_.current_tree() : std::string(),
                                  view_.tree_football, view_.tree_basketball}) {
        if (tv.empty() || !ip_.try_call({"winfo", "class", tv})) continue;
        if (ip_.call({"winfo", "class", tv}) != "Treeview") continue;
        ip_.try_call({"focus", tv});
        break;
    }
}

void InputArea::ensure_initial_focus() {
    // A second call restarts the delay instead of queueing a second job.
    if (focus_job_) ip_.after_cancel(*focus_job_);
    focus_job_ = ip_.after(120, [this]() {
        // The timer has fired, so its id is dropped first. That also ends initial_focus_pending on
        // the early returns below.
        focus_job_.reset();
        if (!ip_.try_call({"update", "idletasks"})) return;
        const std::string tv = view_.current_tree ? view_.current_tree() : std::string();
        if (tv.empty()) return;
        // A field the user (or F1) has put the focus in meanwhile keeps it.
        std::string now;
        try {
            now = ip_.call({"focus"});
        } catch (const tk::TclError&) {
        }
        // The main window and both match tables do not count as a choice of the user, so from them
        // the focus moves to the current table. An empty answer is treated the same way.
        const bool elsewhere = !now.empty() && now != "." && now != view_.tree_football &&
                               now != view_.tree_basketball;
        // When the focus stays elsewhere the announcement is still made; only a failed attempt to
        // focus the table suppresses it.
        if (!elsewhere && !ip_.try_call({"focus", tv})) return;
        if (actions.announce)
            actions.announce("Таблица матчей готова. F1 — справка, Ctrl+плюс — масштаб.");
    });
}

std::string InputArea::_tree_enter() {
    const std::string tv = view_.current_tree ? view_.current_tree() : std::string();
    if (tv.empty()) return "break";
    std::vector<std::string> sel;
    try {
        sel = ip_.call_list({tv, "selection"});
    } catch (const tk::TclError&) {
        return "break";
    }
    // Without a selected row nothing opens, but the key is consumed all the same.
    if (!sel.empty() && actions.show_selected) actions.show_selected();
    return "break";
}

std::string InputArea::_focus_search() {
    // "winfo class" fails for a widget that does not exist, so it serves as the existence test.
    if (view_.search_entry.empty() || !ip_.try_call({"winfo", "class", view_.search_entry}))
        return "break";
    ip_.try_call({"focus", view_.search_entry});
    // With the whole text selected, the next character typed replaces the previous search.
    ip_.try_call({view_.search_entry, "selection", "range", 0, "end"});
    return "break";
}

}  // namespace tp
