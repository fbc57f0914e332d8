#include "ui/tabs/top_tab.h"

#include <algorithm>

#include "ui/theme.h"

namespace tp {

TopTab::TopTab(tk::Interp& ip, std::string tab, Jump jump)
    : tab_top(std::move(tab)), ip_(ip), jump_(std::move(jump)) {
    top_placeholder = tab_top + ".placeholder";
    ip_.call({"label", top_placeholder, "-text", "Нажмите ⟳ Обновить, чтобы собрать топ сигналов", "-background",
              THEME.bg_base, "-foreground", THEME.text_muted, "-font", ui_font(ip_, 11)});
    ip_.call({"pack", top_placeholder, "-pady", 30});
}

TopTab::~TopTab() {
    if (step_) ip_.after_cancel(*step_);
    if (teardown_) ip_.after_cancel(*teardown_);
    for (tk::TimerId id : timers_) ip_.after_cancel(id);
    _drop_commands();
}

void TopTab::_drop_commands() {
    for (const std::string& c : commands_) ip_.undefine(c);
    commands_.clear();
}

void TopTab::rebuild(const std::shared_ptr<const std::vector<MatchFull>>& list, const std::string& sport_view) {
    if (refreshing) return;
    refreshing = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{refreshing};

    const ThemePalette& t = THEME;
    // One scroll area for the page's life: a new one per rebuild would leave its scroll and
    // wheel commands behind every time. Its content goes whole, and the view returns to the top.
    if (!frame) {
        for (const std::string& w : ip_.call_list({"winfo", "children", tab_top})) ip_.try_call({"destroy", w});
        frame = std::make_unique<ScrollableFrame>(ip_, tab_top + ".top_sf");
        ip_.call({"pack", frame->path, "-fill", "both", "-expand", 1});
        frame->fit_inner_width();  // cards span the page's width
    }
    if (step_) ip_.after_cancel(*step_);
    step_.reset();
    signals_.clear();
    next_ = 0;
    // The page's widgets live in one holder frame. Destroying a thousand cards takes Tk half
    // a second, so the old holder leaves the page at once and its cards go in small steps.
    for (const std::string& w : ip_.call_list({"winfo", "children", frame->inner})) {
        if (std::find(retired_.begin(), retired_.end(), w) != retired_.end()) continue;
        ip_.try_call({"pack", "forget", w});
        retired_.push_back(w);
    }
    _schedule_teardown();
    content = frame->inner + ".c" + std::to_string(++serial_);
    ip_.call({"frame", content, "-background", t.bg_base});
    ip_.call({"pack", content, "-fill", "both", "-expand", 1});
    _drop_commands();
    cards.clear();
    header.clear();
    ip_.try_call({frame->canvas, "yview", "moveto", 0});

    const std::vector<TopSignal> top = select_top_signals(list, sport_view);
    header = content + ".header";
    if (top.empty()) {
        ip_.call({"label", header, "-text", top_empty_text(sport_view), "-background", t.bg_base, "-foreground",
                  t.text_muted, "-font", ui_font(ip_, 12)});
        ip_.call({"pack", header, "-pady", 40});
        return;
    }
    ip_.call({"label", header, "-text", top_header_text(sport_view, top.size()), "-background", t.bg_base,
              "-foreground", t.accent_warning, "-font", ui_font(ip_, 12, true)});
    ip_.call({"pack", header, "-anchor", "w", "-pady", 4, "-padx", 8});
    cards.reserve(top.size());
    signals_ = top;
    // A page of cards at once; the rest follow without holding the window up.
    _build_cards(CARDS_PER_STEP);
    _schedule_step();
}

void TopTab::_schedule_teardown() {
    if (teardown_ || retired_.empty()) return;
    teardown_ = ip_.after(1, [this]() {
        teardown_.reset();
        constexpr std::size_t kPerStep = 20;
        const std::string holder = retired_.front();
        std::vector<std::string> kids = ip_.call_list({"winfo", "children", holder});
        if (kids.size() <= kPerStep) {
            ip_.try_call({"destroy", holder});
            retired_.erase(retired_.begin());
        } else {
            for (std::size_t i = 0; i < kPerStep; ++i) ip_.try_call({"destroy", kids[kids.size() - 1 - i]});
        }
        _schedule_teardown();
    });
}

void TopTab::_schedule_step() {
    if (!pending()) return;
    step_ = ip_.after(1, [this]() {
        step_.reset();
        _build_cards(CARDS_PER_STEP);
        _schedule_step();
    });
}

void TopTab::_build_cards(std::size_t count) {
    const ThemePalette& t = THEME;
    for (; count > 0 && next_ < signals_.size(); --count) {
        const TopSignal& s = signals_[next_];
        Card c;
        c.signal = s;
        c.frame = content + ".card" + std::to_string(next_++);
        ip_.call({"frame", c.frame, "-background", t.bg_card, "-relief", "ridge", "-borderwidth", 1});
        ip_.call({"pack", c.frame, "-fill", "x", "-padx", 8, "-pady", 4});
        const std::string info = c.frame + ".info";
        ip_.call({"frame", info, "-background", t.bg_card});
        ip_.call({"pack", info, "-fill", "x", "-padx", 8, "-pady", 8});
        c.prob_lbl = info + ".prob";
        ip_.call({"label", c.prob_lbl, "-text", top_prob_text(s), "-background", t.bg_card, "-foreground",
                  t.accent_success, "-font", ui_font(ip_, 12, true)});
        ip_.call({"pack", c.prob_lbl, "-side", "left", "-padx", tk::list_of({"0", "12"})});
        c.teams_lbl = info + ".teams";
        ip_.call({"label", c.teams_lbl, "-text", top_teams_text(s), "-background", t.bg_card, "-foreground",
                  t.text_primary, "-font", ui_font(ip_, 11, true)});
        ip_.call({"pack", c.teams_lbl, "-side", "left"});
        c.status_lbl = info + ".status";
        ip_.call({"label", c.status_lbl, "-text", top_status_text(s), "-background", t.bg_card, "-foreground",
                  t.text_muted, "-font", ui_font(ip_, 9)});
        ip_.call({"pack", c.status_lbl, "-side", "right"});
        c.btn_select = c.frame + ".btn_select";
        // The jump runs after the click has finished, so a rebuild it may cause never deletes
        // the command that is still running.
        const std::string cmd = ip_.command([this, m = s.match]() {
            std::erase_if(timers_, [this](tk::TimerId id) { return !ip_.timer_pending(id); });
            timers_.push_back(ip_.after(0, [this, m]() {
                if (jump_) jump_(m);
            }));
        });
        commands_.push_back(cmd);
        ip_.call({"ttk::button", c.btn_select, "-text", "🔍 Детали", "-command", cmd});
        ip_.call({"pack", c.btn_select, "-pady", 4});
        cards.push_back(std::move(c));
    }
}

}  // namespace tp
