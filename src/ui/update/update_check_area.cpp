/*
 * Runs the release check on a detached worker thread and turns its answer into window work. The
 * worker calls no Tk itself: it posts callbacks through a shared, mutex-guarded link to the GUI
 * queue, and destroying the area cuts that link. A result with an address leads to a yes/no
 * question and then the browser; one without is reported only after a manual check. The window's
 * own operations create the area on first use.
 */
#include "ui/update/update_check_area.h"

#include <exception>

#include "app/logging.h"
#include "app/settings.h"
#include "app/threads.h"
#include "platform/launch.h"
#include "ui/window.h"

namespace tp {

// The lock covers both the test and the put, so the destructor cannot clear `queue` between them.
void UpdateCheckArea::Link::post(GuiCallback callback) {
    std::lock_guard lock(mu);
    if (queue) queue->put(std::move(callback));
}

UpdateCheckArea::UpdateCheckArea(tk::Interp& ip, GuiQueue& queue, Notify notify,
                                 std::string status_lbl, std::string current_version)
    : ip_(ip), notify_(std::move(notify)), status_lbl_(std::move(status_lbl)),
      current_version_(std::move(current_version)), link_(std::make_shared<Link>()) {
    link_->queue = &queue;
    check_ = [](const std::string& version, bool force) {
        return ReleaseChecker().check_for_updates(version, force);
    };
    ask_ = [this](const std::string& title, const std::string& message) {
        return ip_.call({"tk_messageBox", "-parent", ".", "-type", "yesno", "-icon", "question",
                         "-title", title, "-message", message}) == "yes";
    };
    open_ = [](const std::string& url, std::string& error) { return platform::open_url(url, error); };
}

// Waits for a post in progress, then cuts the link. Workers share ownership of the Link, so its
// mutex outlives this object.
UpdateCheckArea::~UpdateCheckArea() {
    std::lock_guard lock(link_->mu);
    link_->queue = nullptr;
}

void UpdateCheckArea::check_startup() { start_worker(false); }

void UpdateCheckArea::manual_check() {
    ip_.try_call({status_lbl_, "configure", "-text", std::string(CHECKING_STATUS)});
    start_worker(true);
}

void UpdateCheckArea::start_worker(bool force) {
    // One short-lived worker per check; nobody waits for it, the close sequence included.
    start_thread("kq9-update-check", [link = link_, check = check_, version = current_version_, force,
                                      this](std::stop_token) {
        // Starts as failed, so a check that throws takes the same path below as one that reports
        // failure.
        UpdateResult result{UpdateOutcome::failed, std::nullopt};
        try {
            result = check(version, force);
        } catch (const std::exception&) {
            log_exception(spdlog::level::err, "Проверка обновлений прервана");
        }
        if (result.has_url()) {
            link->post([this, url = *result.url] { show_notification(url); });
        } else if (force) {
            // Read here, after the check has returned, not when the worker was started.
            if (auto message = manual_check_message(result, SETTINGS.get_string("LATEST_VERSION")))
                link->post([this, m = std::move(*message)] { notify_(m.kind, std::string(UPDATES_TITLE), m.text); });
        }
        // Posted after the answer and for every outcome, so a failed check does not leave the
        // checking text standing.
        if (force)
            link->post([this] { ip_.try_call({status_lbl_, "configure", "-text", std::string(READY_STATUS)}); });
    }).detach();
}

void UpdateCheckArea::show_notification(const std::string& url) {
    // A question box opened before the main window is on screen (a slow start) is never drawn
    // and takes no click: let the window map first, and ask once it is viewable.
    ip_.try_call({"update", "idletasks"});
    bool viewable = false;
    try {
        viewable = ip_.call({"winfo", "viewable", "."}) == "1";
    } catch (const tk::TclError&) {
        return;  // the window is gone: nobody to ask
    }
    if (!viewable) {
        // Posting itself again instead of waiting here lets the event loop go on and map the
        // window.
        link_->post([this, url] { show_notification(url); });
        return;
    }
    const std::string latest = SETTINGS.get_string("LATEST_VERSION");
    if (!ask_(std::string(UPDATE_QUESTION_TITLE), update_question(current_version_, latest))) return;
    // Tested only after a "yes"; a refused address is logged, cut to 200 bytes.
    if (!is_openable_url(url)) {
        logger().warn("Адрес обновления отклонён: {}", url.substr(0, 200));
        return;
    }
    std::string error;
    if (!open_(url, error)) logger().warn("Не удалось открыть страницу загрузки: {}", error);
}

// ---- the window's operations ----

namespace {
// Later calls return the same area, so the label path and version are those of the first call. The
// callback refers to `w`, which must outlive it.
UpdateCheckArea& area_of(ZaroduzodAro& w) {
    if (!w.update_check)
        w.update_check = std::make_shared<UpdateCheckArea>(
            w.interp(), w.gui_queue,
            [&w](const std::string& kind, const std::string& title, const std::string& message) {
                w._notify(kind, title, message);
            },
            w.status_lbl, w.current_version);
    return *w.update_check;
}
}  // namespace

void ZaroduzodAro::_check_update_startup() { area_of(*this).check_startup(); }
void ZaroduzodAro::_manual_update_check() { area_of(*this).manual_check(); }
void ZaroduzodAro::_show_update_notification(const std::string& url) { area_of(*this).show_notification(url); }

}  // namespace tp
