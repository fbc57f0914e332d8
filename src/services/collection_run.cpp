#include "services/collection_run.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "app/logging.h"
#include "app/threads.h"
#include "net/task_pool.h"

// A run is one thread that goes through the stages in order; football matches fan out to a
// few collector threads (each collection issues its own parallel requests through the shared
// network layer), basketball predictions to a pool. Records are worked on privately and
// handed over only as whole new lists, so readers never see a half-written record.

namespace tp {

namespace {

constexpr int kFootballParallel = 5;   // matches collected at the same time, at most
constexpr int kBasketballRefreshEvery = 20;

}  // namespace

std::string unstored_predictions_text(int unstored) {
    return std::to_string(unstored) + " прогнозов не сохранено в истории (подробности в журнале)";
}

std::string list_failure_text(std::string_view reason) {
    std::string text = "Не удалось загрузить матчи";
    if (!reason.empty()) text += ": " + std::string(reason);
    return text;
}

int clamp_workers(std::int64_t n) { return static_cast<int>(std::clamp<std::int64_t>(n, 1, 50)); }

CollectionRun::CollectionRun(CollectionServices services, std::shared_ptr<CollectionSink> sink)
    : services_(std::move(services)), sink_(std::move(sink)) {
    if (!sink_) sink_ = std::make_shared<CollectionSink>();
}

CollectionRun::~CollectionRun() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    if (previous_thread_.joinable()) previous_thread_.join();
}

bool CollectionRun::start(const std::string& date, MatchListPtr shown) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lk(mu_);
        if (running_.load() && !finishing_) {
            generation = 0;
        } else {
            generation = ++generation_;
            running_ = true;
            finishing_ = false;
        }
    }
    if (generation == 0) {
        sink_->on_notice("info", "Инфо", "Загрузка уже выполняется");
        return false;
    }
    // The previous run has made its last report; its thread is only returning. It is not
    // waited for here: it is joined at the next start or at the end, long done by then.
    if (previous_thread_.joinable()) previous_thread_.join();
    previous_thread_ = std::move(thread_);
    cancelled_ = false;
    unstored_ = 0;
    restored_previous_ = false;
    shown_ = shown ? std::move(shown) : matches();
    set_phase(kPhaseList);
    sink_->on_started();
    sink_->on_status("Загрузка матчей...");
    publish({});
    thread_ = start_thread("collection", [this, date, generation](std::stop_token st) {
        run(st, date, generation);
    });
    return true;
}

void CollectionRun::cancel() {
    cancelled_ = true;
    sink_->on_status("Отмена...");
    if (thread_.joinable()) thread_.request_stop();
}

void CollectionRun::wait() {
    std::unique_lock lk(mu_);
    done_cv_.wait(lk, [this] { return !running_.load(); });
}

bool CollectionRun::wait_for(int ms) {
    std::unique_lock lk(mu_);
    return done_cv_.wait_for(lk, std::chrono::milliseconds(ms), [this] { return !running_.load(); });
}

MatchListPtr CollectionRun::matches() const {
    std::lock_guard lk(mu_);
    return matches_;
}

std::string CollectionRun::phase() const {
    std::lock_guard lk(mu_);
    return phase_;
}

void CollectionRun::publish(MatchList list) {
    auto p = std::make_shared<const MatchList>(std::move(list));
    std::lock_guard lk(mu_);
    matches_ = std::move(p);
}

void CollectionRun::set_phase(std::string_view p) {
    std::lock_guard lk(mu_);
    phase_ = std::string(p);
}

std::vector<MatchFull> CollectionRun::collect_football(FootballSource& source,
                                                       const std::vector<MatchBasic>& basics,
                                                       std::stop_token st) {
    const int total = static_cast<int>(basics.size());
    const int parallel =
        std::min(kFootballParallel,
                 clamp_workers(services_.adaptive_workers ? services_.adaptive_workers() : 20));

    // Results by fixture position; each slot written by exactly one collector.
    std::vector<std::optional<MatchFull>> results(basics.size());
    std::vector<std::exception_ptr> errors(basics.size());
    std::atomic<size_t> next{0};
    std::mutex progress_mu;  // counts and their reports go out together, in rising order
    int completed = 0;

    auto collector = [&] {
        for (;;) {
            if (st.stop_requested()) return;
            size_t i = next.fetch_add(1);
            if (i >= basics.size()) return;
            try {
                results[i] = source.collect(basics[i]);
            } catch (...) {
                errors[i] = std::current_exception();
                continue;
            }
            std::lock_guard lk(progress_mu);
            ++completed;
            sink_->on_progress(completed, total);
        }
    };
    {
        std::vector<std::jthread> pool;
        for (int k = 1; k < parallel && static_cast<size_t>(k) < basics.size(); ++k)
            pool.push_back(start_thread("collect-" + std::to_string(k),
                                        [&](std::stop_token) { collector(); }));
        collector();
    }  // joins

    std::vector<MatchFull> out;
    out.reserve(basics.size());
    for (size_t i = 0; i < basics.size(); ++i) {
        if (results[i]) out.push_back(std::move(*results[i]));
        // A transfer ended by the cancel is not a failure of its match.
        else if (errors[i] && !st.stop_requested())
            logger().error("Ошибка сбора матча: {}", exception_text(errors[i]));
    }
    return out;
}

void CollectionRun::predict_basketball(std::vector<BasketballCandidate>& cands,
                                       MatchList& football, std::stop_token st) {
    const int n = static_cast<int>(cands.size());
    const int threads =
        std::min(n, clamp_workers(services_.adaptive_workers ? services_.adaptive_workers() : 20));
    std::atomic<size_t> next{0};
    std::mutex done_mu;
    int finished = 0;

    auto snapshot = [&] {
        // Called with done_mu held: each record is either untouched or completely predicted.
        MatchList list = football;
        for (auto& c : cands) list.push_back(c.record);
        return list;
    };

    auto worker = [&] {
        for (;;) {
            if (st.stop_requested()) return;
            size_t i = next.fetch_add(1);
            if (i >= cands.size()) return;
            MatchFull work = cands[i].record;
            try {
                if (cands[i].predict) cands[i].predict(work, st);
            } catch (const std::exception& e) {
                if (!st.stop_requested()) logger().warn("BB predict failed: {}", e.what());
            }
            std::lock_guard lk(done_mu);
            cands[i].record = std::move(work);
            ++finished;
            if (finished % kBasketballRefreshEvery == 0) {
                set_phase(std::string(kPhaseBasketball) + " " + std::to_string(finished) + "/" +
                          std::to_string(n));
                publish(snapshot());
                sink_->on_refresh(false);
            }
        }
    };
    std::vector<std::jthread> pool;
    for (int k = 0; k < threads; ++k)
        pool.push_back(start_thread("bb-pool-" + std::to_string(k),
                                    [&](std::stop_token) { worker(); }));
    pool.clear();  // joins: every task given has finished
}

void CollectionRun::run(std::stop_token st, std::string date, std::uint64_t generation) {
    MatchList football;
    std::vector<BasketballCandidate> cands;
    bool have_list = false;  // a list worth saving exists
    try {
        if (services_.clear_model_caches) services_.clear_model_caches();
        if (st.stop_requested()) throw std::runtime_error("cancelled");

        auto football_source = services_.open_football(st);
        std::vector<MatchBasic> basics;
        std::string why;
        {
            ProblemWatch problems;
            basics = football_source->fixtures(date);
            why = problems.problem();
        }
        if (basics.empty()) {
            if (!st.stop_requested()) sink_->on_notice("error", "Ошибка", list_failure_text(why));
        } else {
            sink_->on_total(static_cast<int>(basics.size()));
            football = collect_football(*football_source, basics, st);
            publish(football);
            sink_->on_refresh(false);
            have_list = true;

            if (!st.stop_requested()) {
                set_phase(kPhaseBasketball);
                sink_->on_status("Загрузка баскетбола...");
                try {
                    if (services_.fetch_basketball) cands = services_.fetch_basketball(st);
                    MatchList all = football;
                    for (auto& c : cands) all.push_back(c.record);
                    publish(std::move(all));
                    sink_->on_refresh(true);
                    if (!cands.empty() && !st.stop_requested()) predict_basketball(cands, football, st);
                } catch (const std::exception& e) {
                    // The football results still get saved below.
                    if (!st.stop_requested()) logger().error("Async collect error: {}", e.what());
                    cands.clear();
                }
            }
        }
    } catch (const std::exception& e) {
        if (!st.stop_requested()) logger().error("Async collect error: {}", e.what());
    }

    const bool cancelled = cancelled_.load() || st.stop_requested();
    if (cancelled) logger().info("Сбор отменён");
    if (cancelled && football.empty() && cands.empty()) {
        // Nothing finished: the list shown before the run comes back, and neither the
        // history nor the match cache learns of an empty day.
        publish(shown_ ? MatchList(*shown_) : MatchList{});
        restored_previous_ = true;
        sink_->on_refresh(true);
        have_list = false;
    }
    shown_.reset();
    if (have_list) {
        MatchList all = football;
        for (auto& c : cands) all.push_back(std::move(c.record));
        set_phase(kPhaseSaving);
        publish(all);
        sink_->on_refresh(false);
        if (services_.open_prediction_saver) {
            int unstored = 0;
            PredictionSaver saver = services_.open_prediction_saver();
            for (const auto& m : all) {
                try {
                    if (!saver.save(m)) ++unstored;
                } catch (const std::exception& e) {
                    logger().error("SQLite history error: {}", e.what());
                    ++unstored;
                }
            }
            if (saver.commit && !saver.commit()) unstored = static_cast<int>(all.size());
            if (unstored > 0) logger().error("{} of {} predictions not stored", unstored, all.size());
            unstored_ = unstored;
        }
        // What the day list already settles is settled once the saves are in.
        if (services_.settle_result)
            for (const auto& m : all) services_.settle_result(m);
        try {
            if (services_.save_cache && !services_.save_cache(all))
                logger().error("Ошибка сохранения кэша матчей");
        } catch (const std::exception& e) {
            logger().error("Ошибка сохранения кэша матчей: {}", e.what());
        }
        sink_->on_refresh(true);
    }

    set_phase("");
    {
        // From here on a new run may start (the window starts one as soon as it learns of
        // this end); this thread only reports and returns.
        std::lock_guard lk(mu_);
        finishing_ = true;
    }
    sink_->on_finished(cancelled);
    {
        std::lock_guard lk(mu_);
        if (generation_ == generation) running_ = false;
    }
    done_cv_.notify_all();
}

}  // namespace tp
