#pragma once
// A bounded pool of worker threads that hands back futures, and "wait for a set, each error
// as its result".

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace tp {

class TaskPool {
public:
    /// `threads` workers (at least 1), started at once and named `name`.
    TaskPool(std::size_t threads, std::string name);
    /// Asks running tasks to stop (their stop token), runs what is queued with the stop
    /// requested, and joins.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    /// Runs `fn(stop_token)` on a worker; its result or exception arrives through the future.
    template <class F>
    auto submit(F fn) -> std::future<std::invoke_result_t<F, std::stop_token>> {
        using R = std::invoke_result_t<F, std::stop_token>;
        auto task = std::make_shared<std::packaged_task<R(std::stop_token)>>(std::move(fn));
        auto future = task->get_future();
        enqueue([task](std::stop_token st) { (*task)(st); });
        return future;
    }

    std::stop_token stop_token() const { return stop_.get_token(); }
    std::size_t size() const { return workers_.size(); }

private:
    void enqueue(std::function<void(std::stop_token)> job);
    void run(std::stop_token own);

    std::stop_source stop_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void(std::stop_token)>> queue_;
    bool closing_ = false;
    std::vector<std::jthread> workers_;
};

/// One result of a set: the value, or the exception that took its place.
template <class T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool ok() const { return !error; }
};

/// Waits for every future in order; an exception becomes that entry's error.
template <class T>
std::vector<Outcome<T>> gather(std::vector<std::future<T>>& futures) {
    std::vector<Outcome<T>> out;
    out.reserve(futures.size());
    for (auto& f : futures) {
        Outcome<T> o;
        try {
            o.value.emplace(f.get());
        } catch (...) {
            o.error = std::current_exception();
        }
        out.push_back(std::move(o));
    }
    return out;
}

/// The text of an exception pointer ("" for none).
std::string exception_text(const std::exception_ptr& e);

}  // namespace tp
