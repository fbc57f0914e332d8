/*
 * A mutex-guarded FIFO: put appends, get_nowait takes from the front. The caller runs the callable
 * after the lock is released, so it may itself call put without deadlock.
 */
#include "ui/gui_queue.h"

#include <utility>

namespace tp {

void GuiQueue::put(GuiCallback callback) {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(callback));
}

std::optional<GuiCallback> GuiQueue::get_nowait() {
    std::lock_guard lock(mu_);
    if (items_.empty()) return std::nullopt;
    GuiCallback cb = std::move(items_.front());
    items_.pop_front();
    return cb;
}

bool GuiQueue::empty() const {
    std::lock_guard lock(mu_);
    return items_.empty();
}

std::size_t GuiQueue::size() const {
    std::lock_guard lock(mu_);
    return items_.size();
}

}  // namespace tp
