#pragma once
// Starting another program without waiting for it and without handing it our open files:
// the restart starts the program anew this way.

#include <filesystem>
#include <string>
#include <vector>

namespace tp::platform {

/// The running executable's own path (/proc/self/exe resolved); empty when unknown.
std::filesystem::path executable_path();

/// This process's command line as it was started, argv[0] included; empty when unknown.
std::vector<std::string> own_command_line();

/// Starts `program` with `argv` (argv[0] first) in the current folder and environment,
/// with only the standard input, output and error streams inherited; every other
/// descriptor is closed in the new process whatever its close-on-exec flag. Does not wait.
/// Returns the new process id, or -1 with the reason in *error.
long spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& argv,
                    std::string* error = nullptr);

}  // namespace tp::platform
