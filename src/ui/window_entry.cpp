#include "ui/window_entry.h"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <iostream>
#include <memory>

#include "app/entry.h"
#include "app/interrupts.h"
#include "app/leftovers.h"
#include "app/logging.h"
#include "app/paths.h"
#include "platform/process.h"
#include "services/single_instance.h"
#include "ui/display_loss.h"
#include "ui/instance/single_instance_area.h"
#include "ui/table/cache_load.h"
#include "ui/tabs/restart.h"
#include "ui/tk/interp.h"
#include "ui/window.h"
#include "ui/window_fit.h"

namespace tp {

namespace {
std::atomic<bool> g_window_exists{false};

class SignalCloseWatch {
public:
    SignalCloseWatch(tk::Interp& ip, const std::atomic<bool>& requested, std::function<void()> close)
        : ip_(ip), requested_(requested), close_(std::move(close)) {
        arm();
    }
    ~SignalCloseWatch() {
        if (job_) ip_.after_cancel(*job_);
    }
    SignalCloseWatch(const SignalCloseWatch&) = delete;
    SignalCloseWatch& operator=(const SignalCloseWatch&) = delete;

private:
    static constexpr int PERIOD_MS = 100;
    void arm() {
        try {
            job_ = ip_.after(PERIOD_MS, [this] { look(); });
        } catch (const std::exception&) {
            job_.reset();  // the interpreter is going away
        }
    }
    void look() {
        job_.reset();
        if (!requested_) {
            arm();
            return;
        }
        // tk_messageBox's window: destroying it ends its wait with the cancel answer.
        try {
            if (ip_.call({"winfo", "exists", ".__tk__messagebox"}) == "1")
                ip_.call({"destroy", ".__tk__messagebox"});
        } catch (const std::exception&) {
            // No box, or the window is already going: the close runs all the same.
        }
        close_();
    }

    tk::Interp& ip_;
    const std::atomic<bool>& requested_;
    std::function<void()> close_;
    std::optional<tk::TimerId> job_;
};

}  // namespace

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
    try {
        if (!claim_window_slot(slot, std::cout)) return 0;
    } catch (const PathsError& e) {
        // Not a copy that runs: a full disk or a read-only folder.
        logger().error("{}", e.what());
        std::cerr << e.what() << std::endl;
        return 1;
    }
    struct Release {
        SingleInstanceSlot& slot;
        ~Release() { slot.release(); }  // also when building the window or the loop fails
    } release{slot};
    // Only the slot's holder writes here now (a headless run's writers are alive, so theirs stay).
    for (const auto& gone : remove_program_leftovers(paths(), [](long pid) { return platform::pid_alive(pid); }))
        logger().info("Удалён временный файл прерванной записи: {}", gone.filename().string());

    // The cached list is read while Tk starts and the window is built.
    CacheReadAhead read_ahead;
    std::unique_ptr<tk::Interp> ip;
    try {
        ip = std::make_unique<tk::Interp>(argv0, true, WINDOW_CLASS);
    } catch (const tk::TkInitError& e) {
        logger().error("Tk не запустился: {}", e.what());
        std::cerr << no_window_line(e.what()) << std::endl;
        return 1;
    }
    // The database and the API cache were set up beside Tk's start; the window uses both.
    await_init_steps();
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
        // cancelled, favourites saved); the entry then exits with code 1. A Tk timer looks for
        // the request, so it is seen inside a message box's own event loop too (a box opened
        // from the GUI queue holds the queue): the box is closed as cancelled, then the close
        // sequence runs.
        std::atomic<bool> close_requested{false};
        SignalCloseWatch watch(*ip, close_requested, [&app] { app._on_close(); });
        InterruptAction close_on_signal([&close_requested] { close_requested = true; });
        // A lost display ends the process inside Xlib: the files are saved first.
        DisplayLossHandler on_display_lost([&app] {
            app._stop_event.set();
            app.cancel_collection = true;
            app._save_session_files();
        });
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
