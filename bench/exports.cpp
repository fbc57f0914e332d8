// The window's exports: the PDF report of 500 matches (plain and with hostile names), and an XLSX export of 5,000 matches
// from the window, from the button's operation (dialog answer given) to the notice the GUI
// queue shows.
//
// The window benchmark runs on an Xvfb of its own.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/paths.h"
#include "app/version.h"
#include "match_fixtures.h"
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

}  // namespace

BENCHMARK_MAIN();
