#pragma once
// Starting other programs: always with an argument vector, never through a shell.

#include <string>
#include <string_view>
#include <vector>

namespace tp::platform {

/// Whether an environment variable carries one of the program's secrets: KQ9_API_KEY, and
/// any KQ9_ name holding KEY, TOKEN, SECRET or PASSWORD.
bool is_secret_variable(std::string_view name);

/// The "NAME=value" entries of `env` (a null-terminated list like environ) without the
/// secret ones.
std::vector<std::string> environment_without_secrets(char** env);

/// Starts argv[0] (looked up on PATH) with the other words as its arguments, each exactly
/// as given, and does not wait for it (the child is reaped in the background). The child
/// gets this environment without the program's secrets. False, with the reason in `error`,
/// when it could not be started.
bool spawn_detached(const std::vector<std::string>& argv, std::string& error);

/// Hands `url` to the desktop's opener (xdg-open) as its one argument. A value that starts
/// with "-" is refused: the opener would read it as an option.
bool open_url(const std::string& url, std::string& error);

}  // namespace tp::platform
