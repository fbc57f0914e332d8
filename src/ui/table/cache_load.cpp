/*
 * Loads the match cache on a worker thread and hands the result to one callback. A read ahead
 * parks its future in a process-wide slot under g_ahead_mu; CacheLoader::start() takes it from
 * there, or reads the cache itself when the slot is empty. Either way the result goes through
 * arrived() into result_, and deliver() passes it on, called from the queue or directly.
 */
#include "ui/table/cache_load.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

#include "app/paths.h"
#include "app/threads.h"

namespace tp {

namespace {

std::mutex g_ahead_mu;
std::optional<std::future<CacheLoadResult>> g_ahead;

}  // namespace

CacheReadAhead::CacheReadAhead() {
    if (match_cache_present()) begin([] { return tp::_load_matches_from_cache(); });
}

CacheReadAhead::CacheReadAhead(std::function<CacheLoadResult()> read) { begin(std::move(read)); }

void CacheReadAhead::begin(std::function<CacheLoadResult()> read) {
    // A packaged_task can only be moved; the shared pointer keeps the thread's lambda copyable.
    // The future is parked before the thread starts, so take() finds it even while the read is
    // still running.
    auto task = std::make_shared<std::packaged_task<CacheLoadResult()>>(std::move(read));
    {
        std::lock_guard lock(g_ahead_mu);
        g_ahead = task->get_future();
    }
    worker_ = start_thread("cache-load", [task](std::stop_token) { (*task)(); });
}

// Joins before taking the lock, then drops a result nobody took. A future already taken keeps its
// own shared state and stays valid.
CacheReadAhead::~CacheReadAhead() {
    if (worker_.joinable()) worker_.join();
    std::lock_guard lock(g_ahead_mu);
    g_ahead.reset();
}

std::optional<std::future<CacheLoadResult>> CacheReadAhead::take() {
    std::lock_guard lock(g_ahead_mu);
    std::optional<std::future<CacheLoadResult>> out = std::move(g_ahead);
    // A moved-from optional still holds a value, so without this reset a second take() would
    // return an invalid future.
    g_ahead.reset();
    return out;
}

bool CacheReadAhead::ready() {
    std::lock_guard lock(g_ahead_mu);
    return g_ahead && g_ahead->wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

CacheLoader::~CacheLoader() {
    if (worker_.joinable()) worker_.join();
}

// Joins without holding mu_, since the previous worker needs that lock in arrived() to finish.
void CacheLoader::begin(std::function<void(CacheLoadResult)> done) {
    if (worker_.joinable()) worker_.join();
    std::lock_guard lock(mu_);
    result_.reset();
    done_ = std::move(done);
    pending_ = true;
}

void CacheLoader::arrived(CacheLoadResult result) {
    {
        std::lock_guard lock(mu_);
        result_ = std::move(result);
    }
    queue_.put([this] { deliver(); });
}

// Both result and callback are moved out under the lock, so the later of the queued and the direct
// call finds nothing and returns false.
bool CacheLoader::deliver() {
    std::optional<CacheLoadResult> result;
    std::function<void(CacheLoadResult)> done;
    {
        std::lock_guard lock(mu_);
        if (!result_ || !done_) return false;
        result = std::move(result_);
        result_.reset();
        done = std::move(done_);
        done_ = nullptr;
    }
    // Cleared before the callback, which runs unlocked: a callback that starts another load keeps
    // the flag that load sets.
    pending_ = false;
    done(std::move(*result));
    return true;
}

void CacheLoader::start(std::function<void(CacheLoadResult)> done) {
    if (auto ahead = CacheReadAhead::take()) {
        if (ahead->wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            begin(std::move(done));
            arrived(ahead->get());
            return;
        }
        auto read = std::make_shared<std::future<CacheLoadResult>>(std::move(*ahead));
        start([read] { return read->get(); }, std::move(done));
        return;
    }
    start([] { return tp::_load_matches_from_cache(); }, std::move(done));
}

void CacheLoader::start(std::function<CacheLoadResult()> load, std::function<void(CacheLoadResult)> done) {
    begin(std::move(done));
    worker_ = start_thread("cache-load", [this, load = std::move(load)](std::stop_token) { arrived(load()); });
}

bool match_cache_present() {
    // With an error code, a failed lookup counts as no file instead of throwing.
    std::error_code ec;
    const std::filesystem::path file = paths().MATCHES_FILE;
    return std::filesystem::exists(file, ec) ||
           std::filesystem::exists(std::filesystem::path(file.string() + ".bak"), ec);
}

}  // namespace tp
