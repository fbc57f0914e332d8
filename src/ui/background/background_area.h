#pragma once
// The window side of the periodic services: starts their threads, turns their posts into
// changes of the connection indicator, the offline banner, the match list and reminders,
// and stops them at the close.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "services/background.h"
#include "ui/widgets.h"

namespace tp {

class ZaroduzodAro;

/// What the services use; every member has a working default, tests replace them.
struct BackgroundDeps {
    HealthProbe probe;  // default: probe_sources(health_probe_host(), health_probe_port())
    ServerHealth* health = nullptr;
    CircuitBreaker* breaker_football = nullptr;
    CircuitBreaker* breaker_basketball = nullptr;
    DayListSource day_list;
    LiveStore store;
    DesktopNotifier notifier;
    /// The desktop facility was available at start (default: the start-up flag).
    std::optional<bool> desktop_available;
    std::function<std::chrono::system_clock::time_point()> now;
    std::chrono::milliseconds health_period{45000};
    std::chrono::milliseconds live_period{60000};
    std::chrono::milliseconds reminder_period{60000};
};

class BackgroundArea {
public:
    BackgroundArea(ZaroduzodAro& window, BackgroundDeps deps = {});
    ~BackgroundArea();
    BackgroundArea(const BackgroundArea&) = delete;
    BackgroundArea& operator=(const BackgroundArea&) = delete;

    void start_live_refresh();
    void start_notification_checker();
    void start_health_monitor();

    void refresh_health_indicators();
    void update_offline_banner();
    /// One live-refresh cycle: copies the live rows and starts a worker.
    void refresh_live_matches();
    /// One reminder scan.
    void scan_reminders();
    void show_notification(const std::string& text);

    /// Stops every thread and drops whatever they post from now on.
    void stop();
    /// True when every thread ended by `deadline` (the rest are let go).
    bool join_until(std::chrono::steady_clock::time_point deadline);

    /// Cycles run and reminders given (for tests and the log).
    int live_cycles() const { return live_cycles_; }

private:
    void post(std::function<void()> fn);
    /// A loop that posts `cycle` while `running` holds; does nothing when it is set already.
    void start_flagged_loop(std::string name, std::atomic<bool>& running,
                            std::chrono::milliseconds period, bool tick_first,
                            void (BackgroundArea::*cycle)());

    ZaroduzodAro& w_;
    BackgroundDeps d_;
    std::shared_ptr<PostChannel> channel_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    ServiceThreads threads_;
    int live_cycles_ = 0;
    ServerHealth::Subscription health_listener_;  // on d_.health while the monitor runs
    std::shared_ptr<std::atomic<bool>> health_refresh_posted_ = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<WidgetTooltip> conn_tip_;
    MarkedLists marked_;  // lists the reminder scan made by marking rows
};

}  // namespace tp
