// Speed of the ensemble model's market mathematics and inference for one match.

#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "ensemble/v10_joint.h"

namespace {

std::vector<double> poisson(double lam, int n) {
    std::vector<double> p(static_cast<std::size_t>(n));
    double term = std::exp(-lam);
    for (int k = 0; k < n; ++k) {
        p[static_cast<std::size_t>(k)] = term;
        term *= lam / (k + 1);
    }
    return p;
}

// Head class counts of a typical model: 5 first-half and 6 second-half goal classes.
void BM_DeriveAllMarkets(benchmark::State& state) {
    const auto ht_h = poisson(0.7, 5), ht_a = poisson(0.5, 5);
    const auto sh_h = poisson(0.9, 6), sh_a = poisson(0.7, 6);
    for (auto _ : state) {
        auto m = tp::V10_derive_all_markets(ht_h, ht_a, sh_h, sh_a, -0.06);
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_DeriveAllMarkets)->Unit(benchmark::kMicrosecond);

// The full market derivation as inference does it: matrices, markets, marginals, ranges.
void BM_MarketsAndRanges(benchmark::State& state) {
    const auto ht_h = poisson(0.7, 5), ht_a = poisson(0.5, 5);
    const auto sh_h = poisson(0.9, 6), sh_a = poisson(0.7, 6);
    for (auto _ : state) {
        const auto mats = tp::V10_build_matrices(ht_h, ht_a, sh_h, sh_a, -0.06);
        auto m = tp::V10_derive_all_markets(mats);
        auto rh = tp::V10_expected_goal_range(mats.full_time.row_sums());
        auto ra = tp::V10_expected_goal_range(mats.full_time.col_sums());
        benchmark::DoNotOptimize(m);
        benchmark::DoNotOptimize(rh);
        benchmark::DoNotOptimize(ra);
    }
}
BENCHMARK(BM_MarketsAndRanges)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
