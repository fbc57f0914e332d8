/*
 * Turns a zoom request into new font sizes across the Tk widget tree and sees that the factor
 * reaches the settings file with the other preferences. A request is normalised and stored in a Tk
 * variable, from which the font passes, the label and the saved values read it back. Sizes are
 * computed from design fonts recorded when first seen, so repeated zooming adds up no rounding.
 * Named fonts are handled before the widgets, because the widget walk relies on their records.
 * Saves wait on a timer and then go to a background writer, while the closing write runs on the
 * calling thread.
 */
#include "ui/input/zoom.h"

#include <cmath>

#include "app/paths.h"
#include "ui/theme.h"

namespace tp {

using tk::list;
using tk::Word;

ZoomArea::ZoomArea(tk::Interp& ip, std::string zoom_lbl, std::string live_lbl,
                   std::optional<tk::TimerId>& announce_job,
                   std::optional<tk::TimerId>& prefs_job, ViewState view_state,
                   UiPrefsWriter::WriteFn write)
    : ip_(ip),
      zoom_lbl_(std::move(zoom_lbl)),
      live_lbl_(std::move(live_lbl)),
      announce_job_(announce_job),
      prefs_job_(prefs_job),
      view_state_(std::move(view_state)),
      interface_family_(ui_font_family(ip)),
      writer_(std::move(write)) {
    // Both variables get a value before anything reads them. Restored preferences have to be set
    // after construction, or these defaults would replace them.
    ip_.set_var(reduced_motion, 0);
    ip_.set_var(ui_scale, 1.0);
}

// Only the pulse callbacks are cancelled here; the announcement and save timers sit in slots owned
// by the window.
ZoomArea::~ZoomArea() {
    for (tk::TimerId id : _anim_jobs) ip_.after_cancel(id);
}

double ZoomArea::scale() {
    try {
        const double v = std::stod(ip_.get_var(ui_scale));
        // std::stod accepts "nan" and "inf" without throwing, so the catch alone would let them
        // through into the font arithmetic.
        return std::isfinite(v) ? v : 1.0;
    } catch (const std::exception&) {
        return 1.0;
    }
}

bool ZoomArea::reduced() {
    const std::string v = ip_.get_var(reduced_motion);
    return !(v.empty() || v == "0" || v == "false");
}

std::string ZoomArea::_zoom_ui(double delta) {
    // The sum may leave the range: 1.45 plus 0.1 asks for 1.55, which is clamped to 1.5. Returning
    // "break" stops Tk from running further bindings for the event.
    _set_zoom(scale() + delta);
    return "break";
}

void ZoomArea::_set_zoom(double requested) {
    const double s = normalise_zoom(requested);
    ip_.set_var(ui_scale, s);
    _apply_zoom();
    _update_zoom_label();
    _save_ui_prefs();
    _announce(zoom_announcement(s));
}

void ZoomArea::_update_zoom_label() {
    if (zoom_lbl_.empty()) return;
    ip_.try_call({zoom_lbl_, "configure", "-text", zoom_label_text(scale())});
}

const std::vector<std::string> ZoomArea::NAMED_FONTS{
    "TkDefaultFont", "TkTextFont",  "TkHeadingFont",      "TkMenuFont", "TkCaptionFont",
    "TkFixedFont",   "TkIconFont",  "TkSmallCaptionFont", "TkTooltipFont"};

std::optional<ZoomArea::FontAttrs> ZoomArea::_actual(const std::string& spec,
                                                     const std::string& widget) {
    // A recorded named font answers with its design size. Tk would report the size it has now,
    // already zoomed, and scaling that again would compound the factor.
    if (auto it = named_base_.find(spec); it != named_base_.end()) return it->second;
    std::vector<std::string> attrs;
    try {
        attrs = widget.empty() ? ip_.call_list({"font", "actual", spec})
                               : ip_.call_list({"font", "actual", spec, "-displayof", widget});
    } catch (const tk::TclError&) {
        return std::nullopt;
    }
    FontAttrs f;
    for (std::size_t i = 0; i + 1 < attrs.size(); i += 2) {
        const std::string& k = attrs[i];
        const std::string& v = attrs[i + 1];
        if (k == "-family") f.family = v;
        else if (k == "-weight") f.weight = v;
        else if (k == "-slant") f.slant = v;
        else if (k == "-size") {
            try {
                f.size = static_cast<int>(std::lround(std::stod(v)));
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }
    }
    return f;
}

void ZoomArea::_scale_named_fonts(double s) {
    for (const std::string& name : NAMED_FONTS) {
        // Recorded once, before the first resize below, so each later pass starts from the design
        // size and not from the previous result.
        if (!named_base_.count(name)) {
            // The design size, as the font's own configuration holds it (pixels stay pixels).
            std::vector<std::string> conf;
            try {
                conf = ip_.call_list({"font", "configure", name});
            } catch (const tk::TclError&) {
                continue;  // not defined on this system
            }
            FontAttrs f;
            for (std::size_t i = 0; i + 1 < conf.size(); i += 2) {
                if (conf[i] == "-family") f.family = conf[i + 1];
                else if (conf[i] == "-weight") f.weight = conf[i + 1];
                else if (conf[i] == "-slant") f.slant = conf[i + 1];
                else if (conf[i] == "-size") f.size = static_cast<int>(std::lround(std::stod(conf[i + 1])));
            }
            named_base_.emplace(name, f);
        }
        // A base of 10 points at 1.25 gives 12.5, which goes to the even 12; a base of -12 pixels
        // at 1.5 gives -18.
        const FontAttrs& base = named_base_.at(name);
        // Pixel sizes scale as pixels; the floor of 6 applies to both units.
        const int size = base.size < 0 ? -scaled_font_points(-base.size, s)
                                       : scaled_font_points(base.size, s);
        // Reconfiguring a named font re-lays out every widget drawn with it, even to the
        // same size: only a change is written.
        if (_query({"font", "configure", name, "-size"}) != std::to_string(size))
            ip_.try_call({"font", "configure", name, "-size", size});
        // The test uses the recorded family, so it still holds after a replacement. Fonts designed
        // in another family, such as a fixed-width one, keep theirs.
        if (font_family && base.family == interface_family_ &&
            _query({"font", "configure", name, "-family"}) != *font_family)
            ip_.try_call({"font", "configure", name, "-family", *font_family});
    }
}

void ZoomArea::_scale_table_style(double s) {
    // The lookup happens once, before this method changes the style. A failure stores an empty
    // string, which counts as recorded: it is not tried again and the table font is left alone. A
    // missing row height becomes 0, which turns off the row scaling below.
    if (!table_font_base_) {
        try {
            table_font_base_ = ip_.call({"ttk::style", "lookup", "Treeview", "-font"});
            const std::string rh = ip_.call({"ttk::style", "lookup", "Treeview", "-rowheight"});
            table_rowheight_base_ = rh.empty() ? 0 : std::stoi(rh);
        } catch (const std::exception&) {
            table_font_base_ = "";
        }
    }
    // A style change re-lays out every table: the design look needs none.
    const bool design = _design_look(s);
    if (!table_font_base_->empty()) {
        const std::string now = _query({"ttk::style", "lookup", "Treeview", "-font"});
        std::optional<FontAttrs> f;
        // At the design look an untouched table font skips the work. After a return from 120% to
        // 100% the current value differs from the base, so the font is resolved and compared
        // again.
        if (!(design && now == *table_font_base_)) f = _actual(*table_font_base_, "");
        if (f) {
            std::string family = f->family.empty() ? interface_family_ : f->family;
            if (font_family && family == interface_family_) family = *font_family;
            // Built as a Tcl list so that a family name containing spaces stays one element.
            const Word spec = list({family, scaled_font_points(f->size, s), f->weight == "bold" ? "bold" : "normal",
                                    f->slant.empty() ? std::string("roman") : f->slant});
            if (tk::to_utf8(spec.obj()) != now) ip_.try_call({"ttk::style", "configure", "Treeview", "-font", spec});
        }
    }
    if (table_rowheight_base_ > 0) {
        // Scaled from the design height: 24 pixels at 1.1 is 26.4 and becomes 26, and going back
        // to 1.0 gives 24 again.
        const int rows = static_cast<int>(std::lround(table_rowheight_base_ * s));
        if (_query({"ttk::style", "lookup", "Treeview", "-rowheight"}) != std::to_string(rows))
            ip_.try_call({"ttk::style", "configure", "Treeview", "-rowheight", rows});
    }
}

// Named fonts come first: their pass fills the records that the widget walk uses to decide which
// widgets to skip. The callback runs last, when all fonts have been handled.
void ZoomArea::_apply_zoom() {
    const double s = scale();
    _scale_named_fonts(s);
    _scale_table_style(s);
    for (const std::string& child : ip_.call_list({"winfo", "children", "."}))
        _scale_widget_fonts(child, s);
    if (on_zoomed) on_zoomed(s);
}

void ZoomArea::_scale_widget_fonts(const std::string& widget, double s) {
    std::string font;
    try {
        font = ip_.call({widget, "cget", "-font"});
    } catch (const tk::TclError&) {
        // No font option (ttk buttons, tables, frames): only the children count.
    }
    if (!font.empty()) {
        // try_emplace keeps an existing entry, so a zoomed font read on a later pass does not
        // replace the design font.
        auto it = _base_fonts.try_emplace(widget, font).first;
        // A widget drawn with a standard named font follows that font, which is rescaled
        // itself; every other one gets its design font rescaled.
        // At 100 % without a family of the user's, a widget still on its design font keeps it:
        // a new font value, even an equal one, costs Tk a font lookup and a new layout.
        if (!named_base_.count(it->second) && !(_design_look(s) && font == it->second))
            _apply_scaled_font(widget, it->second, s, font);
    }
    std::vector<std::string> children;
    try {
        children = ip_.call_list({"winfo", "children", widget});
    } catch (const tk::TclError&) {
        return;  // destroyed meanwhile
    }
    for (const std::string& child : children) _scale_widget_fonts(child, s);
}

// Resolves the design font on the widget's own display and rebuilds it at the new size. With the
// default empty `current`, the comparison at the end fails and the font is written.
void ZoomArea::_apply_scaled_font(const std::string& widget, const std::string& base_spec,
                                  double s, const std::string& current) {
    std::optional<FontAttrs> f = _actual(base_spec, widget);
    if (!f) return;  // the widget keeps its font
    std::string family = f->family.empty() ? interface_family_ : f->family;
    if (font_family && family == interface_family_) family = *font_family;
    const Word spec = list({family, scaled_font_points(f->size, s), f->weight == "bold" ? "bold" : "normal",
                            f->slant.empty() ? std::string("roman") : f->slant});
    if (tk::to_utf8(spec.obj()) != current) ip_.try_call({widget, "configure", "-font", spec});
}

// The comparison is exact. A restored factor is clamped but not rounded, so 1.004 counts as
// zoomed.
bool ZoomArea::_design_look(double s) const { return s == 1.0 && !font_family; }

std::string ZoomArea::_query(std::initializer_list<Word> words) {
    try {
        return ip_.call(words);
    } catch (const tk::TclError&) {
        return {};  // read as a change: the write that follows is tried
    }
}

// A new message restarts the clearing delay. With 2500 ms, messages at 0 and 2000 ms leave the
// second on screen until 4500, where the first timer would have wiped it at 2500.
void ZoomArea::_announce(const std::string& message, int ms) {
    if (live_lbl_.empty() || !ip_.try_call({live_lbl_, "configure", "-text", message})) return;
    if (announce_job_) ip_.after_cancel(*announce_job_);
    const std::string lbl = live_lbl_;
    announce_job_ = ip_.after(ms, [this, lbl]() {
        // Empties the slot so that the next announcement does not cancel a timer that has already
        // run.
        announce_job_.reset();
        ip_.try_call({lbl, "configure", "-text", ""});
    });
}

void ZoomArea::_pulse(const std::string& widget, int /*times*/) {
    if (reduced()) return;
    try {
        const std::string bg = ip_.call({widget, "cget", "-background"});
        _anim_jobs.push_back(
            ip_.after(0, [this, widget, bg]() { ip_.try_call({widget, "configure", "-background", bg}); }));
    } catch (const tk::TclError&) {
    }
}

UiPrefs ZoomArea::_load_ui_prefs() {
    UiPrefs p = read_ui_prefs(paths().SETTINGS_FILE);
    if (p.font_family) {
        try {
            // Dropping a family that is not installed affects this run only, since the preference
            // write leaves "font_family" in the file as it is.
            p.font_family = pick_installed_family(*p.font_family, ip_.call_list({"font", "families"}));
        } catch (const tk::TclError&) {
            p.font_family.reset();
        }
    }
    return p;
}

// Reads Tk variables, directly and through the callback, so the snapshot is taken on the Tk thread
// before the worker gets it. The font family stays unset because it is not written.
UiPrefs ZoomArea::current_prefs() {
    UiPrefs p;
    p.scale = scale();
    p.reduced_motion = reduced();
    if (view_state_) view_state_(p);
    return p;
}

void ZoomArea::_save_ui_prefs() {
    // Each call restarts the wait: requests at 0, 200 and 400 ms lead to one post at 900 ms. The
    // values are read when the timer fires, so later changes are included.
    if (prefs_job_) ip_.after_cancel(*prefs_job_);
    prefs_job_ = ip_.after(500, [this]() {
        prefs_job_.reset();
        writer_.post(current_prefs());
    });
}

bool ZoomArea::_write_ui_prefs() {
    // The pending timer goes first, so it cannot post the same preferences again after the closing
    // write.
    if (prefs_job_) ip_.after_cancel(*prefs_job_);
    prefs_job_.reset();
    return writer_.write_now(current_prefs());
}

}  // namespace tp
