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
    /// An error ends the rebuild where it is (the cards drawn so far stay) and is rethrown.
    /// The header and the first cards are drawn at once, the others in steps of the event loop
    /// (a new rebuild drops the steps still to come).
    /// `scale` is the interface zoom: the cards' fonts and sizes follow it.
    void rebuild(const std::shared_ptr<const std::vector<MatchFull>>& list, const std::string& sport_view,
                 double scale = 1.0);
    /// Whether cards are still to be drawn.
    bool pending() const { return next_ < signals_.size(); }

    /// Cards drawn per step.
    static constexpr std::size_t CARDS_PER_STEP = 100;

    /// One card: canvas item ids on `canvas`.
    struct Card {
        TopSignal signal;
        std::string frame;  // the card's face
        std::string prob_lbl, teams_lbl, status_lbl;
        std::string btn_select;  // the button's face; its label is btn_text
        std::string btn_text;
    };

    /// The text of a canvas item of the page (the header, a card's label or button).
    std::string item_text(const std::string& item) const;
    /// Runs the "🔍 Детали" action of card `index`, as a click on its button does.
    void invoke(std::size_t index);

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
    void _build_cards(std::size_t count);
    void _schedule_step();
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
    std::vector<TopSignal> signals_;
    std::size_t next_ = 0;
    std::optional<tk::TimerId> step_;
    std::unique_ptr<Metrics> m_;
    double metrics_scale_ = 0.0;  // the zoom m_ was measured at
    int width_ = 0;  // the canvas width the page is drawn for
    int y_next_ = 0;  // where the next card goes
    std::optional<std::size_t> pressed_;
    std::optional<std::size_t> focused_;
    std::unordered_map<std::string, int> prob_widths_;
};

}  // namespace tp
