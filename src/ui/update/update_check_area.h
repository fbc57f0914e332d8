#pragma once
// The window's update checks: the start-up check (once a day, silent unless a newer release
// is known), the settings tab's manual check (always asks the feed; says newer, current or
// failed, then sets the status line back to "Готов"), and the question that offers to open
// the release's page. The blocking check runs on a worker; its answer comes back through
// `gui_queue`.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "services/release_check.h"
#include "ui/gui_queue.h"
#include "ui/tk/interp.h"

namespace tp {

class UpdateCheckArea {
public:
    using Check = std::function<UpdateResult(const std::string& current_version, bool force)>;
    /// A modal yes/no question; true for yes.
    using Ask = std::function<bool(const std::string& title, const std::string& message)>;
    /// Hands an address to the browser; false with the reason when it could not.
    using Open = std::function<bool(const std::string& url, std::string& error)>;
    using Notify =
        std::function<void(const std::string& kind, const std::string& title, const std::string& message)>;

    UpdateCheckArea(tk::Interp& ip, GuiQueue& queue, Notify notify, std::string status_lbl,
                    std::string current_version);
    /// Answers of workers still running are dropped from here on.
    ~UpdateCheckArea();
    UpdateCheckArea(const UpdateCheckArea&) = delete;
    UpdateCheckArea& operator=(const UpdateCheckArea&) = delete;

    void check_startup();
    void manual_check();
    /// The question; "yes" opens `url` when it is an address the program may open.
    void show_notification(const std::string& url);

    // Seams (tests): the check, the question box, the opener.
    void set_check(Check check) { check_ = std::move(check); }
    void set_ask(Ask ask) { ask_ = std::move(ask); }
    void set_open(Open open) { open_ = std::move(open); }

private:
    // The workers' way back: cut when the area goes, so a late answer finds nothing to call.
    struct Link {
        std::mutex mu;
        GuiQueue* queue = nullptr;
        void post(GuiCallback callback);
    };
    void start_worker(bool force);

    tk::Interp& ip_;
    Notify notify_;
    std::string status_lbl_;
    std::string current_version_;
    std::shared_ptr<Link> link_;
    Check check_;
    Ask ask_;
    Open open_;
};

}  // namespace tp
