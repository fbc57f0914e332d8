// The window's exports: the PDF report of 500 matches (plain and with hostile names), of 25
// games of one sport with hostile names, and an XLSX export of 5,000 matches
// from the window, from the button's operation (dialog answer given) to the notice the GUI
// queue shows.
//
// The window benchmark runs on an Xvfb of its own. The first-export benchmark starts this
// program again for each run: the writers' libraries load with a process's first export,
// so only a new process shows what that export pays.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/paths.h"
#include "app/version.h"
#include "basketball/bb_engine.h"
#include "basketball/bb_example_game.h"
#include "match_fixtures.h"
#include "services/export.h"
#include "services/pdf_report.h"
#include "support/test_support.h"
#include "ui/tk/interp.h"
#include "ui/window.h"
#include "ui_support.h"

namespace {

namespace fs = std::filesystem;

void BM_PdfReport500(benchmark::State& state) {
    tp::test::TempDir dir;
    const auto list = tp::bench::list_of(500);
    for (auto _ : state) {
        const auto out = tp::export_pdf_report((dir / "report.pdf").string(), list, tp::APP_VERSION);
        if (!out.ok) state.SkipWithError(out.error.c_str());
    }
}
BENCHMARK(BM_PdfReport500)->Unit(benchmark::kMillisecond);

// 500 matches whose team and league names are 20,000 characters each: the drawn length of
// a name is bounded, so this costs about what the plain report does.
void BM_PdfReport500HostileNames(benchmark::State& state) {
    tp::test::TempDir dir;
    auto list = tp::bench::list_of(500);
    const std::string name(20000, 'W');
    for (tp::MatchFull& m : list) m.basic.home = m.basic.away = m.basic.league = name;
    for (auto _ : state) {
        const auto out = tp::export_pdf_report((dir / "report.pdf").string(), list, tp::APP_VERSION);
        if (!out.ok) state.SkipWithError(out.error.c_str());
    }
}
BENCHMARK(BM_PdfReport500HostileNames)->Unit(benchmark::kMillisecond);

// 25 games of one sport (0 football, 1 basketball) whose team and league names are 20,000
// characters each. The basketball records carry the summary the engine writes, which names
// both teams again (as a record whose names reached the engine whole, from an older cache).
void BM_PdfReport25LongNames(benchmark::State& state) {
    tp::test::TempDir dir;
    const std::string name(20000, 'W');
    std::vector<tp::MatchFull> list;
    for (int i = 0; i < 25; ++i) {
        if (state.range(0) == 0) {
            tp::MatchFull m = tp::bench::football(i);
            m.basic.home = m.basic.away = m.basic.league = name;
            list.push_back(std::move(m));
            continue;
        }
        tp::BB_Match game = tp::test::example_game();
        game.url = "http://127.0.0.1/game/" + std::to_string(i);
        game.p1 = game.p2 = game.league = name;
        tp::MatchFull m = tp::make_basketball_match("bb_" + game.url, name, name, "20:00", "upcoming", name,
                                                    game.url, "");
        tp::calculate_basketball_predictions(m, &game);
        list.push_back(std::move(m));
    }
    for (auto _ : state) {
        const auto out = tp::export_pdf_report((dir / "report.pdf").string(), list, tp::APP_VERSION);
        if (!out.ok) state.SkipWithError(out.error.c_str());
    }
    state.SetLabel(state.range(0) == 0 ? "football" : "basketball");
}
BENCHMARK(BM_PdfReport25LongNames)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_WindowXlsx5000ToNotice(benchmark::State& state) {
    tp::test::shared_private_xvfb();
    tp::test::TempDir dir;
    tp::set_paths_for_test(dir.path());
    tp::tk::Interp ip(nullptr, true);
    auto w = std::make_unique<tp::ZaroduzodAro>(ip, tp::WindowOptions{});
    ip.update();
    w->_flush_notifies();
    std::vector<tp::Notice> shown;
    w->set_notice_presenter([&](const tp::Notice& n) { shown.push_back(n); });
    w->matches = std::make_shared<const std::vector<tp::MatchFull>>(tp::bench::list_of(5000));
    const std::string target = (dir / "day.xlsx").string();
    w->export_view().set_save_dialog([&](const tp::SaveDialogRequest&) { return target; });
    for (auto _ : state) {
        shown.clear();
        w->_export_to_excel();
        if (!tp::test::pump_until(ip, [&] { return !shown.empty(); }, 30000)) {
            state.SkipWithError("no notice within 30 s");
            break;
        }
        if (shown[0].kind != "info") state.SkipWithError(shown[0].message.c_str());
    }
    w.reset();
}
BENCHMARK(BM_WindowXlsx5000ToNotice)->Unit(benchmark::kMillisecond)->Iterations(5);

// The child's part: two exports of `kind` ("pdf" or "xlsx") of 500 matches; prints how long
// each took, in microseconds.
int first_exports(const std::string& kind) {
    tp::test::TempDir dir;
    const auto list = tp::bench::list_of(500);
    long us[2] = {0, 0};
    for (long& t : us) {
        const auto start = std::chrono::steady_clock::now();
        bool ok = false;
        if (kind == "pdf") ok = tp::export_pdf_report((dir / "report.pdf").string(), list, tp::APP_VERSION).ok;
        else ok = tp::do_export((dir / "day.xlsx").string(), list).ok;
        t = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
        if (!ok) return 1;
    }
    std::printf("%ld %ld\n", us[0], us[1]);
    return 0;
}

// A new process's first export (the iteration's time), the second one, and their difference:
// what the first pays once (the libraries' loading, font set-up).
void BM_FirstExportInANewProcess(benchmark::State& state) {
    const std::string kind = state.range(0) == 0 ? "pdf" : "xlsx";
    const std::string command = "TP_BENCH_FIRST_EXPORT=" + kind + " /proc/" + std::to_string(getpid()) + "/exe";
    double first = 0, second = 0;
    for (auto _ : state) {
        FILE* child = popen(command.c_str(), "r");
        long us[2] = {0, 0};
        const bool read = child && std::fscanf(child, "%ld %ld", &us[0], &us[1]) == 2;
        const int rc = child ? pclose(child) : -1;
        if (!read || rc != 0) {
            state.SkipWithError("the child's export failed");
            break;
        }
        state.SetIterationTime(static_cast<double>(us[0]) / 1e6);
        first += static_cast<double>(us[0]) / 1e3;
        second += static_cast<double>(us[1]) / 1e3;
    }
    state.SetLabel(kind);
    const double n = static_cast<double>(state.iterations());
    state.counters["first_ms"] = first / n;
    state.counters["second_ms"] = second / n;
    state.counters["once_ms"] = (first - second) / n;
}
BENCHMARK(BM_FirstExportInANewProcess)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

int main(int argc, char** argv) {
    if (const char* kind = std::getenv("TP_BENCH_FIRST_EXPORT")) return first_exports(kind);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
