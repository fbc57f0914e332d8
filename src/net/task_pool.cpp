/*
 * Jobs pass through one queue guarded by mu_: enqueue appends and wakes one worker, and the worker
 * takes the front job and runs it with the lock released. Shutdown requests stop, sets closing_,
 * wakes everyone and joins.
 */
#include "net/task_pool.h"

#include "app/threads.h"

namespace tp {

TaskPool::TaskPool(std::size_t threads, std::string name) {
    if (threads == 0) threads = 1;
    workers_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        workers_.push_back(
            start_thread(name + "-" + std::to_string(i), [this](std::stop_token own) { run(own); }));
    }
}

TaskPool::~TaskPool() {
    stop_.request_stop();
    {
        // Setting the flag under the lock keeps a worker from missing the wake-up between its
        // check and its sleep.
        std::lock_guard lock(mu_);
        closing_ = true;
    }
    cv_.notify_all();
    workers_.clear();  // joins
}

void TaskPool::enqueue(std::function<void(std::stop_token)> job) {
    {
        std::lock_guard lock(mu_);
        queue_.push_back(std::move(job));
    }
    cv_.notify_one();
}

void TaskPool::run(std::stop_token) {
    for (;;) {
        std::function<void(std::stop_token)> job;
        {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [this] { return closing_ || !queue_.empty(); });
            // An empty queue here implies closing_, so jobs still queued at shutdown run first.
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        job(stop_.get_token());
    }
}

std::string exception_text(const std::exception_ptr& e) {
    if (!e) return {};
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace tp
