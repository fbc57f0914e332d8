// Speed of the ensemble model's market mathematics and inference for one match.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "ensemble/v10_fixture.h"
#include "ensemble/v10_joint.h"
#include "ensemble/v10_markets.h"
#include "ensemble/v10_predictor.h"
#include "ensemble/xgb_runtime.h"
#include "records/json.h"

namespace {

using tp::test::poisson;

// Head class counts of a typical model: 5 first-half and 6 second-half goal classes.
void BM_DeriveAllMarkets(benchmark::State& state) {
    // The inputs are built before the timing loop, so only the derivation is measured. The -0.06
    // passed below is the same value the benchmark folder stores as rho.
    const auto ht_h = poisson(0.7, 5), ht_a = poisson(0.5, 5);
    const auto sh_h = poisson(0.9, 6), sh_a = poisson(0.7, 6);
    for (auto _ : state) {
        auto m = tp::V10_derive_all_markets(ht_h, ht_a, sh_h, sh_a, -0.06);
        // Marks the result as used. Otherwise the optimizer could drop the work that produced it.
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_DeriveAllMarkets)->Unit(benchmark::kMicrosecond);

// The full market derivation as inference does it: matrices, markets, marginals, ranges.
void BM_MarketsAndRanges(benchmark::State& state) {
    const auto ht_h = poisson(0.7, 5), ht_a = poisson(0.5, 5);
    const auto sh_h = poisson(0.9, 6), sh_a = poisson(0.7, 6);
    for (auto _ : state) {
        // The matrices are built once per iteration and feed both the markets and the two ranges.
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

namespace fs = std::filesystem;
// Feature count shared by the tree generators, the XGBoost training matrix and the manifest's
// column list. These have to agree, because the trees draw feature indices from 0 to 39.
constexpr int kColumns = 40;

// The temporary stream is flushed and closed when the statement ends, so the text is on disk
// before the caller goes on.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// A LightGBM multiclass model: `iters` iterations of 8-leaf trees per class.
std::string lgb_model(int nclass, int iters, std::mt19937& rng) {
    // Both ends of this distribution are inclusive, hence the -1.
    std::uniform_int_distribution<int> feat(0, kColumns - 1);
    std::uniform_real_distribution<double> val(-0.2, 0.2), thr(0.0, 3.0);
    std::ostringstream o;
    o << "tree\nversion=v3\nnum_class=" << nclass << "\nnum_tree_per_iteration=" << nclass
      << "\nmax_feature_idx=" << kColumns - 1 << "\nobjective=multiclass num_class:" << nclass << "\n\n";
    // Trees are interleaved by class: tree t belongs to class t % nclass. With 5 classes and 100
    // iterations that makes 500 trees, and tree 7 adds to class 2.
    for (int t = 0; t < iters * nclass; ++t) {
        // A balanced tree of 7 inner nodes: node n has children 2n+1, 2n+2; leaves below 0.
        o << "Tree=" << t << "\nnum_leaves=8\nnum_cat=0\nsplit_feature=";
        for (int n = 0; n < 7; ++n) o << (n ? " " : "") << feat(rng);
        o << "\nthreshold=";
        for (int n = 0; n < 7; ++n) o << (n ? " " : "") << thr(rng);
        // A negative child c means leaf -c - 1. Node 3 has children -1 and -2, which are leaves 0
        // and 1; node 6 has -7 and -8, leaves 6 and 7.
        o << "\ndecision_type=2 2 2 2 2 2 2\nleft_child=1 3 5 -1 -3 -5 -7\nright_child=2 4 6 -2 -4 -6 -8\nleaf_value=";
        for (int n = 0; n < 8; ++n) o << (n ? " " : "") << val(rng);
        o << "\nis_linear=0\nshrinkage=1\n\n";
    }
    o << "end of trees\n";
    return o.str();
}

// A CatBoost multiclass model: `trees` oblivious trees of depth 6.
std::string cat_model(int nclass, int trees, std::mt19937& rng) {
    std::uniform_int_distribution<int> feat(0, kColumns - 1);
    std::uniform_real_distribution<double> val(-0.2, 0.2), thr(0.0, 3.0);
    tp::Json floats = tp::Json::array();
    for (int f = 0; f < kColumns; ++f) floats.push_back({{"feature_index", f}, {"flat_feature_index", f}});
    tp::Json ts = tp::Json::array();
    for (int t = 0; t < trees; ++t) {
        tp::Json splits = tp::Json::array(), leaves = tp::Json::array();
        // An oblivious tree uses one split for a whole level, so 6 splits select one of 2^6 = 64
        // leaves.
        for (int d = 0; d < 6; ++d)
            splits.push_back({{"border", thr(rng)}, {"float_feature_index", feat(rng)}, {"split_type", "FloatFeature"}});
        // Each leaf holds one value per class: 320 values for 5 classes, 384 for 6.
        for (int l = 0; l < 64 * nclass; ++l) leaves.push_back(val(rng));
        ts.push_back({{"leaf_values", leaves}, {"splits", splits}});
    }
    return tp::json_dump({{"features_info", {{"float_features", floats}}}, {"oblivious_trees", ts}});
}

// A model folder with 10 members over the four heads (3 + 3 + 2 + 2), 100 boosting rounds
// each; XGBoost members where the runtime is loadable, else LightGBM ones.
struct BenchFolder {
    // The process id keeps the folders of simultaneous runs apart.
    fs::path dir = fs::temp_directory_path() / ("tp-bench-ensemble-" + std::to_string(::getpid()));
    BenchFolder() {
        fs::create_directories(dir / "models");
        // A fixed seed repeats the same models from run to run. The one generator passes through
        // all members in order, so adding or reordering a member changes those written after it.
        std::mt19937 rng(42);
        tp::Json columns = tp::Json::array();
        columns.push_back("oran_1x2_ev_guncel");
        columns.push_back("oran_1x2_x_guncel");
        columns.push_back("oran_1x2_dep_guncel");
        // Seven columns are named by now, so the padding runs from x7 to x39.
        for (auto k : {"f_imp_1", "f_imp_x", "f_imp_2", "f_fav_margin"}) columns.push_back(k);
        while (columns.size() < kColumns) columns.push_back("x" + std::to_string(columns.size()));
        tp::Json manifest = {{"columns", columns}, {"heads", tp::Json::object()}};
        const char* heads[4] = {"ht_h", "ht_a", "sh_h", "sh_a"};
        // Both arrays are indexed in step with heads.
        const int nclass[4] = {5, 5, 6, 6}, members[4] = {3, 3, 2, 2};
        const bool xgb = tp::xgb_runtime_available();
        for (int h = 0; h < 4; ++h) {
            tp::Json list = tp::Json::array();
            for (int m = 0; m < members[h]; ++m) {
                const std::string base = std::string(heads[h]) + "_" + std::to_string(m);
                // Each head has at least two members, so this gives 4 CatBoost ones. Member 0 is
                // XGBoost when available, and only the two three-member heads reach m == 2, which
                // leaves 2 LightGBM members, or 6 without XGBoost.
                if (m == 1) {
                    write(dir / "models" / (base + ".cat.json"), cat_model(nclass[h], 100, rng));
                    // The manifest records the bare file name, though the file lies under models/.
                    list.push_back({{"type", "cat"}, {"file", base + ".cat.json"}});
                } else if (m == 0 && xgb) {
                    std::vector<float> x, y;
                    std::uniform_real_distribution<float> u(0.0f, 3.0f);
                    for (int r = 0; r < 400; ++r) {
                        // Values are stored row by row: column c of row r is at r * 40 + c.
                        for (int c = 0; c < kColumns; ++c) x.push_back(u(rng));
                        // Cycling the labels keeps them within 0 to nclass - 1 and gives every
                        // class rows: 80 each for 5 classes, 66 or 67 for 6.
                        y.push_back(static_cast<float>(r % nclass[h]));
                    }
                    tp::xgb_train_and_save(x, 400, kColumns, y,
                                           {{"objective", "multi:softprob"}, {"num_class", std::to_string(nclass[h])},
                                            {"max_depth", "4"}, {"nthread", "1"}, {"seed", "1"}},
                                           100, dir / "models" / (base + ".json"));
                    list.push_back({{"type", "xgb"}, {"file", base + ".json"}});
                } else {
                    write(dir / "models" / (base + ".txt"), lgb_model(nclass[h], 100, rng));
                    list.push_back({{"type", "lgb"}, {"file", base + ".txt"}});
                }
            }
            manifest["heads"][heads[h]] = {{"nclass", nclass[h]}, {"members", list}};
        }
        // The last edge is above 1, so a probability of exactly 1.0 still lies below it.
        tp::Json stats = {{"prob_bins", {0.5, 1.01}}, {"pooled_bins", tp::Json::array()}, {"markets", tp::Json::object()}};
        for (const auto& k : tp::v10_market_keys())
            stats["markets"][k] = {{"bins", {{{"lo", 0.5}, {"hi", 0.75}, {"n", 100}, {"rate", 0.6}, {"wilson", 0.55}},
                                             {{"lo", 0.75}, {"hi", 1.01}, {"n", 90}, {"rate", 0.8}, {"wilson", 0.75}}}},
                                   {"base_rate", 0.5}};
        tp::Json cal = {{"rho", -0.06}, {"calibrators", tp::Json::object()}};
        for (const auto& k : tp::v10_market_keys())
            cal["calibrators"][k] = {{"kind", "isotonic"}, {"x", {0.0, 0.5, 1.0}}, {"y", {0.02, 0.5, 0.98}},
                                     {"out_of_bounds", "clip"}};
        write(dir / "manifest.json", tp::json_dump(manifest));
        write(dir / "market_stats.json", tp::json_dump(stats));
        // The content is JSON text despite the file's extension.
        write(dir / "calibrators.joblib", tp::json_dump(cal));
    }
    ~BenchFolder() {
        // The error_code overload reports a failed removal without throwing, which matters in a
        // destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// The predictor over the benchmark folder, built once and released in main before the
// libraries' exit handlers run (a static destroyed after libxgboost's own state crashed).
std::unique_ptr<BenchFolder> g_folder;
std::unique_ptr<const tp::V10_Predictor> g_predictor;

// The first caller pays for building the folder and loading the models. Later calls, including the
// library's repeated runs of one benchmark, reuse them. The reference is valid until main resets
// the predictor.
const tp::V10_Predictor& bench_predictor() {
    if (!g_predictor) {
        g_folder = std::make_unique<BenchFolder>();
        tp::V10_Config cfg;
        cfg.output_dir = g_folder->dir;
        tp::V10_Runtimes rt;
        // Uses the same check that chose the member types, so the runtime flag matches the files
        // in the folder.
        rt.xgboost = tp::xgb_runtime_available();
        std::ostringstream report;
        g_predictor = std::make_unique<const tp::V10_Predictor>(cfg, "cpu", rt, report);
    }
    return *g_predictor;
}

void BM_PredictMatch(benchmark::State& state) {
    const auto& p = bench_predictor();
    const tp::Json veriler = {{"oran_1x2_ev_guncel", 2.1}, {"oran_1x2_x_guncel", 3.4}, {"oran_1x2_dep_guncel", 3.6}};
    for (auto _ : state) {
        auto r = p.predict(veriler);
        benchmark::DoNotOptimize(r);
    }
    // These counts follow from the member selection in BenchFolder and must change with it.
    state.SetLabel(tp::xgb_runtime_available() ? "4 xgb + 4 cat + 2 lgb" : "4 cat + 6 lgb");
}
BENCHMARK(BM_PredictMatch)->Unit(benchmark::kMicrosecond);

// The heads alone (tree evaluation), without market derivation and rating.
void BM_HeadsOnly(benchmark::State& state) {
    const auto& p = bench_predictor();
    // The feature vector is prepared once, outside the timed loop.
    const auto x = p._vec({{"oran_1x2_ev_guncel", 2.1}});
    for (auto _ : state) {
        auto r = p._class_probs(x);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_HeadsOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The predictor goes before the folder its models came from. Both resets do nothing if a
    // filter kept the predictor from being built.
    g_predictor.reset();
    g_folder.reset();
    return 0;
}
