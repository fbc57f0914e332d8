#pragma once
// The seam through which the football model asks the ensemble market model, a higher layer,
// for its result. The ensemble registers itself here at start-up; until then (or when its
// model files or runtimes are missing) the football model runs without it.

#include <memory>
#include <optional>

#include "records/json.h"
#include "records/records.h"

namespace tp {

class EnsembleModel {
public:
    virtual ~EnsembleModel() = default;
    /// False when the model files or runtimes are missing.
    virtual bool available() const = 0;
    /// The `v10_prediction` dict of the match, or nullopt. Errors of feature building and
    /// prediction are logged and give nullopt; only a failure to obtain the model throws.
    virtual std::optional<Json> v10_predict_match(const MatchFull& match) = 0;
};

/// Registers the ensemble (nullptr removes it). Safe from any thread.
void register_ensemble_model(std::shared_ptr<EnsembleModel> model);
/// The registered ensemble, or nullptr.
std::shared_ptr<EnsembleModel> registered_ensemble_model();

/// The registered ensemble's result: nullopt when none is registered or it is not available.
/// What the ensemble throws reaches the caller.
std::optional<Json> v10_predict_match(const MatchFull& match);

}  // namespace tp
