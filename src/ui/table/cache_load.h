#pragma once
// The start-up load of the match cache, off the Tk thread: the window maps at once and the
// tables fill when the records are ready.

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "services/match_cache.h"
#include "ui/gui_queue.h"

namespace tp {

class CacheLoader {
public:
    explicit CacheLoader(GuiQueue& queue) : queue_(queue) {}
    ~CacheLoader();  // waits for a load still running, so nothing is posted afterwards
    CacheLoader(const CacheLoader&) = delete;
    CacheLoader& operator=(const CacheLoader&) = delete;

    /// Reads the cache on a worker; `done` then runs on the Tk thread with the result, from
    /// the queue or from deliver(), whichever comes first. A read ahead that has finished is
    /// there for deliver() at once.
    void start(std::function<void(CacheLoadResult)> done);
    /// The same with another reader (tests).
    void start(std::function<CacheLoadResult()> load, std::function<void(CacheLoadResult)> done);
    /// On the Tk thread: runs `done` when the result is in; whether it did.
    bool deliver();
    /// True from start() until `done` has run.
    bool pending() const { return pending_.load(); }

private:
    void begin(std::function<void(CacheLoadResult)> done);
    void arrived(CacheLoadResult result);

    GuiQueue& queue_;
    std::atomic<bool> pending_{false};
    std::mutex mu_;
    std::optional<CacheLoadResult> result_;
    std::function<void(CacheLoadResult)> done_;
    std::jthread worker_;
};

/// The cache read started before the window exists, so that Tk's start and the window's
/// build overlap it: the first CacheLoader of the process takes its result instead of reading
/// again. One at a time; leaving scope waits for a read still running.
class CacheReadAhead {
public:
    CacheReadAhead();  // reads only when there is a cache file
    /// The same with another reader, started whatever the folder holds (tests).
    explicit CacheReadAhead(std::function<CacheLoadResult()> read);
    ~CacheReadAhead();
    CacheReadAhead(const CacheReadAhead&) = delete;
    CacheReadAhead& operator=(const CacheReadAhead&) = delete;

    /// The read in progress, once (nothing when none was started or it was taken).
    static std::optional<std::future<CacheLoadResult>> take();
    /// Whether a read is waiting to be taken and has finished.
    static bool ready();

private:
    void begin(std::function<CacheLoadResult()> read);
    std::jthread worker_;
};

/// Whether there is a cache file to load (main or ".bak"); without one the window says so at
/// once and starts no worker.
bool match_cache_present();

}  // namespace tp
