#pragma once
// The ensemble model's market keys ("MS_1", "IY_TOT_OVER_1.5", ...): the fixed list of 86,
// their 40 tier-threshold groups, display labels, and the won/lost labelling of a result.
// The key texts are part of the model-file format (calibrators and statistics use them).

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tp {

inline constexpr std::array<double, 7> V10_MS_TOTAL_LINES = {0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5};
inline constexpr std::array<double, 4> V10_MS_TEAM_LINES = {0.5, 1.5, 2.5, 3.5};
inline constexpr std::array<double, 4> V10_IY_TOTAL_LINES = {0.5, 1.5, 2.5, 3.5};
inline constexpr std::array<double, 2> V10_IY_TEAM_LINES = {0.5, 1.5};
inline constexpr std::array<double, 4> V10_SH_TOTAL_LINES = {0.5, 1.5, 2.5, 3.5};
inline constexpr std::array<double, 2> V10_SH_TEAM_LINES = {0.5, 1.5};

inline constexpr std::size_t V10_MARKET_COUNT = 86;

/// One period of a match with its code and goal lines.
struct V10_Period {
    std::string_view code;  // "MS", "IY", "2Y"
    const double* total_lines;
    std::size_t n_total;
    const double* team_lines;
    std::size_t n_team;
};

/// Full time, first half, second half, in that order.
const std::array<V10_Period, 3>& V10_periods();

/// The 86 keys: every period's result, double-chance and both-score keys, then the full-time,
/// first-half and second-half line keys.
std::vector<std::string> V10_build_market_keys();
/// The list above, built once.
const std::vector<std::string>& v10_market_keys();

/// A line market's key: the period code, "_", `mid`, then the line as V10_fmt writes it
/// ("MS" + "TOT_OVER_" + 2.5 gives "MS_TOT_OVER_2.5").
std::string V10_line_key(std::string_view per, std::string_view mid, double line);

/// Group of a key (MS_SONUC, IY_CIFTE, 2Y_KG, MS_TOT_2.5, IY_EV_0.5, ...).
std::string V10_market_group(std::string_view key);

/// One group and its member keys.
struct V10_MarketGroup {
    std::string name;
    std::vector<std::string> keys;
};
/// The 40 groups in the order the key list first meets them, members in key order.
std::vector<V10_MarketGroup> V10_build_groups();
/// The groups above, built once.
const std::vector<V10_MarketGroup>& v10_market_group_members();

/// Display label: "Maç Sonucu Ev (1)", "İlk Yarı KG Yok", ...; line keys are their own label.
std::string V10_label(std::string_view key);

/// Won (1) or lost (0) for every market key, from the first-half goals and the goals of the
/// second half alone. Period by period, each in result, double chance, both score, totals,
/// team lines order.
std::vector<std::pair<std::string, int>> V10_market_truth(int ht_h, int ht_a, int sh_h, int sh_a);

}  // namespace tp
