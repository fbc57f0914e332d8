/*
 * Turns the stored prediction rows into calibration samples grouped by market: clamped
 * probability, integer outcome, kelly figure and ISO week label. load_resolved_predictions runs
 * the query, copies each row into typed cells and converts them there, so a column may hold a
 * different kind of value from row to row. The week comes from _iso_week_of, which takes a number
 * as seconds since the epoch and tries a text first as ISO 8601, then against a looser date-time
 * pattern. Results start from empty_resolved_samples, whose order of markets the loader relies on
 * when it indexes them. A database error gives the same empty structure instead of partial data.
 */
#include "history/resolved_samples.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <optional>
#include <unordered_map>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include "app/logging.h"
#include "history/db_connection.h"
#include "records/safe.h"

namespace tp {
namespace {

// One fetched value, kept in its stored kind (texts only where the column holds text).
struct Cell {
    // kind decides which member is current. Cells are reused from row to row and read_cell sets
    // only the matching member, so the others may still hold an earlier row's value and must not
    // be read.
    enum Kind { Null, Int, Real, Text } kind = Null;
    std::int64_t i = 0;
    double d = 0.0;
    std::string text;
};

// Follows the type of the value in this row, not a declared column type, because SQLite lets one
// column mix them. A blob is kept as text.
void read_cell(const SQLite::Column& c, Cell& out) {
    switch (c.getType()) {
    case SQLITE_INTEGER: out.kind = Cell::Int; out.i = c.getInt64(); break;
    case SQLITE_FLOAT: out.kind = Cell::Real; out.d = c.getDouble(); break;
    case SQLITE_TEXT:
    case SQLITE_BLOB: out.kind = Cell::Text; out.text = c.getString(); break;
    default: out.kind = Cell::Null; break;
    }
}

Json cell_json(const Cell& c) {
    switch (c.kind) {
    case Cell::Int: return Json(c.i);
    case Cell::Real: return Json(c.d);
    case Cell::Text: return Json(c.text);
    default: return Json();
    }
}

// NULL becomes 0.0, so a caller that must tell a missing value from a zero has to check kind
// first.
double cell_float(const Cell& c) {
    switch (c.kind) {
    case Cell::Int: return static_cast<double>(c.i);
    case Cell::Real: return c.d;
    case Cell::Text: return safe_float(std::string_view(c.text));
    default: return 0.0;
    }
}

// An empty result means there is no usable integer. The loader counts and skips such an outcome
// instead of taking it for a miss.
std::optional<std::int64_t> cell_int(const Cell& c) {
    switch (c.kind) {
    case Cell::Int: return c.i;
    case Cell::Real: return safe_int_opt(Json(c.d));
    case Cell::Text: return safe_int_opt(Json(c.text));
    default: return std::nullopt;
    }
}

// Keeps probabilities inside 0.001 to 0.999, so neither 0 nor 1 reaches the samples. A NULL cell
// reads as 0.0 and therefore comes out as 0.001.
double clamp_p(const Cell& c) {
    double p = cell_float(c);
    if (p < 0.001) p = 0.001;
    if (p > 0.999) p = 0.999;
    return p;
}

struct CivilDate {
    int y, m, d;
};

// The sign and month checks come before the casts to unsigned; ok() then checks the day against
// the length of the month, leap years included, so 2023-02-29 is refused.
bool valid_date(int y, int m, int d) {
    if (y < 1 || m < 1 || m > 12 || d < 1) return false;
    using namespace std::chrono;
    return year_month_day{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}}.ok();
}

// Expects a date that exists. An ISO week belongs to the year that holds its Thursday, so both
// year and number are taken from that day. For 2021-01-01, a Friday, the Thursday is 2020-12-31,
// 365 days after 1 January 2020; 365 / 7 + 1 = 53 gives "2020-W53".
std::string iso_week_label(const CivilDate& cd) {
    using namespace std::chrono;
    const sys_days day_point{year{cd.y} / month{static_cast<unsigned>(cd.m)} /
                             day{static_cast<unsigned>(cd.d)}};
    const unsigned iso_wd = weekday{day_point}.iso_encoding();  // Monday 1 .. Sunday 7
    const sys_days thursday = day_point + days{4 - static_cast<int>(iso_wd)};
    const year_month_day thu{thursday};
    const sys_days jan1{thu.year() / January / 1};
    const int week = static_cast<int>((thursday - jan1).count() / 7 + 1);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d-W%02d", static_cast<int>(thu.year()), week);
    return buf;
}

// HH[:MM[:SS[.fff|.ffffff]]] exactly.
bool parse_clock(std::string_view s) {
    int h = 0, mi = 0, se = 0;
    if (!digits_at(s, 0, 2, h) || h > 23) return false;
    std::size_t pos = 2;
    if (pos == s.size()) return true;
    if (s[pos] != ':' || !digits_at(s, pos + 1, 2, mi) || mi > 59) return false;
    pos += 3;
    if (pos == s.size()) return true;
    if (s[pos] != ':' || !digits_at(s, pos + 1, 2, se) || se > 59) return false;
    pos += 3;
    if (pos == s.size()) return true;
    if (s[pos] != '.') return false;
    // Only milliseconds or microseconds pass here. A text with another fraction length can still
    // be dated by the second parser, which sees just the first 19 characters.
    const std::size_t frac = s.size() - pos - 1;
    if (frac != 3 && frac != 6) return false;
    for (std::size_t i = pos + 1; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// The ISO 8601 extended form: a date, optionally one separator and a time with an optional
// UTC offset. Only the calendar date is needed.
std::optional<CivilDate> parse_iso(std::string_view s) {
    int y = 0, m = 0, d = 0;
    if (s.size() < 10 || !digits_at(s, 0, 4, y) || s[4] != '-' || !digits_at(s, 5, 2, m) ||
        s[7] != '-' || !digits_at(s, 8, 2, d))
        return std::nullopt;
    if (!valid_date(y, m, d)) return std::nullopt;
    if (s.size() == 10) return CivilDate{y, m, d};
    // s[10] starts the separator: any one character.
    const unsigned char lead = static_cast<unsigned char>(s[10]);
    // The separator may be a multi-byte UTF-8 character, so its length is read from the lead byte.
    // The size check that follows keeps substr from throwing when the text ends inside that
    // character.
    const std::size_t sep_len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (s.size() < 10 + sep_len) return std::nullopt;
    std::string_view rest = s.substr(10 + sep_len);
    // A clock holds neither sign, so the first one starts the offset. The offset is checked for
    // form but never applied: the week follows the date as written, not the UTC date.
    auto off = rest.find_first_of("+-");
    std::string_view clock = rest.substr(0, off);
    if (!parse_clock(clock)) return std::nullopt;
    if (off != std::string_view::npos) {
        std::string_view tz = rest.substr(off + 1);
        int oh = 0, om = 0, os = 0;
        if (tz.size() < 5 || !digits_at(tz, 0, 2, oh) || tz[2] != ':' || !digits_at(tz, 3, 2, om) ||
            oh > 23 || om > 59)
            return std::nullopt;
        if (tz.size() > 5) {
            if (tz[5] != ':' || !digits_at(tz, 6, 2, os) || os > 59) return std::nullopt;
            if (tz.size() > 8) {
                // The full offset form HH:MM:SS.ffffff has 15 characters, so a fraction here must
                // have exactly six digits.
                if (tz[8] != '.' || tz.size() != 15) return std::nullopt;
                for (std::size_t i = 9; i < tz.size(); ++i)
                    if (tz[i] < '0' || tz[i] > '9') return std::nullopt;
            }
        }
    }
    return CivilDate{y, m, d};
}

// "%Y-%m-%d %H:%M:%S" as a regular-expression match from the start, each field tried in the
// order of its alternatives; the whole text must be used.
struct Field {
    // Alternatives: each a list of character classes ("d" any digit, "01" one of those...).
    std::vector<std::vector<std::string_view>> alts;
};

// The class "d" stands for any digit, not for the letter; every other class is a plain list of
// allowed characters.
bool class_has(std::string_view cls, char c) {
    if (cls == "d") return c >= '0' && c <= '9';
    return cls.find(c) != std::string_view::npos;
}

// Accepts unpadded fields that parse_iso refuses. In "2024-1-15 9:05:00" the month alternative "1"
// plus "012" fails on the dash, the one starting with "0" fails too, and the single digit gives 1;
// the hour falls through to 9 in the same way.
std::optional<CivilDate> parse_strptime(std::string_view s) {
    static const Field Y{{{"d", "d", "d", "d"}}};
    static const Field M{{{"1", "012"}, {"0", "123456789"}, {"123456789"}}};
    static const Field D{{{"3", "01"}, {"12", "d"}, {"0", "123456789"}, {"123456789"}, {" ", "123456789"}}};
    static const Field H{{{"2", "0123"}, {"01", "d"}, {"d"}}};
    static const Field MI{{{"012345", "d"}, {"d"}}};
    static const Field S{{{"6", "01"}, {"012345", "d"}, {"d"}}};
    // Tokens: field index or literal.
    struct Tok {
        const Field* f;
        char lit;  // '\0' for fields, ' ' for white space run
    };
    static const std::vector<Tok> toks = {{&Y, 0},      {nullptr, '-'}, {&M, 0}, {nullptr, '-'},
                                          {&D, 0},      {nullptr, ' '}, {&H, 0}, {nullptr, ':'},
                                          {&MI, 0},     {nullptr, ':'}, {&S, 0}};
    int vals[6] = {0, 0, 0, 0, 0, 0};
    std::size_t end = 0;
    // Backtracking matcher: ti is the token, pos the place in the text and fi the next slot in
    // vals. When the rest fails, the next alternative is tried and overwrites the same slot, so
    // vals is meaningful only after a full match.
    std::function<bool(std::size_t, std::size_t, int)> match = [&](std::size_t ti, std::size_t pos,
                                                                   int fi) -> bool {
        if (ti == toks.size()) {
            end = pos;
            return true;
        }
        const Tok& t = toks[ti];
        if (!t.f) {
            if (t.lit == ' ') {
                std::size_t n = 0;
                while (pos + n < s.size() && std::isspace(static_cast<unsigned char>(s[pos + n]))) ++n;
                // Tries the longest run of white space first, then shorter ones. With no white
                // space the loop does not run and the match fails.
                for (std::size_t k = n; k >= 1; --k)
                    if (match(ti + 1, pos + k, fi)) return true;
                return false;
            }
            return pos < s.size() && s[pos] == t.lit && match(ti + 1, pos + 1, fi);
        }
        for (const auto& alt : t.f->alts) {
            if (pos + alt.size() > s.size()) continue;
            bool ok = true;
            int v = 0;
            for (std::size_t k = 0; k < alt.size(); ++k) {
                char c = s[pos + k];
                if (!class_has(alt[k], c)) {
                    ok = false;
                    break;
                }
                // A day may be padded with a space, as in " 5"; the space adds nothing to the
                // value.
                if (c != ' ') v = v * 10 + (c - '0');
            }
            if (!ok) continue;
            vals[fi] = v;
            if (match(ti + 1, pos + alt.size(), fi + 1)) return true;
        }
        return false;
    };
    // The end is checked after the match, not within it, so leftover text rejects the input
    // without trying other alternatives.
    if (!match(0, 0, 0) || end != s.size()) return std::nullopt;
    // The pattern admits seconds 60 and 61 and days such as 31 February; these are refused here.
    if (!valid_date(vals[0], vals[1], vals[2]) || vals[3] > 23 || vals[4] > 59 || vals[5] > 59)
        return std::nullopt;
    return CivilDate{vals[0], vals[1], vals[2]};
}

std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

// The first n characters (code points) of a UTF-8 text.
std::string_view first_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0, count = 0;
    while (i < s.size() && count < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        ++count;
    }
    // A character cut off at the end can push i past the text, hence the min.
    return s.substr(0, std::min(i, s.size()));
}

}  // namespace

// Gives one entry per market key, in the order of MARKET_KEYS and with no samples, so callers find
// every market even when nothing was loaded.
ResolvedSamples empty_resolved_samples() {
    ResolvedSamples out;
    out.reserve(MARKET_KEYS.size());
    for (auto k : MARKET_KEYS) out.push_back({std::string(k), {}});
    return out;
}

// Returns the dash when no date can be worked out, including for null. Numbers are dated in the
// process's local time zone, so the same stamp can fall in another week on a machine set
// differently.
std::string _iso_week_of(const Json& ts) {
    const std::string dash(kDash);
    if (ts.is_number() || ts.is_boolean()) {
        const double secs = ts.is_boolean() ? (ts.get<bool>() ? 1.0 : 0.0) : ts.get<double>();
        // Bounds the value before the cast to time_t, which would be undefined for NaN, infinity
        // or a number out of range.
        if (!std::isfinite(secs) || std::fabs(secs) > 4.0e11) return dash;
        const std::time_t t = static_cast<std::time_t>(std::floor(secs));
        std::tm tm{};
        if (!localtime_r(&t, &tm)) return dash;
        const int year = tm.tm_year + 1900;
        if (year < 1 || year > 9999) return dash;
        return iso_week_label({year, tm.tm_mon + 1, tm.tm_mday});
    }
    if (!ts.is_string()) return dash;
    std::string s = trim(ts.get<std::string>());
    // The offset parser knows only numeric offsets, so Z is spelled out. The search resumes six
    // characters on, past the inserted text.
    for (std::size_t pos = s.find('Z'); pos != std::string::npos; pos = s.find('Z', pos + 6))
        s.replace(pos, 1, "+00:00");
    if (auto d = parse_iso(s)) return iso_week_label(*d);
    if (auto d = parse_strptime(first_chars(s, 19))) return iso_week_label(*d);
    return dash;
}

ResolvedSamples load_resolved_predictions(std::string_view sport) {
    const bool want_football = sport == "all" || sport == "football";
    // Any name but "football" gathers basketball. One that is neither a sport nor "all" reads
    // unfiltered and leaves the football market empty.
    const bool want_basketball = sport != "football";
    const bool basketball_only = sport == "basketball";
    ResolvedSamples out = empty_resolved_samples();
    std::size_t skipped = 0;
    // A stored outcome is 1 or 0; any other value that converts still counts (as a miss in
    // the hit rate); one that does not convert is skipped.
    auto outcome = [&](const Cell& c) -> std::optional<std::int64_t> {
        auto y = cell_int(c);
        if (!y) ++skipped;
        return y;
    };
    // Time stamps repeat (one per save second); their week is worked out once per text.
    std::unordered_map<std::string, std::string> week_of_text;
    try {
        auto db = history_detail::open_connection();
        std::string sql(ACCURACY_SQL);
        const bool filtered = sport == "football" || sport == "basketball";
        // The clause is appended to the query text, so ACCURACY_SQL must end where a WHERE can
        // follow.
        if (filtered) sql += " WHERE sport = ?";
        SQLite::Statement st(db, sql);
        if (filtered) st.bind(1, std::string(sport));
        Cell r[12];
        while (st.executeStep()) {
            // The column order of ACCURACY_SQL is fixed by the indexes used below; changing the
            // query means changing them too.
            for (int i = 0; i < 12; ++i) read_cell(st.getColumn(i), r[i]);
            std::string week;
            if (r[10].kind == Cell::Text) {
                auto it = week_of_text.find(r[10].text);
                if (it == week_of_text.end())
                    it = week_of_text.emplace(r[10].text, _iso_week_of(Json(r[10].text))).first;
                week = it->second;
            } else {
                week = _iso_week_of(cell_json(r[10]));
            }
            const double kelly = cell_float(r[6]);
            // Football needs both a probability and an outcome. The basketball markets below
            // require only the hit, so a missing probability there enters as 0.001.
            if (want_football && r[0].kind != Cell::Null && r[1].kind != Cell::Null) {
                if (auto y = outcome(r[1])) out[0].samples.push_back({clamp_p(r[0]), *y, kelly, week});
            }
            if (!want_basketball) continue;
            // Applies only when basketball alone is asked for; under "all" such a row still adds
            // its settled markets.
            if (basketball_only && r[5].kind == Cell::Text && r[5].text == "Skip") continue;
            static constexpr int prob_col[3] = {2, 3, 4};
            static constexpr int hit_col[3] = {7, 8, 9};
            // Market m reads its probability and hit from the paired columns and goes to out[m +
            // 1], since out[0] is football. A NULL hit drops that market alone, not the row.
            for (int m = 0; m < 3; ++m) {
                const Cell& hit = r[hit_col[m]];
                if (hit.kind == Cell::Null) continue;
                if (auto y = outcome(hit))
                    out[static_cast<std::size_t>(m) + 1].samples.push_back(
                        {clamp_p(r[prob_col[m]]), *y, kelly, week});
            }
        }
    } catch (const std::exception& e) {
        logger().error("accuracy query failed: {}", e.what());
        // Samples gathered before the failure are dropped, so figures are never computed from part
        // of the history.
        return empty_resolved_samples();
    }
    if (skipped > 0)
        logger().warn("accuracy: skipped {} stored outcome(s) that are not integers", skipped);
    return out;
}

}  // namespace tp
