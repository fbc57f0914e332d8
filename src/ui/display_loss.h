#pragma once
// The X server going away (a logout, a crashed display) ends the process inside Xlib. The
// handler installed here first saves what the close sequence saves without a window (the
// match cache, the favourites, the database backup), then ends the process with code 1.

#include <functional>

namespace tp {

class DisplayLossHandler {
public:
    /// Installs the handler for its lifetime; `save` runs at most once, on the thread whose
    /// X call found the connection gone.
    explicit DisplayLossHandler(std::function<void()> save);
    ~DisplayLossHandler();
    DisplayLossHandler(const DisplayLossHandler&) = delete;
    DisplayLossHandler& operator=(const DisplayLossHandler&) = delete;
};

}  // namespace tp
