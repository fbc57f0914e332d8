#pragma once
// The few operating-system calls the start-up needs: process liveness, the executable's
// folder, the system description, the current user's id and home folder.

#include <filesystem>
#include <cstddef>
#include <string>

namespace tp::platform {

/// True when a process with that id exists and has not ended (signal 0 succeeds or is
/// refused for lack of permission, and it is no zombie). Ids outside 1..max pid are never
/// alive.
bool pid_alive(long pid);

/// This process's id.
long current_pid();

/// When the process started, in clock ticks since boot (field 22 of /proc/<pid>/stat): with
/// the pid it names one process, as a reused id gets a later start. 0 when unknown.
unsigned long long process_start_ticks(long pid);

/// The program file the process runs (/proc/<pid>/exe, without a " (deleted)" mark left by
/// an update); empty when it cannot be read (no such process, or another user's).
std::filesystem::path process_executable(long pid);

/// `bytes` random bytes from the system as lower-case hex.
std::string random_hex(std::size_t bytes);

/// The folder that holds the running executable; empty when it cannot be found.
std::filesystem::path executable_dir();

/// System name, release and version, e.g. "Linux 6.1.0-18-amd64 #1 SMP ...".
std::string os_description();

/// The effective user id (0 on systems without one).
unsigned current_uid();

/// $HOME, else the password database's home folder; empty when neither is known.
std::filesystem::path home_dir();

/// The name of the calling thread as the system knows it (empty when unknown).
std::string current_thread_name();

/// Gives the calling thread a system-visible name (cut to what the system accepts).
void set_current_thread_name(const std::string& name);

}  // namespace tp::platform
