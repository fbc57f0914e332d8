#pragma once

#include <string_view>

namespace tp {

/// The program's version: crash log, diagnostic report and update check.
inline constexpr std::string_view APP_VERSION = "1.2";

}  // namespace tp
