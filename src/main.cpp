#include <iostream>

#include "app/entry.h"
#include "app/interrupts.h"
#include "ensemble/v10_predictor.h"
#include "history/prediction_store.h"
#include "net/api_cache.h"
#include "net/clock.h"
#include "services/headless_entry.h"
#include "ui/window_entry.h"

int main(int argc, char** argv) {
    tp::EntryHooks hooks;
    // Without a history the program still works; init_db logs why.
    hooks.init_steps.push_back([] { tp::init_db(); });
    // The API response cache reads its file now, before any collection needs it.
    hooks.init_steps.push_back([] { tp::cache(); });
    // A window start runs them while Tk starts; the window waits for them before it is built.
    hooks.init_beside_window = true;
    const char* argv0 = argc > 0 ? argv[0] : nullptr;
    hooks.run = [argv0](const tp::Args& args) {
        // A usage error ends before any thread starts.
        if (auto code = args.headless ? tp::headless_usage_error(args, std::cerr)
                                      : tp::check_start_args(args, std::cerr))
            return *code;
        // Ctrl+C / SIGTERM end every transfer and pause of the run at once.
        tp::InterruptAction stop_network([] { tp::request_program_stop(); });
        // The model loader is joined and the model released before main returns: the
        // libraries' exit handlers must not run under a live model or a running loader.
        struct ModelRelease {
            ~ModelRelease() { tp::v10_shutdown(); }
        } release;
        tp::install_v10_ensemble();  // the football engine asks it through its seam
        if (args.headless) return tp::headless_main(args, std::cout, std::cerr);
        return tp::run_window_mode(args, argv0);
    };
    return tp::run_entry(argc, argv, hooks);
}
