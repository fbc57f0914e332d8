#pragma once
// The start-up's init steps (prediction database, API cache, ...), run in their order either
// here or on a worker beside the window's start, so that Tk's own start hides them.

#include <exception>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tp {

/// What a caller of InitSteps::wait sees when a step threw: the step's own exception.
class InitStepFailed : public std::runtime_error {
public:
    explicit InitStepFailed(std::exception_ptr error)
        : std::runtime_error("init step failed"), error_(std::move(error)) {}
    const std::exception_ptr& error() const { return error_; }

private:
    std::exception_ptr error_;
};

/// The steps run in order; the first one that throws ends the run (later ones do not run).
class InitSteps {
public:
    explicit InitSteps(std::vector<std::function<void()>> steps);
    ~InitSteps();  // waits for a worker still running the steps
    InitSteps(const InitSteps&) = delete;
    InitSteps& operator=(const InitSteps&) = delete;

    /// Runs the steps on the calling thread; a step's exception passes through as it is.
    void run_here();
    /// Starts the steps on a worker; wait() joins it.
    void start();
    /// Waits until the steps have run (at once when they ran here or never started); throws
    /// InitStepFailed with the failing step's exception, on every call after a failure.
    void wait();
    /// The failing step's exception once wait() returned or threw; null when none failed.
    std::exception_ptr failure() const { return failure_; }

private:
    void run_all();

    std::vector<std::function<void()>> steps_;
    std::exception_ptr failure_;
    std::jthread worker_;
};

}  // namespace tp
