#include "app/init_steps.h"

#include "app/threads.h"

namespace tp {

InitSteps::InitSteps(std::vector<std::function<void()>> steps) : steps_(std::move(steps)) {}

InitSteps::~InitSteps() {
    if (worker_.joinable()) worker_.join();
}

void InitSteps::run_all() {
    try {
        for (const auto& step : steps_) step();
    } catch (...) {
        failure_ = std::current_exception();
    }
}

void InitSteps::run_here() {
    for (const auto& step : steps_) step();
}

void InitSteps::start() {
    // failure_ is written by the worker only; join() orders it before wait() reads it.
    worker_ = start_thread("init-steps", [this](std::stop_token) { run_all(); });
}

void InitSteps::wait() {
    if (worker_.joinable()) worker_.join();
    if (failure_) throw InitStepFailed(failure_);
}

}  // namespace tp
