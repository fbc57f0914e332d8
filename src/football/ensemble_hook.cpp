/*
 * Keeps one process-wide ensemble pointer behind a mutex: registration replaces it, and prediction
 * copies it out under the lock before calling the model.
 */
#include "football/ensemble_hook.h"

#include <mutex>
#include <utility>

namespace tp {
namespace {

std::mutex& hook_mutex() {
    static std::mutex mu;
    return mu;
}

std::shared_ptr<EnsembleModel>& hook_slot() {
    static std::shared_ptr<EnsembleModel> slot;
    return slot;
}

}  // namespace

void register_ensemble_model(std::shared_ptr<EnsembleModel> model) {
    std::lock_guard lock(hook_mutex());
    hook_slot() = std::move(model);
}

std::shared_ptr<EnsembleModel> registered_ensemble_model() {
    std::lock_guard lock(hook_mutex());
    return hook_slot();
}

std::optional<Json> v10_predict_match(const MatchFull& match) {
    // This copy keeps the model alive if another thread replaces it meanwhile, and the mutex is
    // already released during the prediction.
    auto model = registered_ensemble_model();
    if (!model || !model->available()) return std::nullopt;
    return model->v10_predict_match(match);
}

}  // namespace tp
