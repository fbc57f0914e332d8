#pragma once
// Restarting the program: the window only asks for it and closes normally; the window
// entry starts the new process once the main loop has returned and this instance has let
// go of everything it held (the single-instance slot above all), so the new instance finds
// the slot free and opens its window. No Tk here.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tp {

struct RestartCommand {
    std::filesystem::path program;  // the executable to start
    std::vector<std::string> argv;  // argv[0] first
    bool operator==(const RestartCommand&) const = default;
};

/// The command that starts this program again: the running executable, with the path this
/// process was started by (made absolute) as argv[0] and the arguments it received after
/// that, unchanged and in order. Nothing, with the reason in *error, when the executable
/// cannot be found or is not executable.
std::optional<RestartCommand> restart_command(std::string* error = nullptr);

/// Records the request (the last one wins); taken once after the main loop.
void request_restart(RestartCommand command);
/// The pending request, removed.
std::optional<RestartCommand> take_restart_request();

/// Starts the new instance (nothing but the standard streams inherited) and does not wait.
/// Logs and returns false when it cannot be started.
bool run_restart(const RestartCommand& command);

}  // namespace tp
