#pragma once
// The accuracy report as one CSV file: summary per market, calibration, ROC points,
// confusion figures per threshold and the weekly series.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "history/metrics.h"

namespace tp {

/// The 17 columns of the summary section.
inline constexpr std::array<std::string_view, 17> METRIC_CSV_HEADERS = {
    "market",    "n",          "accuracy",         "brier",   "logloss",  "roi",
    "avg_prob",  "auc",        "precision@0.5",    "recall@0.5", "f1@0.5", "specificity@0.5",
    "mcc@0.5",   "tp@0.5",     "fp@0.5",           "tn@0.5",  "fn@0.5"};

/// The report text for given figures (BOM, ";" cells, CR LF rows).
std::string metrics_csv_text(const AccuracyMetrics& metrics, const ExtendedMetrics& ext);

/// Computes both metric sets for `sport` and writes the report to `path` (replacing its
/// content). False after logging "metrics csv export failed: ..." when the file could not be
/// opened, written or closed.
bool export_metrics_csv(const std::filesystem::path& path, std::string_view sport = "all");

/// A float as the report writes it: the shortest text that reads back to the same double,
/// fixed between 1e-4 and 1e16, exponent form otherwise (0.5, -0.05, 5e-05, 1e+16).
std::string csv_float(double v);
std::string csv_float(const std::optional<double>& v);

}  // namespace tp
