/*
 * Loads the saved tree classifiers of one head and averages their class probabilities. The
 * constructor walks the member records, checks each file path, picks a loader by type and stores
 * the model next to its type tag. predict relies on that tag to find the xgb members, which share
 * one converted data matrix. A failed load costs one member, while a malformed record or an empty
 * result aborts construction.
 */
#include "ensemble/v10_head.h"

#include <iostream>
#include <optional>

#include "ensemble/json_repr.h"
#include "ensemble/xgb_runtime.h"

namespace tp {
namespace {

// The returned reference points into `mb`, so the record must outlive it.
const std::string& _required_text(const Json& mb, const char* key) {
    if (!mb.is_object() || !mb.contains(key) || !mb[key].is_string())
        throw std::runtime_error(std::string("member record without '") + key + "': " + json_repr(mb));
    return mb[key].get_ref<const std::string&>();
}

std::filesystem::path _member_path(const std::filesystem::path& mdir, const std::string& file) {
    const std::filesystem::path rel(file);
    if (file.empty() || rel.is_absolute() || rel.has_root_name() || rel.has_root_directory())
        throw TreeModelError("member file name must be relative: " + file);
    // The comparison is per path component, so a name such as "a..b.json" passes while "x/../y"
    // does not.
    for (const auto& part : rel)
        if (part == "..") throw TreeModelError("member file name must not contain '..': " + file);
    const auto path = mdir / rel;
    std::error_code ec;
    // With the error_code overload a failed lookup does not throw its own exception but counts as
    // a missing file.
    if (!std::filesystem::exists(path, ec)) throw TreeModelError("model file not found: " + path.string());
    if (!v10_path_trusted(path))
        throw TreeModelError("model file not owned by this user or writable by others: " + path.string());
    return path;
}

}  // namespace

V10_HeadEnsemble::V10_HeadEnsemble(const Json& members, int nclass,
                                   const std::filesystem::path& mdir, const std::string& device)
    : V10_HeadEnsemble(members, nclass, mdir, device, v10_runtimes(), std::cout) {}

V10_HeadEnsemble::V10_HeadEnsemble(const Json& members, int nclass,
                                   const std::filesystem::path& mdir, const std::string& device,
                                   const V10_Runtimes& runtimes, std::ostream& report)
    : nclass_(nclass) {
    if (nclass < 1) throw std::runtime_error("nclass must be at least 1");
    // Anything but an array becomes an empty list and so ends in the "nothing loaded" error below.
    const Json list = members.is_array() ? members : Json::array();
    for (const Json& mb : list) {
        // Both reads sit outside the try block, so a record without its texts ends construction
        // instead of being reported and skipped.
        const std::string& file = _required_text(mb, "file");
        const std::string& t = _required_text(mb, "type");
        try {
            std::unique_ptr<TreeModel> model;
            if (t == "xgb" && runtimes.xgboost)
                model = XgbBooster::load(_member_path(mdir, file), device);
            else if (t == "lgb" && runtimes.lightgbm)
                model = load_lightgbm_text(_member_path(mdir, file));
            else if (t == "cat" && runtimes.catboost)
                model = load_catboost_json(_member_path(mdir, file));
            else
                continue;
            models_.emplace_back(t, std::move(model));
        } catch (const std::exception& e) {
            report << "[ensemble] uye yuklenemedi " << json_repr(mb) << ": " << text_prefix(e.what(), 80)
                   << std::endl;
        }
    }
    if (models_.empty())
        throw std::runtime_error("Hicbir model yuklenemedi (nclass=" + std::to_string(nclass) + ").");
}

std::vector<double> V10_HeadEnsemble::predict(const FeatureMatrix& x) const {
    const auto rows = x.rows;
    const auto nc = static_cast<std::size_t>(nclass_);
    std::vector<double> acc(rows * nc, 0.0);
    std::optional<XgbBooster::Matrix> dmat;  // one data matrix per call, for every xgb member
    std::size_t cnt = 0;
    for (const auto& [kind, model] : models_) {
        ClassScores out;
        if (kind == "xgb") {
            if (!dmat) dmat.emplace(x);
            // The cast holds because the constructor pairs the tag "xgb" only with the result of
            // XgbBooster::load.
            out = static_cast<const XgbBooster&>(*model).predict(*dmat);
        } else {
            out = model->predict(x);
        }
        // The column count comes from the output size and may differ from nclass_. Surplus columns
        // are cut before normalising: with nclass 3, a row 0.4, 0.3, 0.1, 0.2 sums to 0.8 over the
        // kept part and adds 0.5, 0.375, 0.125. Absent columns add nothing.
        const std::size_t k = rows ? out.values.size() / rows : 0;
        for (std::size_t r = 0; r < rows; ++r) {
            double s = 0.0;
            const std::size_t keep = std::min(k, nc);
            for (std::size_t c = 0; c < keep; ++c) s += out.values[r * k + c];
            // Avoids 0/0 for a row without mass; that member then adds zeros but still counts in
            // the divisor.
            if (s == 0.0) s = 1.0;
            for (std::size_t c = 0; c < keep; ++c) acc[r * nc + c] += out.values[r * k + c] / s;
        }
        ++cnt;
    }
    const double div = static_cast<double>(std::max<std::size_t>(cnt, 1));
    for (double& v : acc) v /= div;
    return acc;
}

}  // namespace tp
