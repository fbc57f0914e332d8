/*
 * Turns match records into a two-sport export, either one CSV text with a section per sport or a
 * workbook with a sheet per sport. The football and basketball cell functions define the columns
 * once and hand heading and text pairs to a sink, which fills an ExportRow or writes straight into
 * a CSV buffer. do_export is the entry: it picks the writer from the file name and the available
 * facilities, builds the content, writes it and reports the outcome. Unreadable predictions throw,
 * and do_export turns this into a failed export before anything is written.
 */
#include "services/export.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "app/facilities.h"
#include "app/logging.h"
#include "history/csv_writer.h"
#include "history/file_output.h"
#include "records/json.h"
#include "records/safe.h"
#include "records/utf8.h"
#include "services/xlsx_library.h"

namespace tp {
namespace {

// The text of a stored value as the cell shows it (missing: empty).
std::string text(const Json& v) {
    if (v.is_null()) return "";
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_float()) return repr_double(v.get<double>());
    return json_dump(v);
}

// Element `i` of a stored tuple; a shorter or missing tuple is unreadable data.
const Json& item(const Json& tuple, std::size_t i, const char* key) {
    // With i = 3 a tuple of three values throws and one of four passes. The key is there only for
    // the error text.
    if (!tuple.is_array() || tuple.size() <= i)
        throw std::runtime_error(std::string("predictions '") + key + "' has too few values");
    return tuple[i];
}

// Static storage matters: callers keep references and pointers to this null while they fill a row.
const Json& absent() {
    static const Json none;
    return none;
}

// Stands in for a missing number, so a percent cell shows "0.00%" and not a blank. Static for the
// same reason as absent().
const Json& zero() {
    static const Json z(0);
    return z;
}

// The number formats of the cells. Finite values are written here with std::to_chars, which
// rounds from the exact binary value with ties to even as printf does, so the text is the
// one safe_format gives for the same spec; anything else goes through safe_format itself.
struct NumberFormat {
    // The first three fields drive the direct path and spec drives the fallback, so they must
    // describe the same format: 1, plus and no percent belong to "+.1f".
    int precision;
    bool plus;
    bool percent;
    const char* spec;
};
constexpr NumberFormat kPercent2{2, false, true, ".2%"};
constexpr NumberFormat kPercent1{1, false, true, ".1%"};
constexpr NumberFormat kFixed2{2, false, false, ".2f"};
constexpr NumberFormat kFixed1{1, false, false, ".1f"};
constexpr NumberFormat kFixed0{0, false, false, ".0f"};
constexpr NumberFormat kSigned1{1, true, false, "+.1f"};
constexpr NumberFormat kSigned0{0, true, false, "+.0f"};

// With kPercent2, 0.4567 becomes 45.67 and then "45.67%". The text is appended, so the caller
// clears the buffer when it wants a fresh cell.
void append_number(std::string& out, double v, const NumberFormat& f) {
    const double shown = f.percent ? v * 100 : v;  // a double multiplication, as format() does
    if (!std::isfinite(shown)) {
        // The fallback gets the unscaled v, because its percent spec multiplies by 100 itself.
        out += safe_format(v, f.spec);
        return;
    }
    // Such a value has 309 digits before the point, so with the point and two decimals it needs
    // 312 characters.
    char buf[400];  // the longest finite double in fixed notation with two decimals
    const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(shown), std::chars_format::fixed, f.precision);
    if (r.ec != std::errc()) {
        out += safe_format(v, f.spec);
        return;
    }
    // The sign comes from the value before rounding, since the digits were made from its absolute
    // value: -0.04 under kSigned1 gives "-0.0", as printf does.
    if (std::signbit(shown)) out += '-';
    else if (f.plus) out += '+';
    out.append(buf, r.ptr);
    if (f.percent) out += '%';
}

// A stored value formatted as safe_format(value, spec) formats it.
void append_number(std::string& out, const Json& v, const NumberFormat& f) {
    switch (v.type()) {
        case Json::value_t::number_float: append_number(out, v.get<double>(), f); break;
        case Json::value_t::number_integer: {
            const auto i = v.get<std::int64_t>();
            // The magnitude is taken in unsigned arithmetic because negating the smallest int64
            // would overflow; there it gives 2^63, and the sign is put back on the double.
            const auto mag = static_cast<double>(i < 0 ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i));
            append_number(out, i < 0 ? -mag : mag, f);
            break;
        }
        case Json::value_t::number_unsigned: append_number(out, static_cast<double>(v.get<std::uint64_t>()), f); break;
        case Json::value_t::boolean: append_number(out, v.get<bool>() ? 1.0 : 0.0, f); break;
        default: out += safe_format(v, f.spec); break;
    }
}

// An interval bound formatted directly: anything but a number fails the export.
void append_bound(std::string& out, const Json& v, const NumberFormat& f) {
    // Unlike append_number on a stored value, a string or null has no fallback text here and
    // throws.
    if (v.is_boolean()) return append_number(out, v.get<bool>() ? 1.0 : 0.0, f);
    if (!v.is_number()) throw std::runtime_error("interval bound is not a number: " + text(v));
    append_number(out, v.get<double>(), f);
}

std::pair<const Json*, const Json*> interval(const Json& v, const char* key) {
    // A missing or empty interval reads as 0 and 0; a total upper bound of 0 then leaves both
    // interval cells of the basketball row blank. Values after the second are ignored. The
    // pointers refer into v or to the static zero, so v must outlive them.
    if (!json_truthy(v)) return {&zero(), &zero()};
    if (!v.is_array() || v.size() < 2) throw std::runtime_error(std::string("interval '") + key + "' is not a pair");
    return {&v[0], &v[1]};
}

// The quarters text into `out` (left empty when the value is not a list of quarter maps).
void append_quarters(std::string& out, const Json& quarters) {
    if (!json_truthy(quarters) || !quarters.is_array()) return;
    const std::size_t start = out.size();
    for (const Json& q : quarters) {
        // One incomplete quarter drops the whole text, as a partial list would look complete.
        // Cutting back to start keeps whatever the buffer held before the call.
        if (!q.is_object() || !q.contains("quarter") || !q.contains("p1") || !q.contains("p2")) {
            out.resize(start);
            return;
        }
        if (out.size() != start) out += " | ";
        out += 'Q';
        // A map with quarter 1, p1 28 and p2 25 gives "Q1: 28:25"; a second one follows after " |
        // ".
        append_number(out, safe_float(q["quarter"]), kFixed0);
        out += ": ";
        append_number(out, safe_float(q["p1"]), kFixed0);
        out += ':';
        append_number(out, safe_float(q["p2"]), kFixed0);
    }
}

// An unknown value comes back unchanged as a view of the argument, so the caller's text must
// outlive the result.
std::string_view confidence_text(std::string_view c) {
    if (c == "High") return "Высокая";
    if (c == "Medium") return "Средняя";
    if (c == "Low") return "Низкая";
    if (c == "Skip") return "Слабый сигнал";
    return c;
}

// Hands one row's cells, heading and text in column order, to `out` (a cell's text lives
// only until the next cell). Texts and numbers are put together in one scratch buffer, so
// a row costs no string of its own per cell.
template <class Out>
class Cells {
public:
    explicit Cells(Out& out) : out_(out) {}

    void put(std::string_view heading, std::string_view text) { out_(heading, text); }

    // A stored value's text: a stored string as it stands, anything else as text() writes it.
    void stored(std::string_view heading, const Json& v) {
        // A stored string is passed as a view of the record itself, without a copy through the
        // scratch buffer.
        if (v.is_string()) return put(heading, v.get_ref<const std::string&>());
        scratch_ = text(v);
        put(heading, scratch_);
    }

    // Outside text (the service's names, score and status): a leading ' before a formula.
    void outside(std::string_view heading, std::string_view t) {
        if (!csv_starts_formula(t)) return put(heading, t);
        // The buffer is overwritten before t is appended, so t must not be a view of scratch().
        scratch_.assign(1, '\'');
        scratch_ += t;
        put(heading, scratch_);
    }

    template <class V>
    void number(std::string_view heading, const V& v, const NumberFormat& f) {
        scratch_.clear();
        append_number(scratch_, v, f);
        put(heading, scratch_);
    }

    // For cells assembled from several parts. The caller clears it first and calls put() before
    // using stored(), outside() or number(), which may overwrite the buffer.
    std::string& scratch() { return scratch_; }

private:
    Out& out_;
    std::string scratch_;
};

// The members `keys` of `obj` (nullptr for each one missing), found in one pass over it
// rather than one search per cell.
template <std::size_t N>
void members_of(const Json& obj, const std::string_view (&keys)[N], const Json* (&out)[N]) {
    // N is deduced from both arrays, so a key list and an enum of different lengths do not
    // compile. The results point into obj and are valid only while it is alive and unchanged.
    std::fill(std::begin(out), std::end(out), nullptr);
    if (!obj.is_object()) return;
    for (const auto& [key, value] : obj.get_ref<const Json::object_t&>()) {
        const std::string_view k = key;
        for (std::size_t i = 0; i < N; ++i)
            if (!out[i] && k == keys[i]) {
                out[i] = &value;
                break;
            }
    }
}

// The six leading columns of both sports. The time comes separately because basketball puts the
// day in front of it.
template <class Out>
void common_cells(Cells<Out>& c, const MatchBasic& b, const std::string& time) {
    c.outside("Дата/Время", time);
    c.outside("Лига", b.league);
    c.outside("Хозяева", b.home);
    c.outside("Гости", b.away);
    c.outside("Счёт", b.score);
    c.outside("Статус", b.status);
}

// Every branch puts the same headings in the same order, with filler text where a prediction is
// missing. Rows are matched to the first row's headings by position alone, so a cell skipped for
// one match would shift its later columns.
template <class Out>
void football_cells(Cells<Out>& c, const MatchFull& m) {
    // The enum order must follow the key list below, since each name is the index of its key's
    // result.
    enum { X12, BTTS, HANDICAP, CI, LAMBDA_TOTAL, KEYS };
    const Json* p[KEYS];
    members_of(m.predictions, {"1x2", "btts", "handicap", "prob_ci", "lambda_total"}, p);
    const Json *x12 = p[X12], *btts = p[BTTS], *hcap = p[HANDICAP];
    const Json* ci = p[CI] ? p[CI] : &absent();
    const Json* lt = p[LAMBDA_TOTAL] ? p[LAMBDA_TOTAL] : &absent();
    common_cells(c, m.basic, m.basic.time);
    if (x12) c.stored("Исход (1X2)", item(*x12, 0, "1x2"));
    else c.put("Исход (1X2)", "-");
    // Without a 1x2 prediction the outcome shows "-" and the three probabilities show "0.00%". A
    // tuple that is present but has fewer than five values fails the export.
    c.number("1 вер.", x12 ? item(*x12, 2, "1x2") : zero(), kPercent2);
    c.number("X вер.", x12 ? item(*x12, 3, "1x2") : zero(), kPercent2);
    c.number("2 вер.", x12 ? item(*x12, 4, "1x2") : zero(), kPercent2);
    if (btts) c.stored("ОЗ", item(*btts, 1, "btts"));
    else c.put("ОЗ", "");
    if (hcap) c.stored("Фора", item(*hcap, 0, "handicap"));
    else c.put("Фора", "");
    c.number("ТБ 1.5 вер.", m.prob_tb15, kPercent2);
    std::string& s = c.scratch();
    s.clear();
    if (json_truthy(*ci)) {
        // Bounds of 0.55 and 0.62 give "55.0%-62.0%". A missing bound counts as zero, while a
        // missing or empty interval leaves the cell blank.
        const Json& lo = ci->is_object() && ci->contains("low") ? (*ci)["low"] : zero();
        const Json& hi = ci->is_object() && ci->contains("high") ? (*ci)["high"] : zero();
        append_number(s, lo, kPercent1);
        s += '-';
        append_number(s, hi, kPercent1);
    }
    c.put("CI 95%", s);
    const Json& kelly = json_member(m.value_1x2, "kelly_home");
    // Only a missing key reads as zero; a key that is present is formatted as stored, whatever its
    // type.
    c.number("Kelly П1", m.value_1x2.is_object() && m.value_1x2.contains("kelly_home") ? kelly : zero(), kPercent1);
    // A stored 0 is falsy too, so it leaves the cell blank rather than showing "0.00".
    if (json_truthy(*lt)) c.number("Ожидаемые голы", *lt, kFixed2);
    else c.put("Ожидаемые голы", "");
}

// Keeps the same rule as the football cells: each path puts all the headings in one fixed order,
// since later rows are aligned with the first by position.
template <class Out>
void basketball_cells(Cells<Out>& c, const MatchFull& m, std::optional<std::chrono::sys_days> first_day) {
    // The order must match the key list passed to members_of below.
    enum { PICK, TOTAL_PICK, HCAP_PICK, EXP_TOTAL, EXP_MARGIN, TOTAL_CI, MARGIN_CI, QUARTERS,
           CONFIDENCE, KELLY, SUMMARY, KEYS };
    const Json* p[KEYS];
    // An empty or false bb_predictions reads as an empty map.
    members_of(json_truthy(m.bb_predictions) ? m.bb_predictions : absent(),
               {"pick", "total_pick", "handicap_pick", "expected_total", "expected_margin", "total_ci",
                "margin_ci", "quarters", "confidence", "kelly", "ai_summary"},
               p);
    // Gives null for a missing key, so the cells below need no check of their own for it.
    auto bb = [&p](int k) -> const Json& { return p[k] ? *p[k] : absent(); };
    // The day in front of a later day's time, as the window's table shows it.
    common_cells(c, m.basic, bb_time_cell(m.basic, first_day));
    c.stored("Победитель (прогноз)", bb(PICK));
    c.number("Победитель вер.", m.prob_bb_winner, kPercent2);
    // The line of the engine's pick, not the model's own total text: that may name the other
    // side of a neighbouring line, and a row shows one total recommendation.
    if (const Json& pick = bb(TOTAL_PICK); pick.is_string()) {
        const std::string_view t = pick.get_ref<const std::string&>();
        // Only the part after the last space is shown: a pick of "Over 165.5" gives "165.5". A
        // pick without a space is shown whole.
        const auto blank = t.rfind(' ');
        c.put("Тотал (линия)", blank == std::string_view::npos ? t : t.substr(blank + 1));
    } else {
        c.stored("Тотал (линия)", pick);
    }
    c.stored("Тотал прогноз", bb(TOTAL_PICK));
    c.number("Тотал вер.", m.prob_bb_total, kPercent2);
    c.stored("Фора прогноз", bb(HCAP_PICK));
    c.number("Фора вер.", m.prob_bb_handicap, kPercent2);
    c.number("Ожид. тотал", safe_float(bb(EXP_TOTAL)), kFixed1);
    c.number("Ожид. разница", safe_float(bb(EXP_MARGIN)), kSigned1);
    const auto [t_lo, t_hi] = interval(bb(TOTAL_CI), "total_ci");
    const auto [m_lo, m_hi] = interval(bb(MARGIN_CI), "margin_ci");
    // Checked before the comparison with zero below, so that an upper bound of the wrong type
    // fails the export instead of being converted and perhaps hiding the interval.
    if (!t_hi->is_number() && !t_hi->is_boolean())
        throw std::runtime_error("interval bound is not a number: " + text(*t_hi));
    std::string& s = c.scratch();
    // The total's upper bound decides for both intervals. With a total of 150 to 180 and a margin
    // of -8 to 12 the cells read "150-180" and "-8…+12".
    if (safe_float(*t_hi) > 0) {
        s.clear();
        append_bound(s, *t_lo, kFixed0);
        s += '-';
        append_bound(s, *t_hi, kFixed0);
        c.put("95% тотал", s);
        // The buffer can be reused only because put() has already handed the total's text to the
        // sink.
        s.clear();
        append_bound(s, *m_lo, kSigned0);
        s += "\u2026";
        append_bound(s, *m_hi, kSigned0);
        c.put("95% разница", s);
    } else {
        c.put("95% тотал", "");
        c.put("95% разница", "");
    }
    s.clear();
    append_quarters(s, bb(QUARTERS));
    c.put("По четвертям", s);
    const Json& conf = bb(CONFIDENCE);
    if (conf.is_string()) {
        c.put("Уверенность", confidence_text(conf.get_ref<const std::string&>()));
    } else {
        // The text needs a name here: confidence_text may return a view of it, which must last
        // until put() is done.
        const std::string t = text(conf);
        c.put("Уверенность", confidence_text(t));
    }
    c.number("Kelly", safe_float(bb(KELLY)), kPercent2);
    const Json& summary = bb(SUMMARY);
    s.clear();
    if (json_truthy(summary)) {
        // The summary quotes team names at its start; its lines become one.
        const std::string t = summary.is_string() ? std::string() : text(summary);
        // A stored string is read in place; t holds text only for other types and must live as
        // long as body.
        const std::string_view body = summary.is_string() ? std::string_view(summary.get_ref<const std::string&>()) : t;
        // The check looks at the start of the summary itself, and the apostrophe goes in first so
        // that it stays the cell's first character.
        if (csv_starts_formula(body)) s += '\'';
        for (char ch : body) {
            if (ch == '\n') s += " | ";
            else s += ch;
        }
    }
    c.put("AI-сводка", s);
}

template <class Out>
void export_cells(Cells<Out>& c, const MatchFull& m, std::optional<std::chrono::sys_days> first_day) {
    // Any sport other than basketball gets the football columns, the same split by which the
    // callers choose a section or sheet.
    if (m.sport == kSportBasketball) basketball_cells(c, m, first_day);
    else football_cells(c, m);
}

// Collects the cells as an ExportRow.
struct RowOut {
    // Both views are copied into the row, because the cell's text is overwritten by the next one.
    ExportRow& row;
    void operator()(std::string_view heading, std::string_view text) const { row.emplace_back(heading, text); }
};

bool ends_with(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

ExportRow football_export_row(const MatchFull& m) {
    ExportRow row;
    // The six common columns and ten football ones.
    row.reserve(16);
    RowOut out{row};
    Cells<RowOut> c(out);
    football_cells(c, m);
    return row;
}

ExportRow basketball_export_row(const MatchFull& m, std::optional<std::chrono::sys_days> first_day) {
    ExportRow row;
    // The six common columns and fifteen basketball ones.
    row.reserve(21);
    RowOut out{row};
    Cells<RowOut> c(out);
    basketball_cells(c, m, first_day);
    return row;
}

// Splits the list by sport and keeps the list's order within each. The first day is worked out
// once over the whole list, so all basketball rows show their dates against the same day.
ExportRows build_export_rows(const std::vector<MatchFull>& matches) {
    ExportRows rows;
    rows.football.reserve(matches.size());
    const auto first_day = first_basketball_day(matches);
    for (const auto& m : matches) {
        if (m.sport == kSportBasketball) rows.basketball.push_back(basketball_export_row(m, first_day));
        else rows.football.push_back(football_export_row(m));
    }
    return rows;
}

// Each section that has rows gets a title line, a heading line, its rows and an empty line. An
// empty section is left out entirely, and when both are empty a single "Нет данных" line follows
// the byte order mark.
std::string split_csv_text(const std::vector<ExportRow>& football_rows,
                           const std::vector<ExportRow>& basketball_rows) {
    CsvWriter w;
    w.bom();
    // The file's size, near enough to write it without growing the buffer.
    std::size_t bytes = 64;
    for (const auto* rows : {&football_rows, &basketball_rows})
        for (const auto& r : *rows)
            for (const auto& [heading, value] : r) bytes += value.size() + 1;
    // Each value was counted with one byte for its separator; the extra sixteenth leaves room for
    // quoting and line ends. A low estimate costs only a reallocation.
    w.reserve(bytes + bytes / 16);
    auto section = [&](const char* title, const std::vector<ExportRow>& rows) {
        if (rows.empty()) return;
        w.row_of(std::vector<std::string_view>{title});
        std::vector<std::string_view> cells;
        // Headings are taken from the first row alone, which relies on all rows of a sport having
        // the same columns.
        for (const auto& [heading, value] : rows.front()) cells.push_back(heading);
        w.row_of(cells);
        for (const auto& r : rows) {
            cells.clear();
            for (const auto& [heading, value] : r) cells.push_back(value);
            w.row_of(cells);
        }
        w.row_of(std::vector<std::string_view>{});
    };
    section("=== ФУТБОЛ ===", football_rows);
    section("=== БАСКЕТБОЛ ===", basketball_rows);
    if (football_rows.empty() && basketball_rows.empty()) w.row_of(std::vector<std::string_view>{"Нет данных"});
    return w.take();
}

// Gives the same layout as split_csv_text without building rows in between. The counts are written
// only at the end, so an exception leaves the caller's values untouched; either pointer may be
// null.
std::string split_csv_from_records(const std::vector<MatchFull>& matches, std::size_t* football_rows,
                                   std::size_t* basketball_rows) {
    // One pass in list order (the first unreadable record is the one reported); the
    // basketball section is gathered beside the football one and follows it.
    CsvWriter sections[2];
    std::size_t counts[2] = {0, 0};
    // Only the football buffer gets the byte order mark. It comes first in the result even when it
    // holds no rows, so the mark always opens the text once.
    sections[0].bom();
    sections[0].reserve(matches.size() * 256);  // near enough: a row takes 180 to 300 bytes
    CsvWriter* w = nullptr;
    // Both sinks capture the pointer by reference, so moving w to the other buffer redirects the
    // cells without new Cells objects.
    auto cell = [&w](std::string_view, std::string_view text) { w->next_cell(text); };
    auto heading = [&w](std::string_view h, std::string_view) { w->next_cell(h); };
    Cells<decltype(cell)> cells(cell);
    Cells<decltype(heading)> headings(heading);
    const auto first_day = first_basketball_day(matches);
    for (const MatchFull& m : matches) {
        const int bb = m.sport == kSportBasketball ? 1 : 0;
        w = &sections[bb];
        // The first match of a sport passes through export_cells twice, once for the headings and
        // once for the values. A list of football, basketball, football ends with counts of 2 and
        // 1.
        if (counts[bb]++ == 0) {
            w->row_of({bb ? "=== БАСКЕТБОЛ ===" : "=== ФУТБОЛ ==="});
            export_cells(headings, m, first_day);  // a section's headings are its first row's
            w->end_row();
        }
        export_cells(cells, m, first_day);
        w->end_row();
    }
    std::string text = sections[0].take();
    // The empty line that closes a section, added only when the section has rows.
    if (counts[0]) text += "\r\n";
    if (counts[1]) {
        text += sections[1].str();
        text += "\r\n";
    }
    if (!counts[0] && !counts[1]) text += "Нет данных\r\n";
    if (football_rows) *football_rows = counts[0];
    if (basketball_rows) *basketball_rows = counts[1];
    return text;
}

bool _write_split_csv(const std::filesystem::path& path, const std::vector<ExportRow>& football_rows,
                      const std::vector<ExportRow>& basketball_rows, std::string* error) {
    return write_file_atomic(path, split_csv_text(football_rows, basketball_rows), error);
}

// Cuts a text to the format's limit, counted in UTF-16 units, and ends it with a mark that takes
// one unit. If the limit were 5, "abcdefg" would become "abcd…", while "abcde" would stay whole. A
// Cyrillic text may exceed the limit in bytes and still come back unchanged.
std::string xlsx_cell_text(std::string_view text) {
    // Fewer bytes than the limit are fewer units too: the usual cell costs no scan.
    if (text.size() <= XLSX_MAX_CELL_CHARS) return std::string(text);
    std::size_t pos = 0;
    std::size_t units = 0;
    std::size_t keep = 0;  // the end of the text that leaves one unit for the mark
    while (pos < text.size()) {
        const std::size_t start = pos;
        std::size_t n = 1;
        // Moving on by one byte after a decoding failure guarantees that the loop advances on
        // malformed input.
        if (utf8_next(text, pos) < 0) pos = start + 1;  // a stray byte counts as one
        else if (pos - start == 4) n = 2;               // a surrogate pair in the spreadsheet
        // keep moves only to the end of a whole character, so the cut never splits a UTF-8
        // sequence or leaves half of a surrogate pair.
        if (units + n <= XLSX_MAX_CELL_CHARS - 1) keep = pos;
        units += n;
        if (units > XLSX_MAX_CELL_CHARS) return std::string(text.substr(0, keep)) + "…";
    }
    return std::string(text);
}

bool write_export_workbook(const std::filesystem::path& path, const ExportRows& rows, std::string* error) {
    // The library loads with the first workbook; one that cannot be loaded fails the export
    // like a file that cannot be written.
    const XlsxApi& a = xlsx_api();
    if (!a.ok) {
        if (error) *error = a.error + ": '" + path.string() + "'";
        return false;
    }
    // The workbook is built beside the target and put in its place only when complete, so a failed
    // export does not leave a half-written file under the requested name.
    const auto tmp = sibling_path(path, ".tmp");
    lxw_workbook* wb = a.workbook_new(tmp.c_str());
    if (!wb) {
        if (error) *error = "cannot create the workbook: '" + tmp.string() + "'";
        return false;
    }
    lxw_error err = LXW_NO_ERROR;
    std::size_t cut_cells = 0;
    // Shares err with the code below: after the first failure the loops still run, but no further
    // cell is written and that first error is kept.
    auto sheet = [&](const char* name, const std::vector<ExportRow>& list) {
        lxw_worksheet* ws = a.workbook_add_worksheet(wb, name);
        if (!ws) {
            err = LXW_ERROR_MEMORY_MALLOC_FAILED;
            return;
        }
        if (list.empty()) return;
        lxw_col_t col = 0;
        for (const auto& [heading, value] : list.front()) {
            if (err == LXW_NO_ERROR) err = a.worksheet_write_string(ws, 0, col, heading.c_str(), nullptr);
            ++col;
        }
        // Row 0 holds the headings, so the data starts at row 1.
        lxw_row_t r = 1;
        for (const auto& row : list) {
            col = 0;
            for (const auto& [heading, value] : row) {
                // An empty text would be dropped as a blank cell anyway; skip the call.
                if (!value.empty() && err == LXW_NO_ERROR) {
                    // One text over the format's limit would fail the whole workbook.
                    if (value.size() > XLSX_MAX_CELL_CHARS) {
                        const std::string cut = xlsx_cell_text(value);
                        if (cut.size() != value.size()) ++cut_cells;
                        err = a.worksheet_write_string(ws, r, col, cut.c_str(), nullptr);
                    } else
                        err = a.worksheet_write_string(ws, r, col, value.c_str(), nullptr);
                }
                // The column advances for an empty text too; otherwise the later values would move
                // under the wrong headings.
                ++col;
            }
            ++r;
        }
    };
    if (!rows.football.empty()) sheet("Футбол", rows.football);
    if (!rows.basketball.empty()) sheet("Баскетбол", rows.basketball);
    // With no rows at all the workbook still gets one named, blank sheet.
    if (rows.football.empty() && rows.basketball.empty()) sheet("Пусто", {});
    if (cut_cells > 0)
        logger().warn("Экспорт: ячеек длиннее {} символов: {}, они обрезаны", XLSX_MAX_CELL_CHARS, cut_cells);
    // Called even after a write error, because closing is also what frees the workbook. An earlier
    // error takes precedence over one from closing.
    const lxw_error close_err = a.workbook_close(wb);
    if (err == LXW_NO_ERROR) err = close_err;
    if (err != LXW_NO_ERROR) {
        std::error_code ec;
        // The non-throwing overload is used so that a failed removal does not replace the error
        // being reported.
        std::filesystem::remove(tmp, ec);
        if (error) *error = std::string(a.lxw_strerror(err)) + ": '" + path.string() + "'";
        return false;
    }
    return commit_temp_file(tmp, path, error);
}

// With these two answers, a name that does not end in .csv gets the Workbook writer whenever
// spreadsheets are available. The other engine choices arise only when the longer overload is
// given different flags.
bool preferred_spreadsheet_engine_present() { return true; }
bool second_spreadsheet_engine_present() { return false; }

std::string csv_name_for(const std::string& filename) {
    // The five characters of ".xlsx" are replaced, so "day.xlsx" gives "day.csv"; a name without
    // that ending is returned as it is.
    if (ends_with(filename, ".xlsx")) return filename.substr(0, filename.size() - 5) + ".csv";
    return filename;
}

// The order decides: a CSV name wins over everything, then the lack of spreadsheet support, then
// the preferred engine, then the second one. The fallbacks to CSV also change the path, so callers
// must use the returned name and not the one they asked for.
ExportChoice choose_export_writer(const std::string& filename, bool spreadsheet_available,
                                  bool preferred_engine, bool second_engine) {
    // ".CSV" from a Windows habit or a caps-lock is the same request.
    if (filename.size() >= 4) {
        std::string tail = filename.substr(filename.size() - 4);
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which bytes of a non-ASCII name can be.
        for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (tail == ".csv") return {ExportWriter::SplitCsv, filename};
    }
    if (!spreadsheet_available) return {ExportWriter::SplitCsvNoSpreadsheet, csv_name_for(filename)};
    if (preferred_engine) return {ExportWriter::Workbook, filename};
    if (second_engine) return {ExportWriter::WorkbookSecondEngine, filename};
    return {ExportWriter::SplitCsvNoEngine, csv_name_for(filename)};
}

ExportChoice choose_export_writer(const std::string& filename) {
    return choose_export_writer(filename, facilities().PANDAS_AVAILABLE, preferred_spreadsheet_engine_present(),
                                second_spreadsheet_engine_present());
}

ExportOutcome do_export(const std::string& filename, const std::vector<MatchFull>& matches) {
    ExportOutcome out;
    // An empty list writes no file and is reported as information, yet error is filled so that
    // callers who look only at it have a text.
    if (matches.empty()) {
        out.kind = "info";
        out.message = "Нет данных";
        out.error = "Нет данных";
        return out;
    }
    const ExportChoice choice = choose_export_writer(filename);
    out.path = choice.path;
    try {
        std::string error;
        bool ok = false;
        const bool csv = choice.writer == ExportWriter::SplitCsv || choice.writer == ExportWriter::SplitCsvNoSpreadsheet ||
                         choice.writer == ExportWriter::SplitCsvNoEngine;
        if (csv) {
            const std::string text = split_csv_from_records(matches, &out.football_rows, &out.basketball_rows);
            ok = write_file_atomic(choice.path, text, &error);
        } else {
            const ExportRows rows = build_export_rows(matches);
            out.football_rows = rows.football.size();
            out.basketball_rows = rows.basketball.size();
            ok = write_export_workbook(choice.path, rows, &error);
        }
        // A writer that returns false joins the exceptions here, so the catch block below is the
        // one place that reports failures.
        if (!ok) throw std::runtime_error(error);
        out.ok = true;
        out.kind = "info";
        switch (choice.writer) {
        case ExportWriter::Workbook:
            out.message = file_notice("Сохранено в", choice.path,
                                      "(" + std::to_string(out.football_rows + out.basketball_rows) +
                                          " строк)");
            break;
        case ExportWriter::WorkbookSecondEngine:
            out.message = file_notice("Сохранено в", choice.path);
            break;
        case ExportWriter::SplitCsvNoEngine:
            out.kind = "warning";
            out.message = file_notice(std::string(PREFERRED_SPREADSHEET_ENGINE) +
                                          " не установлен. Раздельный CSV:",
                                      choice.path);
            break;
        // Covers a CSV that was asked for and one written because spreadsheets are unavailable;
        // both show the row counts per sport.
        default:
            out.message = file_notice("Раздельный CSV сохранён:", choice.path,
                                      "(⚽ " + std::to_string(out.football_rows) + " / 🏀 " +
                                          std::to_string(out.basketball_rows) + ")");
            break;
        }
    } catch (const std::exception& e) {
        // Reset because an exception can also come from building the message, after ok was already
        // set to true.
        out.ok = false;
        out.kind = "error";
        out.error = e.what();
        out.message = file_notice("Не удалось сохранить", choice.path, out.error);
        logger().error("Ошибка экспорта: {}", out.error);
    }
    return out;
}

// Puts the lead, the path and the tail on lines of their own; an empty tail adds no line break.
std::string file_notice(std::string_view lead, const std::string& path, std::string_view tail) {
    std::string out(lead);
    out += '\n';
    out += path;
    if (!tail.empty()) {
        out += '\n';
        out += tail;
    }
    return out;
}

bool export_match_list(const std::filesystem::path& path, const std::vector<MatchFull>& matches,
                       std::string* error) {
    const ExportOutcome out = do_export(path.string(), matches);
    if (!out.ok && error) *error = out.error;
    // The message from file_notice spans several lines, so it is folded into one for the log.
    // Failures are not logged here, as do_export has logged those it caught.
    if (out.ok) logger().info("[{}] {}", out.title, log_one_line(out.message));
    return out.ok;
}

}  // namespace tp
