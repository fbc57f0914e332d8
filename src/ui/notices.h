#pragma once
// Modal notices: deferred until the window is ready, logged in headless mode. No Tcl here;
// the window supplies the function that opens the message box.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tp {

struct Notice {
    std::string kind;
    std::string title;
    std::string message;
    bool operator==(const Notice&) const = default;
};

/// The message box icon a kind opens: "info", "warning" or "error"; any other text,
/// compared exactly ("success", "Error", ""), shows as info.
std::string_view message_box_icon(std::string_view kind);

class NoticeCenter {
public:
    using Presenter = std::function<void(const Notice&)>;

    explicit NoticeCenter(bool headless) : headless_(headless) {}

    /// Logs (headless), queues (not ready) or shows through the presenter (ready).
    void notify(std::string kind, std::string title, std::string message);
    /// Marks the window ready first, then shows every deferred notice in order.
    void flush();

    void set_presenter(Presenter presenter) { presenter_ = std::move(presenter); }
    bool ready() const { return ready_; }
    bool headless() const { return headless_; }
    const std::vector<Notice>& pending() const { return pending_; }

private:
    bool headless_;
    bool ready_ = false;
    std::vector<Notice> pending_;
    Presenter presenter_;
};

}  // namespace tp
