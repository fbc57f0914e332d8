#pragma once
// The five match records that carry every match from the data client through the models to
// the window, the caches, the history and the exports, and their JSON form.

#include <variant>
#include <chrono>
#include <memory>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "records/json.h"
#include "records/shared.h"

namespace tp {

/// An instant with the UTC offset it was read with. `offset_seconds` absent: a clock time
/// without zone, held as if it were UTC (the JSON writer takes it as UTC).
struct DateTime {
    std::chrono::sys_time<std::chrono::microseconds> instant{};
    std::optional<int> offset_seconds;
    bool operator==(const DateTime&) const = default;
};

/// Reads ISO 8601 extended text as the records' JSON form does ("Z" and a missing offset are
/// UTC); nullopt for anything unreadable.
std::optional<DateTime> parse_datetime(std::string_view text);
/// "%Y-%m-%dT%H:%M:%SZ" of the instant in UTC, fraction of the second dropped.
std::string format_datetime_utc(const DateTime& dt);

inline constexpr std::string_view kSportFootball = "football";
inline constexpr std::string_view kSportBasketball = "basketball";

struct MatchBasic {
    std::string id;
    std::string home;
    std::string away;
    std::optional<std::int64_t> home_id;
    std::optional<std::int64_t> away_id;
    std::string score;
    std::string time;
    std::string status;
    std::string league;
    std::string url;
    std::optional<DateTime> start_dt;
    bool _notified = false;
    std::string sport{kSportFootball};
    bool operator==(const MatchBasic&) const = default;
};

// The texts of the list entries below repeat across a day's records (the two teams in every
// meeting, the dates, the scores), so they are shared texts; see RecordSharing.
struct H2HMatch {
    SharedText date;
    SharedText home;
    SharedText away;
    SharedText score;
    bool operator==(const H2HMatch&) const = default;
};

struct StandingRow {
    SharedText team;
    std::int64_t played = 0;
    std::int64_t goals_for = 0;
    std::int64_t goals_against = 0;
    bool operator==(const StandingRow&) const = default;
};

struct FormMatch {
    SharedText date;
    SharedText opponent;
    SharedText score;     // the side's own goals first, whatever the venue
    SharedText location;  // "H" or "A"
    bool operator==(const FormMatch&) const = default;
};

struct MatchFull {
    MatchBasic basic;
    std::vector<H2HMatch> h2h;
    /// The league's table: every match of a league loaded together holds the same one.
    SharedList<StandingRow> standings;
    std::vector<FormMatch> home_form;
    std::vector<FormMatch> away_form;
    std::vector<std::string> odds;         // 1X2 prices as text: home, draw, away
    std::vector<std::string> odds_totals;  // over 1.5, under 1.5
    double prob_tb15 = 0.0;
    Json value_1x2 = Json::object();
    Json value_totals = Json::object();
    Json value_handicap = Json::object();
    Json predictions = Json::object();
    std::optional<double> _cached_lmbda;
    std::optional<std::pair<double, double>> _xg;
    std::vector<Json> injuries;
    std::optional<double> last_home_avg_goals;
    std::optional<double> last_away_avg_goals;
    std::string sport{kSportFootball};
    double prob_bb_total = 0.0;
    double prob_bb_winner = 0.0;
    double prob_bb_handicap = 0.0;
    double bb_kelly = 0.0;
    Json bb_predictions = Json::object();

    bool is_basketball() const { return basic.sport == kSportBasketball; }
};

/// A basketball record: "basketball" in both sport fields, every other field at its default.
MatchFull make_basketball_match(std::string id, std::string home, std::string away,
                                std::string time, std::string status, std::string league,
                                std::string url, std::string score);

/// The rebuild failed: a required member is missing, a `basic` could not be rebuilt, or the
/// data is not an object.
struct RecordError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// Field-by-field JSON objects in declared field order (date-times as UTC text, absent as null).
Json to_json(const MatchBasic& r);
Json to_json(const H2HMatch& r);
Json to_json(const StandingRow& r);
Json to_json(const FormMatch& r);
Json to_json(const MatchFull& r);

/// Rebuilds a record from a parsed JSON object, converting members by the field's kind and
/// logging the error lines of a failed rebuild. Throws RecordError.
template <class T>
T from_dict(const Json& data);
template <> MatchBasic from_dict<MatchBasic>(const Json& data);
template <> H2HMatch from_dict<H2HMatch>(const Json& data);
template <> StandingRow from_dict<StandingRow>(const Json& data);
template <> FormMatch from_dict<FormMatch>(const Json& data);
template <> MatchFull from_dict<MatchFull>(const Json& data);
/// Not a record type: the data itself, unchanged.
template <> Json from_dict<Json>(const Json& data);

/// While one lives on a thread, the records that thread rebuilds with from_dict share what
/// they have in common: equal texts of the list entries one buffer, equal standings tables
/// one list (a table whose rebuild reported an error is not shared, so its lines repeat as
/// before). The cache load of a whole day runs inside one. Scopes nest; the innermost holds.
class RecordSharing {
public:
    RecordSharing();
    ~RecordSharing();
    RecordSharing(const RecordSharing&) = delete;
    RecordSharing& operator=(const RecordSharing&) = delete;

    /// This thread's innermost scope, or null.
    static RecordSharing* current() noexcept;
    /// The scope's one copy of `text`.
    SharedText text(std::string_view text);
    /// The scope's list for the standings array `rows` (rebuilt by `build` the first time).
    SharedList<StandingRow> standings(const Json& rows, const std::function<SharedList<StandingRow>(bool& clean)>& build);

private:
    std::unordered_map<std::string_view, SharedText> texts_;  // each key views its own value
    std::unordered_map<std::size_t, std::vector<std::pair<Json, SharedList<StandingRow>>>> tables_;
    RecordSharing* outer_ = nullptr;
};

/// Where the rebuild writes its error lines; the start-up routes it to the program log.
/// Default: standard error.
using RecordErrorSink = void (*)(const std::string& line);
void set_record_error_sink(RecordErrorSink sink);

/// Where the lenient rebuild writes its warning lines (default: standard error).
void set_record_warning_sink(RecordErrorSink sink);

/// While it lives, the error and warning lines of rebuilds on this thread are kept in
/// `lines` instead of going to the sinks, for a reader on several threads that passes them on
/// in file order (replay_record_line).
class RecordLineCapture {
public:
    struct Line {
        bool warning = false;
        std::string text;
    };
    explicit RecordLineCapture(std::vector<Line>& lines);
    ~RecordLineCapture();
    RecordLineCapture(const RecordLineCapture&) = delete;
    RecordLineCapture& operator=(const RecordLineCapture&) = delete;

private:
    std::vector<Line>* outer_;
};

/// Writes a kept line to the sink it was meant for.
void replay_record_line(const RecordLineCapture::Line& line);

/// The record types a lenient rebuild can aim at.
enum class RecordType { MatchBasic, H2HMatch, StandingRow, FormMatch, MatchFull };
/// A rebuilt record, or the JSON value itself where no record was built.
using DeepValue = std::variant<Json, MatchBasic, H2HMatch, StandingRow, FormMatch, MatchFull>;

/// The lenient recursive rebuild, beside the strict from_dict: an object with a target type
/// becomes that record; when that fails, one warning ("Не удалось создать <type> из <text>:
/// <why>") and the value is rebuilt without a target. Without a target (and below it) objects
/// and arrays come back as new copies with every element rebuilt the same way, and anything
/// else unchanged; so no record is built below the top level.
DeepValue _deep_convert_to_dataclass(const Json& obj, std::optional<RecordType> target_cls = std::nullopt);

/// The records' text form for logs and debugging: "MatchBasic(id=\"1\", home=...)", every
/// field in declared order with its JSON text, nested records in the same form. The two
/// internal fields of MatchFull (_cached_lmbda, _xg) are left out.
std::string record_text(const MatchBasic& r);
std::string record_text(const H2HMatch& r);
std::string record_text(const StandingRow& r);
std::string record_text(const FormMatch& r);
std::string record_text(const MatchFull& r);

/// A record shared between the window's areas and threads: immutable once published, so
/// a reader never sees it change and identity comparisons name the same match.
using MatchRef = std::shared_ptr<const MatchFull>;
/// One reference per element of a published list; each keeps the whole list alive.
std::vector<MatchRef> match_refs(const std::shared_ptr<const std::vector<MatchFull>>& list);

/// The day of a game's start (its clock time taken as it stands), nullopt without one.
std::optional<std::chrono::sys_days> start_day(const MatchBasic& b);
/// The earliest start day of `rows`, nullopt when none has a start.
std::optional<std::chrono::sys_days> first_start_day(const std::vector<MatchRef>& rows);
/// The same over the basketball records of `matches` (the basketball list of an export).
std::optional<std::chrono::sys_days> first_basketball_day(const std::vector<MatchFull>& matches);
/// The basketball time cell: the time as stored, with the game's day in front ("28.12 19:00")
/// when it starts on another day than `first_day`: the list covers several days, and one
/// pairing on two of them would otherwise read as a duplicate. The window and the exports
/// show this one text.
std::string bb_time_cell(const MatchBasic& b, std::optional<std::chrono::sys_days> first_day);

}  // namespace tp
