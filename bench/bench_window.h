#pragma once
// The program's window for a benchmark: on the tests' private X server, over a data folder
// of its own.

#include <memory>

#include "app/paths.h"
#include "support/test_support.h"
#include "ui/tk/interp.h"
#include "ui/window.h"
#include "ui_support.h"

namespace tp::bench {

struct BenchWindow {
    BenchWindow() {
        tp::test::shared_private_xvfb();
        tp::set_paths_for_test(dir.path());
        ip = std::make_unique<tp::tk::Interp>(nullptr, true);
        w = std::make_unique<tp::ZaroduzodAro>(*ip, tp::WindowOptions{});
        ip->update();
    }
    ~BenchWindow() {
        w.reset();
        ip.reset();
    }
    BenchWindow(const BenchWindow&) = delete;
    BenchWindow& operator=(const BenchWindow&) = delete;

    tp::test::TempDir dir;
    std::unique_ptr<tp::tk::Interp> ip;
    std::unique_ptr<tp::ZaroduzodAro> w;
};

}  // namespace tp::bench
