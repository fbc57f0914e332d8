// Selection to filled detail panel, in the real window: a row is selected, the deferred
// fill runs and the panel is redrawn. One benchmark per sport, over 100 selections that
// alternate between two rows (so every one is accepted); the median is the `median_ms`
// counter.
//
// Runs on the tests' private Xvfb.

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/paths.h"
#include "support/test_support.h"
#include "ui/tk/interp.h"
#include "ui/window.h"
#include "ui_support.h"

namespace {

using namespace tp;

MatchFull football(const std::string& id) {
    MatchFull m;
    m.basic.id = id;
    m.basic.home = "Зенит " + id;
    m.basic.away = "ЦСКА";
    m.basic.league = "РПЛ";
    m.basic.time = "19:00";
    m.basic.status = "scheduled";
    m.prob_tb15 = 0.82;
    Json& p = m.predictions;
    p["half_probs"] = Json::parse(R"({"1st": {"ТБ 0.5": 0.7, "ТМ 0.5": 0.3, "ТБ 1.0": 0.5, "ТМ 1.0": 0.5,
                                              "ТБ 1.5": 0.4, "ТМ 1.5": 0.6},
                                      "2nd": {"ТБ 0.5": 0.75, "ТМ 0.5": 0.25, "ТБ 1.0": 0.55, "ТМ 1.0": 0.45,
                                              "ТБ 1.5": 0.45, "ТМ 1.5": 0.55}})");
    p["1x2"] = Json::array({"1", "Хозяева сильнее", 0.5, 0.3, 0.2});
    p["btts"] = Json::array({true, "обе забьют"});
    p["handicap"] = Json::array({"Ф1(-1.5)", "перевес хозяев"});
    p["tb15_strategy"] = Json::array({true, "проходит"});
    // No stored commentary: each fill builds it, the costly case.
    return m;
}

MatchFull basketball(const std::string& id) {
    MatchFull m = make_basketball_match(id, "Химки " + id, "ЦСКА", "20:00", "upcoming", "Единая лига", "", "");
    m.prob_bb_total = 0.63;
    m.prob_bb_handicap = 0.55;
    m.bb_predictions = Json::parse(R"J({"pick": "P2", "p1_win_prob": 0.41, "p2_win_prob": 0.59,
        "confidence": "Medium", "expected_total": 160, "expected_margin": -6, "total_line": 158.5,
        "total_pick": "ТБ 158.5", "total_prob": 0.63, "handicap_pick": "Ф2 (+4.5)", "handicap_prob": 0.55,
        "reasoning": ["форма гостей лучше", "дома слабее"], "kelly": 0.0123,
        "quarters": [{"quarter": 1, "margin": -1.5, "total": 40, "winner": "ЦСКА", "p1": 19, "p2": 21, "pick": "ТБ"},
                     {"quarter": 2, "margin": -1.5, "total": 40, "winner": "ЦСКА", "p1": 19, "p2": 21, "pick": "ТБ"},
                     {"quarter": 3, "margin": -1.5, "total": 40, "winner": "ЦСКА", "p1": 19, "p2": 21, "pick": "ТБ"},
                     {"quarter": 4, "margin": -1.5, "total": 40, "winner": "ЦСКА", "p1": 19, "p2": 21, "pick": "ТБ"}],
        "total_ci": [150.2, 171.8], "margin_ci": [-15.6, 3.4], "ai_summary": "x"})J");
    return m;
}

void selection_to_filled_panel(benchmark::State& state, bool bb) {
    test::shared_private_xvfb();
    test::TempDir dir;
    set_paths_for_test(dir.path());
    tk::Interp ip(nullptr, true);
    auto win = std::make_unique<ZaroduzodAro>(ip, WindowOptions{});
    ZaroduzodAro& w = *win;
    std::vector<MatchFull> list;
    for (int i = 0; i < 20; ++i) list.push_back(bb ? basketball("m" + std::to_string(i)) : football("m" + std::to_string(i)));
    w.matches = std::make_shared<const std::vector<MatchFull>>(std::move(list));
    if (bb) w._switch_sport("basketball");
    w.apply_filters();
    ip.update();
    const std::vector<std::string> rows = ip.call_list({w.tree, "children", ""});
    std::vector<double> ms;
    int n = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        ip.call({w.tree, "selection", "set", rows[static_cast<std::size_t>(n++ % 2)]});
        w.on_match_select();
        while (w._details_after_id) ip.do_one_event(true);
        ip.call({"update", "idletasks"});  // the panel drawn
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        state.SetIterationTime(d.count());
        ms.push_back(d.count() * 1000.0);
        ip.update();  // events left over (the table's own selection event) outside the timing
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms.empty() ? 0.0 : ms[ms.size() / 2];
    state.counters["max_ms"] = ms.empty() ? 0.0 : ms.back();
    win.reset();
}

void BM_FootballSelectionToFilledPanel(benchmark::State& state) { selection_to_filled_panel(state, false); }
void BM_BasketballSelectionToFilledPanel(benchmark::State& state) { selection_to_filled_panel(state, true); }

BENCHMARK(BM_FootballSelectionToFilledPanel)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BasketballSelectionToFilledPanel)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
