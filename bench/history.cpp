// Prediction history: saving predictions one connection each and in one batch, and the accuracy figures and
// their report over a large settled history.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "app/paths.h"
#include "history/metrics.h"
#include "history/metrics_csv.h"
#include "history/prediction_store.h"
#include "match_fixtures.h"
#include "support/settled_history.h"

namespace {

namespace fs = std::filesystem;

fs::path bench_root(const char* name) {
    auto root = fs::temp_directory_path() / (std::string("tp-bench-history-") + name);
    fs::remove_all(root);
    fs::create_directories(root);
    tp::set_paths_for_test(root);
    return root;
}

// An empty store, as at a first start.
void fresh_db() {
    fs::remove(tp::DB_PATH());
    fs::remove(fs::path(tp::DB_PATH().string() + "-wal"));
    fs::remove(fs::path(tp::DB_PATH().string() + "-shm"));
    tp::init_db();
}

void BM_Save10000Predictions(benchmark::State& state) {
    const auto root = bench_root("save");
    for (auto _ : state) {
        state.PauseTiming();
        fresh_db();
        state.ResumeTiming();
        for (int i = 0; i < 10000; ++i) tp::save_prediction_sql(tp::bench::history_match(i));
    }
    state.SetItemsProcessed(state.iterations() * 10000);
    fs::remove_all(root);
}
BENCHMARK(BM_Save10000Predictions)->Unit(benchmark::kMillisecond)->Iterations(1);

// The saving stage of a run: one connection, one transaction, durable at the commit.
void BM_Save10000PredictionsOneBatch(benchmark::State& state) {
    const auto root = bench_root("batch");
    for (auto _ : state) {
        state.PauseTiming();
        fresh_db();
        state.ResumeTiming();
        tp::PredictionBatch batch;
        for (int i = 0; i < 10000; ++i) batch.save(tp::bench::history_match(i));
        if (!batch.commit()) state.SkipWithError("commit failed");
    }
    state.SetItemsProcessed(state.iterations() * 10000);
    fs::remove_all(root);
}
BENCHMARK(BM_Save10000PredictionsOneBatch)->Unit(benchmark::kMillisecond)->Iterations(3);

// 100,000 settled rows over 30 weeks: half football, half basketball with three markets.
void fill_resolved(int rows) { tp::test::fill_settled_history(rows); }

void BM_AllFigures100000Rows(benchmark::State& state) {
    const auto root = bench_root("figures");
    fill_resolved(100000);
    for (auto _ : state) {
        auto acc = tp::compute_accuracy_metrics("all");
        auto ext = tp::compute_extended_metrics("all");
        benchmark::DoNotOptimize(acc);
        benchmark::DoNotOptimize(ext);
    }
    fs::remove_all(root);
}
BENCHMARK(BM_AllFigures100000Rows)->Unit(benchmark::kMillisecond);

// What the accuracy tab asks for at once: every figure from one read of the store.
void BM_AccuracyReport100000Rows(benchmark::State& state) {
    const auto root = bench_root("report");
    fill_resolved(100000);
    for (auto _ : state) {
        auto report = tp::compute_accuracy_report("all");
        benchmark::DoNotOptimize(report);
    }
    fs::remove_all(root);
}
BENCHMARK(BM_AccuracyReport100000Rows)->Unit(benchmark::kMillisecond);

// The figures alone, from samples already read (the part that is not the store's).
void BM_FiguresFromSamples100000Rows(benchmark::State& state) {
    const auto root = bench_root("compute");
    fill_resolved(100000);
    const auto samples = tp::load_resolved_predictions("all");
    for (auto _ : state) {
        switch (state.range(0)) {
        case 0: benchmark::DoNotOptimize(tp::accuracy_metrics_of(samples)); break;
        case 1: benchmark::DoNotOptimize(tp::extended_metrics_of(samples)); break;
        default: benchmark::DoNotOptimize(tp::weekly_accuracy_of(samples, 12)); break;
        }
    }
    fs::remove_all(root);
}
BENCHMARK(BM_FiguresFromSamples100000Rows)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_LoadSamples100000Rows(benchmark::State& state) {
    const auto root = bench_root("load");
    fill_resolved(100000);
    for (auto _ : state) {
        auto s = tp::load_resolved_predictions("all");
        benchmark::DoNotOptimize(s);
    }
    fs::remove_all(root);
}
BENCHMARK(BM_LoadSamples100000Rows)->Unit(benchmark::kMillisecond);

void BM_MetricsCsv100000Rows(benchmark::State& state) {
    const auto root = bench_root("csv");
    fill_resolved(100000);
    for (auto _ : state) {
        if (!tp::export_metrics_csv(root / "report.csv")) state.SkipWithError("export failed");
    }
    fs::remove_all(root);
}
BENCHMARK(BM_MetricsCsv100000Rows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
