/*
 * Drives the tour, the tip toast and the changelog window through Tk commands. run_if_needed()
 * chooses between the tour and the tip; the tour's buttons and keys then call one shared command
 * with a step number, which destroys the current window and builds the next. A number past the
 * last step records the tour as done and goes on to the tip. Tour, toast and changelog paths all
 * take their number from one growing serial, so no path is used twice. Delayed work goes through
 * _after(), which keeps the timer ids for the destructor.
 */
#include "ui/onboarding/onboarding.h"

#include <algorithm>
#include <exception>

#include "app/logging.h"
#include "ui/theme.h"
#include "ui/tk/interp.h"
#include "ui/window_fit.h"

namespace tp {

using tk::list;

Onboarding::Onboarding(tk::Interp& ip, Options options) : ip_(ip), opt_(std::move(options)) {
    // One command for every move of the tour and one for every changelog "Закрыть": the
    // buttons carry their own target as an argument, so no command is made per window.
    go_cmd_ = ip_.command(tk::Command([this](const tk::CommandArgs& args) {
        // Tk passes the target as text: a button set up with target 2 arrives here as args[0] ==
        // "2". A bare call means the first step.
        _go(args.empty() ? 0 : std::stoi(args[0]));
        return std::string();
    }));
    close_cmd_ = ip_.command(tk::Command([this](const tk::CommandArgs& args) {
        if (!args.empty()) ip_.try_call({"destroy", args[0]});
        return std::string();
    }));
}

Onboarding::~Onboarding() {
    for (std::uint64_t id : timers_) ip_.after_cancel(id);
    // Both commands capture `this`, just as the timers do, so they have to go with the object too.
    ip_.undefine(go_cmd_);
    ip_.undefine(close_cmd_);
}

void Onboarding::_after(int ms, std::function<void()> fn) {
    // Ids of timers that have already fired are dropped first, so the list holds only what the
    // destructor still has to cancel and does not grow with each toast.
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                                 [this](std::uint64_t id) { return !ip_.timer_pending(id); }),
                  timers_.end());
    timers_.push_back(ip_.after(ms, std::move(fn)));
}

Json Onboarding::state() const { return read_onboarding_state(opt_.settings_file); }

void Onboarding::save_state(const Json& state) {
    // A read-only or full data folder, or a settings file we cannot read, must not stop the
    // window: write_onboarding_state has logged why nothing was written.
    write_onboarding_state(state);
}

void Onboarding::run_if_needed() {
    if (opt_.headless) return;
    // Demo mode opens the tour without looking at the stored state, so it appears even after
    // tour_done was recorded.
    if (opt_.demo_mode) {
        _after(400, [this]() { show(0); });
        return;
    }
    Json s = state();
    if (json_truthy(s, "tour_done")) {
        maybe_show_daily_tip(s);
    } else {
        _after(400, [this]() { show(0); });
    }
}

std::optional<std::string> Onboarding::tour_window() const {
    if (!tour_) return std::nullopt;
    // tour_ may name a window the user has closed through the window manager, which does not pass
    // through _go(), so Tk is asked whether it still exists.
    if (ip_.call({"winfo", "exists", *tour_}) != "1") return std::nullopt;
    return tour_;
}

// The old window goes before show() runs, so at most one step is open when moving through the
// tour, and none is left when the index ends it. try_call because the window may be gone already.
void Onboarding::_go(int index) {
    if (tour_) ip_.try_call({"destroy", *tour_});
    tour_.reset();
    show(index);
}

// The state is read afresh and only marked, so an earlier last_tip survives. The same object then
// goes to the tip check, which now finds tour_done set and may show a tip straight after the tour.
void Onboarding::_end_tour() {
    Json s = state();
    mark_tour_done(s, onboarding_now());
    save_state(s);
    maybe_show_daily_tip(s);
}

void Onboarding::show(int index) {
    const auto& steps = ONBOARDING_STEPS();
    const int total = static_cast<int>(steps.size());
    // With five steps, index 5 ends the tour; it comes from "Далее →" on the fifth window, or from
    // "Пропустить" and Escape on any of them.
    if (index >= total) {
        _end_tour();
        return;
    }
    // A negative index would turn into a huge one in the cast below.
    index = std::max(index, 0);
    const OnboardingStep& step = steps[static_cast<std::size_t>(index)];
    const ThemePalette& t = THEME;
    const std::string w = ".tour" + std::to_string(++serial_);
    // A thin frame of its own: without a window manager's border the dark step would
    // melt into the dark window under it.
    ip_.call({"toplevel", w, "-background", t.bg_panel, "-highlightthickness", 1,
              "-highlightbackground", t.border, "-highlightcolor", t.border});
    tour_ = w;
    ip_.call({"wm", "title", w, "Знакомство с программой"});
    ip_.call({"wm", "transient", w, "."});
    ip_.call({"wm", "resizable", w, 0, 0});

    ip_.call({"ttk::label", w + ".title", "-text", step.title, "-style", "TLabel", "-font",
              ui_font(ip_, 12, true)});
    ip_.call({"pack", w + ".title", "-padx", 18, "-pady", list({16, 6}), "-anchor", "w"});
    ip_.call({"label", w + ".body", "-text", step.body, "-background", t.bg_panel,
              "-foreground", t.text_primary, "-justify", "left", "-wraplength", 430, "-font",
              ui_font(ip_, 10)});
    ip_.call({"pack", w + ".body", "-padx", 18, "-anchor", "w"});

    const std::string row = w + ".buttons";
    ip_.call({"frame", row, "-background", t.bg_panel});
    ip_.call({"pack", row, "-fill", "x", "-padx", 14, "-pady", 14});
    // The command is built as a Tcl list, so Tk gets the command name and the target as two
    // separate words.
    auto button = [&](const std::string& name, const char* text, const char* style, int target) {
        ip_.call({"ttk::button", row + "." + name, "-text", text, "-style", style, "-command",
                  list({go_cmd_, target})});
        return row + "." + name;
    };
    // Created in the order they stand, left to right: Tab follows the creation order.
    const std::string skip = button("skip", "Пропустить", "Ghost.TButton", total);
    ip_.call({"label", row + ".counter", "-text",
              std::to_string(index + 1) + " / " + std::to_string(total), "-background",
              t.bg_panel, "-foreground", t.text_muted, "-font", ui_font(ip_, 9)});
    // On the first step the target is clamped to 0, so the button just rebuilds that step.
    const std::string back = button("back", "← Назад", "Secondary.TButton", std::max(index - 1, 0));
    const std::string next = button("next", "Далее →", "Primary.TButton", index + 1);
    // Widgets packed to the right stack inwards from the edge, so "next" is packed before "back"
    // and the counter. The row then reads skip, counter, back, next, which is also the creation
    // order.
    ip_.call({"pack", skip, "-side", "left"});
    ip_.call({"pack", next, "-side", "right", "-padx", 4});
    ip_.call({"pack", back, "-side", "right"});
    ip_.call({"pack", row + ".counter", "-side", "right", "-padx", 8});
    // A child's binding tags include its toplevel, so these keys work whichever button has the
    // focus.
    ip_.call({"bind", w, "<Escape>", list({go_cmd_, total})});
    for (const char* key : {"<Return>", "<KP_Enter>"})
        ip_.call({"bind", w, key, list({go_cmd_, index + 1})});
    // Called once all widgets are packed, since the position depends on the size the window asks
    // for.
    place_over_main(w);
    ip_.try_call({"focus", next});
}

void Onboarding::place_over_main(const std::string& w) {
    // Without a window manager (and on a first map generally) a new toplevel opens at the
    // screen's corner, over the top bar's "⟳ Обновить".
    auto num = [this](std::initializer_list<tk::Word> words) {
        // A failed call or an answer that is not a number counts as 0, so a measurement cannot
        // stop the window from opening.
        try {
            return std::stoi(ip_.call(words));
        } catch (const std::exception&) {
            return 0;
        }
    };
    // Geometry is worked out at idle time; without this the requested size of a window just built
    // would not yet reflect its contents.
    ip_.try_call({"update", "idletasks"});
    // The screen y that the top bar ends at: a bar with its top at 60 and a height of 40 gives
    // 100. Without the bar, the main window's own top is used.
    int clear = num({"winfo", "rooty", "."});
    if (!opt_.keep_clear.empty() && ip_.call({"winfo", "exists", opt_.keep_clear}) == "1")
        clear = num({"winfo", "rooty", opt_.keep_clear}) + num({"winfo", "height", opt_.keep_clear});
    const DialogPos p = dialog_position(
        num({"winfo", "rootx", "."}), num({"winfo", "rooty", "."}), num({"winfo", "width", "."}),
        num({"winfo", "height", "."}), clear, num({"winfo", "reqwidth", w}),
        num({"winfo", "reqheight", w}), num({"winfo", "screenwidth", w}),
        num({"winfo", "screenheight", w}));
    ip_.call({"wm", "geometry", w, "+" + std::to_string(p.x) + "+" + std::to_string(p.y)});
}

void Onboarding::maybe_show_daily_tip(Json& state) {
    std::optional<std::string> tip = take_daily_tip(state, onboarding_now());
    if (!tip) return;
    // The date is stored before the toast appears, so a tip counts as shown even if the program
    // closes during the 900 ms wait.
    save_state(state);
    _after(900, [this, text = *tip]() { show_toast(text); });
}

void Onboarding::show_toast(const std::string& message, int ms, const std::string& kind) {
    const std::string lbl = ".toast" + std::to_string(++serial_);
    ip_.call({"label", lbl, "-text", message, "-background", toast_background(kind),
              "-foreground", "#ffffff", "-font", ui_font(ip_, 10, true), "-padx", 16, "-pady",
              10, "-wraplength", 520, "-justify", "left"});
    // `place` lets the label float over the main window's layout without shifting it: centred
    // across, with its middle 92% of the way down.
    ip_.call({"place", lbl, "-relx", 0.5, "-rely", 0.92, "-anchor", "center"});
    ip_.call({"raise", lbl});
    toasts_.push_back(lbl);
    // A toast already gone (the window closing) is no error.
    _after(ms, [this, lbl]() { ip_.try_call({"destroy", lbl}); });
}

std::string Onboarding::show_changelog() {
    const ThemePalette& t = THEME;
    const std::string w = ".changelog" + std::to_string(++serial_);
    ip_.call({"toplevel", w, "-background", t.bg_panel});
    ip_.call({"wm", "title", w, "Что нового — v" + opt_.current_version});
    ip_.call({"wm", "transient", w, "."});
    const std::string frame = w + ".frame";
    ip_.call({"frame", frame, "-background", t.bg_panel});
    ip_.call({"pack", frame, "-fill", "both", "-expand", 1});
    const std::string text = frame + ".text";
    const std::string sb = frame + ".scroll";
    // The scrollbar and the text refer to each other by path. The text does not exist yet at this
    // point, which is fine because the path is only looked up when the scrollbar is moved.
    ip_.call({"ttk::scrollbar", sb, "-orient", "vertical", "-command", list({text, "yview"})});
    ip_.call({"text", text, "-wrap", "word", "-background", t.bg_panel, "-foreground",
              t.text_primary, "-font", ui_font(ip_, 10), "-padx", 14, "-pady", 12, "-width", 64,
              "-height", 22, "-yscrollcommand", list({sb, "set"})});
    // Packed before the text so that it keeps its width when the window is made narrower.
    ip_.call({"pack", sb, "-side", "right", "-fill", "y"});
    ip_.call({"pack", text, "-side", "left", "-fill", "both", "-expand", 1});
    ip_.call({text, "insert", "1.0", changelog_text(opt_.current_version)});
    // Only after the insert: a disabled text widget ignores insertions from code as well.
    ip_.call({text, "configure", "-state", "disabled"});
    ip_.call({"ttk::button", w + ".close", "-text", "Закрыть", "-style", "Primary.TButton",
              "-command", list({close_cmd_, w})});
    ip_.call({"pack", w + ".close", "-pady", list({0, 12})});
    place_over_main(w);
    return w;
}

}  // namespace tp
