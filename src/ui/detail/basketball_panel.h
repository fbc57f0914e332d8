#pragma once
// The basketball detail panel: a two-line header and a notebook of four pages (commentary,
// totals and handicaps, quarters, prediction history with its three actions). Built once;
// every fill replaces all of its texts, colours and quarter rows. Tk thread only.

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "records/records.h"
#include "ui/detail/basketball_view.h"
#include "ui/detail/registry.h"

namespace tp {

struct BasketballPanelActions {
    std::function<void()> refresh_history;  // the history refresh itself (runs at every fill)
    std::function<void()> queue_refresh;    // the refresh button: queue the refresh
    std::function<void()> verify_history;
    std::function<void()> history_stats;
};

struct BasketballHistoryColumn {
    std::string_view id;
    std::string_view heading;
    int width;
};
extern const std::vector<BasketballHistoryColumn> BB_QUARTER_COLUMNS;
extern const std::vector<BasketballHistoryColumn> BB_HISTORY_COLUMNS;

class BasketballDetailPanel {
public:
    /// Builds the panel inside `parent` (left unpacked) and registers its 12 keys.
    BasketballDetailPanel(tk::Interp& ip, std::map<std::string, std::string>& registry,
                          const std::string& parent, BasketballPanelActions actions);
    BasketballDetailPanel(const BasketballDetailPanel&) = delete;
    BasketballDetailPanel& operator=(const BasketballDetailPanel&) = delete;

    /// Fills the whole panel for `match` and ends with a refresh of the history page. An
    /// unexpected error clears the remaining values and is logged.
    void fill(const MatchRef& match);
    /// The seven main lines: texts and colours by parameter name (missing: empty, default).
    void set_texts(const std::vector<std::pair<std::string, std::string>>& texts = {},
                   const std::vector<std::pair<std::string, std::string>>& colours = {});
    void clear_quarters();
    void set_ai(const std::string& text);
    /// The built layout of the three children, packed again into `nb_basketball`, itself
    /// packed into its parent.
    void show();
    /// Every child of `nb_basketball` out of view.
    void hide_children();
    /// The empty state: children out of view, every value emptied, the prompt on the AI page.
    void show_empty();
    /// The widget under `key` was written outside the panel: the next fill writes it again.
    void forget(const std::string& key) { reg_.forget(key); }

    std::string parent;
    std::string nb_basketball;
    std::string bb_title_lbl;
    std::string bb_sub_lbl;
    std::string nb_basketball_detail;
    std::string tab_bb_ai, tab_bb_tot, tab_bb_q, tab_bb_hist;
    std::string bb_quarter_tree;
    std::string bb_hist_tree;
    std::string btn_bb_hist_refresh, btn_bb_hist_verify, btn_bb_hist_stats;

private:
    void _apply(const BasketballDetailView& v);
    void _refresh_history();
    std::string _tree(const std::string& frame, const std::string& name,
                      const std::vector<BasketballHistoryColumn>& columns, int height,
                      bool match_west);

    tk::Interp& ip_;
    DetailRegistry reg_;
    BasketballPanelActions actions_;
};

}  // namespace tp
