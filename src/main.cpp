#include <iostream>

#include "app/entry.h"
#include "ensemble/v10_predictor.h"
#include "ui/window_entry.h"

int main(int argc, char** argv) {
    tp::EntryHooks hooks;
    const char* argv0 = argc > 0 ? argv[0] : nullptr;
    hooks.run = [argv0](const tp::Args& args) {
        tp::install_v10_ensemble();  // the football engine asks it through its seam
        if (args.headless) {
            // The headless runner is not part of this build yet; say so instead of
            // pretending an export happened.
            std::cerr << "--headless: not available in this build" << std::endl;
            return 1;
        }
        return tp::run_window_mode(args, argv0);
    };
    return tp::run_entry(argc, argv, hooks);
}
