// The split CSV export of 1,000, 5,000 and 20,000 matches (three football rows to one
// basketball row) from their cells to the synced file, against Python's csv module writing
// the same cells the same way (bench/peers/split_csv.py). Each iteration runs the product's
// writes and then the peer's; the two files must be byte-identical. "ratio" is the product's
// time per file over the peer's.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "match_fixtures.h"
#include "records/json.h"
#include "services/export.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWrites = 5;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

tp::Json cells_of(const std::vector<tp::ExportRow>& rows) {
    tp::Json out = tp::Json::array();
    for (const auto& r : rows) {
        tp::Json row = tp::Json::array();
        for (const auto& [h, v] : r) row.push_back(tp::Json::array({h, v}));
        out.push_back(std::move(row));
    }
    return out;
}

void BM_SplitCsvVsPython(benchmark::State& state) {
    const tp::test::TempDir dir;
    auto matches = tp::bench::list_of(static_cast<int>(state.range(0)));
    for (auto& m : matches) m.basic.home += "; \"клуб\"";  // cells that need quoting
    const tp::ExportRows rows = tp::build_export_rows(matches);
    const fs::path data = dir.path() / "cells.json", ours = dir.path() / "ours.csv", theirs = dir.path() / "theirs.csv";
    std::ofstream(data, std::ios::binary) << tp::json_dump(
        tp::Json{{"football", cells_of(rows.football)}, {"basketball", cells_of(rows.basketball)}});
    const std::string peer = std::string("/usr/bin/python3 ") + TABLORA_SOURCE_DIR + "/bench/peers/split_csv.py " +
                             data.string() + " " + theirs.string() + " " + std::to_string(kWrites);
    double product_ms = 0, peer_ms = 0, rows_ms = 0;
    for (auto _ : state) {
        const auto r0 = Clock::now();
        benchmark::DoNotOptimize(tp::build_export_rows(matches));  // the cells themselves, for scale
        rows_ms += std::chrono::duration<double, std::milli>(Clock::now() - r0).count();
        const auto t0 = Clock::now();
        for (int i = 0; i < kWrites; ++i)
            if (!tp::_write_split_csv(ours, rows.football, rows.basketball)) state.SkipWithError("the export failed");
        const double p = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / kWrites;
        const tp::test::CommandResult r = tp::test::run_command(peer);
        std::istringstream in(r.out);
        double q = 0;
        if (r.exit_code != 0 || !(in >> q)) {
            state.SkipWithError(("the Python peer failed: " + r.out).c_str());
            break;
        }
        product_ms += p;
        peer_ms += q;
        state.SetIterationTime(p / 1000.0);
    }
    if (read_all(ours) != read_all(theirs)) state.SkipWithError("the files differ");
    state.counters["bytes"] = static_cast<double>(fs::file_size(ours));
    state.counters["product_ms"] = product_ms / state.iterations();
    state.counters["peer_ms"] = peer_ms / state.iterations();
    state.counters["ratio"] = product_ms / peer_ms;
    state.counters["cells_ms"] = rows_ms / state.iterations();
}
BENCHMARK(BM_SplitCsvVsPython)->Arg(1000)->Arg(5000)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
