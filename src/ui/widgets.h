#pragma once
// Small widgets the window parts share: a vertically scrolling frame, a delayed tooltip for
// table cells, and a right-click menu. Tk thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/tk/interp.h"

namespace tp {

/// A plain Tk frame that scrolls its content vertically; callers put their widgets into
/// `inner`.
class ScrollableFrame {
public:
    /// Creates the frame `path` with `frame_options` (pairs of option and value, passed
    /// unchanged), then the canvas, the scrollbar and the inner frame.
    ScrollableFrame(tk::Interp& ip, std::string path, std::vector<tk::Word> frame_options = {});

    /// Keeps the inner frame as wide as the canvas, so rows and cards span the page.
    void fit_inner_width();
    /// Keeps the inner frame at least as tall as the canvas, so content that expands takes
    /// a tall page's spare height and scrolls only where the page is too short. Call once
    /// the content is in: it watches the inner frame's children as they are then.
    void fill_height();
    /// The wheel scrolls the page over its content too (tables and texts keep their own).
    void wheel_over_content();

    /// Canvas units one wheel event scrolls: -(delta / 120) truncated toward zero.
    static int wheel_units(int delta);

    std::string path;
    std::string canvas;
    std::string v_scrollbar;
    std::string inner;

private:
    void _bind_mousewheel();
    tk::Interp& ip_;
};

/// Shows the full text of a Treeview cell under a resting pointer, from the third display
/// column on. The owner binds <Motion> and <Leave> of the tree to on_motion and on_leave.
class TreeTooltip {
public:
    TreeTooltip(tk::Interp& ip, std::string tree, int delay = 500);
    ~TreeTooltip();
    TreeTooltip(const TreeTooltip&) = delete;
    TreeTooltip& operator=(const TreeTooltip&) = delete;

    void on_motion(int x, int y);
    void on_leave();
    void hide();
    /// Binds <Motion> and <Leave> of `tree`, added to its other bindings.
    void bind();

    std::string tree;
    int delay;
    std::optional<std::string> tip;
    std::optional<tk::TimerId> _after_id;
    std::optional<std::string> _current_item;
    std::optional<int> _current_col;
    std::string _text;

private:
    void _schedule(const std::string& item, int col, const std::string& text);
    void _show();
    tk::Interp& ip_;
};

/// A text shown under a widget while the pointer rests on it; the owner changes the text
/// as the widget's meaning changes (a shown tip follows).
class WidgetTooltip {
public:
    WidgetTooltip(tk::Interp& ip, std::string widget, int delay = 500);
    ~WidgetTooltip();
    WidgetTooltip(const WidgetTooltip&) = delete;
    WidgetTooltip& operator=(const WidgetTooltip&) = delete;

    void set_text(std::string text);
    const std::string& text() const { return text_; }
    void show();
    void hide();

    std::string widget;
    std::string tip;  // the tip window's path; it exists only while shown

private:
    tk::Interp& ip_;
    int delay_;
    std::string text_;
    std::optional<tk::TimerId> after_id_;
    std::vector<std::string> commands_;
};

/// A pop-up menu on the right mouse button of one widget, filled by its owner.
class RightClickMenu {
public:
    RightClickMenu(tk::Interp& ip, std::string widget);
    void add_command(const std::string& label, std::function<void()> command);
    void popup(int x_root, int y_root);

    std::string widget;
    std::string menu;

private:
    tk::Interp& ip_;
};

}  // namespace tp
