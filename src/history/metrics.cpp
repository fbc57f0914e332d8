/*
 * Turns resolved prediction samples into accuracy figures per market and per week, and renders
 * those figures as JSON. The compute_ functions load the samples of one sport and pass them to a
 * counterpart that works on given samples and reads no store itself. These build on the scoring
 * helpers: the summary and the weekly series share _brier, the summary and the extended figures
 * share roc_auc. A sample counts as a hit when its y is 1. A figure that cannot be computed stays
 * an empty optional until to_json writes it as null.
 */
#include "history/metrics.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <set>

#include "records/safe.h"

namespace tp {
namespace {

// The __extension__ keyword lets the non-standard 128-bit type through pedantic warning levels.
__extension__ typedef unsigned __int128 u128;

// Sort key that keeps NaN (only reachable through a damaged row) out of the ordering.
double sort_key(double p) { return std::isnan(p) ? -std::numeric_limits<double>::infinity() : p; }

// A zero denominator gives an absent figure instead of NaN or infinity, so confusion_at can pass
// its sums unchecked.
std::optional<double> ratio(std::int64_t num, std::int64_t den) {
    if (den == 0) return std::nullopt;
    return static_cast<double>(num) / static_cast<double>(den);
}

// 0.6 and 0.7 become "60%–70%". The ends are rounded to whole percents for show, while the binning
// compares the unrounded ones.
std::string pct_label(double lo, double hi) {
    return safe_format(lo, ".0%") + "\u2013" + safe_format(hi, ".0%");
}

Json opt_json(const std::optional<double>& v) { return v ? Json(*v) : Json(); }

}  // namespace

double _brier(double p, std::int64_t y) {
    const double d = p - static_cast<double>(y);
    return d * d;
}

double _log_loss(double p, std::int64_t y) {
    // Without the clamp a certain but wrong p would take log(0) and make the whole market's sum
    // infinite. With it, p = 0 and y = 1 costs -ln(1e-6), about 13.8.
    const double q = std::min(std::max(p, 1e-06), 0.999999);
    const double yd = static_cast<double>(y);
    return -(yd * std::log(q) + (1 - yd) * std::log(1 - q));
}

// The pairwise definition compares every hit with every miss. Counting, for each hit, the
// misses below it and equal to it over sorted lists gives the same sum exactly: the partial
// sums are multiples of 0.5 far below 2^53, so no rounding happens on either road.
std::optional<double> roc_auc(const SampleList& data) {
    // NaN probabilities are counted in n_pos and n_neg but kept out of the sorted lists, because
    // std::sort needs a real ordering. A pair with such a sample adds nothing to the score and
    // still counts in the divisor.
    std::vector<double> pos, neg;
    std::size_t n_pos = 0, n_neg = 0;
    for (const auto& s : data) {
        if (s.y == 1) {
            ++n_pos;
            if (!std::isnan(s.p)) pos.push_back(s.p);
        } else if (s.y == 0) {
            ++n_neg;
            if (!std::isnan(s.p)) neg.push_back(s.p);
        }
    }
    if (n_pos == 0 || n_neg == 0) return std::nullopt;
    std::sort(pos.begin(), pos.end());
    std::sort(neg.begin(), neg.end());
    // Doubling keeps ties whole numbers. Hits {0.6, 0.7} against misses {0.5, 0.6}: 0.6 beats one
    // and ties one (3), 0.7 beats both (4), so twice = 7 and the result is 3.5 / 4 = 0.875.
    std::uint64_t twice = 0;  // 2 x (pairs won) + (pairs tied)
    // below counts the misses under p, upto those at or under it. Both move forward only, because
    // pos is sorted ascending, so the counting is one pass over each list.
    std::size_t below = 0, upto = 0;
    for (double p : pos) {
        while (below < neg.size() && neg[below] < p) ++below;
        // Misses under p are also at or under it, so upto need not step over them again.
        if (upto < below) upto = below;
        while (upto < neg.size() && neg[upto] <= p) ++upto;
        twice += 2 * below + (upto - below);
    }
    const double score = static_cast<double>(twice) / 2.0;
    return score / static_cast<double>(n_pos * n_neg);
}

// Sorts the samples by falling p and sweeps the threshold down once, so tp and fp accumulate from
// point to point. A y other than 1 counts as a miss here, whereas roc_auc leaves out values other
// than 0 and 1.
std::vector<RocPoint> roc_curve(const SampleList& data, int points) {
    std::vector<RocPoint> curve;
    if (data.empty()) return curve;
    std::int64_t n_pos = 0;
    for (const auto& s : data)
        if (s.y == 1) ++n_pos;
    const std::int64_t n_neg = static_cast<std::int64_t>(data.size()) - n_pos;
    if (n_pos == 0 || n_neg == 0) return curve;
    std::vector<const ResolvedSample*> order;
    order.reserve(data.size());
    for (const auto& s : data) order.push_back(&s);
    // sort_key puts NaN last; comparing raw NaN would break the strict weak ordering that
    // std::stable_sort requires. The sweep then stops at the first one, since NaN >= t is false.
    std::stable_sort(order.begin(), order.end(), [](const ResolvedSample* a, const ResolvedSample* b) {
        return sort_key(a->p) > sort_key(b->p);
    });
    // The start point is fixed and ignores the samples: one with p = 1.0 first shows at the next
    // threshold, 0.9 for 10 points.
    curve.push_back({0.0, 0.0, 1.0});
    std::int64_t tp = 0, fp = 0;
    std::size_t pos = 0;
    for (int i = 1; i <= points; ++i) {
        const double t = 1.0 - static_cast<double>(i) / static_cast<double>(points);
        while (pos < order.size() && order[pos]->p >= t) {
            if (order[pos]->y == 1) ++tp;
            else ++fp;
            ++pos;
        }
        // The threshold is rounded for the output alone. For i = 9 of 10, t is 0.09999999999999998
        // and is reported as 0.1, but the samples were compared with the raw value.
        curve.push_back({static_cast<double>(tp) / static_cast<double>(n_pos),
                         static_cast<double>(fp) / static_cast<double>(n_neg),
                         round_half_even(t, 3)});
    }
    return curve;
}

// A NaN p fails the comparison and so counts as predicted negative. Without samples the counts are
// 0 and the rates stay absent.
ConfusionFigures confusion_at(const SampleList& data, double threshold) {
    ConfusionFigures c;
    for (const auto& s : data) {
        const bool predicted = s.p >= threshold;
        const bool actual = s.y == 1;
        if (predicted && actual) ++c.tp;
        else if (predicted) ++c.fp;
        else if (actual) ++c.fn;
        else ++c.tn;
    }
    c.n = c.tp + c.fp + c.tn + c.fn;
    c.threshold = threshold;
    c.precision = ratio(c.tp, c.tp + c.fp);
    c.recall = ratio(c.tp, c.tp + c.fn);
    // With tp = 0 both rates can be 0; the sum test then avoids 0 / 0 and leaves f1 absent.
    if (c.precision && c.recall && *c.precision + *c.recall != 0)
        c.f1 = (2 * *c.precision) * *c.recall / (*c.precision + *c.recall);
    c.specificity = ratio(c.tn, c.tn + c.fp);
    // The product overflows 64 bits past ~55,000 samples per class; form it exactly.
    const u128 prod = static_cast<u128>(c.tp + c.fp) * static_cast<u128>(c.tp + c.fn) *
                      static_cast<u128>(c.tn + c.fp) * static_cast<u128>(c.tn + c.fn);
    const double denom = std::sqrt(static_cast<double>(prod));
    // The root is 0 when one of the four sums is empty, and mcc then stays absent. With tp 3, fp
    // 1, tn 4, fn 2 the product is 4 * 5 * 5 * 6 = 600, its root 24.49, and mcc = (12 - 2) / 24.49
    // = 0.408.
    if (denom != 0) {
        const double num = static_cast<double>(c.tp * c.tn - c.fp * c.fn);
        c.mcc = num / denom;
    }
    return c;
}

std::vector<ReliabilityRow> reliability_table(const SampleList& data, int bins) {
    std::vector<ReliabilityRow> rows;
    if (data.empty() || bins < 1) return rows;
    const double width = 1.0 / bins;
    for (int i = 0; i < bins; ++i) {
        // The upper edge of one bin and the lower edge of the next come from the same product, so
        // rounding leaves neither a gap nor an overlap.
        const double lo = i * width;
        const double hi = (i + 1) * width;
        const bool last = i == bins - 1;
        std::int64_t n = 0, hits = 0;
        double sum_p = 0.0;
        for (const auto& s : data) {
            // Bins are half open, and the last one also takes p at or above its end, so 1.0 falls
            // into 90%–100% for 10 bins. A negative or NaN p falls into none.
            if ((lo <= s.p && s.p < hi) || (last && s.p >= hi)) {
                ++n;
                if (s.y == 1) ++hits;
                sum_p += s.p;
            }
        }
        if (n == 0) continue;
        const double actual = static_cast<double>(hits) / static_cast<double>(n);
        // The floor of 1e-09 keeps the interval from collapsing to a point when all samples hit or
        // all missed. 70 hits in 100 give 1.96 * sqrt(0.21 / 100) = 0.09, so 0.61 to 0.79.
        const double margin = 1.96 * std::sqrt(std::max(actual * (1 - actual), 1e-09) / static_cast<double>(n));
        rows.push_back({pct_label(lo, hi), n, sum_p / static_cast<double>(n), actual,
                        std::max(0.0, actual - margin), std::min(1.0, actual + margin)});
    }
    return rows;
}

std::vector<std::pair<std::string, Json>> weekly_row_fields(const WeeklyRow& row) {
    std::vector<std::pair<std::string, Json>> out;
    out.emplace_back("week", row.week);
    // Markets are matched to keys by position, so row.markets must follow the order of
    // MARKET_KEYS.
    for (std::size_t m = 0; m < row.markets.size() && m < MARKET_KEYS.size(); ++m) {
        const std::string key(MARKET_KEYS[m]);
        out.emplace_back(key + "_n", row.markets[m].n);
        out.emplace_back(key + "_acc", opt_json(row.markets[m].acc));
        out.emplace_back(key + "_brier", opt_json(row.markets[m].brier));
    }
    return out;
}

std::vector<WeeklyRow> weekly_accuracy_of(const ResolvedSamples& markets, int last_weeks) {
    // Weeks are gathered over all markets together, so a row has an entry for each market, with n
    // = 0 and absent figures where a market had no sample that week.
    std::set<std::string> weeks;
    for (const auto& m : markets)
        for (const auto& s : m.samples) weeks.insert(s.iso_week);
    std::vector<WeeklyRow> rows;
    if (weeks.empty()) return rows;
    std::vector<std::string> ordered(weeks.begin(), weeks.end());  // byte order, as text
    // The slice that starts last_weeks places from the end (0 keeps every week).
    std::size_t first = 0;
    // Of 20 weeks, 12 gives first = 8 and keeps the last 12. A count as large as the history or
    // larger keeps it whole.
    if (last_weeks > 0) {
        if (static_cast<std::size_t>(last_weeks) < ordered.size()) first = ordered.size() - last_weeks;
    } else if (last_weeks < 0) {
        // A negative count drops that many of the oldest weeks: -3 starts at index 3. Widening
        // before the negation keeps the smallest int from overflowing.
        first = std::min(ordered.size(), static_cast<std::size_t>(-static_cast<long long>(last_weeks)));
    }
    for (std::size_t w = first; w < ordered.size(); ++w) {
        WeeklyRow row;
        row.week = ordered[w];
        for (const auto& m : markets) {
            WeeklyMarket wm;
            std::int64_t hits = 0;
            double brier = 0.0;
            for (const auto& s : m.samples) {
                if (s.iso_week != row.week) continue;
                ++wm.n;
                if (s.y == 1) ++hits;
                brier += _brier(s.p, s.y);
            }
            if (wm.n > 0) {
                wm.acc = static_cast<double>(hits) / static_cast<double>(wm.n);
                wm.brier = brier / static_cast<double>(wm.n);
            }
            row.markets.push_back(wm);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<WeeklyRow> compute_weekly_accuracy(std::string_view sport, int last_weeks) {
    return weekly_accuracy_of(load_resolved_predictions(sport), last_weeks);
}

ExtendedMetrics extended_metrics_of(const ResolvedSamples& markets) {
    ExtendedMetrics out;
    for (const auto& m : markets) {
        MarketExtended e;
        e.n = static_cast<std::int64_t>(m.samples.size());
        e.auc = roc_auc(m.samples);
        e.roc = roc_curve(m.samples);
        e.reliability = reliability_table(m.samples);
        for (const auto& [key, t] : CONFUSION_THRESHOLDS)
            e.confusion.emplace_back(std::string(key), confusion_at(m.samples, t));
        out.markets.emplace_back(m.market, std::move(e));
    }
    return out;
}

namespace {
ExtendedMetrics _extended_with_weekly(const ResolvedSamples& markets, int last_weeks) {
    ExtendedMetrics out = extended_metrics_of(markets);
    out.weekly = weekly_accuracy_of(markets, last_weeks);
    // Counted after the slice, so it never exceeds a positive last_weeks.
    out.weeks_available = static_cast<std::int64_t>(out.weekly.size());
    return out;
}
}  // namespace

ExtendedMetrics compute_extended_metrics(std::string_view sport) {
    return _extended_with_weekly(load_resolved_predictions(sport), 12);
}

AccuracyMetrics accuracy_metrics_of(const ResolvedSamples& markets) {
    // The last edge lies above 1 so that the half-open test still takes p = 1.0; the label is cut
    // back to 100% below.
    static constexpr std::pair<double, double> edges[] = {
        {0.0, 0.45}, {0.45, 0.55}, {0.55, 0.65}, {0.65, 0.75}, {0.75, 1.01}};
    AccuracyMetrics out;
    for (const auto& m : markets) {
        MarketAccuracy a;
        const auto& data = m.samples;
        a.n = static_cast<std::int64_t>(data.size());
        // A market without samples keeps its place with n = 0 and absent figures; going on would
        // divide by zero.
        if (a.n == 0) {
            out.emplace_back(m.market, std::move(a));
            continue;
        }
        const double n = static_cast<double>(a.n);
        std::int64_t hits = 0;
        double brier = 0.0, logloss = 0.0, sum_p = 0.0;
        double won = 0.0, lost = 0.0, turnover = 0.0;
        bool staked = false;
        for (const auto& s : data) {
            if (s.y == 1) ++hits;
            brier += _brier(s.p, s.y);
            logloss += _log_loss(s.p, s.y);
            sum_p += s.p;
            // The factor 4 stands in won, lost and turnover alike, so it cancels out of the ratio.
            // One hit and one miss at kelly 0.05 stake 0.2 each: won 0.18, lost 0.2, roi = -0.02 /
            // 0.4 = -0.05.
            if (s.kelly > 0) {
                staked = true;
                if (s.y == 1) won += (BB_ODDS - 1.0) * s.kelly * 4;
                else if (s.y == 0) lost += s.kelly * 4;
                turnover += s.kelly * 4;
            }
        }
        a.accuracy = static_cast<double>(hits) / n;
        a.brier = brier / n;
        a.logloss = logloss / n;
        if (staked && turnover > 0) a.roi = (won - lost) / turnover;
        for (const auto& [lo, hi] : edges) {
            std::int64_t bn = 0, bh = 0;
            double bp = 0.0;
            for (const auto& s : data) {
                if (lo <= s.p && s.p < hi) {
                    ++bn;
                    if (s.y == 1) ++bh;
                    bp += s.p;
                }
            }
            if (bn == 0) continue;
            a.bins.push_back({pct_label(lo, std::min(hi, 1.0)), bn, bp / static_cast<double>(bn),
                              static_cast<double>(bh) / static_cast<double>(bn)});
        }
        a.auc = roc_auc(data);
        a.avg_prob = sum_p / n;
        out.emplace_back(m.market, std::move(a));
    }
    return out;
}

AccuracyMetrics compute_accuracy_metrics(std::string_view sport) {
    return accuracy_metrics_of(load_resolved_predictions(sport));
}

AccuracyReport accuracy_report_of(const ResolvedSamples& markets, int last_weeks) {
    // The extended figures cost as much as the rest together: they run beside them.
    auto extended = std::async(std::launch::async, [&] { return extended_metrics_of(markets); });
    // From here on both threads read markets, and neither writes to it. If this one throws, the
    // future's destructor waits for the worker, so the captured reference stays valid.
    AccuracyReport out;
    out.summary = accuracy_metrics_of(markets);
    std::vector<WeeklyRow> weekly = weekly_accuracy_of(markets, last_weeks);
    // get() rethrows what the worker threw. The assignment replaces all of out.extended, so the
    // weekly rows must go in after it.
    out.extended = extended.get();
    out.extended.weekly = std::move(weekly);
    out.extended.weeks_available = static_cast<std::int64_t>(out.extended.weekly.size());
    return out;
}

AccuracyReport compute_accuracy_report(std::string_view sport, int last_weeks) {
    return accuracy_report_of(load_resolved_predictions(sport), last_weeks);
}

// A market without samples still appears, with n = 0, null figures and an empty bins array.
Json to_json(const AccuracyMetrics& m) {
    Json out = Json::object();
    for (const auto& [key, a] : m) {
        Json bins = Json::array();
        for (const auto& b : a.bins)
            bins.push_back({{"label", b.label}, {"n", b.n}, {"avg_prob", b.avg_prob}, {"actual", b.actual}});
        out[key] = {{"n", a.n},
                    {"accuracy", opt_json(a.accuracy)},
                    {"brier", opt_json(a.brier)},
                    {"logloss", opt_json(a.logloss)},
                    {"roi", opt_json(a.roi)},
                    {"bins", bins},
                    {"auc", opt_json(a.auc)},
                    {"avg_prob", opt_json(a.avg_prob)}};
    }
    return out;
}

Json to_json(const ExtendedMetrics& m) {
    Json markets = Json::object();
    for (const auto& [key, e] : m.markets) {
        Json roc = Json::array();
        for (const auto& r : e.roc) roc.push_back({{"tpr", r.tpr}, {"fpr", r.fpr}, {"threshold", r.threshold}});
        Json rel = Json::array();
        for (const auto& r : e.reliability)
            rel.push_back({{"label", r.label}, {"n", r.n}, {"avg_prob", r.avg_prob}, {"actual", r.actual},
                           {"ci_low", r.ci_low}, {"ci_high", r.ci_high}});
        Json conf = Json::object();
        for (const auto& [t, c] : e.confusion)
            conf[t] = {{"n", c.n}, {"tp", c.tp}, {"fp", c.fp}, {"tn", c.tn}, {"fn", c.fn},
                       {"threshold", c.threshold}, {"precision", opt_json(c.precision)},
                       {"recall", opt_json(c.recall)}, {"f1", opt_json(c.f1)},
                       {"specificity", opt_json(c.specificity)}, {"mcc", opt_json(c.mcc)}};
        markets[key] = {{"n", e.n}, {"auc", opt_json(e.auc)}, {"roc", roc}, {"reliability", rel},
                        {"confusion", conf}};
    }
    Json weekly = Json::array();
    for (const auto& w : m.weekly) {
        Json row = Json::object();
        // The CSV report uses the same field list, so a key added to weekly_row_fields shows up in
        // both outputs.
        for (auto& [k, v] : weekly_row_fields(w)) row[k] = v;
        weekly.push_back(row);
    }
    return {{"markets", markets}, {"weekly", weekly}, {"weeks_available", m.weeks_available}};
}

}  // namespace tp
