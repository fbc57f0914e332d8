#pragma once
// The interface zoom (fonts only, 80 % to 150 %), the announcement line and the stored
// interface preferences. Tk thread only.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/input/ui_prefs.h"
#include "ui/tk/interp.h"

namespace tp {

class ZoomArea {
public:
    /// What the preference write needs from the rest of the window at write time.
    using ViewState = std::function<void(UiPrefs&)>;

    /// `zoom_lbl` and `live_lbl` are the status row's zoom label and announcement line;
    /// the two timer slots are the window's (its close sequence cancels them).
    ZoomArea(tk::Interp& ip, std::string zoom_lbl, std::string live_lbl,
             std::optional<tk::TimerId>& announce_job, std::optional<tk::TimerId>& prefs_job,
             ViewState view_state, UiPrefsWriter::WriteFn write = write_ui_prefs);
    ~ZoomArea();
    ZoomArea(const ZoomArea&) = delete;
    ZoomArea& operator=(const ZoomArea&) = delete;

    // Tk variables (global names).
    std::string ui_scale = "::tp_ui_scale";
    std::string reduced_motion = "::tp_reduced_motion";
    /// Widget path -> the first font value read from it (its design font).
    std::map<std::string, std::string> _base_fonts;
    std::vector<tk::TimerId> _anim_jobs;
    /// An installed family from the preferences that replaces the interface family.
    std::optional<std::string> font_family;
    /// Runs after every zoom with the factor applied (what sizes itself in pixels follows).
    std::function<void(double)> on_zoomed;

    double scale();
    bool reduced();

    /// `_set_zoom(ui_scale + delta)`; "break".
    std::string _zoom_ui(double delta);
    void _set_zoom(double scale);
    void _update_zoom_label();
    void _apply_zoom();
    void _scale_widget_fonts(const std::string& widget, double scale);
    /// Sets the widget's design font scaled by `scale`, unless `current` (its font now) is
    /// that already.
    void _apply_scaled_font(const std::string& widget, const std::string& base_spec, double scale,
                            const std::string& current = {});
    void _announce(const std::string& message, int ms = 2500);
    void _pulse(const std::string& widget, int times = 1);

    /// The stored preferences (defaults on any failure); a stored font family is kept only
    /// when it is installed.
    UiPrefs _load_ui_prefs();
    /// (Re)starts the 500 ms timer of the preference write.
    void _save_ui_prefs();
    /// The close sequence's write, made now on this thread. False when nothing was written.
    bool _write_ui_prefs();
    /// The values a write stores now.
    UiPrefs current_prefs();
    /// Blocks until the background write has caught up (tests).
    void wait_for_writes() { writer_.wait_idle(); }

    /// The standard named fonts the zoom rescales with the widgets (themed widgets draw with
    /// them), and the table style whose font and row height follow.
    static const std::vector<std::string> NAMED_FONTS;

private:
    struct FontAttrs {
        std::string family;
        int size = 0;  // points; negative: pixels
        std::string weight;
        std::string slant;
    };
    std::optional<FontAttrs> _actual(const std::string& spec, const std::string& widget);
    void _scale_named_fonts(double scale);
    void _scale_table_style(double scale);
    /// 100 % in the interface family: what the widgets are built with.
    bool _design_look(double scale) const;
    /// A Tcl value read back; empty when the command fails.
    std::string _query(std::initializer_list<tk::Word> words);
    std::map<std::string, FontAttrs> named_base_;
    std::optional<std::string> table_font_base_;
    int table_rowheight_base_ = 0;
    tk::Interp& ip_;
    std::string zoom_lbl_;
    std::string live_lbl_;
    std::optional<tk::TimerId>& announce_job_;
    std::optional<tk::TimerId>& prefs_job_;
    ViewState view_state_;
    std::string interface_family_;
    UiPrefsWriter writer_;
};

}  // namespace tp
