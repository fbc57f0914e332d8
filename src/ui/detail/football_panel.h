#pragma once
// The football detail panel: title, info line and a notebook of three pages (commentary,
// halves, 1X2 and the rest) with the favourites button. Built once; every fill rewrites all
// of its values in place. Tk thread only.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "records/records.h"
#include "ui/detail/football_view.h"
#include "ui/detail/registry.h"
#include "ui/widgets.h"

namespace tp {

class FootballDetailPanel {
public:
    using SaveFn = std::function<void(const MatchRef&)>;
    using StatusFn = std::function<std::string()>;

    /// Builds the panel inside `parent` (left unpacked) and registers its 21 keys.
    FootballDetailPanel(tk::Interp& ip, std::map<std::string, std::string>& registry,
                        const std::string& parent, SaveFn save, StatusFn v10_status);
    ~FootballDetailPanel();
    FootballDetailPanel(const FootballDetailPanel&) = delete;
    FootballDetailPanel& operator=(const FootballDetailPanel&) = delete;

    /// Rewrites every value for `match`. Never stops part-way: the save button is bound to
    /// `match` first, and an unexpected error clears the remaining values and is logged.
    void fill(const MatchRef& match);
    /// The panel's three widgets in their built layout, nothing else in the inner frame.
    void show();
    /// Everything in the inner frame out of view.
    void hide();
    /// The empty state: the prompt alone.
    void show_placeholder();
    /// The match the save button stores (null before the first fill).
    const MatchRef& saved_match() const { return shown_; }
    /// The widget under `key` was written outside the panel: the next fill writes it again.
    void forget(const std::string& key) { reg_.forget(key); }

    std::string nb_football;
    std::unique_ptr<ScrollableFrame> detail_sf;
    std::string lbl_match_title;
    std::string lbl_match_info;
    std::string nb_football_detail;
    std::string placeholder;
    std::string tab_ai, tab_halves, tab_1x2;

private:
    void _apply(const FootballDetailView& v);
    void _clear();

    tk::Interp& ip_;
    DetailRegistry reg_;
    SaveFn save_;
    StatusFn v10_status_;
    MatchRef shown_;
    std::string save_cmd_;
    bool save_bound_ = false;
};

}  // namespace tp
