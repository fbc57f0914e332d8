#include "ui/window.h"
#include "ui/managed_toplevels.h"
#include "ui/window_fit.h"

#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include "app/logging.h"
#include "app/paths.h"
#include "app/version.h"
#include "services/headless_entry.h"
#include "ui/input/input_area.h"
#include "ui/table/cache_load.h"
#include "ui/table/collection_texts.h"
#include "ui/table/collection_view.h"
#include "ui/table/table_fill.h"
#include "ui/theme.h"

namespace tp {

using tk::list;
using tk::Word;

// ---- stop flag ----

void StopEvent::set() {
    {
        std::lock_guard lock(mu_);
        flag_.store(true);
    }
    cv_.notify_all();
}

bool StopEvent::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [this] { return flag_.load(); });
}

// ---- dates ----

std::chrono::system_clock::time_point parse_selected_date(const std::string& text) {
    // The program entry checks --date with this same reader.
    const auto day = read_date_option(text);
    if (!day)
        throw std::invalid_argument("time data '" + text + "' does not match format '%Y-%m-%d'");
    const auto midnight = local_midnight(static_cast<int>(day->year()),
                                         static_cast<unsigned>(day->month()),
                                         static_cast<unsigned>(day->day()));
    if (!midnight) throw std::invalid_argument("day is out of range for month");
    return *midnight;
}

std::string format_day(std::chrono::system_clock::time_point t) {
    return format_local_time(t, "%d.%m.%Y");
}

// ---- construction ----

ZaroduzodAro::ZaroduzodAro(tk::Interp& ip, const WindowOptions& options)
    : ip_(ip), notices_(options.headless), argv0_(options.program_path) {
    ip_.assert_tk_thread();
    // A headless run needs no display and never creates an interpreter; its runner uses
    // the core directly, so a window is never built for it.
    if (options.headless) throw std::invalid_argument("the window is not built in headless mode");
    headless = options.headless;
    demo_mode = options.demo;
    current_version = std::string(APP_VERSION);
    selected_date = (options.date_str && !options.date_str->empty())
                        ? parse_selected_date(*options.date_str)
                        : window_now();
    min_prob = options.min_prob;
    output_file = options.output;

    set_notice_presenter([this](const Notice& n) {
        ip_.call({"tk_messageBox", "-parent", ".", "-type", "ok", "-icon",
                  message_box_icon(n.kind), "-title", n.title, "-message", n.message});
        if (input) input->ensure_visible_focus();
    });

    _set_app_icon();
    ip_.call({"wm", "title", ".", "Tablora Predictor v" + current_version + " Professional"});
    // The designed size, or the screen's where that is smaller (a 1366x768 laptop).
    const WindowFit fit = fit_window(std::stoi(ip_.call({"winfo", "screenwidth", "."})),
                                     std::stoi(ip_.call({"winfo", "screenheight", "."})));
    ip_.call({"wm", "geometry", ".", fit.geometry()});
    ip_.call({"wm", "minsize", ".", fit.min_width, fit.min_height});
    watch_managed_toplevels(ip_);
    ip_.call({".", "configure", "-background", ROOT_BG});
    _build_ui();
    _check_update_startup();
    _load_matches_from_cache();
    _load_favorites();
    _hide_detail_panel();
    _show_empty_detail_message();
    ip_.call({"wm", "protocol", ".", "WM_DELETE_WINDOW", ip_.command([this]() { _on_close(); })});
    try {
        startup_jobs_.push_back(ip_.after(50, [this]() { process_gui_queue(); }));
    } catch (const std::exception&) {
        // A pump that cannot be scheduled stays stopped; the window still works.
    }
    startup_jobs_.push_back(ip_.after(1000, [this]() { _start_background_tasks(); }));
    startup_jobs_.push_back(ip_.after(300, [this]() { _flush_notifies(); }));
    ensure_initial_focus();
    _run_onboarding_if_needed();
}

ZaroduzodAro::~ZaroduzodAro() {
    // Nothing Tk still holds may call into this object once it is gone: timers, the
    // variable traces and, through the widgets' bindings and commands, the widget tree.
    _stop_event.set();
    if (collection_view) collection_view->close(5000);
    if (table_fill) table_fill->cancel_all();
    for (tk::TimerId id : startup_jobs_) ip_.after_cancel(id);
    for (std::optional<tk::TimerId>* job :
         {&_queue_job, &_announce_job, &_ui_prefs_job, &_details_after_id, &_cache_poll_job})
        if (*job) ip_.after_cancel(**job);
    if (!_fit_panes_cmd.empty()) ip_.try_call({"after", "cancel", _fit_panes_cmd});
    for (const std::string* var : {&search_var, &tb15_threshold_var, &bb_threshold_var})
        ip_.remove_traces(*var);
    if (ip_.main_window_exists()) ip_.try_call({"destroy", "."});
    tooltips_.clear();
}

// ---- GUI queue pump ----

void ZaroduzodAro::process_gui_queue() {
    if (!ip_.main_window_exists() || ip_.call({"winfo", "exists", "."}) != "1") return;
    while (std::optional<GuiCallback> cb = gui_queue.get_nowait()) {
        try {
            (*cb)();
        } catch (const std::exception& e) {
            // A callback cut short by the window's own close (a message box open then) is
            // part of the close.
            if (!ip_.main_window_exists() || _stop_event.is_set())
                logger().info("GUI callback ended by the close: {}", e.what());
            else
                logger().error("GUI callback error: {}", e.what());
        } catch (...) {
            logger().error("GUI callback error: unknown error");
        }
    }
    if (_stop_event.is_set()) {
        _queue_job.reset();
        return;
    }
    try {
        _queue_job = ip_.after(50, [this]() { process_gui_queue(); });
    } catch (const std::exception&) {
        _queue_job.reset();
    }
}

// ---- notices ----

void ZaroduzodAro::_notify(const std::string& kind, const std::string& title,
                           const std::string& message) {
    notices_.notify(kind, title, message);
}

void ZaroduzodAro::_flush_notifies() {
    // On a slow start the timer can come before the window's idle-time mapping; the boxes
    // are to open over a window that is on screen.
    ip_.try_call({"update", "idletasks"});
    notices_.flush();
}

void ZaroduzodAro::set_notice_presenter(NoticeCenter::Presenter presenter) {
    notices_.set_presenter(std::move(presenter));
}

// ---- icon ----

void ZaroduzodAro::_set_app_icon() {
    std::vector<std::filesystem::path> folders;
    std::error_code ec;
    folders.push_back(paths().PROGRAM_DIR);
    if (!argv0_.empty()) folders.push_back(std::filesystem::absolute(argv0_, ec).parent_path());
    folders.push_back(std::filesystem::current_path(ec));
    for (const auto& folder : folders) {
        if (folder.empty()) continue;
        const std::filesystem::path file = folder / "icon.png";
        if (!std::filesystem::is_regular_file(file, ec)) continue;
        try {
            std::string img = ip_.call({"image", "create", "photo", "-file", file.string()});
            try {
                ip_.call({"wm", "iconphoto", ".", "-default", img});
            } catch (const std::exception&) {
                ip_.try_call({"image", "delete", img});
                continue;
            }
            _icon_image = img;
            return;
        } catch (const std::exception&) {
            // A corrupt icon is no error: try the next folder.
        }
    }
    // No icon file: the program's own, drawn here.
    try {
        const std::string img = ip_.call({"image", "create", "photo", "-width", ICON_SIZE, "-height", ICON_SIZE});
        for (const IconRect& r : icon_rects())
            ip_.call({img, "put", r.color, "-to", r.x1, r.y1, r.x2, r.y2});
        ip_.call({"wm", "iconphoto", ".", "-default", img});
        _icon_image = img;
    } catch (const std::exception&) {
        // Without an icon the window still works.
    }
}

}  // namespace tp
