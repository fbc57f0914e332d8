/*
 * Checks the arguments of an unattended run before any work starts, then fills the options and
 * hands over to run_headless. Argument errors are written to err and give exit code 2, while the
 * run itself gives 0 or 1. Validation and day selection share read_date_option, so they accept the
 * same texts. headless_main reads the day and the output path without testing them, which holds
 * only because headless_usage_error has run first.
 */
#include "services/headless_entry.h"

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <unistd.h>
#include <ostream>

#include <fmt/format.h>

#include "app/cli.h"
#include "services/default_services.h"
#include "services/headless.h"

namespace tp {

std::optional<std::chrono::year_month_day> read_date_option(std::string_view t) {
    // strptime's %Y-%m-%d: four digits for the year, one or two for month and day.
    auto digits = [](std::string_view part, std::size_t lo, std::size_t hi) -> std::optional<unsigned> {
        // The length limit also bounds the value: four digits reach at most 9999, so v cannot
        // overflow. An empty part fails because lo is at least 1.
        if (part.size() < lo || part.size() > hi) return std::nullopt;
        unsigned v = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + static_cast<unsigned>(c - '0');
        }
        return v;
    };
    const auto first = t.find('-');
    // Without a first dash, second takes npos as well, so the single test below covers both
    // missing dashes. A third dash would land in the day part and fail the digit check.
    const auto second = first == std::string_view::npos ? first : t.find('-', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const auto y = digits(t.substr(0, first), 4, 4);
    const auto m = digits(t.substr(first + 1, second - first - 1), 1, 2);
    const auto d = digits(t.substr(second + 1), 1, 2);
    // Year 0000 has four digits and is a valid chrono year, so it has to be refused explicitly.
    if (!y || !m || !d || *y < 1) return std::nullopt;
    const std::chrono::year_month_day day{std::chrono::year{static_cast<int>(*y)},
                                          std::chrono::month{*m}, std::chrono::day{*d}};
    // The digit checks let through month 13 or 30 February; ok() tests the day against the real
    // calendar, leap years included.
    if (!day.ok()) return std::nullopt;
    return day;
}

// Empty text passes because selected_day treats it like an absent option and takes today.
bool is_valid_date(std::string_view t) { return t.empty() || read_date_option(t).has_value(); }

// Gives nullopt only for a non-empty text that does not parse. A parsed day is formatted again, so
// month 2 written with one digit comes out as 02 and later code sees a single form.
std::optional<SelectedDay> selected_day(const std::optional<std::string>& date) {
    if (date && !date->empty()) {
        const auto day = read_date_option(*date);
        if (!day) return std::nullopt;
        const std::string text = fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(day->year()),
                                             static_cast<unsigned>(day->month()),
                                             static_cast<unsigned>(day->day()));
        return SelectedDay{text, text + " 00:00:00"};
    }
    // Today is the local calendar day, so the result depends on the time zone of the process.
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            now.time_since_epoch()).count() % 1000000;
    std::tm tm{};
    localtime_r(&secs, &tm);
    SelectedDay day;
    day.date = fmt::format("{:04d}-{:02d}-{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    day.date_text = fmt::format("{} {:02d}:{:02d}:{:02d}", day.date, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // The fraction appears only when it is not zero and is padded to six digits: 5 microseconds
    // give .000005, and a whole second gives no fraction.
    if (micros > 0) day.date_text += fmt::format(".{:06d}", micros);
    return day;
}

// Returns the reason the file cannot be written, or an empty string when the folder accepts a new
// file. The error_code overloads do not throw; a folder whose status cannot be read is reported as
// not existing.
std::string output_problem(const std::filesystem::path& output) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A bare name such as out.csv has no parent path, so the current folder is tested instead.
    const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
    if (!fs::exists(folder, ec)) return "folder " + folder.string() + " does not exist";
    if (!fs::is_directory(folder, ec)) return folder.string() + " is not a folder";
    if (fs::is_directory(output, ec)) return output.string() + " is a folder, not a file";
    // A real attempt: access() says yes to root on a read-only mount or a read-only folder of
    // a special file system.
    std::string probe = (folder / ".tablora-write-test-XXXXXX").string();
    // mkstemp replaces the six X characters inside probe, which is why the buffer must be writable
    // and why unlink below removes the right file.
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) {
        // errno is copied before the strings are built, since later calls may change it.
        const int e = errno;
        if (e == EACCES || e == EPERM || e == EROFS)
            return "no permission to write in folder " + folder.string();
        return "cannot write in folder " + folder.string() + ": " + std::strerror(e);
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

// Returns an exit code to stop with, or nullopt to go on. Only the date is checked, so this also
// suits a start that names no output file.
std::optional<int> check_start_args(const Args& args, std::ostream& err) {
    if (args.date && !is_valid_date(*args.date)) {
        err << "tablora_predictor: error: argument --date: invalid date '" << *args.date
            << "' (expected YYYY-MM-DD)" << std::endl;
        return 2;
    }
    return std::nullopt;
}

int headless_main(const Args& args, std::ostream& err) { return headless_main(args, std::cout, err); }

// The checks run from cheap to costly: the output name, the date, then the folder, where a probe
// file is created and removed. The first problem found is the one reported.
std::optional<int> headless_usage_error(const Args& args, std::ostream& err) {
    // An unattended run cannot answer a save dialog, so the file must be named.
    if (!args.output || args.output->empty()) {
        err << "tablora_predictor: error: --headless requires --output FILE (.xlsx or .csv)\n";
        return 2;
    }
    if (auto code = check_start_args(args, err)) return *code;
    // Checked now: finding out after a 20-minute collection helps nobody.
    if (const std::string why = output_problem(*args.output); !why.empty()) {
        err << "tablora_predictor: error: argument --output: " << why << "\n";
        return 2;
    }
    return std::nullopt;
}

int headless_main(const Args& args, std::ostream& out, std::ostream& err) {
    if (auto code = headless_usage_error(args, err)) return *code;
    // The day is present here: a given date has passed the same parser, and an absent or empty one
    // means today. Calling this before the usage check would make the dereferences below invalid.
    auto day = selected_day(args.date);
    HeadlessOptions o;
    o.date = day->date;
    o.date_text = day->date_text;
    o.min_prob = args.min_prob;
    o.output = *args.output;
    o.out = &out;
    o.err = &err;
    return run_headless(o, default_collection_services(), default_export_function());
}

}  // namespace tp
