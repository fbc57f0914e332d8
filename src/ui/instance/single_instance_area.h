#pragma once
// The window side of the single-instance channel: the activation listener of the slot's
// owner, the 200 ms timer that takes its texts on the Tk thread, and bringing the window
// forward on "activate".

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "ui/tk/interp.h"

namespace tp {

class ActivationListener;
class SingleInstanceSlot;

class SingleInstanceArea {
public:
    explicit SingleInstanceArea(tk::Interp& ip);
    /// Cancels the drain timer and stops the listener.
    ~SingleInstanceArea();
    SingleInstanceArea(const SingleInstanceArea&) = delete;
    SingleInstanceArea& operator=(const SingleInstanceArea&) = delete;

    /// Starts the listener, writes its port into the slot record and arms the drain timer.
    /// False (logged at debug level) after an OS error; the steps before it stay done.
    bool start(SingleInstanceSlot& slot);
    /// The timer body: handles every queued text in arrival order, then re-arms in 200 ms
    /// unless the listener has stopped.
    void drain();
    /// Acts on one received text: "activate" raises the window, anything else is ignored.
    void on_text(const std::string& text);
    /// Asks the window manager to activate the window (_NET_ACTIVE_WINDOW, after moving it to
    /// the current desktop) when it offers that; then deiconifies when iconic or withdrawn,
    /// pulses -topmost on x11 and lifts it; gives the focus to an open dialog or back to the
    /// widget that had it; records the event "window_raised" with the way it went. Tk errors
    /// end it quietly.
    void raise_window();

    ActivationListener* listener() const { return listener_.get(); }
    std::size_t times_raised() const { return raised_; }

private:
    tk::Interp& ip_;
    std::unique_ptr<ActivationListener> listener_;
    std::optional<tk::TimerId> drain_job_;
    std::size_t raised_ = 0;
};

}  // namespace tp
