/*
 * Probes, live refreshes and desktop notices run on worker threads, while changes to widgets and
 * the match list are posted through a shared channel into the window's GUI queue. Queue items and
 * threads can outlast this object, so each posted function checks the shared alive flag before
 * touching it. The three start methods launch periodic loops, and the refresh and scan methods are
 * the work those loops trigger on the GUI side. stop() belongs before join_until(), because it
 * closes the channel and asks the threads to end.
 */
#include "ui/background/background_area.h"

#include <cstdlib>

#include "app/facilities.h"
#include "app/logging.h"
#include "ui/table/collection_texts.h"
#include "ui/theme.h"
#include "ui/window.h"

namespace tp {

namespace {

std::string_view tone_colour(IndicatorTone tone) {
    switch (tone) {
        case IndicatorTone::Success: return THEME.accent_success;
        case IndicatorTone::Warning: return THEME.accent_warning;
        case IndicatorTone::Danger: return THEME.accent_danger;
        case IndicatorTone::Muted: break;
    }
    // Reached for Muted and also for a value outside the enumerators, so every path returns a
    // colour.
    return THEME.text_muted;
}

constexpr std::string_view BANNER_BG = "#3a2a10";

}  // namespace

BackgroundArea::BackgroundArea(ZaroduzodAro& window, BackgroundDeps deps)
    : w_(window), d_(std::move(deps)) {
    if (!d_.probe) d_.probe = [] { return probe_sources(health_probe_host(), health_probe_port()); };
    if (!d_.health) d_.health = &SERVER_HEALTH();
    if (!d_.breaker_football) d_.breaker_football = &BREAKER_FOOTBALL();
    if (!d_.breaker_basketball) d_.breaker_basketball = &BREAKER_BASKETBALL();
    if (!d_.day_list) d_.day_list = default_day_list_source();
    // Defaulted only when all three callbacks are unset: a caller that gives just save keeps
    // settle and recompute empty instead of getting a mix with the real store.
    if (!d_.store.save && !d_.store.settle && !d_.store.recompute) d_.store = default_live_store();
    if (!d_.notifier) d_.notifier = libnotify_show;
    // Filled here at the latest, which is why show_notification can dereference the optional
    // without a check.
    if (!d_.desktop_available) d_.desktop_available = facilities().PLYER_AVAILABLE;
    if (!d_.now) d_.now = [] { return std::chrono::system_clock::now(); };
    GuiQueue* queue = &w_.gui_queue;
    // The channel captures the window's queue and not this object, so a thread still holding the
    // channel does not need the area, only the window, to be alive.
    channel_ = std::make_shared<PostChannel>([queue](std::function<void()> fn) { queue->put(std::move(fn)); });
}

BackgroundArea::~BackgroundArea() {
    *alive_ = false;
    // The flag is already cleared at this point, so functions waiting in the queue return without
    // using the object while the threads get up to five seconds to end.
    stop();
    join_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
}

void BackgroundArea::post(std::function<void()> fn) {
    // Queued items may outlive this object (a test replacing it): they check first.
    channel_->post([alive = alive_, fn = std::move(fn)]() {
        if (*alive) fn();
    });
}

// The health subscription goes first, so that tracker changes stop leading to posts. Once the
// channel is closed, the start methods and refresh_live_matches return early and no new loop or
// cycle begins. Threads are only asked to end here; waiting for them is left to join_until.
void BackgroundArea::stop() {
    health_listener_.reset();
    channel_->close();
    threads_.request_stop();
}

bool BackgroundArea::join_until(std::chrono::steady_clock::time_point deadline) {
    return threads_.join_until(deadline);
}

// ---- health ----

void BackgroundArea::start_health_monitor() {
    if (w_.headless || channel_->closed()) return;
    post([this] { refresh_health_indicators(); });
    auto channel = channel_;
    auto alive = alive_;
    // Whatever feeds the tracker shows at once: a failed request of a run turns the
    // indicator red while the run's error box is still open. One refresh waits at a time.
    if (!health_listener_)
        health_listener_ = d_.health->listen([this, channel, alive, posted = health_refresh_posted_] {
            // exchange returns the previous value. Of three changes arriving before the queue is
            // served, the first reads false and posts, and the other two read true and return.
            if (posted->exchange(true)) return;
            // A refused post has to clear the flag as well, or every later change would find it
            // set and never post again.
            if (!channel->post([this, alive, posted] {
                    // Cleared before the state is read, so a change that comes in during the
                    // refresh posts another one and is not lost.
                    posted->store(false);
                    if (*alive) refresh_health_indicators();
                }))
                posted->store(false);
        });
    // The first probe at once: until it answers the indicator says it has not checked yet.
    threads_.start("kq9-health", [this, d = d_, channel, alive](std::stop_token st) {
        // The condition is constant, so unlike the flagged loops this one has no window flag to
        // switch it off and runs until a stop is requested.
        run_periodic(st, d.health_period, true, [] { return true; }, [&] {
            try {
                record_probe(d.probe(), *d.health, *d.breaker_football, *d.breaker_basketball);
            } catch (const std::exception& e) {
                // A probe that throws says nothing about either source, so it counts as a failure
                // for both breakers. Catching it here also keeps the loop running and lets the
                // refresh below be posted.
                d.health->record_probe_error(e.what());
                d.breaker_football->record_failure();
                d.breaker_basketball->record_failure();
            }
            channel->post([this, alive] {
                if (*alive) refresh_health_indicators();
            });
        });
    });
}

void BackgroundArea::refresh_health_indicators() {
    const HealthIndicator ind = health_indicator(*d_.health);
    tk::Interp& ip = w_.interp();
    // The path is empty until the label is built, and the widget may be destroyed later;
    // configuring it then would be a Tcl error. The banner is updated either way.
    if (!w_.conn_lbl.empty() && ip.call({"winfo", "exists", w_.conn_lbl}) == "1") {
        ip.call({w_.conn_lbl, "configure", "-text", ind.text, "-foreground",
                 std::string(tone_colour(ind.tone))});
        // A tooltip belongs to one widget path, so it is made anew when the window's label has a
        // different path.
        if (!conn_tip_ || conn_tip_->widget != w_.conn_lbl) conn_tip_ = std::make_unique<WidgetTooltip>(ip, w_.conn_lbl);
        conn_tip_->set_text(ind.tooltip);
    }
    update_offline_banner();
}

void BackgroundArea::update_offline_banner() {
    tk::Interp& ip = w_.interp();
    const bool offline = d_.health->state() == ServerHealth::DOWN;
    // w_.offline_banner doubles as the state: it is set exactly while the banner is up, so
    // repeated refreshes without a change of state do nothing.
    if (offline && !w_.offline_banner) {
        const std::string f = ".offline_banner";
        // Looked up before the banner is packed, so that the banner can go above whatever is now
        // at the top. With nothing packed the result is empty, and -before is left out below.
        const std::string first = ip.call({"lindex", ip.call({"pack", "slaves", "."}), 0});
        ip.call({"frame", f, "-background", std::string(BANNER_BG)});
        ip.call({"ttk::button", f + ".retry", "-text", std::string(OFFLINE_RETRY_TEXT), "-style",
                 "Secondary.TButton", "-command", ip.command([this] { w_.start_collection(); })});
        // The button first, so that it keeps its room on a narrow window; the text wraps to
        // what is left beside it.
        ip.call({"pack", f + ".retry", "-side", "right", "-padx", 8, "-pady", 4});
        ip.call({"label", f + ".text", "-text", std::string(OFFLINE_BANNER_TEXT), "-background",
                 std::string(BANNER_BG), "-foreground", "#ffd699", "-font", ui_font(ip, 9), "-padx",
                 10, "-pady", 6, "-justify", "left", "-anchor", "w"});
        ip.call({"pack", f + ".text", "-side", "left", "-fill", "x", "-expand", 1});
        ip.call({"bind", f + ".text", "<Configure>",
                 ip.command([&ip, label = f + ".text"](const tk::CommandArgs& args) {
                     const int width = args.empty() ? 0 : std::atoi(args[0].c_str());
                     // The 20 pixels match the label's padding of 10 on each side: a width of 400
                     // wraps at 380. Widths up to 40 are skipped, since Tk takes a wrap length of
                     // zero or less as no wrapping.
                     if (width > 40) ip.try_call({label, "configure", "-wraplength", width - 20});
                     return std::string();
                 }) + " %w"});
        if (first.empty())
            ip.call({"pack", f, "-side", "top", "-fill", "x"});
        else
            ip.call({"pack", f, "-side", "top", "-fill", "x", "-before", first});
        w_.offline_banner = f;
    } else if (!offline && w_.offline_banner) {
        // Destroying the frame takes the button and the text with it.
        ip.try_call({"destroy", *w_.offline_banner});
        w_.offline_banner.reset();
    }
}

// ---- live refresh ----

void BackgroundArea::start_flagged_loop(std::string name, std::atomic<bool>& running,
                                        std::chrono::milliseconds period, bool tick_first,
                                        void (BackgroundArea::*cycle)()) {
    if (running || channel_->closed()) return;
    running = true;
    auto channel = channel_;
    auto alive = alive_;
    // The flag is captured by address and belongs to the window, so the window has to outlive this
    // thread. Clearing the flag from outside, as the close does, ends the loop.
    threads_.start(std::move(name), [this, period, tick_first, cycle, channel, alive,
                                     flag = &running](std::stop_token st) {
        run_periodic(st, period, tick_first, [flag] { return flag->load(); }, [&] {
            channel->post([this, alive, cycle] {
                if (*alive) (this->*cycle)();
            });
        });
    });
}

void BackgroundArea::start_live_refresh() {
    // With tick_first false the first refresh comes one period after the start, 60 seconds by
    // default; the reminder loop passes true and scans at once.
    start_flagged_loop("kq9-live-refresh", w_.live_refresh_running, d_.live_period, false,
                       &BackgroundArea::refresh_live_matches);
}

void BackgroundArea::refresh_live_matches() {
    if (!w_.matches || w_.matches->empty() || channel_->closed()) return;
    ++live_cycles_;
    // The worker gets copies of the live rows, so the window may publish another list while
    // requests are running. The cycle is shared because the write-back needs the same copies
    // again.
    auto cycle = std::make_shared<LiveCycle>(take_live_copies(w_.matches, run_day(w_.selected_date)));
    auto channel = channel_;
    auto alive = alive_;
    threads_.start("kq9-live-worker", [this, cycle, source = d_.day_list, store = d_.store, channel,
                                       alive](std::stop_token st) {
        LiveOutcome out = run_live_cycle(*cycle, source, store, st);
        if (st.stop_requested()) return;
        if (!out.posted) {
            // The day list's request fed the health tracker, also when it failed.
            channel->post([this, alive] {
                if (*alive) refresh_health_indicators();
            });
            return;
        }
        channel->post([this, alive, cycle, updated = std::move(out.updated)] {
            if (!*alive) return;
            refresh_health_indicators();
            // w_.matches is read again here, as it may no longer be the list the cycle was taken
            // from; marked_ tells the write-back which lists came from a reminder scan.
            auto next = live_write_back(w_.matches, *cycle, updated, &marked_);
            // Without a new list or updated rows the current list stays, but the filters and the
            // top tab are still brought up to date.
            if (next && !updated.empty()) {
                w_._replace_matches(std::move(next));  // refilters and refreshes the top tab
            } else {
                w_.apply_filters();
                w_._refresh_top_matches();
            }
        });
    });
}

// ---- reminders ----

void BackgroundArea::start_notification_checker() {
    start_flagged_loop("kq9-reminders", w_.notification_check_running, d_.reminder_period, true,
                       &BackgroundArea::scan_reminders);
}

void BackgroundArea::scan_reminders() {
    // This reference keeps the scanned list alive, and the indices in the reminders stay valid for
    // the copy made from it, even when the window switches lists.
    const auto list = w_.matches;
    if (!list || list->empty()) return;
    const std::vector<Reminder> due = due_reminders(*list, d_.now());
    if (due.empty()) return;
    // Marked before anything is shown, so a scan that runs while a notice is open (its
    // modal loop serves the queue) cannot remind the same match again.
    auto marked = std::make_shared<std::vector<MatchFull>>(*list);
    for (const Reminder& r : due) (*marked)[r.index].basic._notified = true;
    std::shared_ptr<const std::vector<MatchFull>> next = std::move(marked);
    marked_.derived(list, next);  // a live cycle that read `list` still writes into it
    w_._replace_matches(std::move(next));
    for (const Reminder& r : due) show_notification(r.text);
}

void BackgroundArea::show_notification(const std::string& text) {
    if (!*d_.desktop_available || channel_->closed()) {
        w_._notify("info", std::string(REMINDER_NOTICE_TITLE), text);
        return;
    }
    // The desktop call waits on the session bus: it runs off the Tk thread, and when no
    // notification service takes it the reminder is shown in the window instead.
    auto channel = channel_;
    auto alive = alive_;
    threads_.start("kq9-notify", [this, text, notifier = d_.notifier, channel, alive](std::stop_token) {
        std::string error;
        if (notifier(std::string(REMINDER_TITLE), text, 5000, &error)) return;
        logger().warn("Уведомление не показано: {}", error);
        channel->post([this, alive, text] {
            if (*alive) w_._notify("info", std::string(REMINDER_NOTICE_TITLE), text);
        });
    });
}

}  // namespace tp
