/*
 * Builds the status, caption and count texts of the window and converts between time points, local
 * calendar days and the text of the day field. Nearly everything is computed from the arguments
 * alone; the exception is the replaceable clock behind window_now(). Days are compared as the
 * strings run_day() makes through format_local_time(), and both the day field and the list's most
 * frequent day become time points again through local_midnight().
 */
#include "ui/table/collection_texts.h"

#include <cmath>
#include <ctime>
#include <map>
#include <mutex>
#include <regex>

#include "records/safe.h"
#include "ui/table/match_rows.h"

namespace tp {

std::string _format_eta(double elapsed, long long current, long long total) {
    if (current <= 0 || current >= total) return {};
    const double per_item = elapsed / static_cast<double>(current);
    const double remaining = per_item * static_cast<double>(total - current);
    // An infinite or NaN estimate must not reach the integer casts below, where converting it is
    // undefined.
    if (!std::isfinite(remaining)) return {};
    if (remaining < 60)
        return "осталось ~" + std::to_string(static_cast<long long>(std::trunc(remaining))) + " с";
    if (remaining < 3600)
        return "осталось ~" + std::to_string(static_cast<long long>(std::trunc(remaining / 60))) +
               " мин";
    return "осталось ~" + safe_format(remaining / 3600, ".1f") + " ч";
}

// A missing `elapsed` and an estimate that _format_eta() leaves empty end the same way: the line
// stops after the count, with no trailing separator.
std::string progress_status_text(std::string_view phase, long long current, long long total,
                                 std::optional<double> elapsed) {
    std::string eta = elapsed ? _format_eta(*elapsed, current, total) : std::string();
    std::string out;
    if (!phase.empty()) out += std::string(phase) + " · ";
    out += "Загружено " + std::to_string(current) + "/" + std::to_string(total);
    if (!eta.empty()) out += " · " + eta;
    return out;
}

std::vector<std::string> skeleton_cells(std::size_t i) {
    std::string bar;
    // The bar shrinks from 12 blocks to 7 over six rows and then starts again: row 0 has 12, row 5
    // has 7, row 6 has 12. The remainder is at most 5, so the unsigned subtraction cannot wrap.
    for (std::size_t k = 0; k < 12 - (i % 6); ++k) bar += "▬";
    return {"⋯", "⋯", bar + " ⋯ " + std::to_string(i + 1), "⋯", "⋯", "⋯", "⋯"};
}

std::string finish_text(std::size_t count) {
    return "Готово: " + std::to_string(count) + " матчей";
}

// `previous_list` matters only for a cancelled run. The count of unstored predictions is appended
// after any of the endings, a normal finish included.
std::string run_end_text(const RunEnd& end) {
    std::string out;
    if (!end.cancelled)
        out = finish_text(end.shown);
    else if (end.shown == 0)
        out = end.previous_list ? "Загрузка отменена · список пуст" : "Загрузка отменена · ничего не собрано";
    else
        out = std::string(end.previous_list ? "Загрузка отменена · показан прежний список: "
                                            : "Загрузка отменена · показано собранное: ") +
              std::to_string(end.shown) + " матчей";
    if (end.unstored > 0)
        out += " · ⚠ " + std::to_string(end.unstored) + " прогнозов не сохранено в истории";
    return out;
}

std::string table_caption(bool basketball, std::optional<std::chrono::system_clock::time_point> rows_day,
                          std::chrono::system_clock::time_point refresh_day) {
    std::string out = basketball ? "📋 Матчи · Баскетбол" : "📋 Матчи · Футбол";
    // Compares calendar days, not instants: rows dated 21:00 and a refresh day at 00:00 of the
    // same date add nothing to the title.
    if (rows_day && run_day(*rows_day) != run_day(refresh_day)) out += " · " + format_local_time(*rows_day, "%d.%m.%Y");
    return out;
}

// The result carries the local date in a sys_days, so it is a day number and not the instant of
// local midnight. Subtracting two of them counts calendar days, even across a clock change. tm
// counts years from 1900 and months from 0, hence the offsets.
std::chrono::sys_days local_day(std::chrono::system_clock::time_point t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    return std::chrono::sys_days{std::chrono::year{tm.tm_year + 1900} /
                                 std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)} /
                                 std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
}

namespace {
std::mutex g_clock_mu;
std::function<std::chrono::system_clock::time_point()> g_clock;
}  // namespace

std::chrono::system_clock::time_point window_now() {
    // The lock is held while the replacement clock runs, so that clock must not call window_now()
    // or set_window_clock() itself.
    std::lock_guard lock(g_clock_mu);
    return g_clock ? g_clock() : std::chrono::system_clock::now();
}

void set_window_clock(std::function<std::chrono::system_clock::time_point()> clock) {
    std::lock_guard lock(g_clock_mu);
    g_clock = std::move(clock);
}

std::string sport_counts_text(const std::vector<MatchFull>& matches) {
    std::size_t fb = 0, bb = 0, bb_ready = 0;
    for (const MatchFull& m : matches) {
        const std::string_view sport = table_sport(m);  // counted where its table shows it
        if (sport == "basketball") {
            ++bb;
            // Only a non-empty object counts as a prediction; such a match is in both `bb` and
            // `bb_ready`. A match whose table is neither sport is left out of all three counts.
            if (m.bb_predictions.is_object() && !m.bb_predictions.empty()) ++bb_ready;
        } else if (sport == "football") {
            ++fb;
        }
    }
    return "Футбол: " + std::to_string(fb) + "   ·   Баскетбол: " + std::to_string(bb) +
           " (с прогнозом: " + std::to_string(bb_ready) + ")";
}

std::optional<std::chrono::system_clock::time_point> local_midnight(int year, unsigned month,
                                                                    unsigned day) {
    const std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{month},
                                          std::chrono::day{day}};
    // Checked before mktime, which would normalise 31 February into early March instead of
    // refusing it. Year 0 needs its own test because chrono accepts it.
    if (year < 1 || !ymd.ok()) return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = static_cast<int>(month) - 1;
    tm.tm_mday = static_cast<int>(day);
    // A negative value lets mktime work out whether summer time applies on that date.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return std::chrono::system_clock::from_time_t(t);
}

namespace {
// The pattern is compiled once, on first use. Its digit limits also keep the std::stoi calls in
// parse_day_field() within range.
const std::regex& day_field_pattern() {
    static const std::regex pattern(R"(([0-9]{1,2})\.([0-9]{1,2})\.([0-9]{4}))");
    return pattern;
}
}  // namespace

// Meant for text that has already been refused: it tests only the form, so a valid date would also
// be reported as no such day.
std::string day_field_error(const std::string& text) {
    if (!std::regex_match(text, day_field_pattern())) return "Формат ДД.ММ.ГГГГ";
    return "Такого дня нет: " + text;
}

// The groups come as day, month, year and are passed on in reverse: "5.3.2026" becomes
// local_midnight(2026, 3, 5).
std::optional<std::chrono::system_clock::time_point> parse_day_field(const std::string& text) {
    std::smatch m;
    if (!std::regex_match(text, m, day_field_pattern())) return std::nullopt;
    return local_midnight(std::stoi(m[3]), static_cast<unsigned>(std::stoi(m[2])),
                          static_cast<unsigned>(std::stoi(m[1])));
}

std::string format_local_time(std::chrono::system_clock::time_point t, const char* format) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[64];
    // Callers pass literal strftime formats; the parameter only hides that from the compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
#pragma GCC diagnostic pop
    // strftime returns 0 when the text does not fit the 64 bytes, so an overlong format gives an
    // empty string.
    return std::string(buf, n);
}

// The zero-padded year-first form sorts by date as plain text, and shown_list_day() relies on both
// that order and the fixed positions.
std::string run_day(std::chrono::system_clock::time_point t) { return format_local_time(t, "%Y-%m-%d"); }

std::optional<std::chrono::system_clock::time_point> shown_list_day(const std::vector<MatchFull>& list) {
    // A day list is asked for one day; basketball rows span three, so they do not count.
    std::map<std::string, int> days;
    for (const MatchFull& m : list) {
        if (m.is_basketball() || !m.basic.start_dt) continue;
        const auto at = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
            std::chrono::system_clock::time_point(m.basic.start_dt->instant.time_since_epoch()));
        ++days[run_day(at)];
    }
    // Points at a key inside `days`, which stays valid because the map is not changed after the
    // counting loop.
    const std::string* best = nullptr;
    int most = 0;
    for (const auto& [day, n] : days) {  // in day order: a tie goes to the earlier day
        if (n > most) {
            best = &day;
            most = n;
        }
    }
    if (!best) return std::nullopt;
    // Cuts the key at fixed offsets: "2026-02-09" gives 2026, 2 and 9.
    return local_midnight(std::stoi(best->substr(0, 4)), static_cast<unsigned>(std::stoi(best->substr(5, 2))),
                          static_cast<unsigned>(std::stoi(best->substr(8, 2))));
}

}  // namespace tp
