#pragma once
// Settings read from the environment that the program cannot use as given. Each is named
// once at start-up, on stderr and in the log, instead of being dropped in silence.

#include <string>
#include <vector>

namespace tp {

/// One line per unusable setting: a relative KQ9_APP_DATA_DIR (ignored), a service address
/// (KQ9_API_BASE_URL, KQ9_BB_BASE_URL) that is not an http:// or https:// address.
/// Reads the environment and paths(); call after the folders are fixed.
std::vector<std::string> environment_warnings();

}  // namespace tp
