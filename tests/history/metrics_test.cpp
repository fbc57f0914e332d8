/*
 * Checks the scoring functions against hand-worked figures, then the aggregates built on them, and
 * finally the figures read from a prediction store. Pure scoring cases build their lists with S(),
 * while the summary, weekly and extended cases place such lists in the four-market structure from
 * empty_resolved_samples(). Store cases insert rows by SQL and then call the compute functions by
 * sport name. Exact comparison is used where the expected double is fixed to the last bit, and a
 * small tolerance where rounding can differ. The last test compares three figures with
 * scikit-learn and is skipped when that library is absent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "history/metrics.h"
#include "history/prediction_store.h"
#include "history_fixture.h"

namespace tp::test {
namespace {

// Gives every sample the same week and a kelly of 0.0, so lists built here put no stake on
// anything; tests of the return or of several weeks add their samples themselves.
SampleList S(std::initializer_list<std::pair<double, int>> items, const char* week = "2025-W01") {
    SampleList out;
    for (auto [p, y] : items) out.push_back({p, y, 0.0, week});
    return out;
}

TEST(Scoring, BrierAndLogLoss) {
    EXPECT_EQ(_brier(0.5, 0), 0.25);
    // An error of 0.001 squared is 1e-06, but 1 - 0.999 is not exact in binary, hence the
    // tolerance.
    EXPECT_NEAR(_brier(0.999, 1), 1e-06, 1e-12);
    EXPECT_EQ(_log_loss(0.5, 1), 0.6931471805599453);
    EXPECT_EQ(_log_loss(0.5, 0), 0.6931471805599453);
    // Certain but wrong forecasts stay finite: the expected value is -ln(1e-06), so the
    // probability is held at least 1e-06 away from 0. The next case ends in different digits
    // because 1 - (1 - 1e-06) is rounded before the logarithm is taken.
    EXPECT_EQ(_log_loss(0.0, 1), 13.815510557964274);
    EXPECT_EQ(_log_loss(1.0, 0), 13.815510557935518);
}

TEST(Scoring, RocAuc) {
    EXPECT_EQ(roc_auc(S({{0.9, 1}, {0.1, 0}})), 1.0);
    EXPECT_EQ(roc_auc(S({{0.1, 1}, {0.9, 0}})), 0.0);
    // A tied pair counts one half, so a single tie gives 0.5.
    EXPECT_EQ(roc_auc(S({{0.5, 1}, {0.5, 0}})), 0.5);
    // Without at least one sample of each class there is no pair to rank, and the result is empty
    // rather than 0 or 0.5.
    EXPECT_EQ(roc_auc(S({})), std::nullopt);
    EXPECT_EQ(roc_auc(S({{0.5, 1}, {0.7, 1}})), std::nullopt);
    SampleList odd = S({{0.9, 1}, {0.1, 0}});
    odd.push_back({0.5, 2, 0.0, ""});  // neither class: no part in the pairs
    EXPECT_EQ(roc_auc(odd), 1.0);
}

// The definition, pair by pair, for comparison with the counting form.
double pairwise_auc(const SampleList& d) {
    // Needs both classes present, since otherwise the final division is 0 by 0. Any y other than 1
    // lands in the negatives, so this helper suits 0/1 outcomes and not the odd sample used in the
    // test above.
    std::vector<double> pos, neg;
    for (const auto& s : d) (s.y == 1 ? pos : neg).push_back(s.p);
    double sum = 0.0;
    for (double p : pos)
        for (double n : neg) sum += p > n ? 1.0 : p == n ? 0.5 : 0.0;
    return sum / static_cast<double>(pos.size() * neg.size());
}

TEST(Scoring, RocAucEqualsThePairwiseDefinitionExactly) {
    // The fixed seed makes each run use the same samples. Sizes grow from 50 to 753 before the two
    // extra samples are added.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        SampleList d;
        const int n = 50 + round * 37;
        // Probabilities take one of 20 values, from 1/21 to 20/21, so ties are frequent. The
        // braces evaluate the two draws left to right, which keeps the sequence reproducible.
        for (int i = 0; i < n; ++i)
            d.push_back({(1 + static_cast<int>(rng() % 20)) / 21.0, static_cast<std::int64_t>(rng() % 2), 0, ""});
        // One sample of each class guarantees that roc_auc has a value to dereference. The two
        // also tie with each other, as 0.5 is no multiple of 1/21.
        d.push_back({0.5, 1, 0, ""});
        d.push_back({0.5, 0, 0, ""});
        // Exact equality is possible because the pair sum consists of whole and half units, which
        // a double holds exactly at these sizes, leaving one division to round.
        EXPECT_EQ(*roc_auc(d), pairwise_auc(d)) << round;
    }
}

TEST(Scoring, RocCurveWorkedExample) {
    // Thresholds run from 1.0 down to 0.0 in ten steps. With two positives and two negatives each
    // sample moves its rate by 0.5: at 0.9 the 0.95 hit enters, and at 0.6 both 0.62 samples enter
    // together, giving (1.0, 0.5). The 0.3 negative is not yet counted in the row labelled 0.3 and
    // appears at 0.2.
    const auto curve = roc_curve(S({{0.95, 1}, {0.62, 0}, {0.62, 1}, {0.3, 0}}));
    const double want[11][3] = {{0.0, 0.0, 1.0}, {0.5, 0.0, 0.9}, {0.5, 0.0, 0.8}, {0.5, 0.0, 0.7},
                                {1.0, 0.5, 0.6}, {1.0, 0.5, 0.5}, {1.0, 0.5, 0.4}, {1.0, 0.5, 0.3},
                                {1.0, 1.0, 0.2}, {1.0, 1.0, 0.1}, {1.0, 1.0, 0.0}};
    // The size is asserted first because the loop indexes the curve without a bounds check.
    ASSERT_EQ(curve.size(), 11u);
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(curve[i].tpr, want[i][0]) << i;
        EXPECT_EQ(curve[i].fpr, want[i][1]) << i;
        EXPECT_EQ(curve[i].threshold, want[i][2]) << i;
    }
    // The second argument is the number of steps, so the curve has one point more: 2 steps give
    // 1.0, 0.5 and 0.0, and 0 steps still give one point.
    const auto two = roc_curve(S({{0.9, 1}, {0.2, 0}}), 2);
    ASSERT_EQ(two.size(), 3u);
    EXPECT_EQ(two[1].threshold, 0.5);
    EXPECT_EQ(two[2].threshold, 0.0);
    EXPECT_EQ(roc_curve(S({{0.9, 1}, {0.2, 0}}), 0).size(), 1u);
    // With no negatives the false positive rate has no denominator, and the whole curve is empty.
    EXPECT_TRUE(roc_curve(S({{0.9, 1}})).empty());
}

TEST(Scoring, ConfusionWorkedExample) {
    // tp 3, fp 1, tn 4, fn 2 at 0.5.
    const auto c = confusion_at(S({{0.9, 1}, {0.8, 1}, {0.5, 1}, {0.6, 0}, {0.1, 0}, {0.2, 0},
                                   {0.3, 0}, {0.4, 0}, {0.4, 1}, {0.1, 1}}));
    // The positive sample at exactly 0.5 counts as predicted positive, which makes tp 3. Precision
    // is 3/4, recall 3/5, specificity 4/5, and mcc is (3*4 - 1*2) / sqrt(4*5*5*6) = 10 /
    // sqrt(600), about 0.408.
    EXPECT_EQ(c.n, 10);
    EXPECT_EQ(c.tp, 3);
    EXPECT_EQ(c.fp, 1);
    EXPECT_EQ(c.tn, 4);
    EXPECT_EQ(c.fn, 2);
    EXPECT_EQ(c.precision, 0.75);
    EXPECT_EQ(c.recall, 0.6);
    EXPECT_EQ(c.f1, 0.6666666666666665);
    EXPECT_EQ(c.specificity, 0.8);
    EXPECT_EQ(c.mcc, 0.408248290463863);

    // An empty list still reports the threshold it was asked for, while all five ratios are
    // absent.
    const auto empty = confusion_at({}, 0.55);
    EXPECT_EQ(empty.n, 0);
    EXPECT_EQ(empty.threshold, 0.55);
    // These are optionals, so the test is for presence: a ratio of 0.0 would fail here too.
    EXPECT_FALSE(empty.precision || empty.recall || empty.f1 || empty.specificity || empty.mcc);

    // Nothing reaches 0.5, so tp and fp are both 0. Precision is then 0/0 and absent, and f1 and
    // mcc go with it, but recall is a real 0/1 and specificity a real 1/1.
    const auto below = confusion_at(S({{0.2, 1}, {0.3, 0}}), 0.5);
    EXPECT_EQ(below.precision, std::nullopt);
    EXPECT_EQ(below.recall, 0.0);
    EXPECT_EQ(below.f1, std::nullopt);
    EXPECT_EQ(below.specificity, 1.0);
    EXPECT_EQ(below.mcc, std::nullopt);

    const auto perfect = confusion_at(S({{0.9, 1}, {0.1, 0}}));
    for (auto v : {perfect.precision, perfect.recall, perfect.f1, perfect.specificity, perfect.mcc})
        EXPECT_EQ(v, 1.0);
}

TEST(Scoring, MccProductBeyondSixtyFourBits) {
    // Each of the four marginal sums is 70001, and their product is about 2.4e19, above the
    // unsigned 64-bit limit of about 1.8e19. Integer multiplication would wrap, so the expected
    // value is computed in doubles and comes to 69999/70001.
    SampleList d;
    for (int i = 0; i < 70000; ++i) d.push_back({0.9, 1, 0, ""});
    for (int i = 0; i < 70000; ++i) d.push_back({0.1, 0, 0, ""});
    d.push_back({0.1, 1, 0, ""});
    d.push_back({0.9, 0, 0, ""});
    const auto c = confusion_at(d);
    const double tp = 70000, fp = 1, tn = 70000, fn = 1;
    EXPECT_NEAR(*c.mcc, (tp * tn - fp * fn) / std::sqrt((tp + fp) * (tp + fn) * (tn + fp) * (tn + fn)), 1e-15);
}

// Only the mean probability gets a tolerance, as it comes from a sum of rounded values; the hit
// rate and the interval ends must match exactly.
void expect_row(const ReliabilityRow& r, const char* label, std::int64_t n, double avg, double actual,
                double lo, double hi) {
    EXPECT_EQ(r.label, label);
    EXPECT_EQ(r.n, n);
    EXPECT_NEAR(r.avg_prob, avg, 1e-15);
    EXPECT_EQ(r.actual, actual);
    EXPECT_EQ(r.ci_low, lo);
    EXPECT_EQ(r.ci_high, hi);
}

TEST(Calibration, WorkedExamples) {
    // Ten bins are used here and those without samples are left out, so four samples give three
    // rows. The interval is the rate plus or minus 1.96 * sqrt(rate * (1 - rate) / n), cut to
    // 0..1. In the one-sample bins that variance would be 0, yet the width is 6.198e-05, which is
    // 1.96 * sqrt(1e-09), so the variance has a small floor.
    auto rows = reliability_table(S({{0.05, 0}, {0.15, 1}, {0.15, 0}, {0.95, 1}}));
    ASSERT_EQ(rows.size(), 3u);
    expect_row(rows[0], "0%–10%", 1, 0.05, 0.0, 0.0, 6.198064213930024e-05);
    expect_row(rows[1], "10%–20%", 2, 0.15, 0.5, 0.0, 1.0);
    expect_row(rows[2], "90%–100%", 1, 0.95, 1.0, 0.9999380193578608, 1.0);

    // Three hits of four give 0.75 with a half width of 1.96 * sqrt(0.75 * 0.25 / 4), about 0.424:
    // the lower end is 0.326 and the upper end, 1.174, is cut to 1.0.
    rows = reliability_table(S({{0.62, 1}, {0.64, 1}, {0.66, 0}, {0.68, 1}}));
    ASSERT_EQ(rows.size(), 1u);
    expect_row(rows[0], "60%–70%", 4, 0.65, 0.75, 0.3256475521456251, 1.0);

    struct Edge {
        double p;
        const char* label;
    };
    // Values on a decimal edge depend on binary rounding. 0.5 opens its bin, but 3 * 0.1, 6 * 0.1
    // and 7 * 0.1 come out slightly above 0.3, 0.6 and 0.7, which agrees with those three landing
    // one bin lower. Changing how edges are computed can move them.
    for (Edge e : {Edge{0.5, "50%–60%"}, Edge{0.3, "20%–30%"}, Edge{0.6, "50%–60%"}, Edge{0.7, "60%–70%"}}) {
        rows = reliability_table(S({{e.p, 1}}));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].label, e.label) << e.p;
    }
    EXPECT_EQ(reliability_table(S({{0.2, 1}, {0.999, 0}}), 1).at(0).label, "0%–100%");
    // Edges at 1/3 and 2/3 appear in the label as rounded whole percents.
    EXPECT_EQ(reliability_table(S({{0.5, 1}}), 3).at(0).label, "33%–67%");
    EXPECT_TRUE(reliability_table({}, 10).empty());
}

TEST(Weekly, WorkedExample) {
    ResolvedSamples m = empty_resolved_samples();
    m[0].samples = S({{0.8, 1}, {0.6, 0}}, "2025-W01");
    m[0].samples.push_back({0.7, 1, 0, "2025-W02"});
    m[1].samples = S({{0.55, 1}}, "2025-W02");
    // Weeks are the union over the markets, oldest first. The second market has nothing in W01, so
    // that week holds n 0 and no accuracy for it instead of being dropped. The W01 Brier score of
    // the first market is (0.04 + 0.36) / 2 = 0.2.
    const auto rows = weekly_accuracy_of(m);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].week, "2025-W01");
    EXPECT_EQ(rows[0].markets[0].n, 2);
    EXPECT_EQ(rows[0].markets[0].acc, 0.5);
    EXPECT_EQ(rows[0].markets[0].brier, 0.19999999999999998);
    EXPECT_EQ(rows[0].markets[1].n, 0);
    EXPECT_EQ(rows[0].markets[1].acc, std::nullopt);
    EXPECT_EQ(rows[1].markets[0].acc, 1.0);
    EXPECT_EQ(rows[1].markets[0].brier, 0.09000000000000002);
    EXPECT_EQ(rows[1].markets[1].brier, 0.20249999999999996);
    EXPECT_EQ(rows[1].markets[3].n, 0);
    const auto fields = weekly_row_fields(rows[0]);
    // The week plus three fields for each of the four markets makes 1 + 4 * 3 = 13.
    ASSERT_EQ(fields.size(), 13u);
    EXPECT_EQ(fields[0].first, "week");
    EXPECT_EQ(fields[12].first, "bb_handicap_brier");
}

TEST(Weekly, NewestWeeksAsTextAndTheDashLast) {
    ResolvedSamples m = empty_resolved_samples();
    for (int w = 1; w <= 14; ++w) {
        char label[16];
        // The two-digit week number matters: labels are ordered as text, and an unpadded W4 would
        // sort after W14.
        std::snprintf(label, sizeof label, "2025-W%02d", w);
        m[0].samples.push_back({0.5, 1, 0, label});
    }
    m[0].samples.push_back({0.5, 1, 0, "2024-W52"});
    m[0].samples.push_back({0.5, 1, 0, "—"});
    auto rows = weekly_accuracy_of(m);
    // There are 16 labels: 14 weeks of 2025, one of 2024 and the dash. The dash starts with a byte
    // above the digits, so it sorts last and takes one of the 12 places, leaving W04 to W14.
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows.front().week, "2025-W04");
    EXPECT_EQ(rows.back().week, "—");
    // A limit of 0 means no limit.
    EXPECT_EQ(weekly_accuracy_of(m, 0).size(), 16u);
    EXPECT_EQ(weekly_accuracy_of(m, 0).front().week, "2024-W52");
    EXPECT_TRUE(weekly_accuracy_of(empty_resolved_samples()).empty());
}

TEST(Summary, EmptyMarkets) {
    const auto a = accuracy_metrics_of(empty_resolved_samples());
    ASSERT_EQ(a.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(a[i].first, MARKET_KEYS[i]);
        EXPECT_EQ(a[i].second.n, 0);
        EXPECT_TRUE(a[i].second.bins.empty());
        // With no samples every figure is absent, not zero, so a reader can tell "no data" from a
        // bad score.
        EXPECT_FALSE(a[i].second.accuracy || a[i].second.brier || a[i].second.logloss ||
                     a[i].second.roi || a[i].second.auc || a[i].second.avg_prob);
    }
}

TEST(Summary, ReturnOnStake) {
    struct Case {
        const char* name;
        std::vector<ResolvedSample> samples;
        std::optional<double> roi;
    };
    // A hit here gains 0.9 of its stake and a miss loses all of it, divided by the total stake:
    // (0.018 - 0.02) / 0.04 = -0.05. Zero and negative kelly values count as no stake, so the last
    // case has no return.
    const Case cases[] = {
        {"hit and miss", {{0.6, 1, 0.02, ""}, {0.6, 0, 0.02, ""}}, -0.050000000000000044},
        {"single hit", {{0.6, 1, 0.02, ""}}, 0.8999999999999999},
        {"no stake", {{0.6, 1, 0.0, ""}, {0.7, 0, -0.1, ""}}, std::nullopt},
    };
    for (const auto& c : cases) {
        ResolvedSamples m = empty_resolved_samples();
        m[1].samples = c.samples;
        const auto a = accuracy_metrics_of(m)[1].second;
        EXPECT_EQ(a.roi, c.roi) << c.name;
        // Accuracy does not depend on stakes and is present even in the case without a return.
        EXPECT_TRUE(a.accuracy.has_value()) << c.name;
    }
}

TEST(Summary, BucketsAndAuc) {
    ResolvedSamples m = empty_resolved_samples();
    m[0].samples = S({{0.45, 1}, {0.44, 0}, {0.75, 1}, {0.999, 1}, {0.6, 0}});
    const auto a = accuracy_metrics_of(m)[0].second;
    // Bins here are uneven and include their lower edge: 0.45 opens the second and 0.75 the last.
    // No sample falls between 65% and 75%, so that bin is left out.
    ASSERT_EQ(a.bins.size(), 4u);
    EXPECT_EQ(a.bins[0].label, "0%–45%");
    EXPECT_EQ(a.bins[1].label, "45%–55%");
    EXPECT_EQ(a.bins[2].label, "55%–65%");
    EXPECT_EQ(a.bins[3].label, "75%–100%");
    EXPECT_EQ(a.bins[3].n, 2);
    EXPECT_EQ(a.accuracy, 0.6);
    // Of the six pairs only 0.45 against 0.6 is ranked wrongly, which gives 5/6.
    EXPECT_EQ(a.auc, pairwise_auc(m[0].samples));

    ResolvedSamples hits = empty_resolved_samples();
    hits[2].samples = S({{0.6, 1}, {0.7, 1}});
    const auto h = accuracy_metrics_of(hits)[2].second;
    EXPECT_EQ(h.accuracy, 1.0);
    EXPECT_EQ(h.auc, std::nullopt);
}

TEST(Extended, EmptyAndOneClass) {
    ResolvedSamples m = empty_resolved_samples();
    m[0].samples = S({{0.6, 1}, {0.7, 1}});
    const auto e = extended_metrics_of(m);
    ASSERT_EQ(e.markets.size(), 4u);
    EXPECT_EQ(e.markets[0].second.n, 2);
    EXPECT_EQ(e.markets[0].second.auc, std::nullopt);
    // One class leaves no ROC curve or AUC, but reliability needs no second class and is still
    // filled.
    EXPECT_TRUE(e.markets[0].second.roc.empty());
    EXPECT_FALSE(e.markets[0].second.reliability.empty());
    // A market without samples still lists all four thresholds, keyed by text, so the shape of the
    // report does not depend on the data.
    const auto& conf = e.markets[1].second.confusion;
    ASSERT_EQ(conf.size(), 4u);
    EXPECT_EQ(conf[0].first, "0.5");
    EXPECT_EQ(conf[1].first, "0.55");
    EXPECT_EQ(conf[2].first, "0.6");
    EXPECT_EQ(conf[3].first, "0.65");
    EXPECT_EQ(conf[3].second.threshold, 0.65);
    EXPECT_EQ(conf[3].second.n, 0);
}

using StoreMetricsTest = HistoryTest;

TEST_F(StoreMetricsTest, TwentyWeeksGiveTwelveRowsAndSportSplits) {
    auto d = db();
    // 2024-01-01 is a Monday, so steps of 7 days put each row in an ISO week of its own.
    for (int w = 0; w < 20; ++w) {
        SQLite::Statement st(d, "INSERT INTO predictions (match_id, sport, prob_tb15, result, timestamp) "
                                "VALUES (?, 'football', 0.7, 1.0, date('2024-01-01', ?))");
#pragma GCC diagnostic push
        // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
        st.bind(1, "m" + std::to_string(w));
#pragma GCC diagnostic pop
#pragma GCC diagnostic push
        // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
        st.bind(2, "+" + std::to_string(7 * w) + " days");
#pragma GCC diagnostic pop
        st.exec();
    }
    const auto e = compute_extended_metrics("all");
    EXPECT_EQ(e.weekly.size(), 12u);
    // This counts the weeks after the limit of 12, not the 20 in the store; n below still covers
    // all 20 rows.
    EXPECT_EQ(e.weeks_available, 12);
    EXPECT_EQ(e.markets[0].second.n, 20);
    const auto b = compute_extended_metrics("basketball");
    EXPECT_EQ(b.markets[0].second.n, 0);
    EXPECT_EQ(compute_accuracy_metrics("football")[0].second.n, 20);
}

TEST_F(StoreMetricsTest, OneReadReportEqualsTheSeparateFigures) {
    auto d = db();
    // One transaction covers all 60 inserts. It must be committed before the reports run, since
    // they receive a sport name and not this connection, and another connection does not see
    // uncommitted rows.
    SQLite::Transaction tx(d);
    for (int i = 0; i < 60; ++i) {
        SQLite::Statement st(d, "INSERT INTO predictions (match_id, sport, prob_tb15, result, prob_bb_winner, "
                                "bb_winner_hit, bb_total_hit, prob_bb_total, timestamp) "
                                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, date('2024-01-01', ?))");
#pragma GCC diagnostic push
        // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
        st.bind(1, "m" + std::to_string(i));
#pragma GCC diagnostic pop
        // Every third row is basketball, giving 20 against 40 football rows. Parameters left
        // unbound are NULL in SQLite, and the statement is prepared anew for each row, so no value
        // carries over from the other sport.
        const bool football = i % 3 != 0;
        st.bind(2, football ? "football" : "basketball");
        if (football) {
            st.bind(3, 0.4 + (i % 7) / 10.0);
            st.bind(4, i % 4 == 0 ? 0.0 : 1.0);
        } else {
            st.bind(5, 0.5 + (i % 5) / 10.0);
            st.bind(6, i % 2);
            st.bind(7, (i / 2) % 2);
            st.bind(8, 0.6);
        }
#pragma GCC diagnostic push
        // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
        st.bind(9, "+" + std::to_string(3 * i) + " days");
#pragma GCC diagnostic pop
        st.exec();
    }
    tx.commit();
    for (const char* sport : {"all", "football", "basketball"}) {
        SCOPED_TRACE(sport);
        const AccuracyReport r = compute_accuracy_report(sport);
        // Comparing the JSON text covers all serialised fields at once, with absent values
        // included.
        EXPECT_EQ(json_dump(to_json(r.summary)), json_dump(to_json(compute_accuracy_metrics(sport))));
        EXPECT_EQ(json_dump(to_json(r.extended)), json_dump(to_json(compute_extended_metrics(sport))));
        // Guards against two empty reports agreeing: the rows lie 3 days apart over about 26
        // weeks, so each sport has several.
        EXPECT_GT(r.extended.weekly.size(), 1u);
    }
    EXPECT_EQ(compute_accuracy_report("all", 3).extended.weekly.size(), 3u);
}

// scikit-learn on the same 1,000 samples (with many ties): ROC AUC, Brier score, log loss.
TEST(CrossCheck, AgreesWithScikitLearn) {
    const char* py = "/usr/bin/python3";
    if (run_command(std::string(py) + " -c 'import sklearn' 2>/dev/null").exit_code != 0)
        GTEST_SKIP() << "python3-sklearn is not installed";
    std::mt19937 rng(2026);
    SampleList d;
    std::ostringstream csv;
    // 17 significant digits let Python read back exactly the same doubles.
    csv.precision(17);
    for (int i = 0; i < 1000; ++i) {
        const double p = (1 + static_cast<int>(rng() % 99)) / 100.0;
        // The outcome is drawn with a chance of about p, so both classes occur and the forecasts
        // carry real information.
        const int y = (rng() % 1000) / 1000.0 < p ? 1 : 0;
        d.push_back({p, y, 0.0, "2025-W01"});
        csv << p << "," << y << "\n";
    }
    TempDir dir;
    write_file(dir / "s.csv", csv.str());
    write_file(dir / "check.py",
               "import sys\n"
               "from sklearn.metrics import roc_auc_score, brier_score_loss, log_loss\n"
               "p, y = [], []\n"
               "for line in open(sys.argv[1]):\n"
               "    a, b = line.split(',')\n"
               "    p.append(float(a)); y.append(int(b))\n"
               "print(repr(roc_auc_score(y, p)), repr(brier_score_loss(y, p)), repr(log_loss(y, p)))\n");
    const auto r = run_command(std::string(py) + " " + (dir / "check.py").string() + " " +
                               (dir / "s.csv").string());
    // A failing script is reported with its output before any number is parsed from it.
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::istringstream in(r.out);
    double auc = 0, brier = 0, logloss = 0;
    in >> auc >> brier >> logloss;
    ASSERT_FALSE(in.fail()) << r.out;
    ResolvedSamples m = empty_resolved_samples();
    m[0].samples = d;
    const auto a = accuracy_metrics_of(m)[0].second;
    // The tolerance allows for a different order of summation in the two implementations.
    EXPECT_NEAR(*a.auc, auc, 1e-12);
    EXPECT_NEAR(*a.brier, brier, 1e-12);
    EXPECT_NEAR(*a.logloss, logloss, 1e-12);
}

}  // namespace
}  // namespace tp::test
