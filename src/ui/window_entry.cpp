#include "ui/window_entry.h"

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "app/interrupts.h"
#include "app/logging.h"
#include "app/paths.h"
#include "services/single_instance.h"
#include "ui/instance/single_instance_area.h"
#include "ui/tabs/restart.h"
#include "ui/tk/interp.h"
#include "ui/window.h"
#include "ui/window_fit.h"

namespace tp {

namespace {
std::atomic<bool> g_window_exists{false};
}

std::string no_window_line(std::string_view tk_error) {
    std::string line = "tablora_predictor: окну нужен графический сеанс (";
    line += tk_error.empty() ? std::string("переменная DISPLAY не задана") : "Tk: " + std::string(tk_error);
    line += "); без окна: tablora_predictor --headless --output ФАЙЛ";
    return line;
}

int run_window_mode(const Args& args, const char* argv0) {
    // A restart asked for by the window starts the new process last, once the window, the
    // interpreter and the single-instance slot are gone.
    struct RestartWhenGone {
        ~RestartWhenGone() {
            if (auto command = take_restart_request()) run_restart(*command);
        }
    } restart_when_gone;
    if (g_window_exists.exchange(true)) {
        std::cout << "Главное окно уже существует, выход" << std::endl;
        return 0;
    }
    struct Reset {
        ~Reset() { g_window_exists = false; }
    } reset;

    // Without a display Tk would only say so in its own English words.
    if (const char* d = std::getenv("DISPLAY"); !d || !*d) {
        logger().error("Окно не открыто: переменная DISPLAY не задана");
        std::cerr << no_window_line({}) << std::endl;
        return 1;
    }

    // One window per user: a second start brings the running one forward and ends here.
    SingleInstanceSlot slot(paths().SINGLE_INSTANCE_FILE);
    if (!claim_window_slot(slot, std::cout)) return 0;
    struct Release {
        SingleInstanceSlot& slot;
        ~Release() { slot.release(); }  // also when building the window or the loop fails
    } release{slot};

    std::unique_ptr<tk::Interp> ip;
    try {
        ip = std::make_unique<tk::Interp>(argv0, true, WINDOW_CLASS);
    } catch (const tk::TkInitError& e) {
        logger().error("Tk не запустился: {}", e.what());
        std::cerr << no_window_line(e.what()) << std::endl;
        return 1;
    }
    WindowOptions options;
    options.headless = false;
    options.date_str = args.date;
    options.min_prob = args.min_prob;
    options.output = args.output;
    options.demo = args.demo;
    options.program_path = argv0 ? argv0 : "";
    {
        ZaroduzodAro app(*ip, options);
        app.single_instance = std::make_shared<SingleInstanceArea>(*ip);
        app.single_instance->start(slot);
        // Ctrl+C / SIGTERM close the window the way its close button does (the collection is
        // cancelled, favourites saved); the entry then exits with code 1.
        InterruptAction close_on_signal([&app] { app.gui_queue.put([&app] { app._on_close(); }); });
        ip->main_loop();
        slot.release();
        // Shut-down order: stop the pump, let pending Tk events settle, then drop the window
        // object (its timers) before the interpreter goes.
        app._stop_event.set();
        ip->update();
    }
    ip.reset();
    return 0;
}

}  // namespace tp
