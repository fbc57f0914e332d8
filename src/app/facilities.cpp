#include "app/facilities.h"

#include "platform/process.h"

namespace tp {
namespace {
Facilities g_facilities = [] {
    Facilities f;
    f.NUMPY_AVAILABLE = NUMPY_AVAILABLE;
    return f;
}();
}  // namespace

const Facilities& facilities() { return g_facilities; }

void probe_facilities() {
    Facilities f;
    f.NUMPY_AVAILABLE = NUMPY_AVAILABLE;
    f.XGBOOST_AVAILABLE = platform::shared_library_loadable("libxgboost.so.0") ||
                          platform::shared_library_loadable("libxgboost.so");
    g_facilities = f;
}

}  // namespace tp
