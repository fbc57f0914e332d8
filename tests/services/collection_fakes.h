/*
 * Lets a test drive a collection run with scripted stages: plain fields on Fake choose how much
 * each stage returns and where it fails, and services() wraps them in the callbacks the run takes.
 * Those callbacks and each Source point back at the Fake, so it must outlive the runs built from
 * it. Settings are read when a callback runs, so a change between runs affects the next one, while
 * counters and saved lists add up across runs. Settings have no lock; change them only while no
 * run is active.
 */
#pragma once
// A scripted set of collection services and a sink that records what a run reports.

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/logging.h"
#include "services/collection_run.h"

namespace tp::test {

// Records every sink call in order, with the stage text at the time of each refresh.
struct RecordingSink : CollectionSink {
    std::mutex mu;
    std::vector<std::string> events;
    std::vector<std::pair<int, int>> progress;
    std::vector<std::string> refresh_phases;
    // Not owned. While it is null, refreshes are still recorded as events but no phase is stored.
    CollectionRun* run = nullptr;

    // Takes the lock itself, and std::mutex is not recursive, so a caller must not already hold
    // mu. That is why on_refresh calls it before locking.
    void add(std::string e) {
        std::lock_guard lk(mu);
        events.push_back(std::move(e));
    }
    void on_started() override { add("started"); }
    void on_total(int t) override { add("total " + std::to_string(t)); }
    void on_progress(int c, int t) override {
        std::lock_guard lk(mu);
        progress.emplace_back(c, t);
    }
    void on_status(const std::string& s) override { add("status " + s); }
    void on_refresh(bool leagues) override {
        add(leagues ? "refresh+leagues" : "refresh");
        std::lock_guard lk(mu);
        if (run) refresh_phases.push_back(run->phase());
    }
    void on_notice(const std::string& k, const std::string& t, const std::string& m) override {
        add("notice " + k + "|" + t + "|" + m);
    }
    void on_finished(bool c) override { add(c ? "finished cancelled" : "finished"); }
};

inline MatchBasic fixture(int i) {
    MatchBasic b;
    b.id = std::to_string(1000 + i);
    b.home = "Хозяева " + std::to_string(i);
    b.away = "[exec touch /tmp/x] {x \"y";
    b.status = "scheduled";
    return b;
}

struct Fake {
    int fixtures = 10;
    std::set<int> failing;          // fixture numbers whose collection throws
    int basketball = 0;
    bool basketball_throws = false;
    std::set<std::string> unsaveable;  // their save throws
    std::set<std::string> refused;     // their save reports failure
    std::atomic<int> saver_opens{0};   // saving stages opened
    bool commit_fails = false;          // the stage's commit reports failure
    std::atomic<int> collect_calls{0};
    std::atomic<int> bb_fetch_calls{0};
    std::mutex mu;
    std::vector<std::string> saved;
    std::vector<size_t> cached_sizes;
    int workers = 8;
    // Runs on the collecting thread, before the failure check, and may block or throw. With
    // several workers, calls can overlap.
    std::function<void(int, std::stop_token)> collect_hook;
    std::function<void(MatchBasic&)> edit_fixture;  // the day list's view of each fixture
    std::string fixtures_error;  // logged by the day list when it has no fixtures

    struct Source : FootballSource {
        Fake* f;
        std::stop_token st;
        Source(Fake* fake, std::stop_token stop) : f(fake), st(std::move(stop)) {}
        std::vector<MatchBasic> fixtures(const std::string&) override {
            if (f->fixtures == 0 && !f->fixtures_error.empty()) logger().error("{}", f->fixtures_error);
            std::vector<MatchBasic> v;
            for (int i = 0; i < f->fixtures; ++i) {
                v.push_back(fixture(i));
                if (f->edit_fixture) f->edit_fixture(v.back());
            }
            return v;
        }
        MatchFull collect(const MatchBasic& b) override {
            ++f->collect_calls;
            // Reverses the numbering of fixture(): "1003" gives 3. An edit_fixture hook must
            // therefore leave the id numeric.
            int i = std::stoi(b.id) - 1000;
            if (f->collect_hook) f->collect_hook(i, st);
            if (f->failing.count(i)) throw std::runtime_error("boom " + b.id);
            MatchFull m;
            m.basic = b;
            // Differs per fixture (number 3 gives 0.53), so results attached to the wrong match
            // would show.
            m.prob_tb15 = 0.5 + i / 100.0;
            return m;
        }
    };

    CollectionServices services() {
        CollectionServices s;
        s.clear_model_caches = [] {};
        s.open_football = [this](std::stop_token st) -> std::unique_ptr<FootballSource> {
            return std::make_unique<Source>(this, st);
        };
        s.fetch_basketball = [this](std::stop_token) {
            // Counted before the throw, so a failed fetch still shows as a call.
            ++bb_fetch_calls;
            if (basketball_throws) throw std::runtime_error("site down");
            std::vector<BasketballCandidate> v;
            for (int i = 0; i < basketball; ++i) {
                auto rec = make_basketball_match("bb_http://x/" + std::to_string(i), "A", "B",
                                                 "20:00", "upcoming", "Лига", "http://x/", "");
                // The predictor runs after this loop has moved on, so it keeps its own copy of i.
                // Game 7 gets 0.07, but game 0 gets 0.0, so for that one only the pick shows that
                // it was predicted.
                v.push_back({rec, [i](MatchFull& m, std::stop_token) {
                                 m.prob_bb_winner = 0.01 * i;
                                 Json p = Json::object();
                                 p["pick"] = "P1";
                                 m.bb_predictions = p;
                             }});
            }
            return v;
        };
        s.open_prediction_saver = [this] {
            ++saver_opens;
            PredictionSaver saver;
            saver.save = [this](const MatchFull& m) {
                // An id in both sets throws, because this check comes first.
                if (unsaveable.count(m.basic.id)) throw std::runtime_error("disk I/O error");
                if (refused.count(m.basic.id)) return false;
                std::lock_guard lk(mu);
                // Recorded before any commit, so ids stay in this list even when the commit then
                // reports failure.
                saved.push_back(m.basic.id);
                return true;
            };
            if (commit_fails) saver.commit = [] { return false; };
            return saver;
        };
        s.save_cache = [this](const MatchList& l) {
            std::lock_guard lk(mu);
            // One entry per cache write, so the length of the vector tells how often the cache was
            // written.
            cached_sizes.push_back(l.size());
            return true;
        };
        s.adaptive_workers = [this] { return workers; };
        return s;
    }
};


}  // namespace tp::test
