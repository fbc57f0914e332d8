#include "ui/tabs/top_tab.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "ui/input/ui_prefs.h"
#include "ui/theme.h"

namespace tp {
namespace {

// The page's layout, in pixels, as the packed widgets it replaces had it: cards 8 from the
// sides and 4 apart (plus 4), a one-pixel ridge, the info row 8 inside the card, the button
// 4 below the info row's padding.
constexpr int kSide = 8;
constexpr int kGap = 4;
constexpr int kBorder = 1;
constexpr int kInfoPad = 8;
constexpr int kButtonPad = 4;

int to_int_or(const std::string& s, int fallback) {
    try {
        return std::stoi(s);
    } catch (const std::exception&) {
        return fallback;
    }
}

// The shadows Tk draws a ridge of `bg` with (its own rule for 3-D borders).
std::pair<std::string, std::string> ridge_shadows(std::string_view bg) {
    unsigned r = 0, g = 0, b = 0;
    if (bg.size() != 7 || std::sscanf(std::string(bg).c_str(), "#%2x%2x%2x", &r, &g, &b) != 3) return {"#000000", "#ffffff"};
    const double rr = r * 257.0, gg = g * 257.0, bb = b * 257.0;
    const bool very_dark = rr * 0.5 * rr + gg * gg + bb * 0.28 * bb < 65535.0 * (0.05 * 65535.0);
    // In X's 16-bit channels, shown by their high byte.
    auto dark = [&](unsigned c8) {
        const unsigned c = c8 * 257;
        return (very_dark ? (65535 + 3 * c) / 4 : 60 * c / 100) >> 8;
    };
    auto light = [&](unsigned c8) {
        const unsigned c = c8 * 257;
        return (very_dark ? (65535 + c) / 2 : std::max(std::min(14 * c / 10, 65535u), (65535 + c) / 2)) >> 8;
    };
    return {fmt::format("#{:02x}{:02x}{:02x}", dark(r), dark(g), dark(b)),
            fmt::format("#{:02x}{:02x}{:02x}", light(r), light(g), light(b))};
}

// The card index in a button item's tags ("b12"), if any.
std::optional<std::size_t> button_index(const std::vector<std::string>& tags) {
    for (const std::string& t : tags) {
        if (t.size() < 2 || t[0] != 'b' || !std::all_of(t.begin() + 1, t.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        return static_cast<std::size_t>(std::stoul(t.substr(1)));
    }
    return std::nullopt;
}

}  // namespace

struct TopTab::Metrics {
    tk::Word header_font{""}, empty_font{""}, prob_font{""}, teams_font{""}, status_font{""}, button_font{""};
    int inset_x = 0;         // a label's border and padding on each side
    int header_h = 0, empty_h = 0, info_h = 0;
    // Where each info label's text starts below the info row's top, as pack centres the
    // label and the label its line.
    int prob_dy = 0, teams_dy = 0, status_dy = 0;
    int button_w = 0, button_h = 0;
    std::string shadow_dark, shadow_light;
    std::string button_light, button_dark;  // the themed button's inner bevel
    int card_h() const { return 2 * kBorder + 2 * kInfoPad + info_h + 2 * kButtonPad + button_h; }
    // From one card's face to the next: each card keeps a gap above and below.
    int pitch() const { return card_h() + 2 * kGap; }
};

TopTab::TopTab(tk::Interp& ip, std::string tab, Jump jump)
    : tab_top(std::move(tab)), ip_(ip), jump_(std::move(jump)) {
    top_placeholder = tab_top + ".placeholder";
    ip_.call({"label", top_placeholder, "-text", "Нажмите ⟳ Обновить, чтобы собрать топ сигналов", "-background",
              THEME.bg_base, "-foreground", THEME.text_muted, "-font", ui_font(ip_, 11)});
    ip_.call({"pack", top_placeholder, "-pady", 30});
}

TopTab::~TopTab() {
    // The canvas may outlive the page: its view changes no longer reach the commands below.
    if (frame) {
        ip_.try_call({canvas, "configure", "-yscrollcommand", tk::list({frame->v_scrollbar, "set"})});
        ip_.try_call({frame->v_scrollbar, "configure", "-command", tk::list({canvas, "yview"})});
    }
    for (tk::TimerId id : timers_) ip_.after_cancel(id);
    for (const std::string& c : commands_) ip_.undefine(c);
}

std::string TopTab::item_text(const std::string& item) const {
    return ip_.call({canvas, "itemcget", item, "-text"});
}

void TopTab::invoke(std::size_t index) {
    if (index >= cards.size()) return;
    // The jump runs after the click has finished, so a rebuild it may cause never deletes
    // the items whose binding is still running.
    std::erase_if(timers_, [this](tk::TimerId id) { return !ip_.timer_pending(id); });
    timers_.push_back(ip_.after(0, [this, m = cards[index].signal.match]() {
        if (jump_) jump_(m);
    }));
}

int TopTab::card_top(std::size_t index) const {
    return cards_y_ + static_cast<int>(index) * (m_ ? m_->pitch() : 0);
}

void TopTab::_create_page() {
    for (const std::string& w : ip_.call_list({"winfo", "children", tab_top})) ip_.try_call({"destroy", w});
    frame = std::make_unique<ScrollableFrame>(ip_, tab_top + ".top_sf");
    ip_.call({"pack", frame->path, "-fill", "both", "-expand", 1});
    canvas = frame->canvas;
    // The cards are drawn on the canvas itself; the scroll region is the page's own.
    ip_.try_call({"destroy", frame->inner});

    _measure(1.0);

    // The card buttons act like themed buttons: a face under the pointer, the action on a
    // release over the button that was pressed.
    auto current_index = [this]() { return button_index(ip_.call_list({canvas, "gettags", "current"})); };
    commands_.push_back(ip_.command([this, current_index]() {
        if (auto i = current_index()) _hover(*i, true);
    }));
    ip_.call({canvas, "bind", "btn", "<Enter>", commands_.back()});
    commands_.push_back(ip_.command([this, current_index]() {
        if (auto i = current_index()) _hover(*i, false);
    }));
    ip_.call({canvas, "bind", "btn", "<Leave>", commands_.back()});
    commands_.push_back(ip_.command([this, current_index]() {
        if (auto i = current_index()) _press(*i);
    }));
    ip_.call({canvas, "bind", "btn", "<ButtonPress-1>", commands_.back()});
    commands_.push_back(ip_.command([this, current_index](const tk::CommandArgs& a) {
        auto i = current_index();
        if (i && a.size() >= 2) _release(*i, to_int_or(a[0], -1), to_int_or(a[1], -1));
        pressed_.reset();
        return std::string();
    }));
    ip_.call({canvas, "bind", "btn", "<ButtonRelease-1>", commands_.back() + " %x %y"});
    commands_.push_back(ip_.command([this](const tk::CommandArgs& a) {
        if (!a.empty()) _fit_width(to_int_or(a[0], width_));
        return std::string();
    }));
    ip_.call({"bind", canvas, "<Configure>", "+" + commands_.back() + " %w"});

    // Whatever moves the view draws the cards coming into it: the scrollbar and the wheel at
    // once (before the canvas redraws), anything else when the canvas reports its new view.
    commands_.push_back(ip_.command([this](const tk::CommandArgs& a) {
        std::vector<tk::Word> words{canvas, "yview"};
        words.insert(words.end(), a.begin(), a.end());
        ip_.call(words);
        sync_view();
        return std::string();
    }));
    ip_.call({frame->v_scrollbar, "configure", "-command", commands_.back()});
    commands_.push_back(ip_.command([this](const tk::CommandArgs& a) {
        std::vector<tk::Word> words{frame->v_scrollbar, "set"};
        words.insert(words.end(), a.begin(), a.end());
        ip_.call(words);
        sync_view();
        return std::string();
    }));
    ip_.call({canvas, "configure", "-yscrollcommand", commands_.back()});
    commands_.push_back(ip_.command([this]() { sync_view(); }));
    for (const char* wheel : {"<MouseWheel>", "<Button-4>", "<Button-5>"})
        ip_.call({"bind", canvas, wheel, "+" + commands_.back()});

    ip_.call({canvas, "configure", "-takefocus", 1});
    commands_.push_back(ip_.command([this]() {
        if (!cards.empty()) _focus(focused_.value_or(0));
    }));
    ip_.call({"bind", canvas, "<FocusIn>", commands_.back()});
    commands_.push_back(ip_.command([this]() { ip_.try_call({canvas, "delete", "focusring"}); }));
    ip_.call({"bind", canvas, "<FocusOut>", commands_.back()});
    commands_.push_back(ip_.command([this](const tk::CommandArgs& a) {
        if (cards.empty() || a.empty()) return std::string();
        if (!focused_) _focus(0);  // the page's first key after a rebuild lands on the first card
        else if (a[0] == "down" && *focused_ + 1 < cards.size()) _focus(*focused_ + 1);
        else if (a[0] == "up" && *focused_ > 0) _focus(*focused_ - 1);
        else if (a[0] == "run") invoke(*focused_);
        return std::string();
    }));
    for (const auto& [key, what] : {std::pair{"<Down>", "down"}, {"<Up>", "up"}, {"<Return>", "run"},
                                    {"<KP_Enter>", "run"}, {"<space>", "run"}})
        ip_.call({"bind", canvas, key, commands_.back() + " " + what});
}

void TopTab::_measure(double scale) {
    // The metrics of the widgets the cards look like, measured on throwaway samples once per
    // zoom: canvas items keep the font they were given, so zoom reaches them only this way.
    auto m = std::make_unique<Metrics>();
    auto zoomed = [&](int points, bool bold) { return ui_font(ip_, scaled_font_points(points, scale), bold); };
    m->header_font = zoomed(12, true);
    m->empty_font = zoomed(12, false);
    m->prob_font = zoomed(12, true);
    m->teams_font = zoomed(11, true);
    m->status_font = zoomed(9, false);
    const std::string sample = tab_top + ".top_sample";
    auto label_h = [&](const tk::Word& font) {
        ip_.call({"label", sample, "-text", "Ag", "-font", font});
        const int h = to_int_or(ip_.call({"winfo", "reqheight", sample}), 20);
        const int w = to_int_or(ip_.call({"winfo", "reqwidth", sample}), 0);
        m->inset_x = std::max(0, (w - to_int_or(ip_.call({"font", "measure", font, "Ag"}), w)) / 2);
        ip_.call({"destroy", sample});
        return h;
    };
    m->header_h = label_h(m->header_font);
    m->empty_h = label_h(m->empty_font);
    const int prob_h = label_h(m->prob_font), teams_h = label_h(m->teams_font), status_h = label_h(m->status_font);
    m->info_h = std::max({prob_h, teams_h, status_h});
    auto text_dy = [&](const tk::Word& font, int h) {
        const int line = to_int_or(ip_.call({"font", "metrics", font, "-linespace"}), h);
        return (m->info_h - h) / 2 + (h - line) / 2;
    };
    m->prob_dy = text_dy(m->prob_font, prob_h);
    m->teams_dy = text_dy(m->teams_font, teams_h);
    m->status_dy = text_dy(m->status_font, status_h);
    ip_.call({"ttk::button", sample, "-text", "🔍 Детали"});
    m->button_w = to_int_or(ip_.call({"winfo", "reqwidth", sample}), 100);
    m->button_h = to_int_or(ip_.call({"winfo", "reqheight", sample}), 30);
    std::string bfont = ip_.call({"ttk::style", "lookup", "TButton", "-font"});
    m->button_font = bfont.empty() ? tk::Word("TkDefaultFont") : tk::Word(bfont);
    m->button_light = ip_.call({"ttk::style", "lookup", "TButton", "-lightcolor"});
    m->button_dark = ip_.call({"ttk::style", "lookup", "TButton", "-darkcolor"});
    if (m->button_light.empty()) m->button_light = THEME.bg_card;
    if (m->button_dark.empty()) m->button_dark = THEME.bg_card;
    ip_.call({"destroy", sample});
    std::tie(m->shadow_dark, m->shadow_light) = ridge_shadows(THEME.bg_card);
    m_ = std::move(m);
    metrics_scale_ = scale;
    prob_widths_.clear();  // measured in the fonts of the previous zoom
}

void TopTab::_focus(std::optional<std::size_t> index) {
    ip_.try_call({canvas, "delete", "focusring"});
    focused_ = index;
    if (!index || *index >= cards.size()) return;
    const auto [x0, y0, x1, y1] = _button_box(*index);
    ip_.call({canvas, "create", "rectangle", x0 + 3, y0 + 3, x1 - 3, y1 - 3, "-outline", THEME.accent_primary,
              "-tags", tk::list({"page", "center", "focusring"})});
    // The whole card in view, scrolling as little as needed.
    if (y_next_ <= 0) return;
    const double top = card_top(*index) - kGap, bottom = card_top(*index) + m_->card_h() - 1 + kGap;
    const double view_top = std::stod(ip_.call({canvas, "canvasy", 0}));
    const double view_h = to_int_or(ip_.call({"winfo", "height", canvas}), 0);
    if (top < view_top) ip_.try_call({canvas, "yview", "moveto", top / y_next_});
    else if (bottom > view_top + view_h) ip_.try_call({canvas, "yview", "moveto", (bottom - view_h) / y_next_});
    sync_view();
}

std::array<int, 4> TopTab::_button_box(std::size_t index) const {
    // Centred in the card as pack centres it.
    const Metrics& m = *m_;
    const int inner_w = width_ - 2 * kSide - 2 * kBorder;
    const int bx0 = kSide + kBorder + (inner_w - m.button_w) / 2;
    const int by0 = card_top(index) + kBorder + 2 * kInfoPad + m.info_h + kButtonPad;
    return {bx0, by0, bx0 + m.button_w - 1, by0 + m.button_h - 1};
}

void TopTab::rebuild(const std::shared_ptr<const std::vector<MatchFull>>& list, const std::string& sport_view,
                     double scale) {
    if (refreshing) return;
    refreshing = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{refreshing};

    const ThemePalette& t = THEME;
    // One canvas for the page's life; a rebuild replaces its items, which Tk drops at once.
    if (!frame) _create_page();
    if (scale != metrics_scale_) _measure(scale);
    shown_view_ = sport_view;
    pressed_.reset();
    focused_.reset();
    ip_.call({canvas, "delete", "page"});
    cards.clear();
    drawn_lo_ = drawn_hi_ = 0;
    header.clear();
    ip_.try_call({canvas, "yview", "moveto", 0});
    // Before the page is first shown the canvas has no width yet; its first <Configure>
    // stretches what was drawn.
    const int shown_w = to_int_or(ip_.call({"winfo", "width", canvas}), 0);
    laid_out_ = shown_w > 1;
    width_ = std::max(100, shown_w);
    ip_.call({canvas, "create", "rectangle", 0, 0, width_, 0, "-fill", t.bg_base, "-outline", "", "-tags",
              tk::list({"page", "bgfill"})});

    const std::vector<TopSignal> top = select_top_signals(list, sport_view);
    if (top.empty()) {
        header = ip_.call({canvas, "create", "text", width_ / 2.0, 40 + m_->empty_h / 2.0, "-anchor", "center",
                           "-text", top_empty_text(sport_view), "-fill", t.text_muted, "-font", m_->empty_font,
                           "-tags", tk::list({"page", "center"})});
        y_next_ = 40 + m_->empty_h + 40;
        _set_scroll_region();
        return;
    }
    header = ip_.call({canvas, "create", "text", kSide + m_->inset_x, kGap + m_->header_h / 2.0, "-anchor", "w",
                       "-text", top_header_text(sport_view, top.size()), "-fill", t.accent_warning, "-font",
                       m_->header_font, "-tags", "page"});
    cards_y_ = kGap + m_->header_h + kGap + kGap;
    cards.reserve(top.size());
    for (const TopSignal& s : top) cards.push_back(Card{s, {}, {}, {}, {}, {}, {}});
    y_next_ = cards_y_ - kGap + static_cast<int>(cards.size()) * m_->pitch();
    _set_scroll_region();
    sync_view();
}

int TopTab::_prob_width(const std::string& text) {
    // Few distinct percentages: one measure each.
    auto it = prob_widths_.find(text);
    if (it != prob_widths_.end()) return it->second;
    const int w = to_int_or(ip_.call({"font", "measure", m_->prob_font, text}), 0);
    prob_widths_.emplace(text, w);
    return w;
}

void TopTab::sync_view() {
    if (cards.empty() || !m_) return;
    const int view_top = static_cast<int>(std::stod(ip_.call({canvas, "canvasy", 0})));
    int view_h = to_int_or(ip_.call({"winfo", "height", canvas}), 0);
    // Not laid out yet: as much as the screen could show.
    if (view_h <= 1) view_h = to_int_or(ip_.call({"winfo", "screenheight", canvas}), 1000);
    const int pitch = m_->pitch();
    // Half a view each side: a wheel step or a key never shows a card before it is drawn.
    const int margin = view_h / 2;
    const int from = view_top - margin - cards_y_, to = view_top + view_h + margin - cards_y_;
    const std::size_t n = cards.size();
    const std::size_t lo = from <= 0 ? 0 : std::min(n, static_cast<std::size_t>(from / pitch));
    const std::size_t hi = to <= 0 ? 0 : std::min(n, static_cast<std::size_t>(to / pitch) + 1);
    if (lo == drawn_lo_ && hi == drawn_hi_) return;
    for (std::size_t i = drawn_lo_; i < drawn_hi_; ++i)
        if (i < lo || i >= hi) _drop_card(i);
    try {
        for (std::size_t i = lo; i < hi; ++i)
            if (i < drawn_lo_ || i >= drawn_hi_) _draw_card(i);
    } catch (...) {
        // Nothing half-drawn stays: the next view change draws the cards afresh.
        for (std::size_t i = std::min(lo, drawn_lo_); i < std::max(hi, drawn_hi_); ++i)
            if (!cards[i].frame.empty()) _drop_card(i);
        drawn_lo_ = drawn_hi_ = 0;
        throw;
    }
    drawn_lo_ = lo;
    drawn_hi_ = hi;
    // A card drawn again covers the ring drawn before it.
    if (focused_ && *focused_ >= lo && *focused_ < hi) ip_.try_call({canvas, "raise", "focusring"});
}

void TopTab::_drop_card(std::size_t index) {
    ip_.try_call({canvas, "delete", "c" + std::to_string(index)});
    Card& c = cards[index];
    c.frame.clear();
    c.prob_lbl.clear();
    c.teams_lbl.clear();
    c.status_lbl.clear();
    c.btn_select.clear();
    c.btn_text.clear();
}

void TopTab::_draw_card(std::size_t i) {
    const ThemePalette& t = THEME;
    const Metrics& m = *m_;
    const int x0 = kSide, x1 = width_ - kSide - 1;
    const int in_left = kSide + kBorder + kInfoPad, in_right = width_ - kSide - kBorder - kInfoPad;
    Card& c = cards[i];
    const TopSignal& s = c.signal;
    const std::string prob = top_prob_text(s);
    const std::string teams = top_teams_text(s);
    const std::string status = top_status_text(s);
    const int y0 = card_top(i);
    const int y1 = y0 + m.card_h() - 1;
    const int info_top = y0 + kBorder + kInfoPad;
#pragma GCC diagnostic push
    // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
    const std::string bi = "b" + std::to_string(i);
    const std::string ci = "c" + std::to_string(i);
#pragma GCC diagnostic pop
    c.frame = ip_.call({canvas, "create", "rectangle", x0, y0, x1, y1, "-fill", t.bg_card, "-outline",
                        m.shadow_dark, "-tags", tk::list({"page", ci})});
    // A sunken one-pixel line: dark above and left, light below and right.
    ip_.call({canvas, "create", "line", x0, y1, x1, y1, x1, y0, "-fill", m.shadow_light, "-tags",
              tk::list({"page", ci})});
    c.prob_lbl = ip_.call({canvas, "create", "text", in_left + m.inset_x, info_top + m.prob_dy, "-anchor", "nw", "-text", prob,
                           "-fill", t.accent_success, "-font", m.prob_font, "-tags", tk::list({"page", ci})});
    // Laid out for this width and zoom: a narrow page shortens the texts instead of drawing
    // them over each other.
    auto width_in = [this](const tk::Word& font) {
        return [this, font](const std::string& text) { return to_int_or(ip_.call({"font", "measure", font, text}), 0); };
    };
    // A page not laid out yet has no width to fit to: its first <Configure> draws the cards
    // again at the width it gets.
    const int fit_right = laid_out_ ? in_right - m.inset_x : std::numeric_limits<int>::max() / 2;
    const TopCardRow row = fit_top_card_row(
        in_left, fit_right, prob, [&](const std::string& p) { return _prob_width(p) + 2 * m.inset_x; },
        teams, [&, w = width_in(m.teams_font)](const std::string& x) { return w(x) + 2 * m.inset_x; }, status,
        width_in(m.status_font));
    c.teams_lbl = ip_.call({canvas, "create", "text", row.teams_x + m.inset_x, info_top + m.teams_dy, "-anchor", "nw",
                            "-text", row.teams, "-fill", t.text_primary, "-font", m.teams_font, "-tags",
                            tk::list({"page", ci})});
    c.status_lbl = ip_.call({canvas, "create", "text", in_right - m.inset_x, info_top + m.status_dy, "-anchor", "ne", "-text",
                             row.status, "-fill", t.text_muted, "-font", m.status_font, "-tags",
                             tk::list({"page", ci})});
    // A border and a bevel as the theme draws.
    const auto [bx0, by0, bx1, by1] = _button_box(i);
    const tk::Word button_tags = tk::list({"page", "center", "btn", bi, ci});
    c.btn_select = ip_.call({canvas, "create", "rectangle", bx0, by0, bx1, by1, "-fill", t.bg_card, "-outline",
                             t.border, "-tags", button_tags});
    ip_.call({canvas, "create", "line", bx0 + 1, by1 - 1, bx0 + 1, by0 + 1, bx1, by0 + 1, "-fill",
              m.button_light, "-tags", button_tags});
    ip_.call({canvas, "create", "line", bx0 + 1, by1 - 1, bx1 - 1, by1 - 1, bx1 - 1, by0, "-fill",
              m.button_dark, "-tags", button_tags});
    c.btn_text = ip_.call({canvas, "create", "text", (bx0 + bx1 - 1) / 2.0, (by0 + by1 - 1) / 2.0, "-anchor",
                           "center", "-text", "🔍 Детали", "-fill", t.text_primary, "-font", m.button_font,
                           "-tags", button_tags});
}

void TopTab::_set_scroll_region() {
    ip_.try_call({canvas, "coords", "bgfill", 0, 0, width_, y_next_});
    ip_.try_call({canvas, "configure", "-scrollregion", tk::list({0, 0, width_, y_next_})});
}

void TopTab::_fit_width(int width) {
    if (width <= 2 * (kSide + 1) || (width == width_ && laid_out_) || !m_) return;
    const int old_w = width_;
    width_ = width;
    laid_out_ = true;
    // The cards are drawn afresh at the new width, their texts fitted to it (stretched,
    // the texts of a narrower page would run into each other).
    for (std::size_t i = drawn_lo_; i < drawn_hi_; ++i) _drop_card(i);
    drawn_lo_ = drawn_hi_ = 0;
    // The empty-page text and the focus ring keep to the middle, where pack would centre:
    // the integer half of the free width, as when drawn.
    auto centre_x = [bw = m_->button_w](int w) { return (w - 2 * kSide - 2 * kBorder - bw) / 2; };
    ip_.try_call({canvas, "move", "center", centre_x(width) - centre_x(old_w), 0});
    _set_scroll_region();
    sync_view();
}

void TopTab::_hover(std::size_t index, bool on) {
    if (index >= cards.size() || cards[index].btn_select.empty()) return;
    ip_.try_call({canvas, "itemconfigure", cards[index].btn_select, "-fill", on ? THEME.bg_hover : THEME.bg_card});
}

void TopTab::_press(std::size_t index) { pressed_ = index; }

void TopTab::_release(std::size_t index, int x, int y) {
    if (!pressed_ || *pressed_ != index || index >= cards.size()) return;
    // Released over the button that was pressed: the pointer may have left it meanwhile.
    const double cx = std::stod(ip_.call({canvas, "canvasx", x}));
    const double cy = std::stod(ip_.call({canvas, "canvasy", y}));
    const auto [x0, y0, x1, y1] = _button_box(index);
    if (cx < x0 || cx > x1 || cy < y0 || cy > y1) return;
    invoke(index);
}

}  // namespace tp
