#pragma once
// Accuracy figures of the prediction history: scoring primitives, the calibration table, the
// weekly series, the extended metrics and the per-market summary. An absent figure (no
// samples, one class only, a zero denominator) is std::nullopt, never 0.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "history/resolved_samples.h"

namespace tp {

/// The decimal price assumed for every staked pick in the return on stake.
inline constexpr double BB_ODDS = 1.9;

// --- scoring primitives ---------------------------------------------------------------

/// (p - y)^2.
double _brier(double p, std::int64_t y);
/// -(y ln q + (1 - y) ln(1 - q)) with q = p clamped into 1e-6..0.999999.
double _log_loss(double p, std::int64_t y);

struct RocPoint {
    double tpr = 0.0;
    double fpr = 0.0;
    double threshold = 0.0;  // rounded to 3 decimals
};

struct ConfusionFigures {
    std::int64_t n = 0, tp = 0, fp = 0, tn = 0, fn = 0;
    double threshold = 0.0;
    std::optional<double> precision, recall, f1, specificity, mcc;
};

/// The Mann-Whitney statistic over all (hit, miss) pairs, ties counting one half; absent
/// without a hit or a miss. Samples whose y is neither 1 nor 0 take no part.
std::optional<double> roc_auc(const SampleList& data);
/// `points` + 1 points from threshold 1.0 down to 0.0; empty without a hit or a miss.
std::vector<RocPoint> roc_curve(const SampleList& data, int points = 10);
/// Counts at `threshold` (p >= threshold is predicted positive) and the rates.
ConfusionFigures confusion_at(const SampleList& data, double threshold = 0.5);

// --- calibration and weekly series ---------------------------------------------------

struct ReliabilityRow {
    std::string label;  // "60%–70%"
    std::int64_t n = 0;
    double avg_prob = 0.0, actual = 0.0, ci_low = 0.0, ci_high = 0.0;
};

/// Equal-width bins (only those that hold samples) with a 95 % interval of the hit share.
std::vector<ReliabilityRow> reliability_table(const SampleList& data, int bins = 10);

struct WeeklyMarket {
    std::int64_t n = 0;
    std::optional<double> acc, brier;
};

struct WeeklyRow {
    std::string week;
    std::vector<WeeklyMarket> markets;  // one per market of MARKET_KEYS, in order
};

/// The row's 13 keys in their order (week, then each market's _n, _acc, _brier) with values.
std::vector<std::pair<std::string, Json>> weekly_row_fields(const WeeklyRow& row);

/// One row per ISO week, oldest first, the newest `last_weeks` weeks (0: all).
std::vector<WeeklyRow> compute_weekly_accuracy(std::string_view sport = "all", int last_weeks = 12);
std::vector<WeeklyRow> weekly_accuracy_of(const ResolvedSamples& markets, int last_weeks = 12);

// --- extended metrics ----------------------------------------------------------------

/// The thresholds of the confusion figures and their keys.
inline constexpr std::pair<std::string_view, double> CONFUSION_THRESHOLDS[] = {
    {"0.5", 0.5}, {"0.55", 0.55}, {"0.6", 0.6}, {"0.65", 0.65}};

struct MarketExtended {
    std::int64_t n = 0;
    std::optional<double> auc;
    std::vector<RocPoint> roc;
    std::vector<ReliabilityRow> reliability;
    std::vector<std::pair<std::string, ConfusionFigures>> confusion;  // "0.5" .. "0.65"
};

struct ExtendedMetrics {
    std::vector<std::pair<std::string, MarketExtended>> markets;  // MARKET_KEYS order
    std::vector<WeeklyRow> weekly;
    std::int64_t weeks_available = 0;
};

/// Reads the store once (the samples serve the weekly series too).
ExtendedMetrics compute_extended_metrics(std::string_view sport = "all");
/// The market part from given samples (the weekly part is left empty).
ExtendedMetrics extended_metrics_of(const ResolvedSamples& markets);

// --- accuracy summary ----------------------------------------------------------------

struct AccuracyBin {
    std::string label;  // "45%–55%"
    std::int64_t n = 0;
    double avg_prob = 0.0, actual = 0.0;
};

struct MarketAccuracy {
    std::int64_t n = 0;
    std::optional<double> accuracy, brier, logloss, roi;
    std::vector<AccuracyBin> bins;
    std::optional<double> auc, avg_prob;
};

using AccuracyMetrics = std::vector<std::pair<std::string, MarketAccuracy>>;  // MARKET_KEYS order

AccuracyMetrics compute_accuracy_metrics(std::string_view sport = "all");
AccuracyMetrics accuracy_metrics_of(const ResolvedSamples& markets);

/// Every figure of one request from a single read of the store: the summary, the extended
/// figures with their weekly series (the newest `last_weeks` weeks).
struct AccuracyReport {
    AccuracyMetrics summary;
    ExtendedMetrics extended;
};
AccuracyReport accuracy_report_of(const ResolvedSamples& markets, int last_weeks = 12);
AccuracyReport compute_accuracy_report(std::string_view sport = "all", int last_weeks = 12);

/// JSON forms (absent figures as null) for consumers that want key-value data.
Json to_json(const AccuracyMetrics& m);
Json to_json(const ExtendedMetrics& m);

}  // namespace tp
