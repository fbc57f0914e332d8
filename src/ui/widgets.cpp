/*
 * Builds the shared widgets from Tcl calls and ties them together with C++ callbacks registered as
 * Tcl commands. The scrolling frame keeps its content in a window item on a canvas, and its
 * Configure and wheel handlers adjust that item or the view. Both tooltips work through a one-shot
 * timer: entering a target starts it, its firing places a borderless window, and hiding cancels
 * the timer and destroys the window. The right-click menu opens at the pointer's screen position.
 * Handlers that capture `this` need their object to stay at its address while they can run.
 */
#include "ui/widgets.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "ui/theme.h"

namespace tp {

using tk::list;
using tk::Word;

namespace {

// Rounds to the nearest integer, halves away from zero: "12.5" gives 13. Text without a leading
// number is reported as a TclError, so callers meet one kind of failure.
int to_int(const std::string& s) {
    try {
        return static_cast<int>(std::lround(std::stod(s)));
    } catch (const std::exception&) {
        throw tk::TclError("not a number: " + s);
    }
}

// An empty string counts as blank. The unsigned char keeps bytes above 127 from reaching isspace
// as negative values, which would be undefined.
bool is_blank(const std::string& s) {
    for (unsigned char c : s)
        if (!std::isspace(c)) return false;
    return true;
}

// A tip window at `path`: borderless, one pale label with `text`. The caller places it.
void open_tip_window(tk::Interp& ip, const std::string& path, const std::string& text,
                     const char* justify = "center") {
    // The same path is used again for each tip, and Tk refuses to create a window that already
    // exists. Destroying a missing one is no error.
    ip.try_call({"destroy", path});
    ip.call({"toplevel", path});
    ip.call({"wm", "overrideredirect", path, 1});
    ip.call({"label", path + ".l", "-text", text, "-background", "#ffffe0", "-foreground", "#000",
             "-relief", "solid", "-borderwidth", 1, "-font", list({"Arial", 9}), "-wraplength", 400,
             "-justify", justify});
    ip.call({"pack", path + ".l", "-padx", 5, "-pady", 3});
}

}  // namespace

// ---- ScrollableFrame ----

ScrollableFrame::ScrollableFrame(tk::Interp& ip, std::string frame_path,
                                 std::vector<tk::Word> frame_options)
    : path(std::move(frame_path)), ip_(ip) {
    std::vector<Word> words{"frame", path};
    words.insert(words.end(), frame_options.begin(), frame_options.end());
    ip_.call(words);
    canvas = path + ".canvas";
    v_scrollbar = path + ".vsb";
    // A child of the canvas, so Tk clips it to the canvas while it scrolls.
    inner = canvas + ".inner";
    // Canvas and scrollbar drive each other: the canvas reports its visible part to the
    // scrollbar's `set`, and dragging the scrollbar calls the canvas's `yview`.
    ip_.call({"canvas", canvas, "-background", ROOT_BG, "-highlightthickness", 0,
              "-yscrollcommand", list({v_scrollbar, "set"})});
    ip_.call({"ttk::scrollbar", v_scrollbar, "-orient", "vertical", "-style",
              "Vertical.TScrollbar", "-command", list({canvas, "yview"})});
    ip_.call({"frame", inner, "-background", ROOT_BG});
    ip_.call({canvas, "create", "window", 0, 0, "-window", inner, "-anchor", "nw"});
    ip_.call({"pack", canvas, "-side", "left", "-fill", "both", "-expand", 1});
    ip_.call({"pack", v_scrollbar, "-side", "right", "-fill", "y"});
    // The scroll region follows the content, whatever changes its size.
    const std::string c = canvas;
    // The callback captures the interpreter and a copy of the path instead of `this`, so it does
    // not depend on where the frame object lives.
    tk::Interp* ipp = &ip_;
    std::string on_configure = ip_.command([ipp, c]() {
        std::string box = ipp->call({c, "bbox", "all"});
        ipp->call({c, "configure", "-scrollregion", box});
    });
    ip_.call({"bind", inner, "<Configure>", on_configure});
    _bind_mousewheel();
}

// The inner frame is the one item put on the canvas here, so `find all` yields its id. Another
// canvas item would break this lookup.
void ScrollableFrame::fit_inner_width() {
    const std::string c = canvas;
    const std::string item = ip_.call({canvas, "find", "all"});
    tk::Interp* ipp = &ip_;
    std::string fit = ip_.command([ipp, c, item](const tk::CommandArgs& a) {
        if (!a.empty()) ipp->try_call({c, "itemconfigure", item, "-width", a[0]});
        return std::string();
    });
    // Tk replaces %w with the canvas's new width, which arrives as a[0]. The leading "+" adds to
    // existing bindings instead of replacing them.
    ip_.call({"bind", canvas, "<Configure>", "+" + fit + " %w"});
}

void ScrollableFrame::fill_height() {
    const std::string c = canvas;
    const std::string in = inner;
    const std::string item = ip_.call({canvas, "find", "all"});
    tk::Interp* ipp = &ip_;
    const std::string fit = ip_.command([ipp, c, in, item]() {
        try {
            if (ipp->call({"winfo", "viewable", c}) != "1") return;  // sized once on show
            const int shown = std::stoi(ipp->call({"winfo", "height", c}));
            const int wanted = std::stoi(ipp->call({"winfo", "reqheight", in}));
            // The larger height wins: a 600-pixel canvas with content asking for 400 gives 600,
            // while content asking for 900 gives 900 and scrolls.
            const std::string h = std::to_string(std::max(shown, wanted));
            // Setting the height only when it differs stops the cycle in which a resize raises
            // <Configure> and the handler resizes again.
            if (ipp->call({c, "itemcget", item, "-height"}) != h)
                ipp->call({c, "itemconfigure", item, "-height", h});
        } catch (const std::exception&) {
            // The page is going away.
        }
    });
    // A page not yet on show has no width: content at its natural width would wrap its
    // texts to it and change its own width again, without end.
    ip_.call({canvas, "itemconfigure", item, "-width", ip_.call({"winfo", "reqwidth", canvas})});
    // A change of the content's wanted height shows as a child squeezed or given room.
    ip_.call({"bind", canvas, "<Configure>", "+" + fit});
    // Direct children only; a widget added to `inner` later is not watched.
    for (const std::string& child : ip_.call_list({"winfo", "children", inner}))
        ip_.call({"bind", child, "<Configure>", "+" + fit});
}

// Walks the widget tree below `inner` with an explicit stack and binds two shared commands.
// Widgets created after this call get no wheel binding.
void ScrollableFrame::wheel_over_content() {
    const std::string c = canvas;
    tk::Interp* ipp = &ip_;
    const std::string up = ip_.command([ipp, c]() { ipp->try_call({c, "yview", "scroll", -1, "units"}); });
    const std::string down = ip_.command([ipp, c]() { ipp->try_call({c, "yview", "scroll", 1, "units"}); });
    std::vector<std::string> todo{inner};
    while (!todo.empty()) {
        const std::string w = todo.back();
        todo.pop_back();
        const std::string cls = ip_.call({"winfo", "class", w});
        // Skipping a widget here also skips its whole subtree, since its children are never
        // pushed.
        if (cls == "Treeview" || cls == "Text" || cls == "Canvas") continue;
        ip_.call({"bind", w, "<Button-4>", "+" + up});
        ip_.call({"bind", w, "<Button-5>", "+" + down});
        for (const std::string& child : ip_.call_list({"winfo", "children", w})) todo.push_back(child);
    }
}

// A delta of 120 gives -1 (up), -240 gives 2 (down), and 60 gives 0 because the half step is
// truncated.
int ScrollableFrame::wheel_units(int delta) {
    return static_cast<int>(-(static_cast<double>(delta) / 120.0));
}

void ScrollableFrame::_bind_mousewheel() {
    const std::string c = canvas;
    tk::Interp* ipp = &ip_;
    std::string on_wheel = ip_.command([ipp, c](const tk::CommandArgs& a) {
        int units = wheel_units(a.empty() ? 0 : to_int(a[0]));
        // A delta smaller than one notch yields zero units and leaves the view alone; fractions
        // are not carried over to the next event.
        if (units != 0) ipp->call({c, "yview", "scroll", units, "units"});
        return std::string();
    });
    ip_.call({"bind", canvas, "<MouseWheel>", on_wheel + " %D"});
    // X11 delivers the wheel as buttons 4 and 5; one notch is one step of 120.
    ip_.call({"bind", canvas, "<Button-4>", on_wheel + " 120"});
    ip_.call({"bind", canvas, "<Button-5>", on_wheel + " -120"});
}

// ---- TreeTooltip ----

TreeTooltip::TreeTooltip(tk::Interp& ip, std::string tree_path, int delay_ms)
    : tree(std::move(tree_path)), delay(delay_ms), ip_(ip) {}

// The pending timer's callback holds `this`, so it must not fire once the object is gone.
TreeTooltip::~TreeTooltip() {
    if (_after_id) ip_.after_cancel(*_after_id);
}

void TreeTooltip::bind() {
    std::string motion = ip_.command([this](const tk::CommandArgs& a) {
        if (a.size() >= 2) on_motion(to_int(a[0]), to_int(a[1]));
        return std::string();
    });
    std::string leave = ip_.command([this]() { on_leave(); });
    // %x and %y are relative to the tree, the coordinates its `identify` expects.
    ip_.call({"bind", tree, "<Motion>", "+" + motion + " %x %y"});
    ip_.call({"bind", tree, "<Leave>", "+" + leave});
}

// Finds the cell under the pointer and schedules its tip. Every way out for a place without a tip
// calls hide(), so an earlier tip does not linger there.
void TreeTooltip::on_motion(int x, int y) {
    std::string item = ip_.call({tree, "identify", "row", x, y});
    std::string col_str = ip_.call({tree, "identify", "column", x, y});
    if (col_str.empty() || col_str[0] != '#') {
        hide();
        return;
    }
    int col_index = 0;
    try {
        col_index = std::stoi(col_str.substr(1));
    } catch (const std::exception&) {
        hide();
        return;
    }
    // An empty item means the pointer is over no row, such as the heading or the space below the
    // last one. Only columns 3 to 8 have tips.
    if (item.empty() || col_index < 3 || col_index > 8) {
        hide();
        return;
    }
    std::vector<std::string> values = ip_.call_list({tree, "item", item, "-values"});
    // A row may hold fewer values than the tree has columns. Column "#3" reads values[2]; the
    // range test above keeps the index from going negative.
    if (static_cast<std::size_t>(col_index - 1) >= values.size()) {
        hide();
        return;
    }
    const std::string& text = values[static_cast<std::size_t>(col_index - 1)];
    if (is_blank(text)) {
        hide();
        return;
    }
    _schedule(item, col_index, text);
}

void TreeTooltip::on_leave() { hide(); }

void TreeTooltip::_schedule(const std::string& item, int col, const std::string& text) {
    // Moving within one cell neither restarts the delay nor redraws a shown tip.
    if (_current_item == item && _current_col == col) return;
    // Must come before the fields are set, because hide() clears the current item and column.
    hide();
    _current_item = item;
    _current_col = col;
    _text = text;
    _after_id = ip_.after(delay, [this]() {
        // The timer has fired, so its id is dropped before _show(), which may call hide().
        _after_id.reset();
        _show();
    });
}

// The tree may have changed during the delay, so its existence and the cell's position are asked
// for again.
void TreeTooltip::_show() {
    if (!_current_item || _current_item->empty()) return;
    if (ip_.call({"winfo", "exists", tree}) != "1") return;
    int x = 0;
    int y = 0;
    try {
#pragma GCC diagnostic push
        // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
        std::vector<std::string> box =
            ip_.call_list({tree, "bbox", *_current_item, "#" + std::to_string(*_current_col)});
#pragma GCC diagnostic pop
        // Tk returns an empty box for a cell that is not visible, for instance one scrolled out of
        // view.
        if (box.size() != 4) {
            hide();
            return;
        }
        // Turns the cell's box into screen coordinates just below it. With the tree at (100, 200)
        // and a box of 60 40 80 20, the tip goes to x = 100 + 60 + 5 = 165 and y = 200 + 40 + 20 +
        // 2 = 262.
        x = to_int(ip_.call({"winfo", "rootx", tree})) + to_int(box[0]) + 5;
        y = to_int(ip_.call({"winfo", "rooty", tree})) + to_int(box[1]) + to_int(box[3]) + 2;
    } catch (const std::exception&) {
        hide();
        return;
    }
    // One name for every tip: Tk keeps each window name it has seen for good.
    std::string t = tree + ".tooltip";
    open_tip_window(ip_, t, _text);
    tip = t;
#pragma GCC diagnostic push
    // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
    ip_.call({"wm", "geometry", t, "+" + std::to_string(x) + "+" + std::to_string(y)});
#pragma GCC diagnostic pop
}

void TreeTooltip::hide() {
    if (_after_id) {
        ip_.after_cancel(*_after_id);
        _after_id.reset();
    }
    if (tip) {
        ip_.try_call({"destroy", *tip});
        tip.reset();
    }
    // Forgetting the cell lets the next motion over it schedule a tip again.
    _current_item.reset();
    _current_col.reset();
}

// ---- WidgetTooltip ----

WidgetTooltip::WidgetTooltip(tk::Interp& ip, std::string w, int delay)
    : widget(std::move(w)), tip(widget + "_tip"), ip_(ip), delay_(delay) {
    commands_.push_back(ip_.command([this]() {
        // A second <Enter> restarts the delay, so at most one timer is pending.
        if (after_id_) ip_.after_cancel(*after_id_);
        after_id_ = ip_.after(delay_, [this]() {
            after_id_.reset();
            show();
        });
    }));
    ip_.call({"bind", widget, "<Enter>", "+" + commands_.back()});
    commands_.push_back(ip_.command([this]() { hide(); }));
    ip_.call({"bind", widget, "<Leave>", "+" + commands_.back()});
}

// Takes our lines out of the bindings first and removes the commands last, so no binding is left
// calling a command that no longer exists.
WidgetTooltip::~WidgetTooltip() {
    hide();
    // The widget may outlive the tip (an owner made anew): its other bindings stay, ours go.
    for (const char* event : {"<Enter>", "<Leave>"}) {
        try {
            // "+" joined the scripts line by line: drop the lines that are ours.
            const std::string script = ip_.call({"bind", widget, event});
            std::string kept;
            std::size_t start = 0;
            // Splits the script at newlines and keeps the foreign lines in order:
            // "other\n::tp::cb7" becomes "other" when ::tp::cb7 is ours. The last line has no
            // newline, so `end` becomes the size and `start` then passes it, ending the loop.
            while (start <= script.size()) {
                std::size_t end = script.find('\n', start);
                if (end == std::string::npos) end = script.size();
                const std::string line = script.substr(start, end - start);
                if (std::find(commands_.begin(), commands_.end(), line) == commands_.end() && !line.empty())
                    kept += (kept.empty() ? "" : "\n") + line;
                start = end + 1;
            }
            // When nothing is kept, the empty script makes Tk delete the binding.
            ip_.call({"bind", widget, event, kept});
        } catch (const std::exception&) {
            // the widget is gone, and its bindings with it
        }
    }
    for (const std::string& c : commands_) ip_.undefine(c);
}

// Changes the label of a shown tip in place without moving the window; otherwise the text waits
// for the next show().
void WidgetTooltip::set_text(std::string text) {
    text_ = std::move(text);
    if (ip_.call({"winfo", "exists", tip}) == "1") ip_.try_call({tip + ".l", "configure", "-text", text_});
}

void WidgetTooltip::show() {
    // With an empty text no tip opens, so an owner can switch the tip off by clearing it before it
    // is shown.
    if (text_.empty() || ip_.call({"winfo", "exists", widget}) != "1") return;
    open_tip_window(ip_, tip, text_, "left");
    // Under the widget, kept on the screen: the indicator sits at the window's right edge.
    ip_.call({"update", "idletasks"});
    // The requested width is known only after the idle tasks above have laid out the new window.
    const int w = to_int(ip_.call({"winfo", "reqwidth", tip}));
    const int screen = to_int(ip_.call({"winfo", "screenwidth", widget}));
    // On a 1920-pixel screen, a 300-pixel tip for a widget at 1800 moves left to 1620. A tip wider
    // than the screen starts at 0.
    const int x = std::max(0, std::min(to_int(ip_.call({"winfo", "rootx", widget})), screen - w));
    const int y = to_int(ip_.call({"winfo", "rooty", widget})) + to_int(ip_.call({"winfo", "height", widget})) + 2;
    ip_.call({"wm", "geometry", tip, "+" + std::to_string(x) + "+" + std::to_string(y)});
}

// Also covers a leave before the delay has run out: the timer is cancelled and no window appears.
void WidgetTooltip::hide() {
    if (after_id_) {
        ip_.after_cancel(*after_id_);
        after_id_.reset();
    }
    ip_.try_call({"destroy", tip});
}

// ---- RightClickMenu ----

RightClickMenu::RightClickMenu(tk::Interp& ip, std::string w)
    : widget(std::move(w)), menu(widget + ".rcmenu"), ip_(ip) {
    ip_.call({"menu", menu, "-tearoff", 0});
    std::string cmd = ip_.command([this](const tk::CommandArgs& a) {
        if (a.size() >= 2) popup(to_int(a[0]), to_int(a[1]));
        return std::string();
    });
    // %X and %Y are screen coordinates, as tk_popup needs. Without a "+", this replaces an earlier
    // <Button-3> script on the widget.
    ip_.call({"bind", widget, "<Button-3>", cmd + " %X %Y"});
}

// Registers a new Tcl command for each entry; entries appear in the order they are added.
void RightClickMenu::add_command(const std::string& label, std::function<void()> command) {
    ip_.call({menu, "add", "command", "-label", label, "-command",
              ip_.command(std::move(command))});
}

void RightClickMenu::popup(int x_root, int y_root) {
    // The destructor releases the menu's grab on every way out, including when tk_popup throws. It
    // uses try_call because an exception must not leave a destructor.
    struct Release {
        tk::Interp& ip;
        const std::string& m;
        ~Release() { ip.try_call({"grab", "release", m}); }
    } release{ip_, menu};
    ip_.call({"tk_popup", menu, x_root, y_root, 0});
}

}  // namespace tp
