#pragma once
// The window's periodic services without Tk: the health probe, the live score refresh and
// the start reminders. Each computes on copies and hands its change to a post function (the
// window's GUI queue); their threads end at once on the stop request.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/health.h"
#include "records/records.h"

namespace tp {

// ---- threads ----

/// Posts callables to the Tk thread until closed; a worker that outlives the window holds
/// this and not the window, so what it posts late is dropped instead of reaching freed state.
class PostChannel {
public:
    using Sink = std::function<void(std::function<void()>)>;
    explicit PostChannel(Sink sink) : sink_(std::move(sink)) {}
    /// False when the channel is closed (the callable is dropped).
    bool post(std::function<void()> callback);
    void close();
    bool closed() const;

private:
    mutable std::mutex mu_;
    Sink sink_;
};

/// The service threads of one window: started by name, stopped together, joined with a
/// deadline. A thread that has not ended by the deadline is let go (it holds only shared
/// state), so the close never hangs on a slow lookup or request.
class ServiceThreads {
public:
    ServiceThreads();
    ~ServiceThreads();
    ServiceThreads(const ServiceThreads&) = delete;
    ServiceThreads& operator=(const ServiceThreads&) = delete;

    void start(std::string name, std::function<void(std::stop_token)> body);
    void request_stop();
    /// Joins every thread that ends by `deadline`; true when none is left running.
    bool join_until(std::chrono::steady_clock::time_point deadline);
    /// Threads started and not yet joined or let go.
    std::size_t size() const;

    /// Sleeps `d` unless a stop is requested first; true when stopped.
    static bool sleep_for(std::stop_token stop, std::chrono::milliseconds d);

private:
    struct Entry;
    std::vector<std::unique_ptr<Entry>> entries_;
    mutable std::mutex mu_;
};

/// The loop of a periodic service: `tick` every `period` while `keep_running` says so;
/// `tick_first` ticks before the first wait. Ends at once when a stop is requested.
void run_periodic(std::stop_token stop, std::chrono::milliseconds period, bool tick_first,
                  const std::function<bool()>& keep_running, const std::function<void()>& tick);

// ---- health monitor ----

struct ProbeResult {
    bool ok = false;
    double elapsed_ms = 0.0;  // when ok
    std::string error;        // when not ok: kind, ": ", message
};
using HealthProbe = std::function<ProbeResult()>;

/// Resolves `host` to an IPv4 address and opens a TCP connection to `port` there, both
/// within `timeout_s` (the system resolver has no limit of its own, so it runs on a helper
/// thread that is let go). No request is sent.
ProbeResult probe_sources(const std::string& host, unsigned short port, double timeout_s = 4.0);

/// The probe's host: the setting "health_probe_host" when set, else the host of the data
/// service's address.
std::string health_probe_host();
/// The port of the data service's address.
unsigned short health_probe_port();
/// The port of a URL: the one written, else 443 for https and 80 otherwise.
unsigned short url_port(std::string_view url);
/// The host part of a URL ("https://a.b:8080/x" -> "a.b"); the text itself when it has none.
std::string url_host(std::string_view url);

/// Feeds one probe into the tracker and both breakers, in that order.
void record_probe(const ProbeResult& result, ServerHealth& health, CircuitBreaker& football,
                  CircuitBreaker& basketball);

enum class IndicatorTone { Success, Warning, Danger, Muted };
/// The indicator's text is short enough for its place in the status row at the designed
/// size; the whole message, with a failure's full text, is its tooltip.
struct HealthIndicator {
    std::string text;     // icon, blank, short message
    std::string tooltip;  // the whole message
    IndicatorTone tone = IndicatorTone::Muted;
    bool offline = false;  // the banner is shown
};
HealthIndicator health_indicator(const ServerHealth& health);
IndicatorTone tone_of_state(std::string_view state);

inline constexpr std::string_view OFFLINE_BANNER_TEXT =
    "🔴 Нет связи с источниками данных — показываем последний кэш. Данные могут быть устаревшими.";
inline constexpr std::string_view OFFLINE_RETRY_TEXT = "🔄 Повторить";

// ---- live score refresh ----

/// One live row's copy and the place of the row it was copied from.
struct LiveCopy {
    std::size_t index = 0;
    MatchFull match;
};

/// What a cycle takes on the Tk thread: the list it read and the copies of its live rows.
struct LiveCycle {
    std::shared_ptr<const std::vector<MatchFull>> list;
    std::vector<LiveCopy> copies;
    std::string day;  // "%Y-%m-%d"
};

/// The football rows of `list` whose status is "live", copied, in list order.
LiveCycle take_live_copies(std::shared_ptr<const std::vector<MatchFull>> list, std::string day);

/// The history writes of the refresh (injectable for tests).
struct LiveStore {
    std::function<bool(const MatchFull&, std::string_view)> save;
    std::function<void(const MatchFull&, std::string_view)> settle;
    /// The model steps of a refreshed row.
    std::function<void(MatchFull&)> recompute;
};
LiveStore default_live_store();

/// Applies the day list to the copies: the copies that found their item, updated, stored
/// when their score changed, settled when they finished, and recomputed. A failure of the
/// model or the store propagates.
std::vector<LiveCopy> apply_day_list(std::vector<LiveCopy> copies,
                                     const std::vector<MatchBasic>& day_list,
                                     const LiveStore& store);

/// Which lists were made from which by marking rows only (the reminder scan sets
/// `_notified` on a copy of the list): their rows are the same rows in the same places.
class MarkedLists {
public:
    using List = std::shared_ptr<const std::vector<MatchFull>>;
    void derived(const List& from, const List& to);
    /// `current` is `origin` or was made from it by marks only, one or more times.
    bool descends(const List& current, const List& origin) const;

private:
    std::vector<std::pair<std::weak_ptr<const std::vector<MatchFull>>,
                          std::weak_ptr<const std::vector<MatchFull>>>> links_;  // to, from
};

/// The list with the updated rows written over theirs (each keeping the reminder mark of
/// `current`), or nothing when `current` is neither the list the cycle read nor one made
/// from it by marks (a run replaced it meanwhile: its rows have left, the update is dropped).
std::shared_ptr<const std::vector<MatchFull>> live_write_back(
    const std::shared_ptr<const std::vector<MatchFull>>& current, const LiveCycle& cycle,
    const std::vector<LiveCopy>& updated, const MarkedLists* marked = nullptr);

/// The day list of the live refresh (injectable): the day and the stop of the worker.
using DayListSource =
    std::function<std::vector<MatchBasic>(const std::string& day, std::stop_token stop)>;
DayListSource default_day_list_source();

/// The outcome of one worker run.
struct LiveOutcome {
    bool posted = false;             // false: empty day list or a failure
    std::vector<LiveCopy> updated;
};
/// The worker's body: fetch, apply; a failure is logged as "Live refresh error: ...".
LiveOutcome run_live_cycle(const LiveCycle& cycle, const DayListSource& source,
                           const LiveStore& store, std::stop_token stop = {});

// ---- start reminders ----

struct Reminder {
    std::size_t index = 0;  // place of the record in the scanned list
    std::string text;
};
/// "⚽ home - away начинается через N мин! Прогноз ТБ 1.5: 85.0%".
std::string reminder_text(const MatchFull& m, double seconds_left);
/// The records of `list` to remind of at `now`: scheduled, not yet reminded, starting in
/// (0, 1800] s, with an over-1.5 probability above 0.8. In list order.
std::vector<Reminder> due_reminders(const std::vector<MatchFull>& list,
                                    std::chrono::system_clock::time_point now);

inline constexpr std::string_view REMINDER_TITLE = "Tablora Predictor";
inline constexpr std::string_view REMINDER_NOTICE_TITLE = "Напоминание";

/// Shows one desktop notice; false with the reason when no notification service took it.
using DesktopNotifier =
    std::function<bool(const std::string& title, const std::string& body, int timeout_ms,
                       std::string* error)>;
/// Through libnotify (blocking: call it off the Tk thread).
bool libnotify_show(const std::string& title, const std::string& body, int timeout_ms,
                    std::string* error);
struct NotifyApi;
/// The same through the given library (a test names one that cannot be loaded).
bool libnotify_show_with(const NotifyApi& api, const std::string& title, const std::string& body,
                         int timeout_ms, std::string* error);

}  // namespace tp
