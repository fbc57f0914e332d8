#pragma once
// What the accuracy tab shows, as texts: the summary line, the four market cards, the
// calibration rows, the advanced rows and their hint. Built off the Tk thread from one read
// of the prediction history; the tab only writes the texts into its widgets. No Tk here.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "history/metrics.h"

namespace tp {

/// Market key -> display label, in market order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> MARKET_LABELS{{
    {"football_tb15", "⚽ ТБ 1.5"},
    {"bb_winner", "🏀 Победитель"},
    {"bb_total", "🏀 Тотал"},
    {"bb_handicap", "🏀 Фора"},
}};

/// The label of a market key, or the key itself when it has none.
std::string market_label(std::string_view key);

inline constexpr std::string_view ACC_NO_DATA_CARD = "нет данных\n(0 рассчитанных исходов)";
inline constexpr std::string_view ACC_PENDING_HINT =
    "Пока нет рассчитанных исходов — метрики появятся после матчей с финальным счётом.";
inline constexpr std::string_view ACC_READ_FAILED = "Не удалось прочитать локальную базу прогнозов.";
inline constexpr std::string_view ACC_ADVANCED_HINT =
    "Метрики: AUC по методу рангов, reliability-диаграмма, матрица ошибок на порогах "
    "0.50/0.55/0.60/0.65, динамика по неделям ISO.\nAUC ≈ 0.5 — модель не лучше случайной; "
    "reliability ниже диагонали — вероятности завышены.";
inline constexpr std::string_view ACC_CSV_FAILED = "Не удалось записать CSV-файл.";

struct AccuracyView {
    std::string sport;
    /// The metrics held no market at all: only the summary changes (to ACC_READ_FAILED);
    /// the cards and the calibration table keep what they showed.
    bool no_markets = false;
    std::string summary;
    /// Market key and card body, four in market order.
    std::vector<std::pair<std::string, std::string>> cards;
    /// market, range, n, predicted, actual.
    std::vector<std::array<std::string, 5>> calibration_rows;
    /// market, n, auc, precision, recall, f1, specificity, mcc.
    std::vector<std::array<std::string, 8>> advanced_rows;
    std::string advanced_hint;
};

/// The two summary lines for a resolved total.
std::string accuracy_summary_text(std::int64_t resolved);
/// The body of one market card.
std::string accuracy_card_text(const MarketAccuracy& m);

/// The view of given figures.
AccuracyView accuracy_view_of(const AccuracyMetrics& metrics, const ExtendedMetrics& ext);
/// Reads the settled samples of `sport` once and builds both figure sets from them.
AccuracyView load_accuracy_view(std::string_view sport);

/// Which state of the history the page's figures come from: the change count (of
/// history_changes()) read as their computation began, and that of a computation under way.
class AccuracyFreshness {
public:
    enum class Need {
        None,          // the figures on the page are of the history as it is
        Compute,       // compute them now
        ComputeAfter,  // one more computation once the running one is in
    };
    /// A computation begins; the history is at `changes`.
    void started(std::uint64_t changes) { running_ = changes; }
    /// Its figures are on the page.
    void applied() {
        shown_ = running_;
        running_.reset();
    }
    /// What the page needs when it is shown with the history at `changes`.
    Need on_show(std::uint64_t changes) const;

private:
    std::optional<std::uint64_t> shown_;
    std::optional<std::uint64_t> running_;
};

}  // namespace tp
