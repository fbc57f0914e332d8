#pragma once
// Keyboard and mouse input of the whole window: the clipboard keys and right-click menu of
// every text field (class bindings), the window-wide shortcuts, the match tables' Return
// and Space, the notebook's page cycle and the initial focus. Tk thread only.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/tk/interp.h"

namespace tp {

/// The window operations the keys start; the window fills them with its own operations.
struct InputActions {
    std::function<void(double)> zoom;  // by a step (+0.1 / -0.1)
    std::function<void(double)> set_zoom;
    std::function<void()> refresh;
    std::function<void()> export_matches;
    std::function<void()> open_faq;
    std::function<void(const std::string&)> switch_sport;
    /// The detail view for the current table's selected row.
    std::function<void()> show_selected;
    std::function<void(const std::string&)> announce;
};

/// The widgets the input works on.
struct InputView {
    std::string notebook;
    /// The notebook's pages in cycle order.
    std::vector<std::string> pages;
    std::string tree_football;
    std::string tree_basketball;
    /// The visible match table.
    std::function<std::string()> current_tree;
    std::string search_entry;
};

/// The text-field classes that get the clipboard keys and the menu, in binding order.
extern const std::vector<std::string> TEXT_FIELD_CLASSES;

class InputArea {
public:
    InputArea(tk::Interp& ip, InputView view, InputActions actions);
    ~InputArea();
    InputArea(const InputArea&) = delete;
    InputArea& operator=(const InputArea&) = delete;

    /// Replaceable: the keys call whatever is here when they fire.
    InputActions actions;

    // ---- clipboard and the text-field menu ----
    void _setup_clipboard_bindings();
    /// The widget's "state" option, or "normal" when it has none.
    static std::string _clip_state(tk::Interp& ip, const std::string& w);
    /// Each works on `w`, or on the focused widget when `w` is empty; each gives "break".
    std::string _clip_copy(const std::string& w = "");
    std::string _clip_paste(const std::string& w = "");
    std::string _clip_cut(const std::string& w = "");
    std::string _clip_select_all(const std::string& w = "");
    /// Builds the menu for `w` and pops it up at the screen position; "break".
    std::string _clip_context_menu(const std::string& w, int x_root, int y_root);
    void _clip_copy_ev(const std::string& w) { _clip_copy(w); }
    void _clip_paste_ev(const std::string& w) { _clip_paste(w); }
    void _clip_cut_ev(const std::string& w) { _clip_cut(w); }
    void _clip_select_all_ev(const std::string& w) { _clip_select_all(w); }
    /// The menu built by the last right-click (empty before the first).
    std::string last_menu;

    // ---- shortcuts and focus ----
    /// Binds the window-wide shortcuts on the "all" tag.
    void _bind_shortcuts();
    /// Next page, or the previous one when `state` has the Shift bit; "break".
    std::string _on_ctrl_tab(std::optional<int> state = std::nullopt);
    void _apply_focus_indicators();
    /// In 120 ms: the current table gets the focus (unless another widget of the window took
    /// it meanwhile) and the line announces that the table is ready.
    void ensure_initial_focus();
    /// The first-focus step is still to come (tests wait for it).
    bool initial_focus_pending() const { return focus_job_.has_value(); }
    std::string _tree_enter();
    std::string _focus_search();
    /// The message box or dialog that holds the window's input now, or "" when none does.
    std::string modal_dialog();
    /// After a dialog: the focus goes to the current table when no visible widget has it.
    void ensure_visible_focus();

private:
    void _keep_dialog_keyboard();
    std::string _field(const std::string& w);
    bool _read_only(const std::string& w);
    /// The primary selection as text, or nullopt when there is none.
    std::optional<std::string> _selection(const std::string& w);
    void _set_clipboard(const std::string& w, const std::string& text);
    /// Ctrl + a key that is no Latin letter: the letter of the key's position, if any.
    std::string _class_ctrl_key(const std::string& w, int keycode, const std::string& keysym);
    std::string _all_ctrl_key(int keycode, const std::string& keysym);

    tk::Interp& ip_;
    InputView view_;
    std::string copy_ev_cmd_, paste_ev_cmd_, cut_ev_cmd_, select_all_ev_cmd_;
    std::optional<tk::TimerId> focus_job_;
    std::optional<tk::TimerId> dialog_job_;
    /// Each open box's default button, as it was when the box mapped.
    std::map<std::string, std::string> dialog_defaults_;
};

}  // namespace tp
