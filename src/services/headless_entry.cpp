#include "services/headless_entry.h"

#include <chrono>
#include <ctime>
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

std::optional<int> headless_usage_error(const Args& args, std::ostream& err) {
    // An unattended run cannot answer a save dialog, so the file must be named.
    if (!args.output || args.output->empty()) {
        err << "tablora_predictor: error: --headless requires --output FILE (.xlsx or .csv)\n";
        return 2;
    }
    if (!selected_day(args.date)) {
        err << "tablora_predictor: error: argument --date: invalid date '" << *args.date
            << "' (expected YYYY-MM-DD)\n";
        return 2;
    }
    return std::nullopt;
}

int headless_main(const Args& args, std::ostream& err) {
    if (auto code = headless_usage_error(args, err)) return *code;
    auto day = selected_day(args.date);
    HeadlessOptions o;
    o.date = day->date;
    o.date_text = day->date_text;
    o.min_prob = args.min_prob;
    o.output = *args.output;
    return run_headless(o, default_collection_services(), default_export_function());
}

}  // namespace tp
