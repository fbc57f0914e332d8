// The basketball history page's texts for a fixture history: cells, order, summary, notices.

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/tabs/bb_history_view.h"

namespace tp {
namespace {

// Checks how stored basketball predictions become the texts of the history page. entry() builds
// one complete record and the tests vary it: single records go through bb_history_row for the
// cells, a list through bb_history_rows for the order, and BB_stats feeds its counts to the
// summary line and the longer statistics text. The expected strings are written out in full, so a
// change of wording, spacing or rounding shows here.
BB_HistoryEntry entry(std::string created, std::string status, std::string p1 = "Химки", std::string p2 = "ЦСКА") {
    BB_HistoryEntry e;
    e.created_at = std::move(created);
    // Must come before the next line, which moves p1 away.
    e.url = "http://bb.test/g/" + p1;
    e.p1 = std::move(p1);
    e.p2 = std::move(p2);
    e.pick = "P1";
    e.p1_prob = 0.634;
    e.p2_prob = 0.366;
    e.total_line = "Тотал очков МЕНЬШЕ 168.5";  // the model's own text, from the unrounded total
    e.expected_total = 168.4;
    e.confidence = "Medium";
    e.status = std::move(status);
    return e;
}

TEST(BbHistoryView, CellsAndTheirFallbacks) {
    // As a probability this must read 0%, as an expected total a dash.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        BB_HistoryEntry e;
        BbHistoryRow row;
    };
    // Takes the entry by value, so each case changes its own copy and base keeps the values the
    // other cases rely on.
    auto with = [](BB_HistoryEntry e, auto change) {
        change(e);
        return e;
    };
    // The total cell comes from expected_total, not from total_line: 168.4 becomes "БОЛЬШЕ 168.0
    // (exp 168)" although the fixture's own text says "МЕНЬШЕ 168.5". Likewise 0.634 is shown as
    // 63%, and the date cell keeps the first ten characters of created_at.
    const BB_HistoryEntry base = entry("2025-03-01 18:30", "pending");
    const std::vector<Case> cases = {
        {"a full entry", base, {"2025-03-01", "Химки - ЦСКА", "P1", "63%", "БОЛЬШЕ 168.0 (exp 168)", "Средняя", "…"}},
        {"won, High", with(base, [](auto& e) { e.status = "won"; e.confidence = "High"; }),
         {"2025-03-01", "Химки - ЦСКА", "P1", "63%", "БОЛЬШЕ 168.0 (exp 168)", "Высокая", "✅"}},
        {"lost, Low", with(base, [](auto& e) { e.status = "lost"; e.confidence = "Low"; }),
         {"2025-03-01", "Химки - ЦСКА", "P1", "63%", "БОЛЬШЕ 168.0 (exp 168)", "Низкая", "❌"}},
        {"void, Skip", with(base, [](auto& e) { e.status = "void"; e.confidence = "Skip"; e.pick = "SKIP"; }),
         {"2025-03-01", "Химки - ЦСКА", "SKIP", "63%", "БОЛЬШЕ 168.0 (exp 168)", "Слабый", "➖"}},
        {"unknown status and confidence",
         with(base, [](auto& e) { e.status = "odd"; e.confidence = "Сомнительно"; }),
         {"2025-03-01", "Химки - ЦСКА", "P1", "63%", "БОЛЬШЕ 168.0 (exp 168)", "Сомнительно", "…"}},
        {"empty texts",
         with(base, [](auto& e) { e.created_at = ""; e.pick = ""; e.total_line = ""; e.confidence = ""; }),
         {"", "Химки - ЦСКА", "—", "63%", "БОЛЬШЕ 168.0 (exp 168)", "—", "…"}},
        {"no expected total", with(base, [](auto& e) { e.expected_total = 0.0; e.total_line = "Нет данных по тоталу"; }),
         {"2025-03-01", "Химки - ЦСКА", "P1", "63%", "—", "Средняя", "…"}},
        {"numbers that are no numbers", with(base, [&](auto& e) { e.p1_prob = nan; e.expected_total = nan; }),
         {"2025-03-01", "Химки - ЦСКА", "P1", "0%", "—", "Средняя", "…"}},
        {"a short date", with(base, [](auto& e) { e.created_at = "2025-3"; }),
         {"2025-3", "Химки - ЦСКА", "P1", "63%", "БОЛЬШЕ 168.0 (exp 168)", "Средняя", "…"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bb_history_row(c.e), c.row);
    }
}

TEST(BbHistoryView, NewestDayFirstAndOneDayKeepsFileOrder) {
    // The first two share a day, with the earlier hour first in the file; sorting by the full
    // time, newest first, would swap them. The entry without a date goes last.
    const std::vector<BB_HistoryEntry> entries = {
        entry("2025-03-01 10:00", "won", "Первая"), entry("2025-03-01 23:00", "lost", "Вторая"),
        entry("2025-03-02 09:00", "pending", "Третья"), entry("", "pending", "Без даты")};
    std::vector<std::string> order;
    for (const auto& r : bb_history_rows(entries)) order.push_back(r[1]);
    EXPECT_EQ(order, (std::vector<std::string>{"Третья - ЦСКА", "Первая - ЦСКА", "Вторая - ЦСКА",
                                               "Без даты - ЦСКА"}));
}

TEST(BbHistoryView, SummaryAndNotices) {
    std::vector<BB_HistoryEntry> entries;
    // Five won, three lost, one void and two pending make 11 entries. Checked is 5 + 3 = 8 and the
    // win rate 5 / 8 = 62.5%; the void entry counts in the total but in neither of these.
    for (const char* s : {"won", "won", "won", "won", "won", "lost", "lost", "lost", "void", "pending", "pending"})
        entries.push_back(entry("2025-03-01 10:00", s));
    const bb_history_stats st = BB_stats(entries);
    EXPECT_EQ(bb_history_summary(entries.size(), st),
              "Записей: 11   ·   проверено: 8   ·   ✅ 5   ·   ❌ 3   ·   ожидают: 2   ·   винрейт: 62.5%");
    EXPECT_EQ(bb_history_stats_text(entries.size(), st),
              "Всего прогнозов: 11\nПроверено: 8\nУспешных: 5\nНеудачных: 3\nОжидают результата: 2\nВинрейт: 62.5%");
    // The third count is the void entries; its part is left out when it is 0.
    EXPECT_EQ(bb_verify_done_text(BbSettledCounts{5, 3, 0}), "Проверено: ✅ 5 / ❌ 3");
    EXPECT_EQ(bb_verify_done_text(BbSettledCounts{0, 0, 2}), "Проверено: ✅ 0 / ❌ 0 / ➖ 2");

    // With nothing checked the rate has no divisor, and the text must still read 0.0%.
    const bb_history_stats none = BB_stats({});
    EXPECT_EQ(bb_history_summary(0, none),
              "Записей: 0   ·   проверено: 0   ·   ✅ 0   ·   ❌ 0   ·   ожидают: 0   ·   винрейт: 0.0%");
    EXPECT_EQ(bb_history_stats_text(0, none),
              "Всего прогнозов: 0\nПроверено: 0\nУспешных: 0\nНеудачных: 0\nОжидают результата: 0\nВинрейт: 0.0%");
    for (const auto& [rate, text] : std::vector<std::pair<double, std::string>>{
             {100.0, "100.0"}, {0.0, "0.0"}, {66.7, "66.7"}, {6.2, "6.2"}})
        EXPECT_EQ(bb_win_rate_text(rate), text);
}

}  // namespace
}  // namespace tp
