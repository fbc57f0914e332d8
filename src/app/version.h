#pragma once

#include <string_view>

namespace tp {

/// The program's version: crash log, diagnostic report and update check.
inline constexpr std::string_view APP_VERSION = "1.2";
/// The command line's description (it says v1.3 while the version is 1.2).
inline constexpr std::string_view APP_DESCRIPTION = "Tablora Predictor v1.3 Professional";

}  // namespace tp
