/*
 * Loads and runs XGBoost models through C API functions looked up at run time, so the program also
 * starts where the library is not installed. The function table is filled on first use and shared
 * from then on; loading, matrix building, prediction and training throw TreeModelError when it is
 * incomplete or when a checked call fails. A prediction wraps the features in a matrix, runs the
 * booster under its own mutex and copies the scores out.
 */
#include "ensemble/xgb_runtime.h"

// The library is opened once and never closed: boosters may live until the process ends.
// Every call runs on one thread: a data matrix built with the default thread count wakes
// the whole OpenMP pool for one row.

#include <dlfcn.h>

#include <cmath>
#include <mutex>

#include <xgboost/c_api.h>

namespace tp {
namespace {

// The header's functions appear only inside decltype, which gives each pointer the exact prototype
// without linking against the library. `ok` becomes true only when every symbol was found.
struct XgbApi {
    decltype(&XGBGetLastError) last_error = nullptr;
    decltype(&XGDMatrixCreateFromMat_omp) dmatrix_from_mat = nullptr;
    decltype(&XGDMatrixFree) dmatrix_free = nullptr;
    decltype(&XGDMatrixSetFloatInfo) dmatrix_set_float_info = nullptr;
    decltype(&XGBoosterCreate) booster_create = nullptr;
    decltype(&XGBoosterFree) booster_free = nullptr;
    decltype(&XGBoosterSetParam) booster_set_param = nullptr;
    decltype(&XGBoosterLoadModel) booster_load = nullptr;
    decltype(&XGBoosterSaveModel) booster_save = nullptr;
    decltype(&XGBoosterUpdateOneIter) booster_update = nullptr;
    decltype(&XGBoosterPredictFromDMatrix) booster_predict = nullptr;
    bool ok = false;
};

template <class F>
bool _bind(void* lib, const char* name, F& out) {
    void* sym = dlsym(lib, name);
    if (!sym) return false;
    out = reinterpret_cast<F>(sym);
    return true;
}

const XgbApi& _api() {
    // Runs once per process, so a failed lookup is remembered too: a library installed later is
    // noticed only after a restart.
    static const XgbApi api = [] {
        XgbApi a;
        // The versioned name is tried first, the plain one as a fallback. RTLD_NOW makes
        // unresolved symbols fail here and not in the middle of a prediction, and RTLD_LOCAL keeps
        // the library's symbols out of later lookups by other libraries.
        void* lib = dlopen("libxgboost.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!lib) lib = dlopen("libxgboost.so", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return a;
        a.ok = _bind(lib, "XGBGetLastError", a.last_error) &&
               _bind(lib, "XGDMatrixCreateFromMat_omp", a.dmatrix_from_mat) &&
               _bind(lib, "XGDMatrixFree", a.dmatrix_free) &&
               _bind(lib, "XGDMatrixSetFloatInfo", a.dmatrix_set_float_info) &&
               _bind(lib, "XGBoosterCreate", a.booster_create) &&
               _bind(lib, "XGBoosterFree", a.booster_free) &&
               _bind(lib, "XGBoosterSetParam", a.booster_set_param) &&
               _bind(lib, "XGBoosterLoadModel", a.booster_load) &&
               _bind(lib, "XGBoosterSaveModel", a.booster_save) &&
               _bind(lib, "XGBoosterUpdateOneIter", a.booster_update) &&
               _bind(lib, "XGBoosterPredictFromDMatrix", a.booster_predict);
        return a;
    }();
    return api;
}

const XgbApi& _require_api() {
    const auto& a = _api();
    if (!a.ok) throw TreeModelError("XGBoost runtime is not available");
    return a;
}

void _check(const XgbApi& a, int rc, const char* what) {
    if (rc != 0) {
        // The message must be fetched before any further library call, which could replace it.
        const char* err = a.last_error();
        throw TreeModelError(std::string(what) + ": " + (err ? err : "unknown XGBoost error"));
    }
}

// The two guards free their handles when _check throws between creation and the end of a function.
struct DMatrixGuard {
    const XgbApi& a;
    DMatrixHandle h = nullptr;
    ~DMatrixGuard() {
        if (h) a.dmatrix_free(h);
    }
};

struct BoosterGuard {
    const XgbApi& a;
    BoosterHandle h = nullptr;
    ~BoosterGuard() {
        if (h) a.booster_free(h);
    }
};

// With strict_shape off the number of dimensions depends on the model, which is why predict
// multiplies all of them.
constexpr const char* kPredictConfig =
    R"({"type": 0, "training": false, "iteration_begin": 0, "iteration_end": 0, "strict_shape": false})";

}  // namespace

bool xgb_runtime_available() { return _api().ok; }

struct XgbBooster::Impl {
    BoosterHandle handle = nullptr;
    // Prediction hands back a buffer owned by the booster: one caller at a time.
    mutable std::mutex mu;
};

std::unique_ptr<XgbBooster> XgbBooster::load(const std::filesystem::path& file,
                                             const std::string& device) {
    const auto& a = _require_api();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        throw TreeModelError("model file not found: " + file.string());
    BoosterGuard g{a};
    _check(a, a.booster_create(nullptr, 0, &g.h), "XGBoosterCreate");
    _check(a, a.booster_load(g.h, file.c_str()), "XGBoosterLoadModel");
    (void)a.booster_set_param(g.h, "device", device.c_str());  // an older runtime may refuse
    (void)a.booster_set_param(g.h, "nthread", "1");
    std::unique_ptr<XgbBooster> b(new XgbBooster());
    b->impl_ = std::make_unique<Impl>();
    // Ownership passes in two steps: the booster takes the handle, then the guard forgets it.
    // Without the second step the guard would free a handle still in use; until then it covers a
    // failing allocation above.
    b->impl_->handle = g.h;
    g.h = nullptr;
    return b;
}

XgbBooster::~XgbBooster() {
    // `impl_` is still null if its allocation failed during load.
    if (impl_ && impl_->handle) _api().booster_free(impl_->handle);
}

XgbBooster::Matrix::Matrix(const FeatureMatrix& x) : rows_(x.rows) {
    const auto& a = _require_api();
    DMatrixHandle h = nullptr;
    // NaN is declared as the missing value, matching the gaps that V10_Predictor::_vec leaves. The
    // last argument is the thread count.
    _check(a,
           a.dmatrix_from_mat(x.data, static_cast<bst_ulong>(x.rows),
                              static_cast<bst_ulong>(x.cols), std::nanf(""), &h, 1),
           "XGDMatrixCreateFromMat");
    handle_ = h;
}

XgbBooster::Matrix::~Matrix() {
    if (handle_) _api().dmatrix_free(handle_);
}

ClassScores XgbBooster::predict(const Matrix& m) const {
    const auto& a = _require_api();
    std::lock_guard lock(impl_->mu);
    const bst_ulong* shape = nullptr;
    bst_ulong dim = 0;
    const float* out = nullptr;
    _check(a, a.booster_predict(impl_->handle, m.handle(), kPredictConfig, &shape, &dim, &out),
           "XGBoosterPredictFromDMatrix");
    std::size_t total = 1;
    for (bst_ulong i = 0; i < dim; ++i) total *= static_cast<std::size_t>(shape[i]);
    ClassScores s;
    // The scores are copied while the lock is still held, because the next prediction on this
    // booster may overwrite the buffer. One row with shape {1, 3} gives total 3 and per_row 3.
    s.values.assign(out, out + total);
    s.per_row = m.rows() ? total / m.rows() : 0;
    return s;
}

ClassScores XgbBooster::predict(const FeatureMatrix& x) const { return predict(Matrix(x)); }

void xgb_train_and_save(const std::vector<float>& x, std::size_t rows, std::size_t cols,
                        const std::vector<float>& labels,
                        const std::vector<std::pair<std::string, std::string>>& params,
                        int rounds, const std::filesystem::path& out) {
    const auto& a = _require_api();
    // `x` must hold rows * cols values row by row and `labels` at least `rows`; the library gets
    // bare pointers and cannot check this. The matrix guard is declared before the booster's, so
    // the booster is freed first.
    DMatrixGuard d{a};
    _check(a,
           a.dmatrix_from_mat(x.data(), static_cast<bst_ulong>(rows), static_cast<bst_ulong>(cols),
                              std::nanf(""), &d.h, 1),
           "XGDMatrixCreateFromMat");
    _check(a, a.dmatrix_set_float_info(d.h, "label", labels.data(), static_cast<bst_ulong>(rows)),
           "XGDMatrixSetFloatInfo");
    BoosterGuard b{a};
    DMatrixHandle mats[1] = {d.h};
    _check(a, a.booster_create(mats, 1, &b.h), "XGBoosterCreate");
    // Parameters are set before the first round, so that they apply to all of them, and unlike in
    // load a refused one throws.
    for (const auto& [k, v] : params)
        _check(a, a.booster_set_param(b.h, k.c_str(), v.c_str()), "XGBoosterSetParam");
    for (int i = 0; i < rounds; ++i)
        _check(a, a.booster_update(b.h, i, d.h), "XGBoosterUpdateOneIter");
    _check(a, a.booster_save(b.h, out.c_str()), "XGBoosterSaveModel");
}

}  // namespace tp
