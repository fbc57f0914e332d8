#pragma once
// What the basketball detail panel shows for one record: header, the seven main lines with
// their colours, intervals, reasoning, quarter rows and summary, and the commentary. No Tk
// here; every entry of the prediction is read tolerantly.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"
#include "ui/detail/football_view.h"

namespace tp {

/// The seven main lines: parameter name, registry key and default colour, in writing order.
struct BasketballMainLine {
    std::string_view name;
    std::string_view key;
    std::string_view default_colour;
};
extern const std::vector<BasketballMainLine> BB_MAIN_LINES;

/// The twelve basketball keys of the detail registry, in registration order.
std::vector<std::string> basketball_registry_keys();

struct BasketballQuarterRow {
    std::string quarter;  // "Q1", "Q?"
    std::string margin;   // "+3.5"
    std::string total;    // "41.0"
    std::string winner;
    bool operator==(const BasketballQuarterRow&) const = default;
};

struct BasketballDetailView {
    std::string title;     // bb_title_lbl
    std::string subtitle;  // bb_sub_lbl
    /// False: the record has no prediction yet (the unavailable state).
    bool available = false;
    /// The seven main lines in writing order, each with its colour.
    std::vector<PanelLine> main_lines;
    std::string ci;
    std::string reasoning;
    std::vector<BasketballQuarterRow> quarters;
    std::string quarters_summary;
    std::string commentary;
};

inline constexpr std::string_view BB_UNAVAILABLE_TITLE = "🏀 Баскетбольный прогноз недоступен";
inline constexpr std::string_view BB_PENDING_TEXT = "Прогноз ещё рассчитывается. Нажмите ⟳ Обновить.";
inline constexpr std::string_view BB_EMPTY_PROMPT =
    "🏀 Выберите матч из списка слева,\nчтобы увидеть детальный прогноз.";
inline constexpr std::string_view NO_QUARTERS_TEXT = "Данные по четвертям недоступны";

/// The seven lines for the given texts (by parameter name; missing ones empty) and colours
/// (by parameter name; missing ones take the line's default).
std::vector<PanelLine> bb_main_lines(const std::vector<std::pair<std::string, std::string>>& texts = {},
                                     const std::vector<std::pair<std::string, std::string>>& colours = {});

/// Russian confidence word and its colour ("High" -> "высокая", green; ...).
std::pair<std::string, std::string> bb_confidence_text(const Json& confidence);

/// Every text of the panel. `commentary` is the text for the AI page when available.
BasketballDetailView basketball_detail_view(const MatchFull& match, std::string commentary);

}  // namespace tp
