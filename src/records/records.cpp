/*
 * Turns the match records into ordered JSON and back, prints them as log text and works out the
 * start days a list shows. A rebuild enters through from_dict, which checks the required members
 * and then lets the read_ helpers overwrite the defaults of a fresh record; failures travel up as
 * RecordError, and a record list drops just the element that failed. Thread-local state ties the
 * parts together: a count of error lines, the capture buffer and the innermost sharing scope. Both
 * kinds of scope put the previous pointer back when they end, so they must end in reverse order on
 * the thread that made them.
 */
#include "records/records.h"

// Rebuilding from JSON is lenient: members that name no field are dropped, missing members
// take the defaults, and a value of another kind is converted where that makes sense (numbers
// and numeric texts for number fields, JSON text for text fields) or falls back to the
// default. Only a missing required member, a `basic` that cannot be rebuilt, a map field that
// is not an object, or data that is not an object fails the rebuild.

#include <atomic>
#include <charconv>
#include <cstdio>
#include <functional>
#include <string>
#include <system_error>

#include "records/safe.h"
#include "records/utf8.h"

namespace tp {
namespace {

void default_sink(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
}

// Atomic so that a sink can be swapped while other threads report. No lock is held during the
// call, so a sink must cope with several threads calling it at once.
std::atomic<RecordErrorSink> g_sink{&default_sink};
std::atomic<RecordErrorSink> g_warning_sink{&default_sink};

// Error lines reported on this thread so far: a rebuild that added none was clean.
thread_local std::size_t t_reports = 0;

// Where this thread's lines are kept instead (RecordLineCapture), or null.
thread_local std::vector<RecordLineCapture::Line>* t_captured = nullptr;

void report(const std::string& line) {
    // Counted before the capture branch, so read_standings notices a failed row whether its line
    // is kept or written. An error line that bypassed this function would let a damaged table be
    // shared.
    ++t_reports;
    if (t_captured) {
        t_captured->push_back({false, line});
        return;
    }
    RecordErrorSink sink = g_sink.load();
    if (sink) sink(line);
}

// Leaves t_reports alone: a warning does not make a rebuild count as failed.
void warn(const std::string& line) {
    if (t_captured) {
        t_captured->push_back({true, line});
        return;
    }
    const RecordErrorSink sink = g_warning_sink.load();
    if (sink) sink(line);
}

// ---- date-time text ----------------------------------------------------------------------

struct Clock {
    // Parts the text leaves out stay 0, so "19:05" gives s = 0 and us = 0. `us` holds
    // microseconds, whichever fraction length was read.
    int h = 0, m = 0, s = 0, us = 0;
};

// HH, HH:MM, HH:MM:SS, HH:MM:SS.fff or HH:MM:SS.ffffff; with `offset_form` the forms
// HH:MM, HH:MM:SS and HH:MM:SS.ffffff of a UTC offset.
bool parse_clock(std::string_view s, bool offset_form, Clock& c) {
    const std::size_t n = s.size();
    // The length alone selects the form, so the tests below can index separators without further
    // bounds checks. An offset has neither the bare-hour nor the three-digit fraction form.
    if (offset_form ? !(n == 5 || n == 8 || n == 15) : !(n == 2 || n == 5 || n == 8 || n == 12 || n == 15))
        return false;
    if (!digits_at(s, 0, 2, c.h)) return false;
    if (n >= 5 && (s[2] != ':' || !digits_at(s, 3, 2, c.m))) return false;
    if (n >= 8 && (s[5] != ':' || !digits_at(s, 6, 2, c.s))) return false;
    if (n >= 12) {
        if (s[8] != '.' || !digits_at(s, 9, n - 9, c.us)) return false;
        // Three digits are milliseconds: ".250" reads as 250 and becomes 250000 microseconds. Six
        // digits are microseconds already.
        if (n == 12) c.us *= 1000;
    }
    // The same limits hold for offsets, which therefore stay below 24 hours. 24:00 and a leap
    // second written as :60 are refused.
    return c.h < 24 && c.m < 60 && c.s < 60;
}

std::string missing_text(const std::vector<std::string_view>& names) {
    std::string out = "missing " + std::to_string(names.size()) + " required field" +
                      (names.size() == 1 ? "" : "s") + ": ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += '\'';
        out += names[i];
        out += '\'';
    }
    return out;
}

// Fails (error line, RecordError) when a required member is absent.
void require(const Json& data, std::string_view type, std::initializer_list<std::string_view> fields) {
    std::vector<std::string_view> missing;
    // Collects all absent names before failing, so one line tells the whole story: {"home": "A"}
    // read as MatchBasic gives "missing 2 required fields: 'id', 'away'". Only presence counts; a
    // required member holding null passes, and read_text then keeps the default.
    for (auto f : fields)
        if (!data.contains(f)) missing.push_back(f);
    if (missing.empty()) return;
    const std::string msg = missing_text(missing);
    report("Ошибка создания " + std::string(type) + ": " + msg);
    throw RecordError(msg);
}

// The pointer leads into `data` and is good only while that value lives unchanged. Null means the
// member is absent; a member holding JSON null still gives a pointer, and each reader decides what
// that means.
const Json* member(const Json& data, std::string_view name) {
    const auto it = data.find(name);
    return it == data.end() ? nullptr : &*it;
}

// A text field: a text as read, null keeps the default, any other value its JSON text.
void read_text(const Json& data, std::string_view name, std::string& field) {
    const Json* v = member(data, name);
    if (!v || v->is_null()) return;
    if (v->is_string()) {
        field = v->get<std::string>();
        return;
    }
    try {
        // The dump finishes before the assignment, so a throw leaves the field as it was. A number
        // 7 becomes the text "7".
        field = json_dump(*v);
    } catch (const JsonError&) {
        // unwritable value: keep the default
    }
}

// Inside a RecordSharing scope equal texts come back as the scope's one copy; outside one each
// call makes its own.
SharedText shared_text(std::string_view text) {
    if (RecordSharing* sharing = RecordSharing::current()) return sharing->text(text);
    return SharedText(text);
}

// Same rules as the std::string overload, but the result goes through shared_text. The list
// entries (H2HMatch, StandingRow, FormMatch) use this one; overload choice follows the field's
// type.
void read_text(const Json& data, std::string_view name, SharedText& field) {
    const Json* v = member(data, name);
    if (!v || v->is_null()) return;
    if (v->is_string()) {
        field = shared_text(v->get_ref<const std::string&>());
        return;
    }
    try {
        field = shared_text(json_dump(*v));
    } catch (const JsonError&) {
        // unwritable value: keep the default
    }
}

void read_int(const Json& data, std::string_view name, std::int64_t& field) {
    // The field's present value goes along as the fallback, so the default is stated once, in the
    // record's member initialiser.
    if (const Json* v = member(data, name)) field = safe_int(*v, field);
}

void read_opt_int(const Json& data, std::string_view name, std::optional<std::int64_t>& field) {
    // No fallback is passed: once the member is present, the field takes the outcome of the
    // conversion, absent included.
    if (const Json* v = member(data, name)) field = safe_int_opt(*v);
}

void read_real(const Json& data, std::string_view name, double& field) {
    if (const Json* v = member(data, name)) field = safe_float(*v, field);
}

void read_opt_real(const Json& data, std::string_view name, std::optional<double>& field) {
    if (const Json* v = member(data, name)) field = safe_float_opt(*v);
}

// A flag: a JSON bool as read, anything else by its truth value.
void read_flag(const Json& data, std::string_view name, bool& field) {
    const Json* v = member(data, name);
    // An absent flag keeps its default, while a null one falls to the last case and becomes false;
    // the text readers treat both alike.
    if (!v) return;
    switch (v->type()) {
        case Json::value_t::boolean: field = v->get<bool>(); break;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: field = v->get<double>() != 0.0; break;
        // Only emptiness counts for a text: "" is false, and "0" or "false" is true.
        case Json::value_t::string: field = !v->get_ref<const std::string&>().empty(); break;
        case Json::value_t::array:
        case Json::value_t::object: field = !v->empty(); break;
        default: field = false;
    }
}

// Null and absent keep the default, an empty object. Any other kind throws, and since no caller
// here catches it, one bad map costs the whole MatchFull, unlike a bad list element.
void read_map(const Json& data, std::string_view type, std::string_view name, Json& field) {
    const Json* v = member(data, name);
    if (!v || v->is_null()) return;
    if (!v->is_object()) {
        const std::string msg = "field '" + std::string(name) + "' is not an object";
        report("Ошибка создания " + std::string(type) + ": " + msg);
        throw RecordError(msg);
    }
    field = *v;
}

// Appends one entry per array element, because readers go by position: ["1.85", null, 4] gives
// "1.85", "", "4". Anything but an array is ignored without an error line.
void read_text_list(const Json& data, std::string_view name, std::vector<std::string>& field) {
    const Json* v = member(data, name);
    if (!v || !v->is_array()) return;
    field.reserve(field.size() + v->size());
    for (const auto& e : *v) {
        if (e.is_string()) {
            field.push_back(e.get<std::string>());
        } else if (e.is_null()) {
            field.emplace_back();  // keeps the positions (home, draw, away)
        } else {
            try {
                field.push_back(json_dump(e));
            } catch (const JsonError&) {
                field.emplace_back();
            }
        }
    }
}

// A list of records: object elements rebuilt, a failed one dropped with its error lines.
template <class T>
void read_record_list(const Json& data, std::string_view name, std::string_view type,
                      std::vector<T>& field) {
    const Json* v = member(data, name);
    if (!v || !v->is_array()) return;
    // Sized once: a cached day holds thousands of these lists, and growth by doubling
    // would leave up to half of each unused.
    field.reserve(field.size() + v->size());
    for (const auto& e : *v) {
        // A null element vanishes without a line, so it does not stop a standings table from being
        // shared. Survivors keep their order but not their index, in contrast to read_text_list.
        if (e.is_null()) continue;
        if (!e.is_object()) {
            report("Ошибка преобразования в " + std::string(type) + ": value is not an object: " +
                   safe_format(e));
            continue;
        }
        try {
            field.push_back(from_dict<T>(e));
        } catch (const RecordError& err) {
            // A missing member leaves two lines: require has already written "Ошибка создания
            // ...", and this one adds the list's view of it. Only RecordError is caught; other
            // exceptions end the whole rebuild.
            report("Ошибка преобразования в " + std::string(type) + ": " + err.what());
        }
    }
}

// An object with room for `n` members: growing an ordered object copies its members.
Json object_of(std::size_t n) {
    Json j = Json::object();
    // `n` is capacity, not a limit: when a record gains a field, a count left too low costs a
    // reallocation and nothing else.
    j.get_ref<Json::object_t&>().reserve(n);
    return j;
}

Json opt_json(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }
Json opt_json(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

Json text_list(const std::vector<std::string>& v) {
    Json a = Json::array();
    for (const auto& s : v) a.push_back(s);
    return a;
}

// Rebuilds the table from `data` with no regard to sharing; read_standings decides whether the
// outcome is reused.
SharedList<StandingRow> standings_list(const Json& data) {
    std::vector<StandingRow> rows;
    read_record_list(data, "standings", "StandingRow", rows);
    return rows;
}

void read_standings(const Json& data, SharedList<StandingRow>& field) {
    const Json* v = member(data, "standings");
    if (!v || !v->is_array()) return;
    RecordSharing* sharing = RecordSharing::current();
    if (!sharing) {
        field = standings_list(data);
        return;
    }
    field = sharing->standings(*v, [&](bool& clean) {
        // The difference in the thread's error count tells whether this table rebuilt without a
        // dropped row. A count is used because read_record_list swallows the row's RecordError,
        // leaving no other sign of it.
        const std::size_t before = t_reports;
        SharedList<StandingRow> rows = standings_list(data);
        clean = t_reports == before;
        return rows;
    });
}

template <class T>
Json record_list(const std::vector<T>& v) {
    Json a = Json::array();
    for (const auto& r : v) a.push_back(to_json(r));
    return a;
}

}  // namespace

void set_record_error_sink(RecordErrorSink sink) {
    // Null brings back standard error rather than silencing the lines.
    g_sink.store(sink ? sink : &default_sink);
}

// `lines` must outlive the capture, since the thread keeps a bare pointer to it. Under nested
// captures a line lands in the innermost buffer only.
RecordLineCapture::RecordLineCapture(std::vector<Line>& lines) : outer_(t_captured) { t_captured = &lines; }

RecordLineCapture::~RecordLineCapture() { t_captured = outer_; }

// Goes straight to the sink: a capture active on the calling thread does not take the line again,
// and t_reports does not move, as report counted the error when it first occurred.
void replay_record_line(const RecordLineCapture::Line& line) {
    const RecordErrorSink sink = line.warning ? g_warning_sink.load() : g_sink.load();
    if (sink) sink(line.text);
}

void set_record_warning_sink(RecordErrorSink sink) {
    g_warning_sink.store(sink ? sink : &default_sink);
}

// ---- lenient rebuild ---------------------------------------------------------------------

namespace {

// No default case, so a compiler that warns about unhandled enumerators points here, and at
// rebuild_as, when RecordType grows. The text after the switch covers values outside the enum.
const char* record_type_name(RecordType t) {
    switch (t) {
        case RecordType::MatchBasic: return "MatchBasic";
        case RecordType::H2HMatch: return "H2HMatch";
        case RecordType::StandingRow: return "StandingRow";
        case RecordType::FormMatch: return "FormMatch";
        case RecordType::MatchFull: return "MatchFull";
    }
    return "record";
}

// Picks the strict from_dict for the type and lets its exceptions through to
// _deep_convert_to_dataclass. A value outside the enum gives the JSON back as it is.
DeepValue rebuild_as(RecordType t, const Json& obj) {
    switch (t) {
        case RecordType::MatchBasic: return from_dict<MatchBasic>(obj);
        case RecordType::H2HMatch: return from_dict<H2HMatch>(obj);
        case RecordType::StandingRow: return from_dict<StandingRow>(obj);
        case RecordType::FormMatch: return from_dict<FormMatch>(obj);
        case RecordType::MatchFull: return from_dict<MatchFull>(obj);
    }
    return obj;
}

// Recurses once per nesting level, so stack use follows the depth of the data. Members are added
// in the order they are read.
Json deep_copy(const Json& obj) {
    if (obj.is_object()) {
        Json out = Json::object();
        for (const auto& [k, v] : obj.items()) out[k] = deep_copy(v);
        return out;
    }
    if (obj.is_array()) {
        Json out = Json::array();
        for (const auto& v : obj) out.push_back(deep_copy(v));
        return out;
    }
    return obj;
}

// Used while a failure is already being handled, so it swallows its own errors: a throw from the
// dump would escape the lenient rebuild that is trying to describe the value.
std::string value_text(const Json& v) {
    try {
        return json_dump(v);
    } catch (const std::exception&) {
        return "?";
    }
}

}  // namespace

DeepValue _deep_convert_to_dataclass(const Json& obj, std::optional<RecordType> target_cls) {
    if (obj.is_null()) return Json();
    if (obj.is_object() && target_cls) {
        // A target matters only for an object; an array given with one is copied like any other.
        // Catching std::exception, not just RecordError, lets other failures of the rebuild end in
        // the copy too. The strict rebuild may have written error lines before the warning is
        // added.
        try {
            return rebuild_as(*target_cls, obj);
        } catch (const std::exception& e) {
            warn(std::string("Не удалось создать ") + record_type_name(*target_cls) + " из " + value_text(obj) + ": " +
                 e.what());
        }
    }
    return deep_copy(obj);
}

// ---- text form -----------------------------------------------------------------------------

namespace {

// `nested` answers for each member in one of three ways: the text to show, an empty string for the
// plain JSON text, or "\x01" to leave the member out. A null `nested` shows all members as JSON.
std::string fields_text(const char* type, const Json& fields,
                        const std::function<std::string(const std::string&, const Json&)>& nested) {
    std::string out = std::string(type) + "(";
    bool first = true;
    for (const auto& [k, v] : fields.items()) {
        std::string shown = nested ? nested(k, v) : std::string();
        if (shown == "\x01") continue;  // left out
        if (!first) out += ", ";
        // Cleared only once a member is really written, so one left out at the front does not
        // cause a leading comma.
        first = false;
        out += k + "=" + (shown.empty() ? value_text(v) : shown);
    }
    return out + ")";
}

// An empty list gives "[]", not an empty string, which fields_text would take as a request for the
// JSON text.
template <class T>
std::string list_text(const std::vector<T>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += record_text(items[i]);
    }
    return out + "]";
}

}  // namespace

std::string record_text(const MatchBasic& r) { return fields_text("MatchBasic", to_json(r), nullptr); }
std::string record_text(const H2HMatch& r) { return fields_text("H2HMatch", to_json(r), nullptr); }
std::string record_text(const StandingRow& r) { return fields_text("StandingRow", to_json(r), nullptr); }
std::string record_text(const FormMatch& r) { return fields_text("FormMatch", to_json(r), nullptr); }

std::string record_text(const MatchFull& r) {
    // The names compared here are the keys to_json writes for MatchFull. A new field holding
    // records needs its own line here, or it shows as raw JSON.
    return fields_text("MatchFull", to_json(r), [&r](const std::string& k, const Json&) -> std::string {
        if (k == "_cached_lmbda" || k == "_xg") return "\x01";
        if (k == "basic") return record_text(r.basic);
        if (k == "h2h") return list_text(r.h2h);
        if (k == "standings") return list_text(r.standings.vector());
        if (k == "home_form") return list_text(r.home_form);
        if (k == "away_form") return list_text(r.away_form);
        return {};
    });
}

// ---- date-time ---------------------------------------------------------------------------

std::optional<DateTime> parse_datetime(std::string_view text) {
    std::string s(text);
    // The 'Z' is rewritten as a numeric offset, so that a single path below handles both
    // spellings.
    if (!s.empty() && s.back() == 'Z') {
        std::string r;
        for (char c : s) {
            if (c == 'Z') r += "+00:00";
            else r += c;
        }
        s = std::move(r);
    }
    // The search for '-' starts at index 10 to skip the dashes of the date. "2024-05-01 19:00"
    // gains "+00:00" and so ends with offset 0, while "2024-05-01T19:00-05:00" is left alone.
    if (s.find('+') == std::string::npos && (s.size() <= 10 || s.find('-', 10) == std::string::npos))
        s += "+00:00";

    int y = 0, mo = 0, d = 0;
    // The length test stands before the first indexing of s[4] and s[7]; short-circuit evaluation
    // makes that order matter.
    if (!digits_at(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits_at(s, 5, 2, mo) ||
        s[7] != '-' || !digits_at(s, 8, 2, d))
        return std::nullopt;
    using namespace std::chrono;
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // ok() refuses days the calendar lacks, such as 30 February, and the year test refuses year 0,
    // which chrono itself would accept.
    if (y < 1 || !ymd.ok()) return std::nullopt;

    Clock clock;
    std::optional<int> offset;
    microseconds offset_us{0};
    if (s.size() > 10) {
        // A bare date passes through here too: "2024-05-01" has become "2024-05-01+00:00", the '+'
        // is consumed as the separator and "00:00" is read as the clock. It gives midnight with no
        // offset, the one valid form that leaves offset_seconds absent.
        std::size_t pos = 10;
        if (utf8_next(s, pos) < 0) return std::nullopt;  // the separator: any one character
        const std::string_view rest = std::string_view(s).substr(pos);
        const std::size_t sign = rest.find_first_of("+-");
        // Without a sign find_first_of returns npos, and substr then takes the whole rest as the
        // clock.
        if (!parse_clock(rest.substr(0, sign), false, clock)) return std::nullopt;
        if (sign != std::string_view::npos) {
            Clock off;
            if (!parse_clock(rest.substr(sign + 1), true, off)) return std::nullopt;
            const int sec = off.h * 3600 + off.m * 60 + off.s;
            const int sgn = rest[sign] == '-' ? -1 : 1;
            offset = sgn * sec;
            // The fraction of an offset counts towards the instant, while offset_seconds holds
            // whole seconds only.
            offset_us = microseconds{sgn * (static_cast<std::int64_t>(sec) * 1000000 + off.us)};
        }
    }
    DateTime dt;
    // Local time minus offset gives UTC: 19:00 at +03:00 is 16:00 with offset 10800, and 19:00 at
    // -05:00 is midnight of the next day with offset -18000.
    dt.instant = sys_days{ymd} + hours{clock.h} + minutes{clock.m} + seconds{clock.s} +
                 microseconds{clock.us} - offset_us;
    dt.offset_seconds = offset;
    return dt;
}

std::string format_datetime_utc(const DateTime& dt) {
    using namespace std::chrono;
    // floor, not a cast: a cast rounds towards zero and would move instants before 1970 forward.
    // Half a second before the epoch must print as 23:59:59 of 31 December 1969.
    const auto secs = floor<seconds>(dt.instant);
    const auto days = floor<std::chrono::days>(secs);
    const year_month_day ymd{days};
    const hh_mm_ss<seconds> hms{secs - days};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buf;
}

// ---- construction ------------------------------------------------------------------------

MatchFull make_basketball_match(std::string id, std::string home, std::string away,
                                std::string time, std::string status, std::string league,
                                std::string url, std::string score) {
    MatchFull m;
    m.basic.id = std::move(id);
    m.basic.home = std::move(home);
    m.basic.away = std::move(away);
    m.basic.time = std::move(time);
    m.basic.status = std::move(status);
    m.basic.league = std::move(league);
    m.basic.url = std::move(url);
    m.basic.score = std::move(score);
    // Both sport fields are needed: is_basketball() looks at basic.sport, while
    // first_basketball_day looks at the outer one.
    m.basic.sport = std::string(kSportBasketball);
    m.sport = std::string(kSportBasketball);
    return m;
}

// ---- writing -----------------------------------------------------------------------------

Json to_json(const MatchBasic& r) {
    // The keys are the ones from_dict reads and requires, so a rename has to be made on both
    // sides. Their order also sets the order in record_text.
    Json j = object_of(13);
    j["id"] = r.id;
    j["home"] = r.home;
    j["away"] = r.away;
    j["home_id"] = opt_json(r.home_id);
    j["away_id"] = opt_json(r.away_id);
    j["score"] = r.score;
    j["time"] = r.time;
    j["status"] = r.status;
    j["league"] = r.league;
    j["url"] = r.url;
    // Only the instant is written. A start read as 19:00+03:00 goes out as 16:00:00Z and comes
    // back with offset 0.
    j["start_dt"] = r.start_dt ? Json(format_datetime_utc(*r.start_dt)) : Json(nullptr);
    j["_notified"] = r._notified;
    j["sport"] = r.sport;
    return j;
}

Json to_json(const H2HMatch& r) {
    Json j = object_of(4);
    j["date"] = r.date.str();
    j["home"] = r.home.str();
    j["away"] = r.away.str();
    j["score"] = r.score.str();
    return j;
}

Json to_json(const StandingRow& r) {
    Json j = object_of(4);
    j["team"] = r.team.str();
    j["played"] = r.played;
    j["goals_for"] = r.goals_for;
    j["goals_against"] = r.goals_against;
    return j;
}

Json to_json(const FormMatch& r) {
    Json j = object_of(4);
    j["date"] = r.date.str();
    j["opponent"] = r.opponent.str();
    j["score"] = r.score.str();
    j["location"] = r.location.str();
    return j;
}

Json to_json(const MatchFull& r) {
    Json j = object_of(25);
    j["basic"] = to_json(r.basic);
    j["h2h"] = record_list(r.h2h);
    j["standings"] = record_list(r.standings.vector());
    j["home_form"] = record_list(r.home_form);
    j["away_form"] = record_list(r.away_form);
    j["odds"] = text_list(r.odds);
    j["odds_totals"] = text_list(r.odds_totals);
    j["prob_tb15"] = r.prob_tb15;
    j["value_1x2"] = r.value_1x2;
    j["value_totals"] = r.value_totals;
    j["value_handicap"] = r.value_handicap;
    j["predictions"] = r.predictions;
    j["_cached_lmbda"] = opt_json(r._cached_lmbda);
    // Written as a two-element array, the one shape from_dict accepts; null reads back as absent.
    j["_xg"] = r._xg ? Json::array({r._xg->first, r._xg->second}) : Json(nullptr);
    Json inj = Json::array();
    for (const auto& e : r.injuries) inj.push_back(e);
    j["injuries"] = std::move(inj);
    j["last_home_avg_goals"] = opt_json(r.last_home_avg_goals);
    j["last_away_avg_goals"] = opt_json(r.last_away_avg_goals);
    j["sport"] = r.sport;
    j["prob_bb_total"] = r.prob_bb_total;
    j["prob_bb_winner"] = r.prob_bb_winner;
    j["prob_bb_handicap"] = r.prob_bb_handicap;
    j["bb_kelly"] = r.bb_kelly;
    j["bb_predictions"] = r.bb_predictions;
    return j;
}

// ---- reading -----------------------------------------------------------------------------

template <>
Json from_dict<Json>(const Json& data) {
    return data;
}

template <>
MatchBasic from_dict<MatchBasic>(const Json& data) {
    // Thrown without an error line of its own; callers such as read_record_list and
    // _deep_convert_to_dataclass write one.
    if (!data.is_object()) throw RecordError("MatchBasic data is not an object");
    require(data, "MatchBasic", {"id", "home", "away"});
    MatchBasic r;
    read_text(data, "id", r.id);
    read_text(data, "home", r.home);
    read_text(data, "away", r.away);
    read_opt_int(data, "home_id", r.home_id);
    read_opt_int(data, "away_id", r.away_id);
    read_text(data, "score", r.score);
    read_text(data, "time", r.time);
    read_text(data, "status", r.status);
    read_text(data, "league", r.league);
    read_text(data, "url", r.url);
    // A start that is not text or cannot be parsed leaves start_dt absent, without an error line
    // and without failing the record.
    if (const Json* v = member(data, "start_dt"); v && v->is_string())
        r.start_dt = parse_datetime(v->get_ref<const std::string&>());
    read_flag(data, "_notified", r._notified);
    read_text(data, "sport", r.sport);
    return r;
}

template <>
H2HMatch from_dict<H2HMatch>(const Json& data) {
    if (!data.is_object()) throw RecordError("H2HMatch data is not an object");
    require(data, "H2HMatch", {"date", "home", "away", "score"});
    H2HMatch r;
    read_text(data, "date", r.date);
    read_text(data, "home", r.home);
    read_text(data, "away", r.away);
    read_text(data, "score", r.score);
    return r;
}

template <>
StandingRow from_dict<StandingRow>(const Json& data) {
    if (!data.is_object()) throw RecordError("StandingRow data is not an object");
    require(data, "StandingRow", {"team"});
    StandingRow r;
    read_text(data, "team", r.team);
    read_int(data, "played", r.played);
    read_int(data, "goals_for", r.goals_for);
    read_int(data, "goals_against", r.goals_against);
    return r;
}

template <>
FormMatch from_dict<FormMatch>(const Json& data) {
    if (!data.is_object()) throw RecordError("FormMatch data is not an object");
    require(data, "FormMatch", {"date", "opponent", "score", "location"});
    FormMatch r;
    read_text(data, "date", r.date);
    read_text(data, "opponent", r.opponent);
    read_text(data, "score", r.score);
    read_text(data, "location", r.location);
    return r;
}

template <>
MatchFull from_dict<MatchFull>(const Json& data) {
    if (!data.is_object()) throw RecordError("MatchFull data is not an object");
    require(data, "MatchFull", {"basic"});
    MatchFull r;
    // Relies on the require above: operator[] on a const object has undefined behaviour for a
    // missing key.
    const Json& basic = data["basic"];
    if (!basic.is_object()) {
        const std::string msg = "field 'basic' is not an object";
        report("Ошибка создания MatchFull: " + msg);
        throw RecordError(msg);
    }
    // A match without its basic part is no use, so this failure is passed on rather than dropped
    // as in the lists. With 'id' missing the caller gets "basic: missing 1 required field: 'id'".
    try {
        r.basic = from_dict<MatchBasic>(basic);
    } catch (const RecordError& e) {
        report(std::string("Ошибка преобразования в MatchBasic: ") + e.what());
        throw RecordError(std::string("basic: ") + e.what());
    }
    read_record_list(data, "h2h", "H2HMatch", r.h2h);
    read_standings(data, r.standings);
    read_record_list(data, "home_form", "FormMatch", r.home_form);
    read_record_list(data, "away_form", "FormMatch", r.away_form);
    read_text_list(data, "odds", r.odds);
    read_text_list(data, "odds_totals", r.odds_totals);
    read_real(data, "prob_tb15", r.prob_tb15);
    read_map(data, "MatchFull", "value_1x2", r.value_1x2);
    read_map(data, "MatchFull", "value_totals", r.value_totals);
    read_map(data, "MatchFull", "value_handicap", r.value_handicap);
    read_map(data, "MatchFull", "predictions", r.predictions);
    read_opt_real(data, "_cached_lmbda", r._cached_lmbda);
    // Both numbers must convert, or the pair stays absent; a half-filled pair never arises.
    if (const Json* v = member(data, "_xg"); v && v->is_array() && v->size() == 2) {
        const auto a = safe_float_opt((*v)[0]);
        const auto b = safe_float_opt((*v)[1]);
        if (a && b) r._xg = std::make_pair(*a, *b);
    }
    if (const Json* v = member(data, "injuries"); v && v->is_array()) {
        r.injuries.reserve(v->size());
        for (const auto& e : *v) {
            // A null entry becomes an empty object and keeps its place; entries of other kinds are
            // dropped without a line.
            if (e.is_null()) r.injuries.push_back(Json::object());
            else if (e.is_object()) r.injuries.push_back(e);
        }
    }
    read_opt_real(data, "last_home_avg_goals", r.last_home_avg_goals);
    read_opt_real(data, "last_away_avg_goals", r.last_away_avg_goals);
    read_text(data, "sport", r.sport);
    read_real(data, "prob_bb_total", r.prob_bb_total);
    read_real(data, "prob_bb_winner", r.prob_bb_winner);
    read_real(data, "prob_bb_handicap", r.prob_bb_handicap);
    read_real(data, "bb_kelly", r.bb_kelly);
    read_map(data, "MatchFull", "bb_predictions", r.bb_predictions);
    return r;
}

// ---- sharing -----------------------------------------------------------------------------

namespace {

// Per thread, so the scope's maps, which have no lock, are reached by from_dict only from the
// thread that opened it.
thread_local RecordSharing* t_sharing = nullptr;

// Equal and of the same kinds throughout: 5 and 5.0 rebuild to different texts.
bool same_json(const Json& a, const Json& b) {
    // Equal sizes are checked first because the object loop advances both iterators but tests only
    // one for its end.
    if (a.type() != b.type() || a.size() != b.size()) return false;
    if (a.is_array()) {
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same_json(a[i], b[i])) return false;
        return true;
    }
    if (a.is_object()) {
        // Members are compared pairwise in stored order, so the same members in another order
        // count as different. That costs a missed sharing, never a wrong one.
        for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
            if (ia.key() != ib.key() || !same_json(ia.value(), ib.value())) return false;
        return true;
    }
    return a == b;
}

}  // namespace

// An inner scope starts empty and does not look into the outer one, which takes over again when
// the inner ends.
RecordSharing::RecordSharing() : outer_(t_sharing) { t_sharing = this; }

RecordSharing::~RecordSharing() { t_sharing = outer_; }

RecordSharing* RecordSharing::current() noexcept { return t_sharing; }

SharedText RecordSharing::text(std::string_view text) {
    // An empty text is neither stored nor looked up.
    if (text.empty()) return {};
    if (auto it = texts_.find(text); it != texts_.end()) return it->second;
    // The buffer is made before the entry because `text` may view a temporary, such as the dump
    // read_text passes in; a key viewing that would dangle after the call.
    SharedText shared(text);
    // The key views the shared buffer, which lives as long as the entry holds it.
    texts_.emplace(std::string_view(shared), shared);
    return shared;
}

SharedList<StandingRow> RecordSharing::standings(const Json& rows,
                                                 const std::function<SharedList<StandingRow>(bool& clean)>& build) {
    // The hash only narrows the search; different tables can share a bucket, so same_json makes
    // the decision.
    auto& bucket = tables_[std::hash<Json>{}(rows)];
    for (const auto& [json, list] : bucket)
        if (same_json(json, rows)) return list;
    bool clean = true;
    SharedList<StandingRow> list = build(clean);
    // The array is copied in as the key, so later lookups do not depend on the parsed document
    // still existing. A table with dropped rows is returned but not kept, and the next equal one
    // is built and reported afresh.
    if (clean) bucket.emplace_back(rows, list);
    return list;
}

// A null list gives no references. Two calls on one list yield equal pointers for the same match,
// which identity comparisons depend on.
std::vector<MatchRef> match_refs(const std::shared_ptr<const std::vector<MatchFull>>& list) {
    std::vector<MatchRef> out;
    if (!list) return out;
    out.reserve(list->size());
    for (const MatchFull& m : *list) out.emplace_back(list, &m);  // aliasing: no copy
    return out;
}

std::optional<std::chrono::sys_days> start_day(const MatchBasic& b) {
    if (!b.start_dt) return std::nullopt;
    auto at = b.start_dt->instant;
    // Adding the offset back restores the local clock before the day is cut: 01:00+03:00 on 1 May
    // is stored as 22:00 UTC on 30 April, yet belongs to 1 May.
    if (b.start_dt->offset_seconds) at += std::chrono::seconds{*b.start_dt->offset_seconds};
    return std::chrono::floor<std::chrono::days>(at);
}

namespace {

// Matches without a start day change nothing, so `first` stays absent until one has a day.
void _earlier(std::optional<std::chrono::sys_days>& first, const MatchBasic& b) {
    if (auto d = start_day(b); d && (!first || *d < *first)) first = d;
}

}  // namespace

// Every reference in `rows` must be non-null, as each is dereferenced without a test.
std::optional<std::chrono::sys_days> first_start_day(const std::vector<MatchRef>& rows) {
    std::optional<std::chrono::sys_days> first;
    for (const MatchRef& r : rows) _earlier(first, r->basic);
    return first;
}

std::optional<std::chrono::sys_days> first_basketball_day(const std::vector<MatchFull>& matches) {
    std::optional<std::chrono::sys_days> first;
    for (const MatchFull& m : matches)
        if (m.sport == kSportBasketball) _earlier(first, m.basic);
    return first;
}

std::string bb_time_cell(const MatchBasic& b, std::optional<std::chrono::sys_days> first_day) {
    const std::optional<std::chrono::sys_days> day = start_day(b);
    // The plain time is also the answer when either day is unknown, since there is nothing to
    // compare.
    if (!day || !first_day || *day == *first_day) return b.time;
    const std::chrono::year_month_day ymd{*day};
    char text[8];
    std::snprintf(text, sizeof text, "%02u.%02u", static_cast<unsigned>(ymd.day()),
                  static_cast<unsigned>(ymd.month()));
    // With no stored time the cell is just the day, "28.12", without a trailing space.
    return b.time.empty() ? std::string(text) : std::string(text) + " " + b.time;
}

}  // namespace tp
