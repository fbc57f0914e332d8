/*
 * Turns resolved prediction samples into the finished strings of the accuracy page.
 * load_accuracy_view reads the samples once and derives both figure sets from that read, so the
 * cards and the advanced rows describe the same history. accuracy_view_of then walks MARKET_LABELS
 * rather than the metrics, which fixes the display order and leaves out rows for keys without a
 * label. AccuracyFreshness stands apart from this path: it only compares change counts to tell
 * whether a view is still current.
 */
#include "ui/tabs/accuracy_view.h"

#include "history/resolved_samples.h"
#include "records/safe.h"

namespace tp {

namespace {

// An absent value becomes a dash, so it can't be mistaken for a computed 0.000.
std::string three_decimals(const std::optional<double>& v) {
    return v ? format_fixed(*v, 3) : std::string("—");
}

std::string four_decimals(const std::optional<double>& v) {
    return v ? format_fixed(*v, 4) : std::string("—");
}

}  // namespace

std::string market_label(std::string_view key) {
    for (const auto& [k, label] : MARKET_LABELS)
        if (k == key) return std::string(label);
    return std::string(key);
}

std::string accuracy_summary_text(std::int64_t resolved) {
    std::string s = "Источник: локальная история (SQLite). Рынок с разрешённым результатом: ";
    s += std::to_string(resolved);
    s += "   ·   коэффициентная база ROI: ";
    s += format_fixed(BB_ODDS, 2);
    s += "\n";
    if (resolved == 0) s += ACC_PENDING_HINT;
    return s;
}

std::string accuracy_card_text(const MarketAccuracy& m) {
    if (m.n == 0) return std::string(ACC_NO_DATA_CARD);
    std::string s;
    s += "ставок: " + std::to_string(m.n) + "\n";
    s += "точность: " + safe_format(m.accuracy, ".1%") + "\n";
    s += "Brier: " + four_decimals(m.brier) + "\n";
    s += "LogLoss: " + four_decimals(m.logloss) + "\n";
    s += "AUC: " + three_decimals(m.auc) + "\n";
    s += "ROI: " + (m.roi ? safe_format(m.roi, "+.1%") : std::string("—")) + "\n";
    s += "ср. вероятность: " + safe_format(m.avg_prob, ".1%");
    return s;
}

AccuracyView accuracy_view_of(const AccuracyMetrics& metrics, const ExtendedMetrics& ext) {
    AccuracyView v;

    // Advanced table first: it is refreshed even when the summary reports a read failure.
    for (const auto& [key, label] : MARKET_LABELS) {
        const MarketExtended* em = nullptr;
        for (const auto& [k, e] : ext.markets)
            if (k == key) em = &e;
        // A market that is absent and one with no samples are treated alike: neither gets a row.
        if (!em || em->n == 0) continue;
        const ConfusionFigures* cm = nullptr;
        // The threshold is compared as text, so only a key spelled exactly "0.5" is found;
        // otherwise the default-constructed figures fill the row.
        for (const auto& [t, c] : em->confusion)
            if (t == "0.5") cm = &c;
        const ConfusionFigures none{};
        const ConfusionFigures& c = cm ? *cm : none;
        v.advanced_rows.push_back({market_label(key), std::to_string(em->n), three_decimals(em->auc),
                                   safe_format(c.precision, ".1%"), safe_format(c.recall, ".1%"),
                                   safe_format(c.f1, ".3f"), safe_format(c.specificity, ".1%"),
                                   safe_format(c.mcc, ".3f")});
    }
    if (v.advanced_rows.empty()) {
        v.advanced_rows.push_back({"нет рассчитанных исходов", "—", "—", "—", "—", "—", "—", "—"});
        v.advanced_hint = ACC_PENDING_HINT;
    } else {
        v.advanced_hint = ACC_ADVANCED_HINT;
    }

    // Metrics with no entries at all end here, with the advanced part already filled. Entries that
    // all have n == 0 go on instead and get the pending hint in the summary.
    if (metrics.empty()) {
        v.no_markets = true;
        v.summary = ACC_READ_FAILED;
        return v;
    }
    std::int64_t resolved = 0;
    for (const auto& [k, m] : metrics) resolved += m.n;
    v.summary = accuracy_summary_text(resolved);

    for (const auto& [key, label] : MARKET_LABELS) {
        const MarketAccuracy* m = nullptr;
        for (const auto& [k, a] : metrics)
            if (k == key) m = &a;
        // A market missing from the metrics still gets a card, which keeps one card per label.
        const MarketAccuracy empty{};
        const MarketAccuracy& a = m ? *m : empty;
        v.cards.emplace_back(std::string(key), accuracy_card_text(a));
        if (a.n == 0) continue;
        for (const AccuracyBin& b : a.bins)
            v.calibration_rows.push_back({market_label(key), b.label, std::to_string(b.n),
                                          safe_format(b.avg_prob, ".1%"),
                                          safe_format(b.actual, ".1%")});
    }
    return v;
}

AccuracyFreshness::Need AccuracyFreshness::on_show(std::uint64_t changes) const {
    // A running computation is judged first, since its figures will replace the shown ones. With a
    // run begun at 7, a count of 7 gives None and 8 gives ComputeAfter; with no run, shown 7
    // against 8 gives Compute, as does a page with nothing shown yet.
    if (running_) return *running_ == changes ? Need::None : Need::ComputeAfter;
    return shown_ && *shown_ == changes ? Need::None : Need::Compute;
}

AccuracyView load_accuracy_view(std::string_view sport) {
    const ResolvedSamples samples = load_resolved_predictions(sport);
    AccuracyView v = accuracy_view_of(accuracy_metrics_of(samples), extended_metrics_of(samples));
    v.sport = std::string(sport);
    return v;
}

}  // namespace tp
