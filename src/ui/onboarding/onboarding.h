#pragma once
// The first-run tour (a chain of small windows), the daily tip, the toast strip and the
// changelog window. Tk thread only; texts and decisions live in onboarding_state.h.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/json.h"
#include "ui/onboarding/onboarding_state.h"

namespace tp::tk {
class Interp;
}

namespace tp {

class Onboarding {
public:
    struct Options {
        bool headless = false;
        bool demo_mode = false;
        std::string current_version;
        std::filesystem::path settings_file;
        /// The window's top bar: the tour's windows never cover its buttons.
        std::string keep_clear = ".top";
    };

    Onboarding(tk::Interp& ip, Options options);
    /// Puts a window of the tour centred over the main window, below its top bar.
    void place_over_main(const std::string& w);
    /// Cancels its timers: none may call into a destroyed object.
    ~Onboarding();
    Onboarding(const Onboarding&) = delete;
    Onboarding& operator=(const Onboarding&) = delete;

    /// The start-up decision: nothing headless; the tour after 400 ms in demo mode or before
    /// the tour is done; else the daily-tip check at once.
    void run_if_needed();
    /// Shows step `index` (from 0), or ends the tour when `index` is past the last step.
    void show(int index);
    /// Shows the day's tip (900 ms later) once the tour is done, at most once a local day.
    void maybe_show_daily_tip(Json& state);
    void show_toast(const std::string& message, int ms = 5000, const std::string& kind = "info");
    /// Opens one more changelog window for the current version; returns its path.
    std::string show_changelog();

    /// The stored state, read afresh.
    Json state() const;
    /// Stores `state`; a failure is logged and ignored.
    void save_state(const Json& state);

    /// The tour window on screen, if one is.
    std::optional<std::string> tour_window() const;
    /// Toast labels created so far (some may be gone).
    const std::vector<std::string>& toasts() const { return toasts_; }

private:
    void _after(int ms, std::function<void()> fn);
    void _go(int index);
    void _end_tour();

    tk::Interp& ip_;
    Options opt_;
    std::string go_cmd_;
    std::string close_cmd_;
    std::optional<std::string> tour_;
    int serial_ = 0;
    std::vector<std::string> toasts_;
    std::vector<std::uint64_t> timers_;
};

}  // namespace tp
