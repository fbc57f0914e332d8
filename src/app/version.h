#pragma once

#include <string_view>

// The one place the version is written: the literal is spliced into texts that are
// literals themselves (the command line's description, the help centre, the tour).
#define TP_VERSION_TEXT "1.3"

namespace tp {

/// The program's version: title, help, tour, settings, PDF, crash log, diagnostic report and
/// update check.
inline constexpr std::string_view APP_VERSION = TP_VERSION_TEXT;

}  // namespace tp
