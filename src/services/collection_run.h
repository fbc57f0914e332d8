#pragma once
// One collection run without a window: the day's football fixtures, each collected and
// predicted, then the basketball matches of today and the next two days, each predicted;
// every record stored in the prediction history and the match cache written. The window and
// the headless runner own a CollectionRun and watch it through a CollectionSink.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "records/records.h"

namespace tp {

using MatchList = std::vector<MatchFull>;
using MatchListPtr = std::shared_ptr<const MatchList>;

/// Stage texts of a run, as the progress line shows them.
inline constexpr std::string_view kPhaseList = "Список матчей";
inline constexpr std::string_view kPhaseBasketball = "Баскетбол";
inline constexpr std::string_view kPhaseSaving = "Сохранение";

/// What a run reports. Called on the run's own threads: a window implementation posts each
/// call to its GUI queue; the headless one logs. Calls arrive in the run's order.
class CollectionSink {
public:
    virtual ~CollectionSink() = default;
    /// The run has started (disable refresh, enable cancel, reset progress, skeleton rows).
    virtual void on_started() {}
    /// The number of football fixtures (progress maximum).
    virtual void on_total(int /*total*/) {}
    /// One more football match collected: `completed` of `total`, counts rising.
    virtual void on_progress(int /*completed*/, int /*total*/) {}
    /// A status line ("Загрузка матчей...", "Загрузка баскетбола...").
    virtual void on_status(const std::string& /*text*/) {}
    /// A new match list is published: hide skeleton rows, refilter, refresh top signals, and
    /// with `leagues` also the league list.
    virtual void on_refresh(bool /*leagues*/) {}
    /// A notice for the user (kind "info" / "warning" / "error").
    virtual void on_notice(const std::string& /*kind*/, const std::string& /*title*/,
                           const std::string& /*message*/) {}
    /// The last call of every run, on every path.
    virtual void on_finished(bool /*cancelled*/) {}
};

/// A basketball match to predict: its record (sport "basketball", no predictions yet) and the
/// task that enriches and predicts it in place on a pool thread.
struct BasketballCandidate {
    MatchFull record;
    std::function<void(MatchFull&, std::stop_token)> predict;
};

/// The football side of one run: one HTTP session for all of the run's requests, ended with
/// the run's stop token. `collect` is called from several threads at once.
class FootballSource {
public:
    virtual ~FootballSource() = default;
    /// The football fixtures of the day "YYYY-MM-DD"; empty on failure.
    virtual std::vector<MatchBasic> fixtures(const std::string& date) = 0;
    /// One match collected with predictions; throws on failure.
    virtual MatchFull collect(const MatchBasic& basic) = 0;
};

/// The prediction history as one saving stage sees it: `save` stores one record (false or
/// an exception: not stored); `commit`, when set, makes the stage's saves durable at once
/// (false: none of them is stored).
struct PredictionSaver {
    std::function<bool(const MatchFull&)> save;
    std::function<bool()> commit;
};

/// The services a run uses; the defaults (default_collection_services) are the real ones,
/// tests pass their own.
struct CollectionServices {
    std::function<void()> clear_model_caches;
    /// Opens the football side of a run (its session lives as long as the run).
    std::function<std::unique_ptr<FootballSource>(std::stop_token)> open_football;
    /// The basketball candidates (already filtered to upcoming and live).
    std::function<std::vector<BasketballCandidate>(std::stop_token)> fetch_basketball;
    /// Opens the history saves of one saving stage.
    std::function<PredictionSaver()> open_prediction_saver;
    /// Settles a stored record whose result the day list already gives (a finished football
    /// match with its final score); does nothing for the others. Called after the saves.
    std::function<void(const MatchFull&)> settle_result;
    /// Writes the match cache; false when it could not be written.
    std::function<bool(const MatchList&)> save_cache;
    /// The worker count setting (MAX_WORKERS), clamped to 1..50 by the run.
    std::function<int()> adaptive_workers;
};

class CollectionRun {
public:
    CollectionRun(CollectionServices services, std::shared_ptr<CollectionSink> sink);
    ~CollectionRun();  // requests a stop and joins
    CollectionRun(const CollectionRun&) = delete;
    CollectionRun& operator=(const CollectionRun&) = delete;

    /// Starts a run for the day on a new thread. False (and the notice "Загрузка уже
    /// выполняется") while one is running. `shown` is the list on screen before the run
    /// (default: the run's last list); a cancelled run that finished nothing brings it back.
    bool start(const std::string& date, MatchListPtr shown = nullptr);
    /// Asks the running run to stop: it leaves at the next check (before each stage, each
    /// match and each pool task), in-flight transfers end through the stop token, and it
    /// still saves what it has and reports on_finished(true).
    void cancel();
    bool running() const { return running_.load(); }
    bool cancel_requested() const { return cancelled_.load(); }
    /// Blocks until the current run (if any) has ended.
    void wait();
    /// Waits at most `ms` milliseconds; true when no run is going on afterwards.
    bool wait_for(int ms);

    /// The current match list: football records first, then basketball. Replaced whole.
    MatchListPtr matches() const;
    /// The stage text (empty when idle).
    std::string phase() const;
    /// How many records the last finished run failed to store in the history (0 while one
    /// runs or when every record was stored).
    int unstored_predictions() const { return unstored_.load(); }
    /// Whether the last finished run was cancelled before it finished anything and so
    /// brought back the list shown before it.
    bool restored_previous() const { return restored_previous_.load(); }

private:
    void run(std::stop_token st, std::string date, std::uint64_t generation);
    void publish(MatchList list);
    void set_phase(std::string_view p);
    std::vector<MatchFull> collect_football(FootballSource& source,
                                            const std::vector<MatchBasic>& basics,
                                            std::stop_token st);
    void predict_basketball(std::vector<BasketballCandidate>& cands, MatchList& football,
                            std::stop_token st);

    CollectionServices services_;
    std::shared_ptr<CollectionSink> sink_;
    std::atomic<bool> running_{false};
    std::atomic<bool> cancelled_{false};
    std::atomic<int> unstored_{0};
    std::atomic<bool> restored_previous_{false};
    mutable std::mutex mu_;  // guards matches_, phase_, done
    std::condition_variable done_cv_;
    MatchListPtr matches_ = std::make_shared<const MatchList>();
    MatchListPtr shown_;  // the list before the current run
    std::string phase_;
    bool finishing_ = false;        // the current run has made its last report (under mu_)
    std::uint64_t generation_ = 0;  // runs started (under mu_)
    std::jthread thread_;
    std::jthread previous_thread_;  // the run before, returning or returned
};

/// "Не удалось загрузить матчи", with ": " and the first logged problem when there is one.
std::string list_failure_text(std::string_view reason);

/// "N прогнозов не сохранено в истории (подробности в журнале)".
std::string unstored_predictions_text(int unstored);

/// MAX_WORKERS as a pool size: clamped to 1..50.
int clamp_workers(std::int64_t n);

}  // namespace tp
