/*
 * Does the work behind the window: keeps worker threads, probes the server, refreshes live scores
 * and finds matches about to start. A live refresh copies the live rows with take_live_copies,
 * run_live_cycle fetches the day list and updates those copies, and live_write_back lays them over
 * a new copy of the current list, so a list that readers hold is not altered in place. The day
 * list source and the store are passed in as functions, and the default ones tie the cycle to the
 * network, the history and the pipeline. Long-running bodies must watch their stop token, since
 * joining waits only up to a deadline.
 */
#include "services/background.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <future>
#include <stdexcept>

#include "app/logging.h"
#include "app/settings.h"
#include "app/threads.h"
#include "football/pipeline.h"
#include "history/prediction_store.h"
#include "net/api_config.h"
#include "net/day_list.h"
#include "net/http_client.h"
#include "net/pacing.h"
#include "services/notify_api.h"
#include "records/safe.h"

namespace tp {

// ---- threads ----

bool PostChannel::post(std::function<void()> callback) {
    std::lock_guard lock(mu_);
    if (!sink_) return false;
    // Called with the lock held, so once close has returned no callback reaches the sink. A sink
    // that called back into this channel would take mu_ a second time.
    sink_(std::move(callback));
    return true;
}

void PostChannel::close() {
    std::lock_guard lock(mu_);
    sink_ = nullptr;
}

bool PostChannel::closed() const {
    std::lock_guard lock(mu_);
    return !sink_;
}

// A started thread and the flag that says its body has ended. The flag is shared with the thread,
// so it outlives the entry when the thread is detached.
struct ServiceThreads::Entry {
    struct Done {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
    };
    std::shared_ptr<Done> done = std::make_shared<Done>();
    std::jthread thread;
};

ServiceThreads::ServiceThreads() = default;

ServiceThreads::~ServiceThreads() {
    request_stop();
    // The five seconds are for all threads together. A body still running after that is detached
    // and goes on, so it must not use objects that may be gone by then.
    join_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
}

void ServiceThreads::start(std::string name, std::function<void(std::stop_token)> body) {
    auto entry = std::make_unique<Entry>();
    auto done = entry->done;
    entry->thread = start_thread(std::move(name), [done, body = std::move(body)](std::stop_token st) {
        // The destructor raises the flag after body has returned, so a join that has seen it has
        // next to nothing left to wait for, even with mu_ held.
        struct Mark {
            std::shared_ptr<Entry::Done> d;
            ~Mark() {
                std::lock_guard lock(d->mu);
                d->done = true;
                d->cv.notify_all();
            }
        } mark{done};
        body(st);
    });
    std::lock_guard lock(mu_);
    // Threads that have ended are joined here, so a long session does not pile them up.
    for (auto it = entries_.begin(); it != entries_.end();) {
        bool ended;
        {
            std::lock_guard l((*it)->done->mu);
            ended = (*it)->done->done;
        }
        if (ended) {
            (*it)->thread.join();
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    entries_.push_back(std::move(entry));
}

void ServiceThreads::request_stop() {
    std::lock_guard lock(mu_);
    for (auto& e : entries_) e->thread.request_stop();
}

bool ServiceThreads::join_until(std::chrono::steady_clock::time_point deadline) {
    std::vector<std::unique_ptr<Entry>> entries;
    {
        std::lock_guard lock(mu_);
        // Taken out under the lock and waited for outside it, so start, size and request_stop are
        // not held up. A thread started after the swap is not waited for.
        entries.swap(entries_);
    }
    bool all = true;
    for (auto& e : entries) {
        bool ended;
        {
            std::unique_lock l(e->done->mu);
            // Once the shared deadline has passed, the wait still tests the flag, so threads that
            // have ended are joined even then.
            ended = e->done->cv.wait_until(l, deadline, [&] { return e->done->done; });
        }
        if (ended) {
            e->thread.join();
        } else {
            // The destructor of a joinable jthread joins, which would wait past the deadline.
            e->thread.detach();
            all = false;
        }
    }
    return all;
}

std::size_t ServiceThreads::size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
}

bool ServiceThreads::sleep_for(std::stop_token stop, std::chrono::milliseconds d) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // The predicate is constantly false, so only the time or a stop request ends the wait; asking
    // the token afterwards tells them apart, and true means stop.
    return cv.wait_for(lock, stop, d, [] { return false; }) || stop.stop_requested();
}

void run_periodic(std::stop_token stop, std::chrono::milliseconds period, bool tick_first,
                  const std::function<bool()>& keep_running, const std::function<void()>& tick) {
    while (!stop.stop_requested() && keep_running()) {
        if (tick_first) {
            // The period is the pause after a tick, not a fixed rate: a tick of 2 s with a period
            // of 10 s starts about every 12 s.
            tick();
            if (ServiceThreads::sleep_for(stop, period)) return;
        } else {
            if (ServiceThreads::sleep_for(stop, period)) return;
            // The answer may have changed during the sleep; without asking again, one more tick
            // would run after keep_running turned false.
            if (!keep_running()) return;
            tick();
        }
    }
}

// ---- health monitor ----

ProbeResult probe_sources(const std::string& host, unsigned short port, double timeout_s) {
    const auto started = std::chrono::steady_clock::now();
    // One limit covers the lookup and the connection together; zero or less means 4 seconds.
    const auto limit = std::chrono::duration<double>(timeout_s > 0 ? timeout_s : 4.0);
    struct Lookup {
        std::promise<std::pair<int, std::string>> result;
    };
    // Owned by both sides, because the detached thread may set its answer after this function has
    // returned on a timeout. host is copied into the thread for the same reason.
    auto lookup = std::make_shared<Lookup>();
    auto answer = lookup->result.get_future();
    // getaddrinfo cannot be interrupted: the helper is let go when the limit passes.
    std::thread([lookup, host]() {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
        std::string address;
        if (rc == 0 && res) {
            char text[INET_ADDRSTRLEN] = {};
            const auto* in = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) address = text;
        }
        if (res) freeaddrinfo(res);
        lookup->result.set_value({rc, address});
    }).detach();
    if (answer.wait_for(limit) != std::future_status::ready)
        return {false, 0.0, "TimeoutError: timed out"};
    const auto [rc, address] = answer.get();
    if (rc != 0) return {false, 0.0, std::string("gaierror: ") + gai_strerror(rc)};
    // The name alone says nothing of the service: it must accept a connection on its port.
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - started;
    // The connection gets what the lookup left over: 1.5 s spent of 4 s leaves 2.5 s, and max
    // turns an overrun into zero.
    const int err = _tcp_connect_error(address.c_str(), port, std::max(0.0, (limit - spent).count()));
    if (err == ETIMEDOUT) return {false, 0.0, "TimeoutError: timed out"};
    if (err == ECONNREFUSED) return {false, 0.0, "ConnectionRefusedError: " + std::string(std::strerror(err))};
    if (err != 0) return {false, 0.0, "OSError: " + std::string(std::strerror(err))};
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - started;
    return {true, elapsed.count(), ""};
}

namespace {
// "host:port" of a URL, without scheme, user and path.
std::string_view _authority(std::string_view url) {
    std::string_view rest = url;
    if (const auto p = rest.find("://"); p != std::string_view::npos) rest.remove_prefix(p + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    return rest;
}
}  // namespace

std::string url_host(std::string_view url) {
    std::string_view rest = _authority(url);
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        // An IPv6 address has colons of its own, so it is taken from its brackets: "[::1]:8080"
        // gives "::1". Without a closing bracket the rest of the text is used.
        return std::string(rest.substr(1, close == std::string_view::npos ? rest.size() - 1
                                                                           : close - 1));
    }
    return std::string(rest.substr(0, rest.find(':')));
}

unsigned short url_port(std::string_view url) {
    const bool https = url.substr(0, 8) == "https://";
    std::string_view rest = _authority(url);
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        // The bracketed address goes first, or one of its own colons would be taken for the one
        // before the port.
        rest = close == std::string_view::npos ? std::string_view() : rest.substr(close + 1);
    }
    if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
        unsigned value = 0;
        std::string_view digits = rest.substr(colon + 1);
        // A longer run of digits could wrap value around to a valid port. Five digits such as
        // 70000 pass here but fail the range test below, and the scheme's default is returned.
        bool ok = !digits.empty() && digits.size() <= 5;
        for (char c : digits) {
            if (c < '0' || c > '9') ok = false;
            else value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (ok && value > 0 && value <= 65535) return static_cast<unsigned short>(value);
    }
    return https ? 443 : 80;
}

unsigned short health_probe_port() { return url_port(API_BASE_URL()); }

std::string health_probe_host() {
    const Json v = SETTINGS.get("health_probe_host");
    // A non-empty setting replaces the host alone; health_probe_port still takes the port from the
    // API address.
    if (v.is_string() && !v.get<std::string>().empty()) return v.get<std::string>();
    return url_host(API_BASE_URL());
}

void record_probe(const ProbeResult& result, ServerHealth& health, CircuitBreaker& football,
                  CircuitBreaker& basketball) {
    if (result.ok) {
        health.record_probe_response(result.elapsed_ms);
        football.record_success();
        basketball.record_success();
    } else {
        health.record_probe_error(result.error);
        football.record_failure();
        basketball.record_failure();
    }
}

IndicatorTone tone_of_state(std::string_view state) {
    if (state == ServerHealth::OK) return IndicatorTone::Success;
    if (state == ServerHealth::DEGRADED) return IndicatorTone::Warning;
    if (state == ServerHealth::DOWN) return IndicatorTone::Danger;
    return IndicatorTone::Muted;
}

HealthIndicator health_indicator(const ServerHealth& health) {
    const auto [icon, text] = health.icon_text();
    // Until a first check has been made the state is not looked at, and the row stays muted.
    if (!health.checked()) return {icon + " " + text, text, IndicatorTone::Muted, false};
    const std::string state = health.state();
    const std::string error = health.error();
    // A failure's text can be long (a library's message, an address): the row shows
    // what kind of trouble it is, the tooltip says all of it.
    if (state == ServerHealth::DOWN)
        return {icon + " " + (error.empty() ? "Нет связи" : "Ошибка сети"),
                error.empty() ? text : "Ошибка сети: " + error, IndicatorTone::Danger, true};
    return {icon + " " + text, text, tone_of_state(state), false};
}

// ---- live score refresh ----

LiveCycle take_live_copies(std::shared_ptr<const std::vector<MatchFull>> list, std::string day) {
    LiveCycle cycle;
    cycle.day = std::move(day);
    if (list) {
        for (std::size_t i = 0; i < list->size(); ++i) {
            const MatchFull& m = (*list)[i];
            // The day list is the football one: a basketball row must never meet it.
            if (!m.is_basketball() && m.basic.status == "live") cycle.copies.push_back({i, m});
        }
    }
    // The list is kept beside the copies because live_write_back compares it by identity, and each
    // copy's index is a position in it. It is moved last, as the loop above reads it.
    cycle.list = std::move(list);
    return cycle;
}

LiveStore default_live_store() {
    LiveStore s;
    s.save = [](const MatchFull& m, std::string_view score) { return save_prediction_sql(m, score); };
    s.settle = [](const MatchFull& m, std::string_view score) {
        resolve_actual_result_sql(m, score);
    };
    s.recompute = [](MatchFull& m) { run_match_pipeline(m, PipelineRun::LiveRefresh); };
    return s;
}

std::vector<LiveCopy> apply_day_list(std::vector<LiveCopy> copies,
                                     const std::vector<MatchBasic>& day_list,
                                     const LiveStore& store) {
    std::vector<LiveCopy> updated;
    for (LiveCopy& copy : copies) {
        const MatchBasic* item = nullptr;
        for (const MatchBasic& it : day_list) {
            if (it.id == copy.match.basic.id) {
                item = &it;
                break;
            }
        }
        // A match the day list does not have is left out of the result, so its row keeps its
        // present values.
        if (!item) continue;
        MatchBasic& b = copy.match.basic;
        // Saved before the fields are overwritten, or the comparison below would never see a
        // change.
        const std::string old_score = b.score;
        b.score = item->score;
        b.time = item->time;
        b.status = item->status;
        if (item->score != old_score && store.save) store.save(copy.match, item->score);
        // A match that has just ended is settled with its final score in the same step, so
        // the history does not wait for a later collection run to learn the outcome.
        if (b.status == "finished" && store.settle) store.settle(copy.match, item->score);
        // Runs after the fields are set, so the recomputation sees the new score, time and status.
        if (store.recompute) store.recompute(copy.match);
        updated.push_back(std::move(copy));
    }
    return updated;
}

void MarkedLists::derived(const List& from, const List& to) {
    // A link with a dead end can lead nowhere, and dropping it keeps links_ from growing with each
    // new list.
    std::erase_if(links_, [](const auto& l) { return l.first.expired() || l.second.expired(); });
    if (from && to) links_.emplace_back(to, from);
}

bool MarkedLists::descends(const List& current, const List& origin) const {
    List at = current;
    // Each step goes from a list to the one it was made from, such as C to B to A. A chain without
    // repeats has no more steps than there are links, so the bound ends the walk even if the links
    // form a circle.
    for (std::size_t steps = 0; at && steps <= links_.size(); ++steps) {
        if (at == origin) return true;
        List parent;
        for (const auto& [to, from] : links_)
            if (to.lock() == at) parent = from.lock();
        at = parent;
    }
    return false;
}

std::shared_ptr<const std::vector<MatchFull>> live_write_back(
    const std::shared_ptr<const std::vector<MatchFull>>& current, const LiveCycle& cycle,
    const std::vector<LiveCopy>& updated, const MarkedLists* marked) {
    if (!current || !cycle.list) return nullptr;
    // A list put in place while the cycle ran may hold newer rows, so the result is accepted only
    // for the cycle's own list or one derived from it.
    if (current != cycle.list && !(marked && marked->descends(current, cycle.list))) return nullptr;
    auto next = std::make_shared<std::vector<MatchFull>>(*current);
    for (const LiveCopy& c : updated) {
        // The index was taken in the cycle's list, so the id is checked before the row is
        // overwritten; a row that has moved is skipped.
        if (c.index >= next->size() || (*next)[c.index].basic.id != c.match.basic.id) continue;
        MatchFull& row = (*next)[c.index];
        // The copy was taken before the fetch and its flag may be out of date. Keeping the current
        // row's flag saves a mark that was set in the meantime.
        const bool notified = row.basic._notified;
        row = c.match;
        row.basic._notified = notified;
    }
    return next;
}

DayListSource default_day_list_source() {
    return [](const std::string& day, std::stop_token stop) {
        std::unique_ptr<HttpSession> session = create_session();
        return get_today_matches(session.get(), day, stop);
    };
}

LiveOutcome run_live_cycle(const LiveCycle& cycle, const DayListSource& source,
                           const LiveStore& store, std::stop_token stop) {
    LiveOutcome out;
    try {
        const std::vector<MatchBasic> day_list = source(cycle.day, stop);
        // An empty answer leaves the outcome untouched, so it is not taken to mean that the
        // matches are gone.
        if (day_list.empty()) return out;
        out.updated = apply_day_list(cycle.copies, day_list, store);
        out.posted = true;
    } catch (const std::exception& e) {
        logger().error("Live refresh error: {}", e.what());
        // One exception drops the whole batch, though store calls made for earlier rows are not
        // taken back here.
        out = {};
    }
    return out;
}

// ---- start reminders ----

std::string reminder_text(const MatchFull& m, double seconds_left) {
    // Rounded down: 90 seconds left reads as 1 minute, and 1799 as 29.
    const long minutes = static_cast<long>(std::floor(seconds_left / 60.0));
    return "⚽ " + m.basic.home + " - " + m.basic.away + " начинается через " +
           std::to_string(minutes) + " мин! Прогноз ТБ 1.5: " + safe_format(m.prob_tb15, ".1%");
}

std::vector<Reminder> due_reminders(const std::vector<MatchFull>& list,
                                    std::chrono::system_clock::time_point now) {
    std::vector<Reminder> out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const MatchFull& m = list[i];
        // start_dt is dereferenced next, so a row without one must stop here. _notified is only
        // read: unless the caller sets it, the same row comes back on the next pass.
        if (m.basic.status != "scheduled" || !m.basic.start_dt || m.basic._notified) continue;
        const std::chrono::duration<double> left = m.basic.start_dt->instant - now;
        const double s = left.count();
        // Exactly 1800 seconds left still counts, but a start at this very moment does not, and a
        // probability of exactly 0.8 is not enough.
        if (s > 0.0 && s <= 1800.0 && m.prob_tb15 > 0.8) out.push_back({i, reminder_text(m, s)});
    }
    return out;
}

bool libnotify_show(const std::string& title, const std::string& body, int timeout_ms,
                    std::string* error) {
    return libnotify_show_with(notify_api(), title, body, timeout_ms, error);
}

bool libnotify_show_with(const NotifyApi& api, const std::string& title, const std::string& body,
                         int timeout_ms, std::string* error) {
    if (!api.ok) {
        if (error) *error = api.error;
        return false;
    }
    // One lock for all callers, so two threads cannot both find the library uninitialised and call
    // init.
    static std::mutex mu;
    std::lock_guard lock(mu);
    if (!api.is_initted() && !api.init(std::string(REMINDER_TITLE).c_str())) {
        if (error) *error = "notify_init failed";
        return false;
    }
    NotifyNotification* n = api.notification_new(title.c_str(), body.c_str(), nullptr);
    if (!n) {
        if (error) *error = "notify_notification_new failed";
        return false;
    }
    api.set_timeout(n, timeout_ms);
    GError* err = nullptr;
    const bool ok = api.show(n, &err);
    // The message is copied out before the GError that owns it is freed, and the notification is
    // released whether or not it was shown.
    if (!ok && error) *error = err ? err->message : "notification not shown";
    if (err) api.error_free(err);
    api.object_unref(n);
    return ok;
}

}  // namespace tp
