#pragma once
// The top-signals page: a placeholder until the first rebuild, then the strongest signals of
// the sport in view as cards, each with a jump to its match. Rebuilt whole on request; keeps
// the cards' records until the next rebuild. Tk thread only.
//
// The cards are items of one canvas, not widgets: every Tk window costs Xlib an entry in its
// input-method filter list, which is walked per event and per window made, so a page of
// widget cards got slower with every card. The page has the same few windows for any count.
// The keyboard reaches the buttons as it reached the widget ones: the page takes the focus
// (Tab), Up and Down move it from card to card, Return or space runs the focused button.
// Only the cards in view (and a margin) have items: the layout is arithmetic (every card is
// as high as the next), so scrolling draws the cards coming into view and drops the others,
// and the canvas holds the same few items for any count.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "records/records.h"
#include "ui/tabs/top_signals.h"
#include "ui/widgets.h"

namespace tp {

class TopTab {
public:
    using Jump = std::function<void(const MatchRef&)>;

    /// Shows the placeholder in `tab_top`.
    TopTab(tk::Interp& ip, std::string tab_top, Jump jump);
    ~TopTab();
    TopTab(const TopTab&) = delete;
    TopTab& operator=(const TopTab&) = delete;

    /// Rebuilds the page from `list` for `sport_view`. A call made while one runs is dropped.
    /// An error ends the rebuild where it is (the header stays, no half-drawn card) and is rethrown.
    /// The header and the cards in view are drawn at once; the others when scrolled to.
    /// `scale` is the interface zoom: the cards' fonts and sizes follow it.
    void rebuild(const std::shared_ptr<const std::vector<MatchFull>>& list, const std::string& sport_view,
                 double scale = 1.0);
    /// One card: canvas item ids on `canvas`, empty while the card is out of view.
    struct Card {
        TopSignal signal;
        std::string frame;  // the card's face
        std::string prob_lbl, teams_lbl, status_lbl;
        std::string btn_select;  // the button's face; its label is btn_text
        std::string btn_text;
    };

    /// The sport the page was last built for ("" before the first rebuild).
    const std::string& shown_view() const { return shown_view_; }
    /// The text of a canvas item of the page (the header, a card's label or button).
    std::string item_text(const std::string& item) const;
    /// Runs the "🔍 Детали" action of card `index`, as a click on its button does.
    void invoke(std::size_t index);
    /// The top of card `index`'s face on the canvas, whether drawn or not.
    int card_top(std::size_t index) const;
    /// Draws the cards in view (and a margin around it) and drops the items of the others.
    void sync_view();

    std::string tab_top;
    std::string top_placeholder;
    std::unique_ptr<ScrollableFrame> frame;
    /// The canvas the page draws on (frame's canvas).
    std::string canvas;
    std::string header;  // item: the header or the "Нет сигналов (" text
    std::vector<Card> cards;
    bool refreshing = false;

private:
    struct Metrics;
    void _create_page();
    /// Measures the widgets the cards look like, with the fonts at `scale`.
    void _measure(double scale);
    void _draw_card(std::size_t index);
    void _drop_card(std::size_t index);
    /// Card `index`'s button face: x0, y0, x1, y1 at the current width.
    std::array<int, 4> _button_box(std::size_t index) const;
    void _fit_width(int width);
    void _set_scroll_region();
    void _press(std::size_t index);
    void _release(std::size_t index, int x, int y);
    void _hover(std::size_t index, bool on);
    /// Keyboard focus on card `index`'s button: its focus ring drawn and the card in view.
    void _focus(std::optional<std::size_t> index);
    int _prob_width(const std::string& text);

    tk::Interp& ip_;
    Jump jump_;
    std::vector<std::string> commands_;
    std::vector<tk::TimerId> timers_;
    std::unique_ptr<Metrics> m_;
    double metrics_scale_ = 0.0;  // the zoom m_ was measured at
    std::string shown_view_;
    int width_ = 0;  // the canvas width the page is drawn for
    bool laid_out_ = false;  // width_ is the canvas's own, not a stand-in
    int y_next_ = 0;  // the page's height
    int cards_y_ = 0;  // where the first card's face starts
    std::size_t drawn_lo_ = 0, drawn_hi_ = 0;  // the cards with items: [lo, hi)
    std::optional<std::size_t> pressed_;
    std::optional<std::size_t> focused_;
    std::unordered_map<std::string, int> prob_widths_;
};

}  // namespace tp
