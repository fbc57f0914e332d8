/*
 * Writes the accuracy report as CSV text and puts it on disk. export_metrics_csv computes the
 * summary and extended figures from one load of the samples, metrics_csv_text lays them out as
 * titled sections separated by empty rows, and write_report picks how the target is replaced. The
 * text is complete in memory before the target is touched. Absent figures become empty cells
 * throughout.
 */
#include "history/metrics_csv.h"

#include <algorithm>

#include "app/logging.h"
#include "history/csv_writer.h"
#include "history/file_output.h"
#include "records/safe.h"

namespace tp {
namespace {

const std::string RULE(24, '=');

std::string int_text(std::int64_t v) { return std::to_string(v); }
// Used for the calibration and ROC rates; the summary and confusion figures are written unrounded.
std::string r4(double v) { return csv_float(round_half_even(v, 4)); }

// The integer test comes before is_number, which accepts integers too, so weekly counts keep their
// integer text.
std::string json_cell(const Json& v) {
    if (v.is_null()) return "";
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    if (v.is_number()) return csv_float(v.get<double>());
    return json_dump(v);
}

void title(CsvWriter& w, const char* text) { w.row({RULE, text, RULE}); }

}  // namespace

std::string csv_float(double v) { return repr_double(v); }
// An empty cell keeps an absent figure apart from a measured 0.
std::string csv_float(const std::optional<double>& v) { return v ? csv_float(*v) : std::string(); }

std::string metrics_csv_text(const AccuracyMetrics& metrics, const ExtendedMetrics& ext) {
    CsvWriter w;
    // The mark has to be the first bytes of the text; it lets spreadsheet programs read the
    // Cyrillic titles as UTF-8.
    w.bom();
    title(w, "СВОДКА ПО РЫНКАМ");
    w.row(std::vector<std::string>(METRIC_CSV_HEADERS.begin(), METRIC_CSV_HEADERS.end()));
    for (const auto& [key, a] : metrics) {
        std::vector<std::string> row = {key,
                                        int_text(a.n),
                                        csv_float(a.accuracy),
                                        csv_float(a.brier),
                                        csv_float(a.logloss),
                                        csv_float(a.roi),
                                        csv_float(a.avg_prob)};
        // The extended figures are found by market name, not by position, so the two sets may
        // differ in order or length.
        const MarketExtended* e = nullptr;
        for (const auto& [k, me] : ext.markets)
            if (k == key) e = &me;
        const ConfusionFigures* c = nullptr;
        // The key must match the spelling in CONFUSION_THRESHOLDS; with another spelling there,
        // auc and the @0.5 columns would come out empty.
        if (e)
            for (const auto& [t, cf] : e->confusion)
                if (t == "0.5") c = &cf;
        if (e && c) {
            // These ten cells complete the seven above to 17 and must keep the order of
            // METRIC_CSV_HEADERS.
            row.insert(row.end(), {csv_float(e->auc), csv_float(c->precision), csv_float(c->recall),
                                   csv_float(c->f1), csv_float(c->specificity), csv_float(c->mcc),
                                   int_text(c->tp), int_text(c->fp), int_text(c->tn), int_text(c->fn)});
        } else {
            // Pads the seven summary cells with empty ones so the row keeps its full width.
            row.resize(METRIC_CSV_HEADERS.size());
        }
        w.row(row);
    }

    w.row({});
    title(w, "RELIABILITY (КАЛИБРОВКА)");
    w.row({"market", "bin", "n", "avg_prob", "actual", "ci_low", "ci_high"});
    for (const auto& [key, e] : ext.markets)
        for (const auto& r : e.reliability)
            w.row({key, r.label, int_text(r.n), r4(r.avg_prob), r4(r.actual), r4(r.ci_low), r4(r.ci_high)});

    w.row({});
    title(w, "ROC / AUC");
    w.row({"market", "threshold", "tpr", "fpr"});
    for (const auto& [key, e] : ext.markets)
        for (const auto& p : e.roc) w.row({key, csv_float(p.threshold), r4(p.tpr), r4(p.fpr)});

    w.row({});
    title(w, "МАТРИЦА ОШИБОК ПО ПОРОГАМ");
    w.row({"market", "threshold", "n", "tp", "fp", "tn", "fn", "precision", "recall", "f1",
           "specificity", "mcc"});
    for (const auto& [key, e] : ext.markets)
        for (const auto& [t, c] : e.confusion)
            w.row({key, t, int_text(c.n), int_text(c.tp), int_text(c.fp), int_text(c.tn),
                   int_text(c.fn), csv_float(c.precision), csv_float(c.recall), csv_float(c.f1),
                   csv_float(c.specificity), csv_float(c.mcc)});

    // Without weekly rows the section is left out, title included, since its header is built from
    // the first row.
    if (!ext.weekly.empty()) {
        w.row({});
        title(w, "ДИНАМИКА ПО НЕДЕЛЯМ");
        // The header is the first row's keys in character-code order; later rows give their
        // values under those keys (a missing key an empty cell).
        std::vector<std::string> header;
        for (const auto& [k, v] : weekly_row_fields(ext.weekly.front())) header.push_back(k);
        std::sort(header.begin(), header.end());
        w.row(header);
        for (const auto& row : ext.weekly) {
            const auto fields = weekly_row_fields(row);
            std::vector<std::string> cells;
            cells.reserve(header.size());
            for (const auto& h : header) {
                auto it = std::find_if(fields.begin(), fields.end(),
                                       [&](const auto& f) { return f.first == h; });
                cells.push_back(it == fields.end() ? std::string() : json_cell(it->second));
            }
            w.row(cells);
        }
    }
    return w.take();
}

namespace {

// A temporary sibling renamed into place, so the report is there whole or not at all. The
// name is the user's choice: through a link the linked file is replaced, and something that
// is not a plain file (a device, a pipe) is written in place, never replaced by a file.
bool write_report(const std::filesystem::path& path, const std::string& text, std::string* error) {
    namespace fs = std::filesystem;
    // The overloads that take ec report a failed file query through it rather than by an
    // exception, so the code can fall back to the path as given.
    std::error_code ec;
    fs::path target = path;
    if (fs::is_symlink(path, ec)) {
        fs::path resolved = fs::weakly_canonical(path, ec);
        // A link that cannot be resolved leaves target at the path the user gave.
        if (!ec) target = resolved;
    }
    const fs::file_status st = fs::status(target, ec);
    // A path that does not exist yet fails this test and takes the atomic road.
    if (!ec && fs::exists(st) && !fs::is_regular_file(st)) return write_file_direct(target, text, error);
    return write_file_atomic(target, text, error);
}

}  // namespace

bool export_metrics_csv(const std::filesystem::path& path, std::string_view sport) {
    // Both figure sets are gathered before the file is touched, so a failure here leaves an
    // existing report in place.
    const AccuracyReport report = compute_accuracy_report(sport);
    // The report takes the default number of weeks, 12.
    const std::string text = metrics_csv_text(report.summary, report.extended);
    std::string error;
    if (!write_report(path, text, &error)) {
        logger().error("metrics csv export failed: {}", error);
        return false;
    }
    return true;
}

}  // namespace tp
