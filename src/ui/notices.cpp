/*
 * Sends a notice one of three ways: to the log when headless, to a queue until flush() has run,
 * and to the presenter from then on.
 */
#include "ui/notices.h"

#include <utility>

#include "app/logging.h"

namespace tp {

std::string_view message_box_icon(std::string_view kind) {
    if (kind == "warning") return "warning";
    if (kind == "error") return "error";
    return "info";
}

void NoticeCenter::notify(std::string kind, std::string title, std::string message) {
    if (headless_) {
        logger().info("[{}] {}", title, log_one_line(message));
        return;
    }
    Notice n{std::move(kind), std::move(title), std::move(message)};
    if (!ready_) {
        pending_.push_back(std::move(n));
        return;
    }
    if (presenter_) presenter_(n);
}

void NoticeCenter::flush() {
    // Set before the replay, as notify() would otherwise put each notice back in the queue.
    ready_ = true;
    std::vector<Notice> taken = std::exchange(pending_, {});
    for (Notice& n : taken) notify(std::move(n.kind), std::move(n.title), std::move(n.message));
}

}  // namespace tp
