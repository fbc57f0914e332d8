#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace tp::test {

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
void write_file(const std::filesystem::path& p, const std::string& bytes);

/// Output and exit code of a command run through /bin/sh.
struct CommandResult {
    int exit_code = -1;
    std::string out;
};
CommandResult run_command(const std::string& command);

/// An XLSX workbook read back with openpyxl, as a JSON text: per sheet its name and, per
/// row, each cell's value, data type and number format. Empty (and a test failure) when
/// the file cannot be read.
std::string workbook_json(const std::filesystem::path& path);

/// The local date `offset_days` days from now as "%Y-%m-%d".
std::string local_day(int offset_days);

/// The id of a child process that has already ended and been reaped: a pid no live process has.
long reaped_child_pid();

}  // namespace tp::test
