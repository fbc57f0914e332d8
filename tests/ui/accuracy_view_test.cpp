// The accuracy tab's texts without Tk: summary line, market cards, calibration and advanced
// rows, built from given figures.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/tabs/accuracy_view.h"

namespace tp::test {
namespace {

// Only the count, accuracy, ROI and AUC vary; the rest is fixed. The two bins hold 3 + 4 = 7
// entries whatever n is, so a market built with n = 4 still brings two calibration rows.
MarketAccuracy figures(std::int64_t n, double accuracy, std::optional<double> roi,
                       std::optional<double> auc) {
    MarketAccuracy m;
    m.n = n;
    m.accuracy = accuracy;
    m.brier = 0.23012;
    m.logloss = 0.65049;
    m.roi = roi;
    m.auc = auc;
    m.avg_prob = 0.58;
    m.bins = {{"45%–55%", 3, 0.503, 0.6667}, {"55%–65%", 4, 0.6, 0.5}};
    return m;
}

TEST(AccuracyView, SummaryLineCountsAndHint) {
    // With nothing settled, the hint follows the line break. With 12 settled the text still ends
    // in that line break, with nothing after it.
    EXPECT_EQ(accuracy_summary_text(0),
              "Источник: локальная история (SQLite). Рынок с разрешённым результатом: 0   ·   "
              "коэффициентная база ROI: 1.90\nПока нет рассчитанных исходов — метрики появятся "
              "после матчей с финальным счётом.");
    EXPECT_EQ(accuracy_summary_text(12),
              "Источник: локальная история (SQLite). Рынок с разрешённым результатом: 12   ·   "
              "коэффициентная база ROI: 1.90\n");
}

TEST(AccuracyView, CardShowsSevenLinesWithTheirFormats) {
    // The figures carry more digits than the card shows, so rounding is tested too: 0.23012
    // becomes 0.2301 and 0.65049 becomes 0.6505. AUC 0.73449 must give 0.734; rounding it first to
    // 0.7345 could end at 0.735.
    EXPECT_EQ(accuracy_card_text(figures(7, 0.615, 0.042, 0.73449)),
              "ставок: 7\nточность: 61.5%\nBrier: 0.2301\nLogLoss: 0.6505\nAUC: 0.734\n"
              "ROI: +4.2%\nср. вероятность: 58.0%");
    struct RoiCase {
        std::optional<double> roi;
        const char* line;
    };
    // A ROI of exactly zero keeps its plus sign and stays distinct from a missing one, which shows
    // a dash.
    for (const RoiCase& c : {RoiCase{0.042, "ROI: +4.2%"}, RoiCase{-0.03, "ROI: -3.0%"},
                             RoiCase{0.0, "ROI: +0.0%"}, RoiCase{std::nullopt, "ROI: —"}}) {
        const std::string card = accuracy_card_text(figures(3, 0.5, c.roi, 0.5));
        // The line breaks on both sides make the search match a whole line, so extra characters
        // around the value fail. They also require another line after the ROI.
        EXPECT_NE(card.find(std::string("\n") + c.line + "\n"), std::string::npos) << card;
    }
    EXPECT_NE(accuracy_card_text(figures(3, 1.0, 0.1, std::nullopt)).find("\nAUC: —\n"),
              std::string::npos);
    EXPECT_EQ(accuracy_card_text(MarketAccuracy{}), "нет данных\n(0 рассчитанных исходов)");
}

// The list order matters: the tests below index cards by position, with football first.
AccuracyMetrics four(MarketAccuracy football, MarketAccuracy winner, MarketAccuracy total,
                     MarketAccuracy handicap) {
    return {{"football_tb15", football}, {"bb_winner", winner}, {"bb_total", total},
            {"bb_handicap", handicap}};
}

// Only the "0.5" threshold gets the given figures; "0.55" holds defaults, so an advanced row read
// from the wrong threshold would not match.
MarketExtended extended(std::int64_t n, std::optional<double> auc, ConfusionFigures at_half) {
    MarketExtended e;
    e.n = n;
    e.auc = auc;
    e.confusion = {{"0.5", at_half}, {"0.55", ConfusionFigures{}}};
    return e;
}

TEST(AccuracyView, BasketballOnlyFillsThreeCardsTheirBinsAndThreeAdvancedRows) {
    ConfusionFigures c;
    c.precision = std::nullopt;  // nothing predicted positive
    // Zero is a known value and must appear as "0.0%", while the empty optionals around it become
    // dashes.
    c.recall = 0.0;
    c.f1 = std::nullopt;
    c.specificity = 1.0;
    c.mcc = std::nullopt;
    ConfusionFigures full;
    full.precision = 0.6667;
    full.recall = 0.5;
    full.f1 = 0.5714;
    full.specificity = 0.75;
    full.mcc = 0.2582;
    ExtendedMetrics ext;
    ext.markets = {{"football_tb15", MarketExtended{}},
                   {"bb_winner", extended(7, 0.61234, full)},
                   {"bb_total", extended(7, std::nullopt, c)},
                   {"bb_handicap", extended(4, 0.5, full)}};
    const AccuracyView v =
        accuracy_view_of(four(MarketAccuracy{}, figures(7, 0.6, 0.1, 0.6), figures(7, 0.5, {}, {}),
                              figures(4, 0.25, -0.2, 0.5)),
                         ext);
    EXPECT_FALSE(v.no_markets);
    // The summary adds up the markets' counts: 0 + 7 + 7 + 4 = 18.
    EXPECT_NE(v.summary.find("результатом: 18   ·"), std::string::npos) << v.summary;
    ASSERT_EQ(v.cards.size(), 4u);
    EXPECT_EQ(v.cards[0], (std::pair<std::string, std::string>{"football_tb15",
                                                               "нет данных\n(0 рассчитанных исходов)"}));
    EXPECT_EQ(v.cards[1].first, "bb_winner");
    EXPECT_EQ(v.cards[1].second.substr(0, std::string("ставок: 7\n").size()), "ставок: 7\n");
    // Three markets with two bins each give six rows; the default-built football market has no
    // bins and adds none.
    ASSERT_EQ(v.calibration_rows.size(), 6u);
    EXPECT_EQ(v.calibration_rows[0],
              (std::array<std::string, 5>{"🏀 Победитель", "45%–55%", "3", "50.3%", "66.7%"}));
    EXPECT_EQ(v.calibration_rows[5][0], "🏀 Фора");
    ASSERT_EQ(v.advanced_rows.size(), 3u);
    // Precision, recall and specificity are percentages, while AUC, F1 and MCC keep three
    // decimals: 0.6667 becomes 66.7%, but 0.5714 becomes 0.571.
    EXPECT_EQ(v.advanced_rows[0], (std::array<std::string, 8>{"🏀 Победитель", "7", "0.612", "66.7%",
                                                             "50.0%", "0.571", "75.0%", "0.258"}));
    EXPECT_EQ(v.advanced_rows[1], (std::array<std::string, 8>{"🏀 Тотал", "7", "—", "—", "0.0%", "—",
                                                             "100.0%", "—"}));
    EXPECT_EQ(v.advanced_rows[2][0], "🏀 Фора");
    EXPECT_EQ(v.advanced_hint, ACC_ADVANCED_HINT);
}

TEST(AccuracyView, NothingSettledAndNoMarketsAtAll) {
    ExtendedMetrics ext;
    for (const auto& [k, l] : MARKET_LABELS) ext.markets.emplace_back(std::string(k), MarketExtended{});
    const AccuracyView empty = accuracy_view_of(
        four(MarketAccuracy{}, MarketAccuracy{}, MarketAccuracy{}, MarketAccuracy{}), ext);
    EXPECT_EQ(empty.summary, accuracy_summary_text(0));
    for (const auto& [key, text] : empty.cards) EXPECT_EQ(text, ACC_NO_DATA_CARD) << key;
    EXPECT_TRUE(empty.calibration_rows.empty());
    // With no settled market the table gets one placeholder row instead of staying empty, and the
    // hint changes with it.
    ASSERT_EQ(empty.advanced_rows.size(), 1u);
    EXPECT_EQ(empty.advanced_rows[0],
              (std::array<std::string, 8>{"нет рассчитанных исходов", "—", "—", "—", "—", "—", "—", "—"}));
    EXPECT_EQ(empty.advanced_hint, ACC_PENDING_HINT);

    // No market at all: only the summary says so; cards and calibration are left alone.
    const AccuracyView none = accuracy_view_of(AccuracyMetrics{}, ext);
    // An empty metrics list differs from four markets without results: it sets the flag and
    // replaces the summary, yet the advanced table still gets its placeholder row.
    EXPECT_TRUE(none.no_markets);
    EXPECT_EQ(none.summary, "Не удалось прочитать локальную базу прогнозов.");
    EXPECT_TRUE(none.cards.empty());
    EXPECT_EQ(none.advanced_rows.size(), 1u);
}

TEST(AccuracyView, MarketLabelsAndUnknownKeys) {
    EXPECT_EQ(market_label("football_tb15"), "⚽ ТБ 1.5");
    EXPECT_EQ(market_label("bb_total"), "🏀 Тотал");
    // A key without a label is returned unchanged.
    EXPECT_EQ(market_label("other"), "other");
}

// The page computes afresh when it is shown after the history changed, and only then; a
// change during a computation asks for one more once that one is in.
TEST(AccuracyFreshness, ThePageIsComputedAgainWhenTheHistoryMovedSinceItsFigures) {
    using Need = AccuracyFreshness::Need;
    AccuracyFreshness f;
    EXPECT_EQ(f.on_show(0), Need::Compute) << "nothing computed yet";
    f.started(0);
    EXPECT_EQ(f.on_show(0), Need::None) << "the running one is of the history as it is";
    // Asking records nothing: after applied() below, a count of 0 still needs no computation.
    EXPECT_EQ(f.on_show(1), Need::ComputeAfter) << "a run settled games meanwhile";
    f.applied();
    // applied() takes no count, so the figures belong to the count passed to started(), here 0. A
    // jump to 7 asks for one computation, just as a step to 1 does.
    const struct {
        std::uint64_t changes;
        Need need;
    } after_figures_of_0[] = {{0, Need::None}, {1, Need::Compute}, {7, Need::Compute}};
    for (const auto& c : after_figures_of_0) EXPECT_EQ(f.on_show(c.changes), c.need) << c.changes;
    // The second round moves the baseline from 0 to 7, so 7 now needs nothing and 8 is the next
    // change.
    f.started(7);
    f.applied();
    EXPECT_EQ(f.on_show(7), Need::None);
    EXPECT_EQ(f.on_show(8), Need::Compute);
}

}  // namespace
}  // namespace tp::test
