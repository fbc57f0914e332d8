#pragma once
// The top-signals page: a placeholder until the first rebuild, then the strongest signals of
// the sport in view as cards, each with a jump to its match. Rebuilt whole on request; keeps
// the cards' records until the next rebuild. Tk thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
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
    /// An error ends the rebuild where it is (the widgets built so far stay) and is rethrown.
    /// The header and the first cards are built at once, the others in steps of the event loop
    /// (a new rebuild drops the steps still to come).
    void rebuild(const std::shared_ptr<const std::vector<MatchFull>>& list, const std::string& sport_view);
    /// Whether cards are still to be built.
    bool pending() const { return next_ < signals_.size(); }

    /// Cards built per step.
    static constexpr std::size_t CARDS_PER_STEP = 20;

    struct Card {
        TopSignal signal;
        std::string frame;
        std::string prob_lbl, teams_lbl, status_lbl;
        std::string btn_select;
    };

    std::string tab_top;
    std::string top_placeholder;
    std::unique_ptr<ScrollableFrame> frame;
    /// The holder of the header and the cards (inside the scroll area's inner frame).
    std::string content;
    std::string header;  // the header or the "Нет сигналов (" label
    std::vector<Card> cards;
    bool refreshing = false;

private:
    void _drop_commands();
    void _build_cards(std::size_t count);
    void _schedule_step();

    tk::Interp& ip_;
    Jump jump_;
    std::vector<std::string> commands_;
    std::vector<tk::TimerId> timers_;
    std::vector<TopSignal> signals_;
    std::size_t next_ = 0;
    int serial_ = 0;
    std::optional<tk::TimerId> step_;
    /// Holders of earlier rebuilds, off the page, whose widgets are destroyed in steps.
    std::vector<std::string> retired_;
    std::optional<tk::TimerId> teardown_;
    void _schedule_teardown();
};

}  // namespace tp
