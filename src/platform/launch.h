#pragma once
// Starting other programs: always with an argument vector, never through a shell.

#include <string>
#include <vector>

namespace tp::platform {

/// Starts argv[0] (looked up on PATH) with the other words as its arguments, each exactly
/// as given, and does not wait for it (the child is reaped in the background). False, with
/// the reason in `error`, when it could not be started.
bool spawn_detached(const std::vector<std::string>& argv, std::string& error);

/// Hands `url` to the desktop's opener (xdg-open) as its one argument. A value that starts
/// with "-" is refused: the opener would read it as an option.
bool open_url(const std::string& url, std::string& error);

}  // namespace tp::platform
