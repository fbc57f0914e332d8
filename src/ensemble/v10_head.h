#pragma once
// One goal-count head of the ensemble model: the mean of its members' row-normalised class
// probabilities, each member a saved tree classifier of one runtime ("xgb", "lgb", "cat").

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ensemble/tree_model.h"
#include "ensemble/v10_config.h"
#include "records/json.h"

namespace tp {

class V10_HeadEnsemble {
public:
    /// Loads every member record ({"type", "file"}, the file relative to `mdir`) whose
    /// runtime is available; a member that fails to load is reported on `report` as
    /// "[ensemble] uye yuklenemedi {...}: <error>" and left out. A file name that is absolute
    /// or contains ".." fails that member. Throws std::runtime_error when a record lacks
    /// "type" or "file", and "Hicbir model yuklenemedi (nclass=N)." when nothing loaded.
    V10_HeadEnsemble(const Json& members, int nclass, const std::filesystem::path& mdir,
                     const std::string& device = "cpu");
    V10_HeadEnsemble(const Json& members, int nclass, const std::filesystem::path& mdir,
                     const std::string& device, const V10_Runtimes& runtimes,
                     std::ostream& report);

    int nclass() const { return nclass_; }
    std::size_t member_count() const { return models_.size(); }
    const std::string& member_type(std::size_t i) const { return models_[i].first; }

    /// rows x nclass (row-major) class probabilities of every input row.
    std::vector<double> predict(const FeatureMatrix& x) const;

private:
    int nclass_ = 0;
    std::vector<std::pair<std::string, std::unique_ptr<TreeModel>>> models_;
};

}  // namespace tp
