/*
 * Holds one process-wide set of flags, filled at static initialisation already and assigned again
 * by probe_facilities.
 */
#include "app/facilities.h"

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
    g_facilities = f;
}

}  // namespace tp
