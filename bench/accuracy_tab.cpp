// The accuracy tab's refresh over 100,000 settled rows, in the real window: from the request
// to the last widget written (the worker's figures, the GUI queue's turn, the widget writes).
//
// Needs an X display: run it on $DISPLAY or under `xvfb-run -a`.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "app/paths.h"
#include "support/settled_history.h"
#include "ui/tabs/accuracy_tab.h"
#include "ui/tk/interp.h"
#include "ui/window.h"

namespace {

namespace fs = std::filesystem;

void BM_AccuracyTabRefresh100000Rows(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        state.SkipWithError("no X display: run under xvfb-run -a");
        return;
    }
    const fs::path root = fs::temp_directory_path() / ("tp-bench-acc-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    tp::set_paths_for_test(root);
    tp::test::fill_settled_history(100000);
    {
        tp::tk::Interp ip(nullptr, true);
        auto win = std::make_unique<tp::ZaroduzodAro>(ip, tp::WindowOptions{});
        win->set_notice_presenter([](const tp::Notice&) {});
        int shown = 0;
        win->accuracy_tab->on_refreshed = [&](const tp::AccuracyView&) { ++shown; };
        const auto pump_until_shown = [&](int n) {
            while (shown < n)
                if (!ip.do_one_event(false)) std::this_thread::sleep_for(std::chrono::microseconds(200));
        };
        pump_until_shown(1);  // the first refresh, 200 ms after the build
        for (auto _ : state) {
            const int before = shown;
            win->_refresh_accuracy_tab();
            pump_until_shown(before + 1);
        }
        win.reset();
        ip.try_call({"destroy", "."});
    }
    fs::remove_all(root);
}
BENCHMARK(BM_AccuracyTabRefresh100000Rows)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
