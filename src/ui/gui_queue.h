#pragma once
// The one channel from worker threads to the Tk thread: a thread-safe FIFO of callables.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace tp {

/// A callable without arguments; it carries the values it needs and runs on the Tk thread.
using GuiCallback = std::function<void()>;

/// Unbounded: putting never blocks and never fails for lack of room.
class GuiQueue {
public:
    /// Any thread.
    void put(GuiCallback callback);
    /// The next item without waiting, or nothing when the queue is empty.
    std::optional<GuiCallback> get_nowait();
    bool empty() const;
    std::size_t size() const;

private:
    mutable std::mutex mu_;
    std::deque<GuiCallback> items_;
};

}  // namespace tp
