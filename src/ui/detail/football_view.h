#pragma once
// What the football detail panel shows for one record: every text and colour, worked out
// before a widget is touched. No Tk here. Every entry of the record is read tolerantly: a
// value of the wrong kind or size gives the documented default, never an error.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"

namespace tp {

/// One registry write: the widget's key, its new text and, when not empty, its foreground.
struct PanelLine {
    std::string key;
    std::string text;
    std::string colour;
    bool operator==(const PanelLine&) const = default;
};

struct FootballDetailView {
    std::string title;  // lbl_match_title
    std::string info;   // lbl_match_info
    /// The twelve half labels in registry order (half by half, line by line, over first).
    std::vector<PanelLine> halves;
    std::string commentary;  // ai_text
    /// lbl_1x2_rec, lbl_1x2_prob, lbl_1x2_just, lbl_btts, lbl_handicap, lbl_tb15_strat,
    /// lbl_v10, in this order; an empty colour keeps the colour the label was built with.
    std::vector<PanelLine> lines;
};

/// The football panel's empty-state prompt.
inline constexpr std::string_view FOOTBALL_EMPTY_PROMPT =
    "⚽ Выберите матч из списка слева,\nчтобы увидеть детальный прогноз.";

/// The half codes with their captions, and the (over, under) keys of each total line.
struct HalfCaption {
    std::string_view code;
    std::string_view caption;
};
inline constexpr HalfCaption FOOTBALL_HALVES[] = {{"1st", "Первый тайм"}, {"2nd", "Второй тайм"}};
inline constexpr std::string_view FOOTBALL_HALF_LINES[] = {"0.5", "1.0", "1.5"};

/// "1st_ТБ 0.5_pct" and the like: `over` picks "ТБ", else "ТМ".
std::string half_key(std::string_view half, std::string_view line, bool over);
/// The 21 football keys of the detail registry, in registration order.
std::vector<std::string> football_registry_keys();

/// Over 0.65 green, over 0.45 amber, otherwise red (the bounds themselves fall lower).
std::string_view half_colour(double probability);

/// The stored commentary when both it and its confidence are set; otherwise one built from
/// the record (the record itself is shared and stays unchanged). Throws what the builder
/// throws.
std::string football_commentary_text(const MatchFull& match);

/// Every text of the panel. `v10_status` is the ensemble's status line, shown when the
/// record has no ensemble output; `commentary` the text for the commentary page; `today`:
/// the day the info line judges the status by, as the table does (see shown_status).
FootballDetailView football_detail_view(const MatchFull& match, std::string_view v10_status,
                                        std::string commentary,
                                        std::optional<std::chrono::sys_days> today = std::nullopt);

/// The favourites entry of a match: home, " vs ", away.
std::string favourite_entry(const MatchBasic& basic);

/// The plain text form of a value shown in a panel (a text as it is, a number as printed);
/// never throws (a value that cannot be shown gives `def`).
std::string shown_text(const Json& value, std::string_view def = "");

}  // namespace tp
