/*
 * Formats basketball history entries as table cells, summary text and notices. bb_history_rows
 * builds each row with bb_history_row and sorts the finished rows by their date cell. Reals pass
 * through finite_or_zero before formatting, and the summary and the statistics notice share
 * bb_win_rate_text, so both show the same rate.
 */
#include "ui/tabs/bb_history_view.h"

#include <algorithm>
#include <cmath>

#include "basketball/bb_engine.h"
#include "records/safe.h"

namespace tp {

namespace {

std::string or_dash(const std::string& s) { return s.empty() ? std::string(kDash) : s; }

// An unknown level is shown as stored; only an empty one becomes a dash.
std::string confidence_text(const std::string& c) {
    if (c == "High") return "Высокая";
    if (c == "Medium") return "Средняя";
    if (c == "Low") return "Низкая";
    if (c == "Skip") return "Слабый";
    return or_dash(c);
}

// Any other status, an empty one included, shows as still open.
std::string result_text(const std::string& status) {
    if (status == "won") return "✅";
    if (status == "lost") return "❌";
    if (status == "void") return "➖";
    return "…";
}

// A stored real that is no number shows as 0.
double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

}  // namespace

BbHistoryRow bb_history_row(const BB_HistoryEntry& e) {
    BbHistoryRow r;
    // The first 10 characters; a multi-byte character is never cut in two (dates are ASCII).
    std::size_t n = std::min<std::size_t>(10, e.created_at.size());
    while (n > 0 && n < e.created_at.size() && (static_cast<unsigned char>(e.created_at[n]) & 0xC0) == 0x80) --n;
    // A shorter text is kept whole. If byte 10 continues a character that began at byte 9, n has
    // stepped back to 9 and that character is dropped entirely.
    r[0] = e.created_at.substr(0, n);
    r[1] = e.p1 + " - " + e.p2;
    r[2] = or_dash(e.pick);
    r[3] = safe_format(finite_or_zero(e.p1_prob), ".0%");
    // The engine's total pick, as the match table showed it, rather than the model's own total
    // text, which may name the other side of a neighbouring line. The line needs no spread.
    const double expected = finite_or_zero(e.expected_total);
    const std::string total_pick = bb_total_pick(expected, 0.0).text;
    // The expected total was made finite before both uses, so the pick and the figure in brackets
    // come from the same number: 221.0 is appended as "(exp 221)".
    r[4] = total_pick == kDash ? std::string(kDash) : total_pick + " (exp " + safe_format(expected, ".0f") + ")";
    r[5] = confidence_text(e.confidence);
    r[6] = result_text(e.status);
    return r;
}

std::vector<BbHistoryRow> bb_history_rows(const std::vector<BB_HistoryEntry>& entries) {
    std::vector<BbHistoryRow> rows;
    rows.reserve(entries.size());
    for (const auto& e : entries) rows.push_back(bb_history_row(e));
    // Cells are compared as text, which matches day order only for dates written year first with
    // zero padding. The time of day was cut off earlier, so entries of one day compare equal and
    // the stable sort leaves them in file order.
    std::stable_sort(rows.begin(), rows.end(), [](const BbHistoryRow& a, const BbHistoryRow& b) { return a[0] > b[0]; });
    return rows;
}

std::string bb_win_rate_text(double rate) { return safe_format(finite_or_zero(rate), ".1f"); }

// The entry count comes from the caller and is not checked against the figures in `s`.
std::string bb_history_summary(std::size_t entries, const bb_history_stats& s) {
    const std::string sep = "   ·   ";
    return "Записей: " + std::to_string(entries) + sep + "проверено: " + std::to_string(s.total_checked) + sep +
           "✅ " + std::to_string(s.won) + sep + "❌ " + std::to_string(s.lost) + sep + "ожидают: " +
           std::to_string(s.pending) + sep + "винрейт: " + bb_win_rate_text(s.win_rate) + "%";
}

std::string bb_history_stats_text(std::size_t entries, const bb_history_stats& s) {
    return "Всего прогнозов: " + std::to_string(entries) + "\nПроверено: " + std::to_string(s.total_checked) +
           "\nУспешных: " + std::to_string(s.won) + "\nНеудачных: " + std::to_string(s.lost) +
           "\nОжидают результата: " + std::to_string(s.pending) + "\nВинрейт: " + bb_win_rate_text(s.win_rate) +
           "%";
}

std::string bb_verify_done_text(const BbSettledCounts& c) {
    std::string text = "Проверено: ✅ " + std::to_string(c.won) + " / ❌ " + std::to_string(c.lost);
    // The sign comes from result_text, so the notice and the table use the same one. Counts of 3,
    // 1 and 2 give "Проверено: ✅ 3 / ❌ 1 / ➖ 2"; with none voided the last part is left out.
    if (c.voided > 0) text += " / " + std::string(result_text("void")) + " " + std::to_string(c.voided);
    return text;
}

}  // namespace tp
