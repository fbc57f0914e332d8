// The split CSV export of 1,000, 5,000 and 20,000 matches (three football rows to one
// basketball row), the whole job as the export worker does it (do_export to a ".csv" name):
// from the records in memory, every row's cells built and the file written and synced. The
// peer (bench/peers/split_csv.py) does the same job in plain Python from the same records
// (their JSON, read before its clock starts): it builds the same cells with format() and
// writes them with the csv module. Each iteration runs the product's exports and then the
// peer's; the two files must be byte-identical. "ratio" is the product's time per export over
// the peer's; "peer_cells_ms" is the peer's share spent building the cells, "rows_ms" the
// product's rows as the workbook takes them (build_export_rows), for scale.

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

void BM_SplitCsvVsPython(benchmark::State& state) {
    const tp::test::TempDir dir;
    auto matches = tp::bench::list_of(static_cast<int>(state.range(0)));
    for (auto& m : matches) m.basic.home += "; \"клуб\"";  // cells that need quoting
    const fs::path data = dir.path() / "matches.json", ours = dir.path() / "ours.csv", theirs = dir.path() / "theirs.csv";
    {
        tp::Json records = tp::Json::array();
        for (const auto& m : matches) records.push_back(tp::to_json(m));
        std::ofstream(data, std::ios::binary) << tp::json_dump(records);
    }
    const std::string peer = std::string("/usr/bin/python3 ") + TABLORA_SOURCE_DIR + "/bench/peers/split_csv.py " +
                             data.string() + " " + theirs.string() + " " + std::to_string(kWrites);
    double product_ms = 0, peer_ms = 0, rows_ms = 0, peer_cells_ms = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kWrites; ++i)
            if (!tp::do_export(ours.string(), matches).ok) state.SkipWithError("the export failed");
        const double p = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / kWrites;
        const auto r0 = Clock::now();
        benchmark::DoNotOptimize(tp::build_export_rows(matches));  // the rows as the workbook takes them, for scale
        rows_ms += std::chrono::duration<double, std::milli>(Clock::now() - r0).count();
        const tp::test::CommandResult r = tp::test::run_command(peer);
        std::istringstream in(r.out);
        double q = 0, qc = 0;
        if (r.exit_code != 0 || !(in >> q >> qc)) {
            state.SkipWithError(("the Python peer failed: " + r.out).c_str());
            break;
        }
        product_ms += p;
        peer_ms += q;
        peer_cells_ms += qc;
        state.SetIterationTime(p / 1000.0);
    }
    if (read_all(ours) != read_all(theirs)) state.SkipWithError("the files differ");
    state.counters["bytes"] = static_cast<double>(fs::file_size(ours));
    state.counters["product_ms"] = product_ms / state.iterations();
    state.counters["peer_ms"] = peer_ms / state.iterations();
    state.counters["ratio"] = product_ms / peer_ms;
    state.counters["rows_ms"] = rows_ms / state.iterations();
    state.counters["peer_cells_ms"] = peer_cells_ms / state.iterations();
}
BENCHMARK(BM_SplitCsvVsPython)->Arg(1000)->Arg(5000)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
