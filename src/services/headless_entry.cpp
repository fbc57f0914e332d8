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

bool is_valid_date(std::string_view t) {
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (t[i] < '0' || t[i] > '9') return false;
    const int y = std::stoi(std::string(t.substr(0, 4)));
    const unsigned m = static_cast<unsigned>(std::stoi(std::string(t.substr(5, 2))));
    const unsigned d = static_cast<unsigned>(std::stoi(std::string(t.substr(8, 2))));
    return y >= 1 && std::chrono::year_month_day{std::chrono::year{y}, std::chrono::month{m},
                                                 std::chrono::day{d}}
                         .ok();
}

std::optional<SelectedDay> selected_day(const std::optional<std::string>& date) {
    if (date) {
        if (!is_valid_date(*date)) return std::nullopt;
        return SelectedDay{*date, *date + " 00:00:00"};
    }
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            now.time_since_epoch()).count() % 1000000;
    std::tm tm{};
    localtime_r(&secs, &tm);
    SelectedDay day;
    day.date = fmt::format("{:04d}-{:02d}-{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    day.date_text = fmt::format("{} {:02d}:{:02d}:{:02d}", day.date, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (micros > 0) day.date_text += fmt::format(".{:06d}", micros);
    return day;
}

std::string output_problem(const std::filesystem::path& output) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
    if (!fs::exists(folder, ec)) return "folder " + folder.string() + " does not exist";
    if (!fs::is_directory(folder, ec)) return folder.string() + " is not a folder";
    if (fs::is_directory(output, ec)) return output.string() + " is a folder, not a file";
    // A real attempt: access() says yes to root on a read-only mount or a read-only folder of
    // a special file system.
    std::string probe = (folder / ".tablora-write-test-XXXXXX").string();
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) {
        const int e = errno;
        if (e == EACCES || e == EPERM || e == EROFS)
            return "no permission to write in folder " + folder.string();
        return "cannot write in folder " + folder.string() + ": " + std::strerror(e);
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

std::optional<int> check_start_args(const Args& args, std::ostream& err) {
    if (args.date && !is_valid_date(*args.date)) {
        err << "tablora_predictor: error: argument --date: invalid date '" << *args.date
            << "' (expected YYYY-MM-DD)" << std::endl;
        return 2;
    }
    return std::nullopt;
}

int headless_main(const Args& args, std::ostream& err) { return headless_main(args, std::cout, err); }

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
