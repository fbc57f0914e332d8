/*
 * Gives the tests temporary folders, environment changes, fixture files, helper processes and
 * file-size limits. The scoped classes record or create something in the constructor and undo it
 * in the destructor, so nested guards unwind in reverse order. Folder and environment changes
 * reach programs started later, because these inherit the process environment. The workbook reader
 * builds on the other helpers: it writes a script into a temporary folder, runs it through the
 * shell and hands back what it printed.
 */
#include "support/test_support.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <stdexcept>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace tp::test {

TempDir::TempDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (int i = 0; i < 100; ++i) {
        auto candidate = base / ("tp-test-" + std::to_string(rd()));
        // create_directory returns false for a name already taken, so an existing folder is never
        // adopted and the next random number is tried.
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) {
            // Private whatever the umask the tests run under.
            ::chmod(candidate.c_str(), 0700);
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    // The error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

EnvGuard::EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // old_ stays empty only when the variable was unset; one set to an empty string is kept as
    // such and comes back that way.
    if (const char* v = std::getenv(name_.c_str())) old_ = v;
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

EnvGuard::~EnvGuard() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    // A file that cannot be opened yields an empty string, the same as an empty file.
    ss << in.rdbuf();
    return ss.str();
}

void make_dirs(const std::filesystem::path& dir) {
    std::error_code ec;
    // Ends the recursion: a relative "a/b" climbs to "a", then to the empty path. Folders that
    // already exist keep their mode.
    if (dir.empty() || std::filesystem::exists(dir, ec)) return;
    make_dirs(dir.parent_path());
    if (std::filesystem::create_directory(dir, ec)) ::chmod(dir.c_str(), 0755);
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
    // Asked before the stream opens, since opening creates the file.
    const bool existed = std::filesystem::exists(p);
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    // A new fixture file is the user's own, 0644, as under a usual umask: under umask 000 it
    // would be writable by others and rightly refused by the program's own checks.
    if (!existed) ::chmod(p.c_str(), 0644);
}

CommandResult run_command(const std::string& command) {
    CommandResult r;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return r;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) r.out.append(buf.data(), n);
    int status = ::pclose(pipe);
    // -1 stands for a shell ended by a signal, and also for a pipe that never opened.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string workbook_json(const std::filesystem::path& path) {
    const std::string script =
        "import json, sys, openpyxl\n"
        "wb = openpyxl.load_workbook(sys.argv[1])\n"
        "out = []\n"
        "for ws in wb.worksheets:\n"
        "    rows = [[[c.value, c.data_type, c.number_format] for c in r] for r in ws.iter_rows()]\n"
        "    out.append({'name': ws.title, 'rows': rows})\n"
        "print(json.dumps(out))\n";
    TempDir dir;
    write_file(dir / "read.py", script);
    // pyenv's python3 on PATH does not see Debian's openpyxl.
    const auto r = run_command("/usr/bin/python3 " + (dir / "read.py").string() + " '" + path.string() + "' 2>&1");
    // Errors were merged into the output, so the failure message carries Python's traceback.
    if (r.exit_code != 0) {
        ADD_FAILURE() << r.out;
        return "";
    }
    return r.out;
}

std::string local_day(int offset_days) {
    std::time_t t = std::time(nullptr) + offset_days * 86400;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    // tm_year counts from 1900 and tm_mon from 0, so 126, 0, 5 prints as 2026-01-05.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

long start_process(const std::string& program, const std::vector<std::string>& args,
                   const std::filesystem::path& output, bool with_errors) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of words, which must stay unchanged until the spawn; the
    // null pointer ends the list.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT, 0600);
    // File actions run in the order added, so descriptor 2 copies the already opened output file,
    // not the runner's own standard output.
    if (with_errors) posix_spawn_file_actions_adddup2(&fa, 1, 2);
    // The program starts with SIGHUP as from a terminal even when this runner ignores it (nohup).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Without this flag the signal set above is ignored.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // Does not search PATH, so program must be a path. A started child is left for the caller to
    // reap.
    const int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

long reaped_child_pid() {
    pid_t child = ::fork();
    // _exit skips the exit handlers and stdio buffers copied from the parent.
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

bool ends_without_a_writer(const std::function<void()>& body, const std::vector<std::filesystem::path>& fifos,
                           std::chrono::seconds limit) {
    auto run = std::async(std::launch::async, body);
    if (run.wait_for(limit) == std::future_status::ready) {
        // get() rethrows here what the body threw.
        run.get();
        return true;
    }
    // Every blocked open() needs a writer of its own.
    while (run.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        for (const auto& fifo : fifos) {
            // Non-blocking, so a FIFO nobody is reading fails at once instead of hanging this loop
            // too. Closing straight away gives a released reader end of file.
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    run.get();
    return false;
}

FileSizeLimit::FileSizeLimit(long bytes) {
    // Ignored before the limit drops, because the signal's default action would kill the process.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit r{};
    ::getrlimit(RLIMIT_FSIZE, &r);
    // An unlimited value becomes -1 here and converts back to RLIM_INFINITY in the destructor.
    old_soft_ = static_cast<long>(r.rlim_cur);
    // Only the soft limit moves; the hard one stays, so the old value can be restored without
    // privileges.
    r.rlim_cur = static_cast<rlim_t>(bytes);
    if (::setrlimit(RLIMIT_FSIZE, &r) != 0) throw std::runtime_error("setrlimit failed");
}

FileSizeLimit::~FileSizeLimit() {
    rlimit r{};
    ::getrlimit(RLIMIT_FSIZE, &r);
    r.rlim_cur = static_cast<rlim_t>(old_soft_);
    ::setrlimit(RLIMIT_FSIZE, &r);
    // Comes after the limit is raised again, so no write meets the low limit with the default
    // action in place.
    std::signal(SIGXFSZ, old_handler_);
}

std::vector<std::string> file_names(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    // A missing folder gives an empty list rather than an exception.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

ChildProcesses::ChildProcesses(int n, const std::function<int(int)>& body) {
    for (int k = 0; k < n; ++k) {
        const pid_t pid = ::fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        // The child must leave through _exit: returning would let it fork further children and run
        // the rest of the test. Its memory is a copy, so the exit code is all this class learns
        // from it.
        if (pid == 0) {
            int code = 99;
            try {
                code = body(k);
            } catch (...) {
            }
            ::_exit(code);
        }
        pids_.push_back(pid);
    }
}

ChildProcesses::~ChildProcesses() { wait_all(); }

void ChildProcesses::reap(bool block) {
    for (int& pid : pids_) {
        if (pid <= 0) continue;
        int status = 0;
        // With WNOHANG a child still running gives 0, not its pid, and is left for a later call.
        if (::waitpid(pid, &status, block ? 0 : WNOHANG) != pid) continue;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed_;
        // Marks the child as reaped, so it is counted once however often this runs: exit codes 0,
        // 99 and 1 leave failed_ at 2.
        pid = -1;
    }
}

bool ChildProcesses::running() {
    reap(false);
    return std::any_of(pids_.begin(), pids_.end(), [](int pid) { return pid > 0; });
}

// Harmless to repeat, so a test may call it to read failed() before the destructor does the same.
void ChildProcesses::wait_all() { reap(true); }

}  // namespace tp::test
