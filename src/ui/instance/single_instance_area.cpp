#include "ui/instance/single_instance_area.h"

#include <exception>
#include <system_error>
#include <vector>

#include "app/logging.h"
#include "platform/process.h"
#include "services/activation_channel.h"
#include "services/single_instance.h"
#include "ui/instance/raise_plan.h"
#include "ui/x11_manager.h"

namespace tp {

namespace {
constexpr int DRAIN_MS = 200;
}

SingleInstanceArea::SingleInstanceArea(tk::Interp& ip) : ip_(ip) {}

SingleInstanceArea::~SingleInstanceArea() {
    if (drain_job_) ip_.after_cancel(*drain_job_);
    if (listener_) listener_->stop();
}

bool SingleInstanceArea::start(SingleInstanceSlot& slot) {
    try {
        ActivationListener::Options options;
        options.token = slot.token();  // only a start that can read the 0600 record may raise
        listener_ = std::make_unique<ActivationListener>(options);
        listener_->start();
        std::string error;
        if (!slot.write_port(listener_->port(), &error)) throw std::runtime_error(error);
        drain_job_ = ip_.after(DRAIN_MS, [this] { drain(); });
        logger().debug("Single-instance: pid={} port={}", platform::current_pid(),
                       listener_->port());
        return true;
    } catch (const std::exception& e) {
        logger().debug("Single-instance слот не занят: {}", e.what());
        return false;
    }
}

void SingleInstanceArea::drain() {
    drain_job_.reset();
    if (!listener_) return;
    while (std::optional<std::string> text = listener_->next_text()) on_text(*text);
    if (listener_->stopped()) return;
    try {
        drain_job_ = ip_.after(DRAIN_MS, [this] { drain(); });
    } catch (const std::exception&) {
        // The interpreter is going away.
    }
}

void SingleInstanceArea::on_text(const std::string& text) {
    if (is_activate_command(text)) raise_window();
}

void SingleInstanceArea::raise_window() {
    try {
        const std::string ws = ip_.call({"tk", "windowingsystem"});
        // An open dialog (a message box) is what the user must answer: it gets the focus and
        // is the window brought forward; else the widget that had the focus gets it back.
        std::vector<std::string> dialogs;
        for (const std::string& w : ip_.call_list({"winfo", "children", "."}))
            // (One on another desktop is unmapped, and iconic to Tk, until it comes back.)
            if (ip_.call({"winfo", "toplevel", w}) == w &&
                (ip_.call({"winfo", "ismapped", w}) == "1" || ip_.call({"wm", "state", w}) == "iconic"))
                dialogs.push_back(ip_.call({"focus", "-lastfor", w}));
        const std::string focus = focus_after_raise(dialogs, ip_.call({"focus", "-lastfor", "."}));
        const std::string top = ip_.call({"winfo", "toplevel", focus});
        const RaisePlan plan = raise_plan(ws, ws == "x11" && x11_manager_supports("_NET_ACTIVE_WINDOW"));
        bool asked = false;
        if (plan.ask_window_manager) {
            // The main window comes to this desktop too when a dialog over it is the one activated.
            asked = x11_request_active_window(ip_.call({"winfo", "id", "."}));
            if (top != ".") asked = x11_request_active_window(ip_.call({"winfo", "id", top})) || asked;
        }
        // After the request: a window on another desktop looks iconic to Tk, and Tk's deiconify
        // waits (up to 2 s, the window frozen) for a map that the manager does not make there.
        const std::string state = ip_.call({"wm", "state", "."});
        if (state == "iconic" || state == "withdrawn") ip_.call({"wm", "deiconify", "."});
        // Tk's own raise as well: a manager may give the window the keyboard and leave it covered.
        if (ws == "x11") {
            // Above the others for a moment, without staying on top.
            ip_.call({"wm", "attributes", ".", "-topmost", 1});
            ip_.call({"wm", "attributes", ".", "-topmost", 0});
        }
        ip_.call({"raise", "."});
        if (top != ".") ip_.call({"raise", top});
        ip_.call({"focus", "-force", focus});
        ++raised_;
        log_debug_event("window_raised", Json{{"via", asked ? "_NET_ACTIVE_WINDOW" : ws}});
    } catch (const std::exception& e) {
        // The window may be on its way out.
        logger().debug("Окно не поднято: {}", e.what());
    }
}

}  // namespace tp
