/*
 * Keeps predictions in an SQLite table with one row per match id and settles them against final
 * scores. init_db has to run first: the other functions open the file but do not create the table.
 * A save goes through one upsert, either on a connection of its own or inside a PredictionBatch,
 * which holds one transaction for many rows. Settling parses the score, judges the picks and
 * updates the existing row. Writes that go through raise a shared change counter, and database
 * errors are logged and reported by return value, if at all, rather than thrown to the caller.
 */
#include "history/prediction_store.h"

#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>

#include "app/logging.h"
#include "app/paths.h"
#include "history/db_connection.h"
#include "records/safe.h"

namespace tp {
namespace {

// Read each time a connection is opened, so a new value reaches later connections and not those
// already open.
std::atomic<int> g_busy_timeout_ms{DB_BUSY_TIMEOUT_MS};

// The first schema; init_db adds the remaining columns to new and old files alike. UNIQUE on
// match_id is required by the ON CONFLICT(match_id) clause of the upsert.
constexpr const char* CREATE_TABLE_SQL =
    "CREATE TABLE IF NOT EXISTS predictions ("
    "id INTEGER PRIMARY KEY, "
    "match_id TEXT UNIQUE, "
    "home TEXT, "
    "away TEXT, "
    "prob_tb15 REAL, "
    "kelly_home REAL, "
    "actual_score TEXT, "
    "result REAL, "
    "timestamp DATETIME DEFAULT CURRENT_TIMESTAMP)";

constexpr const char* CREATE_INDEX_SQL =
    "CREATE INDEX IF NOT EXISTS idx_match ON predictions(match_id)";

// Both texts are pasted into an ALTER TABLE statement, where parameters cannot be bound, so they
// must stay plain literals.
struct AddedColumn {
    const char* name;
    const char* type;
};

// Columns added after the first schema, in the order they are appended to older files.
constexpr std::array<AddedColumn, 24> BB_COLUMNS{{
    {"prob_bb_total", "REAL"},      {"prob_bb_winner", "REAL"},
    {"prob_bb_handicap", "REAL"},   {"bb_kelly", "REAL"},
    {"sport", "TEXT"},              {"bb_total_forecast", "REAL"},
    {"bb_total_prob", "REAL"},      {"bb_total_pick", "TEXT"},
    {"bb_handicap_pick", "TEXT"},   {"bb_handicap_prob", "REAL"},
    {"bb_expected_margin", "REAL"}, {"bb_confidence", "TEXT"},
    {"bb_ci_low", "REAL"},          {"bb_ci_high", "REAL"},
    {"bb_margin_ci_low", "REAL"},   {"bb_margin_ci_high", "REAL"},
    {"bb_quarters", "TEXT"},        {"bb_ai_summary", "TEXT"},
    {"bb_actual_total", "REAL"},    {"bb_actual_margin", "REAL"},
    {"bb_total_line", "REAL"},      {"bb_winner_hit", "INTEGER"},
    {"bb_total_hit", "INTEGER"},    {"bb_handicap_hit", "INTEGER"},
}};

// The stored row is settled and the new save brings no score of its own.
#define KEEP_SETTLED                                                                  \
    "(COALESCE(excluded.actual_score, '') = '' AND "                                  \
    "(predictions.result IS NOT NULL OR predictions.bb_actual_total IS NOT NULL))"
// One row per match id. A save that carries a score replaces the row's settlement (it is
// settled again right after); a save without one keeps a score and result already settled, so
// collecting a finished day again never turns its rows back to pending.
constexpr const char* SAVE_SQL =
    "INSERT INTO predictions (match_id, home, away, prob_tb15, kelly_home, "
    "actual_score, sport, prob_bb_total, prob_bb_winner, prob_bb_handicap, bb_kelly, "
    "bb_total_forecast, bb_total_prob, bb_total_pick, bb_handicap_pick, bb_handicap_prob, "
    "bb_expected_margin, bb_confidence, bb_ci_low, bb_ci_high, bb_margin_ci_low, "
    "bb_margin_ci_high, bb_quarters, bb_ai_summary) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(match_id) DO UPDATE SET "
    "home = excluded.home, away = excluded.away, prob_tb15 = excluded.prob_tb15, "
    "kelly_home = excluded.kelly_home, sport = excluded.sport, "
    "prob_bb_total = excluded.prob_bb_total, prob_bb_winner = excluded.prob_bb_winner, "
    "prob_bb_handicap = excluded.prob_bb_handicap, bb_kelly = excluded.bb_kelly, "
    "bb_total_forecast = excluded.bb_total_forecast, bb_total_prob = excluded.bb_total_prob, "
    "bb_total_pick = excluded.bb_total_pick, bb_handicap_pick = excluded.bb_handicap_pick, "
    "bb_handicap_prob = excluded.bb_handicap_prob, "
    "bb_expected_margin = excluded.bb_expected_margin, bb_confidence = excluded.bb_confidence, "
    "bb_ci_low = excluded.bb_ci_low, bb_ci_high = excluded.bb_ci_high, "
    "bb_margin_ci_low = excluded.bb_margin_ci_low, bb_margin_ci_high = excluded.bb_margin_ci_high, "
    "bb_quarters = excluded.bb_quarters, bb_ai_summary = excluded.bb_ai_summary, "
    "timestamp = CURRENT_TIMESTAMP, "
    "actual_score = CASE WHEN " KEEP_SETTLED " THEN predictions.actual_score "
    "ELSE excluded.actual_score END, "
    "result = CASE WHEN " KEEP_SETTLED " THEN predictions.result END, "
    "bb_actual_total = CASE WHEN " KEEP_SETTLED " THEN predictions.bb_actual_total END, "
    "bb_actual_margin = CASE WHEN " KEEP_SETTLED " THEN predictions.bb_actual_margin END, "
    "bb_total_line = CASE WHEN " KEEP_SETTLED " THEN predictions.bb_total_line END, "
    "bb_winner_hit = CASE WHEN " KEEP_SETTLED " THEN predictions.bb_winner_hit END, "
    "bb_total_hit = CASE WHEN " KEEP_SETTLED " THEN predictions.bb_total_hit END, "
    "bb_handicap_hit = CASE WHEN " KEEP_SETTLED " THEN predictions.bb_handicap_hit END";

#undef KEEP_SETTLED

// The placeholders are bound by number in resolve_basketball, so the order here and there must
// change together. An id that is not stored matches no row and is no error.
constexpr const char* RESOLVE_BB_SQL =
    "UPDATE predictions SET actual_score = ?, bb_actual_total = ?, "
    "bb_actual_margin = ?, bb_total_line = ?, bb_winner_hit = ?, "
    "bb_total_hit = ?, bb_handicap_hit = ? WHERE match_id = ?";

constexpr const char* RESOLVE_FOOTBALL_SQL =
    "UPDATE predictions SET actual_score = ?, result = ? WHERE match_id = ?";

// A stored value bound as Python's sqlite3 would bind it.
void bind_json(SQLite::Statement& st, int index, const Json& v) {
    // Null becomes SQL NULL. Integers are tested before is_number, which accepts them too, so they
    // are stored as integers and not as doubles.
    if (v.is_null()) {
        st.bind(index);
    } else if (v.is_boolean()) {
        st.bind(index, static_cast<std::int64_t>(v.get<bool>() ? 1 : 0));
    } else if (v.is_number_integer()) {
        st.bind(index, v.get<std::int64_t>());
    } else if (v.is_number()) {
        st.bind(index, v.get<double>());
    } else if (v.is_string()) {
        st.bind(index, v.get<std::string>());
    } else {
        // Arrays and objects have no column form. The exception ends the save of this row and is
        // logged by the caller.
        throw std::runtime_error("Error binding parameter " + std::to_string(index) +
                                 ": unsupported type");
    }
}

// NULL means the pick was not judged, which is different from 0, a miss.
void bind_opt(SQLite::Statement& st, int index, std::optional<std::int64_t> v) {
    if (v) st.bind(index, *v);
    else st.bind(index);
}

// One bound of an interval pair: (absent, absent) when the pair is missing or empty.
std::pair<Json, Json> interval_of(const Json& bb, const char* key) {
    const Json& v = bb.contains(key) ? bb[key] : Json();
    if (!json_truthy(v)) return {Json(), Json()};
    // A value that is present but is not a list of at least two entries fails the row instead of
    // being stored as absent.
    if (!v.is_array() || v.size() < 2) throw std::runtime_error(std::string("bad interval ") + key);
    return {v[0], v[1]};
}

// Returns null for a missing key and also when obj is not an object, so the callers need no check
// of their own.
Json member(const Json& obj, const char* key) {
    if (obj.is_object()) {
        auto it = obj.find(key);
        if (it != obj.end()) return *it;
    }
    return Json();
}

// Upper-cases ASCII and the Cyrillic letters of the pick words (the pick texts carry
// "больше" / "меньше" / "тб" / "тм" in either case).
std::string upper_pick(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Lower-case Cyrillic is two bytes in UTF-8. Under lead byte D0 the capital lies 0x20
        // lower: "б" is D0 B1 and "Б" is D0 91. The length test keeps a text cut off after the
        // lead byte from being read past its end.
        if (c == 0xD0 && i + 1 < s.size()) {
            unsigned char d = static_cast<unsigned char>(s[i + 1]);
            if (d >= 0xB0 && d <= 0xBF) {  // а..п -> А..П
                out.push_back(static_cast<char>(0xD0));
                out.push_back(static_cast<char>(d - 0x20));
                ++i;
                continue;
            }
        } else if (c == 0xD1 && i + 1 < s.size()) {
            unsigned char d = static_cast<unsigned char>(s[i + 1]);
            if (d >= 0x80 && d <= 0x8F) {  // р..я -> Р..Я
                out.push_back(static_cast<char>(0xD0));
                out.push_back(static_cast<char>(d + 0x20));
                ++i;
                continue;
            }
            if (d == 0x91) {  // ё -> Ё
                out.push_back(static_cast<char>(0xD0));
                out.push_back(static_cast<char>(0x81));
                ++i;
                continue;
            }
        }
        // ASCII letters are raised here. The bytes of other characters, capitals among them, pass
        // through one at a time.
        out.push_back(static_cast<char>(std::toupper(c)));
    }
    return out;
}

// substr stops at the end of the text, so a text shorter than the prefix simply compares unequal.
bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    for (auto p : prefixes)
        if (text.substr(0, p.size()) == p) return true;
    return false;
}

// A score piece read as a decimal number and cut toward zero; nullopt when unreadable.
std::optional<double> score_piece(std::string_view piece) {
    auto v = safe_float_opt(Json(std::string(piece)));
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return std::trunc(*v);
}

// A whole number with optional white space around it.
std::optional<std::int64_t> whole_number(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    // At most nine digits are accepted, so the value stays below 10^9 and neither the loop nor a
    // sum of two scores can overflow.
    if (b == e || e - b > 9) return std::nullopt;
    std::int64_t v = 0;
    for (std::size_t i = b; i < e; ++i) {
        // Signs and decimal points are refused as well; "2.0" is not a whole number here.
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// Grows with the writes of this process alone. Its value has no meaning beyond being different
// from an earlier reading.
std::atomic<std::uint64_t> g_history_changes{0};

// Called after a write has gone through, so whoever sees the new count also finds the new rows.
void history_changed() { g_history_changes.fetch_add(1); }

// Settles the basketball picks of `bb` against "home:away"; false when nothing is written
// because the score or the picks say so (not for database trouble, which is logged).
bool resolve_basketball(std::string_view match_id, const Json& bb, std::string_view actual_score,
                        bool* updated) {
    // Set before the early returns, so the caller's flag is false unless a row really changed.
    if (updated) *updated = false;
    if (actual_score.empty() || actual_score.find(':') == std::string_view::npos) return false;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The colon check above ensures at least two parts. Parts after the second are ignored.
    while (true) {
        auto pos = actual_score.find(':', start);
        parts.push_back(actual_score.substr(start, pos == std::string_view::npos ? pos : pos - start));
        if (pos == std::string_view::npos) break;
        start = pos + 1;
    }
    auto home = score_piece(parts[0]);
    auto away = score_piece(parts[1]);
    if (!home || !away) return false;
    // Without picks there is nothing to judge, so the row is left as it is.
    if (!json_truthy(bb)) return false;

    // The running example for the picks below is "110:102", which gives total 212 and margin 8.
    const double total = *home + *away;
    const double margin = *home - *away;

    // Stays empty for a pick other than P1 or P2. A level score is a miss for either.
    std::optional<std::int64_t> winner_hit;
    const std::string pick = upper_pick(history_detail::text_of(member(bb, "pick")));
    if (pick == "P1" || pick == "P2")
        winner_hit = ((pick == "P1" && *home > *away) || (pick == "P2" && *away > *home)) ? 1 : 0;

    std::optional<std::int64_t> total_hit;
    const std::string total_text = history_detail::text_of(member(bb, "total_pick"));
    const double total_line = _pick_line(total_text);
    const std::string total_pick = upper_pick(total_text);
    // _pick_line gives 0 when it finds no number, and total_hit then stays empty. "ТБ 210,5"
    // against 212 is a hit, "ТМ 210,5" a miss, and a total equal to the line is a miss both ways.
    if (total_line > 0) {
        if (starts_with_any(total_pick, {"БОЛЬШЕ", "ТБ", "OVER"}))
            total_hit = total > total_line ? 1 : 0;
        else if (starts_with_any(total_pick, {"МЕНЬШЕ", "ТМ", "UNDER"}))
            total_hit = total < total_line ? 1 : 0;
    }

    // The number is P1's handicap for both labels: P1 covers when margin + line > 0, P2 when
    // margin + line < 0; a push is a miss for both.
    std::optional<std::int64_t> handicap_hit;
    const std::string hcap_text = history_detail::text_of(member(bb, "handicap_pick"));
    const double hcap_line = _pick_line(hcap_text);
    const std::string hcap_pick = upper_pick(hcap_text);
    // 0 is also the answer for unreadable text, so a zero line is not judged. With margin 8, "P1
    // -8.5" gives covered = -0.5 and misses, while "P2 -8.5" hits.
    if (hcap_line != 0) {
        const double covered = margin + hcap_line;
        if (hcap_pick.rfind("P1", 0) == 0) handicap_hit = covered > 0 ? 1 : 0;
        else if (hcap_pick.rfind("P2", 0) == 0) handicap_hit = covered < 0 ? 1 : 0;
    }

    try {
        auto db = history_detail::open_connection();
        SQLite::Statement st(db, RESOLVE_BB_SQL);
        // bind() copies the text, so a temporary may be passed here, unlike with bindNoCopy in
        // _save_row.
        st.bind(1, std::string(actual_score));
        st.bind(2, total);
        st.bind(3, margin);
        st.bind(4, total_line);
        bind_opt(st, 5, winner_hit);
        bind_opt(st, 6, total_hit);
        bind_opt(st, 7, handicap_hit);
        st.bind(8, std::string(match_id));
        // The count of matched rows: 0 when the match was never saved. The counter and the flag
        // then stay as they were.
        const int changed = st.exec();
        if (changed > 0) history_changed();
        if (updated) *updated = changed > 0;
    } catch (const std::exception& e) {
        // The result is still true after a database error; only the updated flag tells whether the
        // row was written.
        logger().error("SQLite resolve error: {}", e.what());
    }
    return true;
}

// Settles a football row with a single figure, 1.0 for two goals or more and 0.0 below that: "2-1"
// gives 1.0 and "1:0" gives 0.0. An unfinished match or an unreadable score leaves the row alone.
void resolve_football(const MatchFull& match, std::string_view score) {
    if (match.basic.status != "finished") return;
    auto sep = score.find_first_of("-:");
    if (sep == std::string_view::npos) return;
    auto home = whole_number(score.substr(0, sep));
    // The rest must be one number, so "2-1-0" is refused where the basketball parser would ignore
    // the third part.
    auto away = whole_number(score.substr(sep + 1));
    if (!home || !away) return;
    const double result = (*home + *away >= 2) ? 1.0 : 0.0;
    try {
        auto db = history_detail::open_connection();
        SQLite::Statement st(db, RESOLVE_FOOTBALL_SQL);
        st.bind(1, std::string(score));
        st.bind(2, result);
        st.bind(3, match.basic.id);
        if (st.exec() > 0) history_changed();
    } catch (const std::exception& e) {
        logger().error("SQLite resolve error: {}", e.what());
    }
}

}  // namespace

namespace history_detail {

const char* upsert_sql() { return SAVE_SQL; }

// Opens a new connection per call and creates the file if it is missing, though not the table. The
// timeout is how long a statement waits for another connection's lock before it fails.
SQLite::Database open_connection() {
    return SQLite::Database(DB_PATH().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                            g_busy_timeout_ms.load());
}

std::string text_of(const Json& v) {
    // Null, empty and other falsy values give "", so the boolean branch below is reached by true
    // alone.
    if (!json_truthy(v)) return "";
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return "True";
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number()) return repr_double(v.get<double>());
    return json_dump(v);
}

}  // namespace history_detail

std::filesystem::path DB_PATH() { return paths().DB_PATH; }

// Zero or a negative value restores the default.
void set_db_busy_timeout_for_test(int ms) {
    g_busy_timeout_ms.store(ms > 0 ? ms : DB_BUSY_TIMEOUT_MS);
}

// Brings a new or older file up to the current schema. It can run on each start: the table and
// index are created if missing, and columns already there are skipped. False when the file cannot
// be opened or the schema transaction fails.
bool init_db() {
    std::optional<SQLite::Database> db;
    try {
        db.emplace(history_detail::open_connection());
    } catch (const std::exception& e) {
        logger().error("SQLite init error: {}", e.what());
        return false;
    }
    // The journal mode first, outside any transaction: the schema below then commits once
    // through the write-ahead log instead of syncing a rollback journal per statement.
    try {
        // The mode is read first because the file remembers WAL, and asking for the switch again
        // on each start would be needless work. SQLite cannot change into or out of WAL inside a
        // transaction.
        std::string mode = db->execAndGet("PRAGMA journal_mode").getString();
        for (char& c : mode) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (mode != "wal") db->exec("PRAGMA journal_mode=WAL");
    } catch (const std::exception&) {
        // Without WAL the store still works, readers just wait for writers.
    }
    try {
        // Both settings belong to this connection alone, unlike the journal mode, which stays with
        // the file.
        db->exec("PRAGMA synchronous=NORMAL");
        db->exec("PRAGMA busy_timeout=5000");
    } catch (const std::exception&) {
    }
    try {
        // An exception before commit() destroys tx, which rolls the schema changes back.
        SQLite::Transaction tx(*db);
        db->exec(CREATE_TABLE_SQL);
        db->exec(CREATE_INDEX_SQL);
        std::set<std::string> existing;
        {
            // Column 1 of table_info is the column name. The inner block finalizes this statement
            // before the table is altered.
            SQLite::Statement info(*db, "PRAGMA table_info(predictions)");
            while (info.executeStep()) existing.insert(info.getColumn(1).getString());
        }
        for (const auto& col : BB_COLUMNS) {
            // SQLite has no IF NOT EXISTS for columns, and adding one twice is an error, hence the
            // check against the current list.
            if (existing.count(col.name)) continue;
            try {
                // Rows already in the table get NULL in the new column.
                db->exec(std::string("ALTER TABLE predictions ADD COLUMN ") + col.name + " " + col.type);
            } catch (const std::exception&) {
                // A column that cannot be added leaves the others to try; saves will report it.
            }
        }
        tx.commit();
    } catch (const std::exception& e) {
        logger().error("SQLite init error: {}", e.what());
        return false;
    }
    return true;
}

namespace {

// Writes the row of `match` through `st` (the upsert, prepared once and reset here, so a
// batch re-binds it per row); false when there is nothing to store. Throws on database
// trouble.
bool _save_row(SQLite::Statement& st, const MatchFull& match, std::string_view actual_score) {
    // bb refers either to the match's own object or to this empty one, so the lookups below work
    // without picks and find nothing. It has to live as long as bb.
    const Json empty = Json::object();
    const Json& bb = (match.bb_predictions.is_object() && !match.bb_predictions.empty())
                         ? match.bb_predictions
                         : empty;
    // The same condition as _stores_anything, which the callers test first; the two must stay in
    // step.
    if (match.prob_tb15 == 0.0 && bb.empty()) return false;
    {
        // A malformed interval throws here, before the statement has been touched.
        auto [ci_low, ci_high] = interval_of(bb, "total_ci");
        auto [mci_low, mci_high] = interval_of(bb, "margin_ci");
        std::optional<std::string> quarters;
        try {
            const Json& q = json_member(bb, "quarters");
            // A missing or empty list is stored as "[]", which keeps it apart from the NULL of a
            // list that could not be written.
            quarters = json_truthy(q) ? json_dump(q) : std::string("[]");
        } catch (const std::exception&) {
            quarters.reset();  // an unwritable quarter list is stored as NULL
        }
        using history_detail::text_of;
        // The texts live until exec(), so they are bound without copies.
        const std::string score(actual_score);
        const std::string total_pick = text_of(json_member(bb, "total_pick"));
        const std::string handicap_pick = text_of(json_member(bb, "handicap_pick"));
        const std::string confidence = text_of(json_member(bb, "confidence"));
        const std::string ai_summary = text_of(json_member(bb, "ai_summary"));
        // tryReset: after a failed row reset() would throw that row's error again.
        st.tryReset();
        // The id, names and sport are bound by pointer into match, so match must stay unchanged
        // until exec(). The numbers follow the column list of SAVE_SQL.
        st.bindNoCopy(1, match.basic.id);
        st.bindNoCopy(2, match.basic.home);
        st.bindNoCopy(3, match.basic.away);
        st.bind(4, match.prob_tb15);
        // Without a kelly_home entry the column gets 0; an entry that is null is stored as NULL.
        bind_json(st, 5, match.value_1x2.is_object() && match.value_1x2.contains("kelly_home")
                             ? match.value_1x2["kelly_home"]
                             : Json(0));
        st.bindNoCopy(6, score);
        st.bindNoCopy(7, match.basic.sport);
        st.bind(8, match.prob_bb_total);
        st.bind(9, match.prob_bb_winner);
        st.bind(10, match.prob_bb_handicap);
        st.bind(11, match.bb_kelly);
        st.bind(12, safe_float(json_member(bb, "expected_total")));
        st.bind(13, safe_float(json_member(bb, "total_prob")));
        st.bindNoCopy(14, total_pick);
        st.bindNoCopy(15, handicap_pick);
        st.bind(16, safe_float(json_member(bb, "handicap_prob")));
        st.bind(17, safe_float(json_member(bb, "expected_margin")));
        st.bindNoCopy(18, confidence);
        st.bind(19, safe_float(ci_low));
        st.bind(20, safe_float(ci_high));
        st.bind(21, safe_float(mci_low));
        st.bind(22, safe_float(mci_high));
        // NULL is bound explicitly because resetting a statement keeps its old bindings. All 24
        // parameters must be bound for each row, or one would carry over from the row before,
        // possibly as a pointer to text that is gone.
        if (quarters) st.bindNoCopy(23, *quarters);
        else st.bind(23);
        st.bindNoCopy(24, ai_summary);
        // When the id exists already, the SET expressions of the upsert all read the old row, so
        // the columns agree on whether it was settled, whatever their order.
        st.exec();
        return true;
    }
}

bool _stores_anything(const MatchFull& match) {
    return match.prob_tb15 != 0.0 || (match.bb_predictions.is_object() && !match.bb_predictions.empty());
}

}  // namespace

// Saves one match in its own implicit transaction. A match with nothing to store counts as success
// and writes nothing. For many rows PredictionBatch avoids opening a connection, preparing the
// upsert and committing per row.
bool save_prediction_sql(const MatchFull& match, std::string_view actual_score) {
    if (!_stores_anything(match)) return true;
    try {
        auto db = history_detail::open_connection();
        SQLite::Statement st(db, SAVE_SQL);
        _save_row(st, match, actual_score);
        history_changed();
        return true;
    } catch (const std::exception& e) {
        logger().error("SQLite error: {}", e.what());
        return false;
    }
}

// The statements are prepared once per batch: preparing the long upsert cost more than
// running it. Members are destroyed in reverse order, so the statements are finalized
// before the transaction rolls back and the connection closes.
struct PredictionBatch::Impl {
    // Declared first and so destroyed last: the transaction and the statements below use this
    // connection.
    std::optional<SQLite::Database> db;
    std::optional<SQLite::Transaction> tx;
    std::optional<SQLite::Statement> upsert;
    std::optional<SQLite::Statement> savepoint;
    std::optional<SQLite::Statement> release;
    std::optional<SQLite::Statement> rollback_to;
    // The reason the constructor failed, kept because the constructor does not throw; save() and
    // commit() log it.
    std::string open_error;

    void finalize_statements() {
        rollback_to.reset();
        release.reset();
        savepoint.reset();
        upsert.reset();
    }
    // Destroying a transaction that was not committed rolls it back. The statements go first so
    // that none is still in use on the connection at that point.
    void close() {
        finalize_statements();
        tx.reset();
    }
};

namespace {

// A statement that has run must be reset before it can run again. tryReset does so without
// throwing the error of its last run.
void run(SQLite::Statement& st) {
    st.tryReset();
    st.exec();
}

}  // namespace

// Opens the connection, begins the transaction and prepares the statements. A failure, such as a
// missing table, leaves tx empty, and save() and commit() recognise an unusable batch by that.
PredictionBatch::PredictionBatch() : impl_(std::make_unique<Impl>()) {
    try {
        impl_->db.emplace(history_detail::open_connection());
        impl_->tx.emplace(*impl_->db);
        impl_->upsert.emplace(*impl_->db, SAVE_SQL);
        impl_->savepoint.emplace(*impl_->db, "SAVEPOINT save_row");
        impl_->release.emplace(*impl_->db, "RELEASE save_row");
        impl_->rollback_to.emplace(*impl_->db, "ROLLBACK TO save_row");
    } catch (const std::exception& e) {
        // Everything that uses the connection is released before the connection itself.
        impl_->close();
        impl_->db.reset();
        impl_->open_error = e.what();
    }
}

// Defined here, where Impl is a complete type, as std::unique_ptr needs to delete it. A batch
// destroyed without commit() loses its rows.
PredictionBatch::~PredictionBatch() = default;

bool PredictionBatch::save(const MatchFull& match, std::string_view actual_score) {
    if (!_stores_anything(match)) return true;
    // tx is empty after a failed open and also after commit(), whether that succeeded or not, so a
    // batch serves one commit.
    if (!impl_->tx) {
        logger().error("SQLite error: {}", impl_->open_error.empty() ? "batch closed" : impl_->open_error);
        return false;
    }
    // A savepoint per row: a row that fails is undone alone and the others stay.
    bool opened = false;
    try {
        run(*impl_->savepoint);
        // Set once the savepoint exists; rolling back to one that was never opened would itself
        // fail.
        opened = true;
        _save_row(*impl_->upsert, match, actual_score);
        // Releasing merges the row into the outer transaction. Nothing is on disk for other
        // connections until commit(), which is why the change counter is not raised here.
        run(*impl_->release);
        return true;
    } catch (const std::exception& e) {
        if (opened) {
            try {
                // ROLLBACK TO undoes the row but leaves the savepoint open, so it must be released
                // too, or the next row would nest inside it.
                run(*impl_->rollback_to);
                run(*impl_->release);
            } catch (const std::exception&) {
                // SQLite already undid the whole transaction (a full disk, say); commit says so.
            }
        }
        logger().error("SQLite error: {}", e.what());
        return false;
    }
}

bool PredictionBatch::commit() {
    if (!impl_->tx) {
        logger().error("SQLite error: {}", impl_->open_error.empty() ? "batch closed" : impl_->open_error);
        return false;
    }
    try {
        // The statements are finalized before the commit so that none of them can hold it up.
        impl_->finalize_statements();
        impl_->tx->commit();
        impl_->tx.reset();
        // Raised once for the whole batch, after its rows have become visible to other
        // connections.
        history_changed();
        return true;
    } catch (const std::exception& e) {
        logger().error("SQLite error: {}", e.what());
        // Rolls back what is left, so the rows of this batch are not stored and later calls report
        // a closed batch.
        impl_->close();
        return false;
    }
}

// Having basketball picks decides the road, not the sport. A basketball match without picks is
// left unsettled, because the football rule does not apply to it.
void resolve_actual_result_sql(const MatchFull& match, std::string_view actual_score) {
    const bool has_bb = match.bb_predictions.is_object() && !match.bb_predictions.empty();
    if (!has_bb) {
        if (!match.is_basketball()) resolve_football(match, actual_score);
        return;
    }
    resolve_basketball(match.basic.id, match.bb_predictions, actual_score, nullptr);
}

std::uint64_t history_changes() { return g_history_changes.load(); }

// Settles a stored row when the match object is no longer at hand. The total and handicap picks
// come from the row; the table has no column for the winner pick, so the caller supplies it.
bool resolve_basketball_final_score(std::string_view match_id, std::string_view winner_pick,
                                    std::string_view final_score) {
    Json bb = Json::object();
    // The connection and the statement end with this block, before resolve_basketball opens a
    // connection of its own to write.
    try {
        auto db = history_detail::open_connection();
        SQLite::Statement st(db,
                             "SELECT bb_total_pick, bb_handicap_pick FROM predictions "
                             "WHERE match_id = ?");
        st.bind(1, std::string(match_id));
        if (!st.executeStep()) return false;
        bb["pick"] = std::string(winner_pick);
        bb["total_pick"] = st.getColumn(0).isNull() ? std::string() : st.getColumn(0).getString();
        bb["handicap_pick"] = st.getColumn(1).isNull() ? std::string() : st.getColumn(1).getString();
    } catch (const std::exception& e) {
        logger().error("SQLite resolve error: {}", e.what());
        return false;
    }
    // The flag is returned rather than the function's own result, which is true even when the
    // write failed or matched no row.
    bool updated = false;
    resolve_basketball(match_id, bb, final_score, &updated);
    return updated;
}

// Reads the number at the end of a pick text: "ТБ 165,5" gives 165.5, "P1 -4.5" gives -4.5, and
// "OVER" gives 0. Since 0 also stands for no usable number, callers take it as no line.
double _pick_line(std::string_view pick) {
    if (pick.empty()) return 0.0;
    std::string text(pick);
    for (char& c : text)
        if (c == ',') c = '.';
    // The last run of non-blank characters.
    std::size_t e = text.size();
    while (e > 0 && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    if (e == 0) return 0.0;
    std::size_t b = e;
    while (b > 0 && !std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
    const std::string piece = text.substr(b, e - b);
    // sign? digits [. digits] [exponent], nothing else.
    std::size_t i = 0;
    // The shape is checked by hand because from_chars stops quietly at the first character it
    // cannot use: "165.5x" would otherwise be read as 165.5.
    if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < piece.size() && std::isdigit(static_cast<unsigned char>(piece[i]))) ++i, ++digits;
    if (i < piece.size() && piece[i] == '.') {
        ++i;
        while (i < piece.size() && std::isdigit(static_cast<unsigned char>(piece[i]))) ++i, ++digits;
    }
    // At least one digit is required on either side of the point, so a lone "-" or "." is no
    // number.
    if (digits == 0) return 0.0;
    if (i < piece.size() && (piece[i] == 'e' || piece[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < piece.size() && (piece[j] == '+' || piece[j] == '-')) ++j;
        std::size_t ed = 0;
        while (j < piece.size() && std::isdigit(static_cast<unsigned char>(piece[j]))) ++j, ++ed;
        // An exponent mark without digits, as in "5e", makes the whole piece unreadable.
        if (ed == 0) return 0.0;
        i = j;
    }
    if (i != piece.size()) return 0.0;
    double v = 0.0;
    // from_chars accepts a leading minus but not a plus, so "+4.5" is read from its second
    // character.
    const char* first = piece.data() + (piece[0] == '+' ? 1 : 0);
    auto res = std::from_chars(first, piece.data() + piece.size(), v);
    // A number outside the range of double is reported as an error and becomes 0 like other
    // unreadable text.
    return res.ec == std::errc() ? v : 0.0;
}

}  // namespace tp
