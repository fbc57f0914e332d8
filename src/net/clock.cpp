/*
 * Pauses a thread until a duration has passed or a stop arrives from either of two places: the
 * caller's token or the process-wide one. Both count as a stop, so true means the full pause
 * elapsed. The process-wide source is never reset, so once it has been triggered each later real
 * pause returns false at once.
 */
#include "net/clock.h"

#include <condition_variable>
#include <mutex>

namespace tp {

bool Sleeper::sleep_until(SteadyClock::time_point t, std::stop_token stop) {
    return sleep_for(std::chrono::duration_cast<Seconds>(t - now()), std::move(stop));
}

SteadyClock::time_point RealSleeper::now() { return SteadyClock::now(); }

bool RealSleeper::sleep_for(Seconds d, std::stop_token stop) {
    const std::stop_token program = program_stop_token();
    if (stop.stop_requested() || program.stop_requested()) return false;
    if (d.count() <= 0) return true;
    std::mutex mu;
    std::condition_variable_any cv;
    bool closing = false;
    // Closing the program ends every pause, whatever token the caller passed.
    std::stop_callback on_close(program, [&] {
        std::lock_guard lock(mu);
        closing = true;
        cv.notify_all();
    });
    // Locked only after on_close exists: a stop arriving during registration runs the callback on
    // this thread, which would deadlock on a held mu. On return mu is released first, so on_close
    // can wait for a running callback.
    std::unique_lock lock(mu);
    const auto until = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(d);
    cv.wait_until(lock, stop, until, [&] { return closing; });
    return !stop.stop_requested() && !closing;
}

Sleeper& real_sleeper() {
    static RealSleeper sleeper;
    return sleeper;
}

double wall_time_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

namespace {
std::stop_source& program_stop_source() {
    static std::stop_source src;
    return src;
}
}  // namespace

std::stop_token program_stop_token() { return program_stop_source().get_token(); }
void request_program_stop() { program_stop_source().request_stop(); }

}  // namespace tp
