/*
 * Decides which folder the model files come from and which runtimes count as available. The folder
 * is chosen on first use and then remembered, while the runtime flags are gathered anew on each
 * call unless an override is set. One mutex guards both stored values, and a reset clears them
 * together.
 */
#include "ensemble/v10_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <optional>

#include "app/facilities.h"
#include "app/paths.h"
#include "ensemble/xgb_runtime.h"

namespace tp {
namespace {

// Not recursive: code that runs under it must not call V10_OUTPUT_DIR or v10_runtimes.
std::mutex g_config_mu;
std::optional<std::filesystem::path> g_output_dir;
std::optional<V10_Runtimes> g_runtimes_override;

}  // namespace

std::filesystem::path V10_ROOT() {
    std::error_code ec;
    const auto& dir = paths().PROGRAM_DIR;
    // Resolves links even when the tail of the path does not exist; on an error the folder is
    // returned as configured.
    auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(dir, ec), ec);
    return ec ? dir : resolved;
}

bool v10_path_trusted(const std::filesystem::path& p) {
    struct stat st {};
    // stat follows symbolic links, so the owner and mode tested are those of the target.
    if (::stat(p.c_str(), &st) != 0) return false;
    if (st.st_uid != ::geteuid()) return false;
    return (st.st_mode & S_IWOTH) == 0;
}

std::filesystem::path _resolve_v10_output_dir(const std::filesystem::path& data_dir) {
    const std::filesystem::path candidates[] = {data_dir / "models", data_dir / "egitim_cikti"};
    for (const auto& c : candidates) {
        // A folder or file of another user, or one anybody may change, is passed over like
        // one that cannot be probed.
        if (!v10_path_trusted(c)) continue;
        if (!v10_path_trusted(c / "manifest.json")) continue;
        if (!v10_path_trusted(c / "market_stats.json")) continue;
        return c;
    }
    // The fallback may not exist or may lack its files, so callers cannot take the result as proof
    // of a model.
    return candidates[0];
}

std::filesystem::path _resolve_v10_output_dir() {
    return _resolve_v10_output_dir(paths().TEMP_DATA_DIR);
}

std::filesystem::path V10_OUTPUT_DIR() {
    std::lock_guard lock(g_config_mu);
    // Files that appear later do not change the choice until a reset.
    if (!g_output_dir) g_output_dir = _resolve_v10_output_dir();
    return *g_output_dir;
}

std::filesystem::path V10_MODEL_DIR() { return V10_OUTPUT_DIR() / "models"; }

V10_Runtimes v10_runtimes() {
    {
        // The inner scope releases the lock before the facilities are queried.
        std::lock_guard lock(g_config_mu);
        if (g_runtimes_override) return *g_runtimes_override;
    }
    const auto& f = facilities();
    V10_Runtimes rt;
    rt.numpy = f.NUMPY_AVAILABLE;
    rt.xgboost = xgb_runtime_available();
    rt.lightgbm = f.LIGHTGBM_AVAILABLE;
    rt.catboost = f.CATBOOST_AVAILABLE;
    rt.joblib = f.JOBLIB_AVAILABLE;
    return rt;
}

void set_v10_runtimes_for_test(const V10_Runtimes& rt) {
    std::lock_guard lock(g_config_mu);
    g_runtimes_override = rt;
}

void _v10_reset_config_for_test() {
    std::lock_guard lock(g_config_mu);
    g_output_dir.reset();
    g_runtimes_override.reset();
}

}  // namespace tp
