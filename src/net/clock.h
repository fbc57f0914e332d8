#pragma once
// Time sources and stop-aware pauses of the network layer. Every pause of a fetch goes
// through a Sleeper, so tests can replace real time and closing the program ends a pause
// at once.

#include <chrono>
#include <functional>
#include <stdexcept>
#include <stop_token>

namespace tp {

using SteadyClock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

/// Thrown through a future when the run that waits for it was cancelled.
struct Cancelled : std::runtime_error {
    Cancelled() : std::runtime_error("cancelled") {}
};

/// A monotonic clock with stop-aware sleeps.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual SteadyClock::time_point now() = 0;
    /// Sleeps `d` (nothing for d <= 0). Returns false when `stop` was requested before or
    /// during the pause, at once.
    virtual bool sleep_for(Seconds d, std::stop_token stop) = 0;
    /// Sleeps until `t` on this clock; false when stopped.
    bool sleep_until(SteadyClock::time_point t, std::stop_token stop);
};

/// The real monotonic clock; a pause waits on a condition variable woken by the stop token.
class RealSleeper final : public Sleeper {
public:
    SteadyClock::time_point now() override;
    bool sleep_for(Seconds d, std::stop_token stop) override;
};

/// The process-wide real sleeper.
Sleeper& real_sleeper();

/// Wall-clock time in seconds since the Unix epoch (for stored time stamps only).
double wall_time_seconds();

/// A wall clock that can be replaced in tests.
using WallClock = std::function<double()>;

/// Stopped when the program closes: every session's pauses and transfers end with it.
std::stop_token program_stop_token();
/// Asks every pause and transfer of the network layer to end (program shut-down).
void request_program_stop();

}  // namespace tp
