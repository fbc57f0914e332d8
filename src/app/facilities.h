#pragma once
// The optional facilities and their availability flags, fixed once at start-up.
//
// Most facilities are libraries linked into every build (spreadsheet and PDF writers,
// desktop notices), so their flags are true; the browser-check web client is never built
// (it would run script code downloaded from the site), so its flag is false. The tree-model
// runtime of the first kind (libxgboost) is loaded at run time, not here: loading it and its
// static initialisers costs the start ~10 ms. Its availability is the ensemble's
// xgb_runtime_available(), answered once, by that load on the model's loader thread.

namespace tp {

struct Facilities {
    bool PANDAS_AVAILABLE = true;       // spreadsheet export (libxlsxwriter)
    bool REPORTLAB_AVAILABLE = true;    // PDF writer (cairo + pango)
    bool MATPLOTLIB_AVAILABLE = true;   // charts in the PDF (cairo)
    bool PLYER_AVAILABLE = true;        // desktop notices (libnotify)
    bool CLOUDSCRAPER_AVAILABLE = false;
    bool NUMPY_AVAILABLE = true;        // the array operations of app/arrays.h
    bool JOBLIB_AVAILABLE = true;       // model files are data-only JSON read by the program
    bool LIGHTGBM_AVAILABLE = true;     // evaluator built into the program
    bool CATBOOST_AVAILABLE = true;     // evaluator built into the program
};

/// The array facility's flag as built (a CMake option can force it off to test the
/// ensemble model's message).
#ifdef TABLORA_FORCE_ARRAY_FALLBACK
inline constexpr bool NUMPY_AVAILABLE = false;
#else
inline constexpr bool NUMPY_AVAILABLE = true;
#endif

/// The flags (defaults until probe_facilities ran).
const Facilities& facilities();

/// The start-up's probe step, in the facilities' order.
void probe_facilities();

}  // namespace tp
