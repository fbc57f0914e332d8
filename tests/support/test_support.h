#pragma once

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tp::test {

/// Built with AddressSanitizer or ThreadSanitizer: freed memory sits in quarantine and shadow
/// memory grows, so resident size measures the sanitizer, not the program.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerBuild = true;
#else
inline constexpr bool kSanitizerBuild = false;
#endif

/// A fresh folder under the system temp folder, removed with everything in it at scope exit.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

/// Sets (or, with nullopt, unsets) an environment variable and restores it at scope exit.
class EnvGuard {
public:
    EnvGuard(std::string name, std::optional<std::string> value);
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

/// The machine's time zone for one scope (TZ in POSIX form: "UTC-3" is UTC+3), back at exit.
class LocalZone {
public:
    explicit LocalZone(const char* tz) : guard_("TZ", tz) { tzset(); }
    ~LocalZone() { tzset(); }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    EnvGuard guard_;
};

std::string read_file(const std::filesystem::path& p);
/// Creates `dir` and its missing parents, each new one 0755 whatever the umask.
void make_dirs(const std::filesystem::path& dir);
/// Writes `bytes` to `p`; a new file gets mode 0644 whatever the umask.
void write_file(const std::filesystem::path& p, const std::string& bytes);

/// Output and exit code of a command run through /bin/sh.
struct CommandResult {
    int exit_code = -1;
    std::string out;
};
CommandResult run_command(const std::string& command);

/// Starts `program` with `args` (argv[0] is the program) in this environment without
/// waiting; its standard output goes to `output` (created if missing), and its standard
/// error too when `with_errors`. The process id, or -1 when it could not start.
long start_process(const std::string& program, const std::vector<std::string>& args,
                   const std::filesystem::path& output = "/dev/null", bool with_errors = false);

/// An XLSX workbook read back with openpyxl, as a JSON text: per sheet its name and, per
/// row, each cell's value, data type and number format. Empty (and a test failure) when
/// the file cannot be read.
std::string workbook_json(const std::filesystem::path& path);

/// The local date `offset_days` days from now as "%Y-%m-%d".
std::string local_day(int offset_days);

/// The id of a child process that has already ended and been reaped: a pid no live process has.
long reaped_child_pid();

/// Runs `body` on a thread and waits up to `limit` for it. When it is still running then
/// (stuck opening one of the FIFOs `fifos`), each of them is opened for writing again and
/// again until the body ends, and the answer is false.
bool ends_without_a_writer(const std::function<void()>& body, const std::vector<std::filesystem::path>& fifos,
                           std::chrono::seconds limit = std::chrono::seconds(30));

/// For one scope no file of this process may grow past `bytes` (writes beyond fail with
/// EFBIG, as on a full disk); SIGXFSZ is ignored meanwhile.
class FileSizeLimit {
public:
    explicit FileSizeLimit(long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    long old_soft_;
    void (*old_handler_)(int);
};

/// `n` child processes forked from this one, child k running body(k) and exiting with its
/// result (an exception exits 99). The destructor waits for those still running.
class ChildProcesses {
public:
    ChildProcesses(int n, const std::function<int(int)>& body);
    ~ChildProcesses();
    ChildProcesses(const ChildProcesses&) = delete;
    ChildProcesses& operator=(const ChildProcesses&) = delete;
    /// Reaps the children that have ended; true while any still runs.
    bool running();
    void wait_all();
    /// How many ended with a non-zero code or by a signal.
    int failed() const { return failed_; }

private:
    void reap(bool block);
    std::vector<int> pids_;
    int failed_ = 0;
};

/// The names in `dir` (not recursive), sorted.
std::vector<std::string> file_names(const std::filesystem::path& dir);

}  // namespace tp::test
