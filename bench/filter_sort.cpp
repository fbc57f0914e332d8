// Filter and sort as the user types a search: six keystrokes ("К" .. "КОМАНД"), each the
// filter of the list and the Kelly sort of what it keeps, against the same session in plain
// Python (bench/peers/filter_sort.py) over the same records, at 1,000, 5,000 and 20,000
// rows. Each iteration runs the product's sessions and then the peer's; "ratio" is the
// product's time per session over the peer's. Both must keep the same rows in the same order
// (Kelly ties in list order).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "records/json.h"
#include "support/test_support.h"
#include "ui/table/match_rows.h"

namespace tp {
class MatchIndex;  // absent from older builds, which fold the names per keystroke
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSessions = 5;
const std::vector<std::string> kQueries{"К", "КО", "КОМ", "КОМА", "КОМАН", "КОМАНД"};

template <class T, class = void>
struct complete : std::false_type {};
template <class T>
struct complete<T, std::void_t<decltype(sizeof(T))>> : std::true_type {};

std::vector<tp::MatchFull> day_of(int n) {
    std::vector<tp::MatchFull> out;
    for (int i = 0; i < n; ++i) {
        tp::MatchFull m;
        m.basic.id = std::to_string(5000000 + i);
        m.basic.home = (i % 3 ? "Команда хозяев " : "Клуб ") + std::to_string(i);
        m.basic.away = "Команда гостей " + std::to_string(i);
        m.basic.league = "Лига " + std::to_string(i % 30);
        m.basic.status = i % 7 == 0 ? "live" : i % 5 == 0 ? "finished" : "scheduled";
        m.prob_tb15 = 0.55 + (i % 40) / 100.0;
        m.value_1x2 = {{"kelly_home", (i % 17) / 100.0 - 0.05}};
        out.push_back(std::move(m));
    }
    return out;
}

// The rows' numbers weighted by their places: equal only for the same order.
long long order_sum(const std::vector<tp::MatchRef>& rows) {
    long long sum = 0;
    for (std::size_t i = 0; i < rows.size(); ++i)
        sum = (sum + static_cast<long long>(i + 1) * (std::stoll(rows[i]->basic.id) - 5000000)) % 1000000007;
    return sum;
}

template <class Index = tp::MatchIndex>
std::vector<tp::MatchRef> session(const std::shared_ptr<const std::vector<tp::MatchFull>>& list) {
    tp::FilterState f;
    f.tb15_threshold = 60;
    std::vector<tp::MatchRef> rows;
    if constexpr (complete<Index>::value) {
        const Index index(list);  // made once per list, as the window does
        for (const std::string& q : kQueries) {
            f.search = q;
            rows = tp::filter_matches(index, f);
            tp::sort_matches(rows, "kelly", false, &index);
        }
    } else {
        const std::vector<tp::MatchRef> refs = tp::match_refs(list);
        for (const std::string& q : kQueries) {
            f.search = q;
            rows = tp::filter_matches(refs, f);
            tp::sort_matches(rows, "kelly", false);
        }
    }
    return rows;
}

void BM_FilterSortVsPython(benchmark::State& state) {
    const auto list = std::make_shared<const std::vector<tp::MatchFull>>(day_of(static_cast<int>(state.range(0))));
    const auto file = std::filesystem::temp_directory_path() / "tp-bench-filter-sort.json";
    {
        tp::Json rows = tp::Json::array();
        for (const tp::MatchFull& m : *list)
            rows.push_back({{"n", std::stoll(m.basic.id) - 5000000}, {"home", m.basic.home}, {"away", m.basic.away},
                            {"league", m.basic.league}, {"sport", m.sport}, {"status", m.basic.status},
                            {"prob_tb15", m.prob_tb15}, {"value_1x2", m.value_1x2}});
        tp::Json data = {{"rows", rows}, {"queries", kQueries}, {"tb", 0.6}};
        std::ofstream(file) << tp::json_dump(data);
    }
    const std::string peer = std::string("/usr/bin/python3 ") + TABLORA_SOURCE_DIR + "/bench/peers/filter_sort.py " +
                             file.string() + " " + std::to_string(kSessions);
    double product_ms = 0, peer_ms = 0;
    std::vector<tp::MatchRef> kept;
    std::size_t peer_kept = 0;
    long long peer_order = -1;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kSessions; ++i) kept = session(list);
        const double p = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / kSessions;
        const tp::test::CommandResult r = tp::test::run_command(peer);
        std::istringstream in(r.out);
        double q = 0;
        if (r.exit_code != 0 || !(in >> q >> peer_kept >> peer_order)) {
            state.SkipWithError(("the Python peer failed: " + r.out).c_str());
            break;
        }
        product_ms += p;
        peer_ms += q;
        state.SetIterationTime(p / 1000.0);
    }
    if (kept.size() != peer_kept || order_sum(kept) != peer_order)
        state.SkipWithError("the peer kept other rows or another order");
    state.counters["product_ms"] = product_ms / state.iterations();
    state.counters["peer_ms"] = peer_ms / state.iterations();
    state.counters["ratio"] = product_ms / peer_ms;
    state.counters["kept"] = static_cast<double>(kept.size());
    std::filesystem::remove(file);
}
BENCHMARK(BM_FilterSortVsPython)->Arg(1000)->Arg(5000)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
