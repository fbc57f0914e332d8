// The interface zoom and the preference write: one zoom step over the whole window (every
// widget's font rescaled, all notebook pages included), the window built with its stored
// zoom applied, and one owner-merge write of the preferences into a settings file that
// holds the other settings.
//
// The window benchmarks run on an Xvfb of their own.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/paths.h"
#include "app/settings.h"
#include "support/test_support.h"
#include "ui/input/ui_prefs.h"
#include "ui/tk/interp.h"
#include "ui/window.h"
#include "ui_support.h"

namespace {

void BM_ZoomStepWholeWindow(benchmark::State& state) {
    tp::test::shared_private_xvfb();
    tp::test::TempDir dir;
    tp::set_paths_for_test(dir.path());
    tp::tk::Interp ip(nullptr, true);
    auto w = std::make_unique<tp::ZaroduzodAro>(ip, tp::WindowOptions{});
    ip.update();
    int widgets = 0;
    std::vector<std::string> todo{"."};
    while (!todo.empty()) {
        const std::string p = todo.back();
        todo.pop_back();
        ++widgets;
        for (const std::string& c : ip.call_list({"winfo", "children", p})) todo.push_back(c);
    }
    bool up = true;
    for (auto _ : state) {
        w->_set_zoom(up ? 1.5 : 1.0);
        up = !up;
    }
    state.counters["widgets"] = widgets;
    w.reset();
}
BENCHMARK(BM_ZoomStepWholeWindow)->Unit(benchmark::kMillisecond);

void BM_WindowBuiltAtStoredZoom(benchmark::State& state) {
    tp::test::shared_private_xvfb();
    tp::test::TempDir dir;
    tp::set_paths_for_test(dir.path());
    tp::test::write_file(tp::paths().SETTINGS_FILE,
                         "{\"ui\": {\"scale\": " + std::to_string(state.range(0) / 100.0) +
                             "}, \"onboarding\": {\"tour_done\": true, \"last_tip\": \"" +
                             tp::test::local_day(0) + "\"}}");
    for (auto _ : state) {
        tp::tk::Interp ip(nullptr, true);
        tp::ZaroduzodAro w(ip, tp::WindowOptions{});
    }
}
BENCHMARK(BM_WindowBuiltAtStoredZoom)->Arg(100)->Arg(150)->Unit(benchmark::kMillisecond);

void BM_PreferenceWrite(benchmark::State& state) {
    tp::test::TempDir dir;
    tp::set_paths_for_test(dir.path());
    tp::SETTINGS.replace(tp::DEFAULT_SETTINGS());
    tp::save_settings();
    tp::UiPrefs p;
    for (auto _ : state) {
        p.scale = p.scale == 1.0 ? 1.2 : 1.0;
        if (!tp::write_ui_prefs(p)) state.SkipWithError("write failed");
    }
}
BENCHMARK(BM_PreferenceWrite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
