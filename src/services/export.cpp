#include "services/export.h"

#include <stdexcept>

#include <xlsxwriter.h>

#include "app/facilities.h"
#include "app/logging.h"
#include "history/csv_writer.h"
#include "history/file_output.h"
#include "records/json.h"
#include "records/safe.h"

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
    if (!tuple.is_array() || tuple.size() <= i)
        throw std::runtime_error(std::string("predictions '") + key + "' has too few values");
    return tuple[i];
}

// An interval bound formatted directly: anything but a number fails the export.
std::string bound(const Json& v, const char* spec) {
    if (v.is_boolean()) return safe_format(v.get<bool>() ? 1.0 : 0.0, spec);
    if (!v.is_number()) throw std::runtime_error("interval bound is not a number: " + text(v));
    return safe_format(v.get<double>(), spec);
}

std::pair<Json, Json> interval(const Json& bb, const char* key) {
    const Json& v = json_member(bb, key);
    if (!json_truthy(v)) return {Json(0), Json(0)};
    if (!v.is_array() || v.size() < 2) throw std::runtime_error(std::string("interval '") + key + "' is not a pair");
    return {v[0], v[1]};
}

std::string quarters_text(const Json& quarters) {
    if (!json_truthy(quarters)) return "";
    if (!quarters.is_array()) return "";
    std::string out;
    for (const Json& q : quarters) {
        if (!q.is_object() || !q.contains("quarter") || !q.contains("p1") || !q.contains("p2")) return "";
        if (!out.empty()) out += " | ";
        out += "Q" + safe_format(safe_float(q["quarter"]), ".0f") + ": " + safe_format(safe_float(q["p1"]), ".0f") +
               ":" + safe_format(safe_float(q["p2"]), ".0f");
    }
    return out;
}

std::string confidence_text(const Json& v) {
    const std::string c = text(v);
    if (c == "High") return "Высокая";
    if (c == "Medium") return "Средняя";
    if (c == "Low") return "Низкая";
    if (c == "Skip") return "Слабый сигнал";
    return c;
}

std::string one_line(std::string s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '\n') out += " | ";
        else out.push_back(c);
    }
    return out;
}

// Every cell of the record's listed part comes from the service, the score and the status
// as much as the names.
void common_cells(ExportRow& row, const MatchBasic& b) {
    row.emplace_back("Дата/Время", csv_outside_text(b.time));
    row.emplace_back("Лига", csv_outside_text(b.league));
    row.emplace_back("Хозяева", csv_outside_text(b.home));
    row.emplace_back("Гости", csv_outside_text(b.away));
    row.emplace_back("Счёт", csv_outside_text(b.score));
    row.emplace_back("Статус", csv_outside_text(b.status));
}

bool ends_with(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

ExportRow football_export_row(const MatchFull& m) {
    const Json& pred = m.predictions;
    ExportRow row;
    row.reserve(16);
    common_cells(row, m.basic);
    const Json& x12 = json_member(pred, "1x2");
    const bool has_1x2 = pred.is_object() && pred.contains("1x2");
    row.emplace_back("Исход (1X2)", has_1x2 ? text(item(x12, 0, "1x2")) : "-");
    row.emplace_back("1 вер.", safe_format(has_1x2 ? item(x12, 2, "1x2") : Json(0), ".2%"));
    row.emplace_back("X вер.", safe_format(has_1x2 ? item(x12, 3, "1x2") : Json(0), ".2%"));
    row.emplace_back("2 вер.", safe_format(has_1x2 ? item(x12, 4, "1x2") : Json(0), ".2%"));
    const bool has_btts = pred.is_object() && pred.contains("btts");
    row.emplace_back("ОЗ", has_btts ? text(item(json_member(pred, "btts"), 1, "btts")) : "");
    const bool has_hcap = pred.is_object() && pred.contains("handicap");
    row.emplace_back("Фора", has_hcap ? text(item(json_member(pred, "handicap"), 0, "handicap")) : "");
    row.emplace_back("ТБ 1.5 вер.", safe_format(m.prob_tb15, ".2%"));
    const Json& ci = json_member(pred, "prob_ci");
    std::string ci_text;
    if (json_truthy(ci)) {
        const Json& lo = ci.is_object() && ci.contains("low") ? ci["low"] : Json(0);
        const Json& hi = ci.is_object() && ci.contains("high") ? ci["high"] : Json(0);
        ci_text = safe_format(lo, ".1%") + "-" + safe_format(hi, ".1%");
    }
    row.emplace_back("CI 95%", ci_text);
    const bool has_kelly = m.value_1x2.is_object() && m.value_1x2.contains("kelly_home");
    row.emplace_back("Kelly П1", safe_format(has_kelly ? m.value_1x2["kelly_home"] : Json(0), ".1%"));
    const Json& lt = json_member(pred, "lambda_total");
    row.emplace_back("Ожидаемые голы", json_truthy(lt) ? safe_format(lt, ".2f") : "");
    return row;
}

ExportRow basketball_export_row(const MatchFull& m) {
    const Json empty = Json::object();
    const Json& bb = json_truthy(m.bb_predictions) && m.bb_predictions.is_object() ? m.bb_predictions : empty;
    ExportRow row;
    row.reserve(21);
    common_cells(row, m.basic);
    row.emplace_back("Победитель (прогноз)", text(json_member(bb, "pick")));
    row.emplace_back("Победитель вер.", safe_format(m.prob_bb_winner, ".2%"));
    row.emplace_back("Тотал (линия)", text(json_member(bb, "total_line")));
    row.emplace_back("Тотал прогноз", text(json_member(bb, "total_pick")));
    row.emplace_back("Тотал вер.", safe_format(m.prob_bb_total, ".2%"));
    row.emplace_back("Фора прогноз", text(json_member(bb, "handicap_pick")));
    row.emplace_back("Фора вер.", safe_format(m.prob_bb_handicap, ".2%"));
    row.emplace_back("Ожид. тотал", safe_format(safe_float(json_member(bb, "expected_total")), ".1f"));
    row.emplace_back("Ожид. разница", safe_format(safe_float(json_member(bb, "expected_margin")), "+.1f"));
    const auto [t_lo, t_hi] = interval(bb, "total_ci");
    const auto [m_lo, m_hi] = interval(bb, "margin_ci");
    std::string total_cell, margin_cell;
    if (!t_hi.is_number() && !t_hi.is_boolean())
        throw std::runtime_error("interval bound is not a number: " + text(t_hi));
    if (safe_float(t_hi) > 0) {
        total_cell = bound(t_lo, ".0f") + "-" + bound(t_hi, ".0f");
        margin_cell = bound(m_lo, "+.0f") + "\u2026" + bound(m_hi, "+.0f");
    }
    row.emplace_back("95% тотал", total_cell);
    row.emplace_back("95% разница", margin_cell);
    row.emplace_back("По четвертям", quarters_text(json_member(bb, "quarters")));
    row.emplace_back("Уверенность", confidence_text(json_member(bb, "confidence")));
    row.emplace_back("Kelly", safe_format(safe_float(json_member(bb, "kelly")), ".2%"));
    const Json& summary = json_member(bb, "ai_summary");
    // The summary quotes team names at its start.
    row.emplace_back("AI-сводка", json_truthy(summary) ? csv_outside_text(one_line(text(summary))) : "");
    return row;
}

ExportRows build_export_rows(const std::vector<MatchFull>& matches) {
    ExportRows rows;
    rows.football.reserve(matches.size());
    for (const auto& m : matches) {
        if (m.sport == kSportBasketball) rows.basketball.push_back(basketball_export_row(m));
        else rows.football.push_back(football_export_row(m));
    }
    return rows;
}

std::string split_csv_text(const std::vector<ExportRow>& football_rows,
                           const std::vector<ExportRow>& basketball_rows) {
    CsvWriter w;
    w.bom();
    // The file's size, near enough to write it without growing the buffer.
    std::size_t bytes = 64;
    for (const auto* rows : {&football_rows, &basketball_rows})
        for (const auto& r : *rows)
            for (const auto& [heading, value] : r) bytes += value.size() + 1;
    w.reserve(bytes + bytes / 16);
    auto section = [&](const char* title, const std::vector<ExportRow>& rows) {
        if (rows.empty()) return;
        w.row_of(std::vector<std::string_view>{title});
        std::vector<std::string_view> cells;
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

bool _write_split_csv(const std::filesystem::path& path, const std::vector<ExportRow>& football_rows,
                      const std::vector<ExportRow>& basketball_rows, std::string* error) {
    return write_file_atomic(path, split_csv_text(football_rows, basketball_rows), error);
}

bool write_export_workbook(const std::filesystem::path& path, const ExportRows& rows, std::string* error) {
    const auto tmp = sibling_path(path, ".tmp");
    lxw_workbook* wb = workbook_new(tmp.c_str());
    if (!wb) {
        if (error) *error = "cannot create the workbook: '" + tmp.string() + "'";
        return false;
    }
    lxw_error err = LXW_NO_ERROR;
    auto sheet = [&](const char* name, const std::vector<ExportRow>& list) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, name);
        if (!ws) {
            err = LXW_ERROR_MEMORY_MALLOC_FAILED;
            return;
        }
        if (list.empty()) return;
        lxw_col_t col = 0;
        for (const auto& [heading, value] : list.front()) {
            if (err == LXW_NO_ERROR) err = worksheet_write_string(ws, 0, col, heading.c_str(), nullptr);
            ++col;
        }
        lxw_row_t r = 1;
        for (const auto& row : list) {
            col = 0;
            for (const auto& [heading, value] : row) {
                // An empty text would be dropped as a blank cell anyway; skip the call.
                if (!value.empty() && err == LXW_NO_ERROR)
                    err = worksheet_write_string(ws, r, col, value.c_str(), nullptr);
                ++col;
            }
            ++r;
        }
    };
    if (!rows.football.empty()) sheet("Футбол", rows.football);
    if (!rows.basketball.empty()) sheet("Баскетбол", rows.basketball);
    if (rows.football.empty() && rows.basketball.empty()) sheet("Пусто", {});
    const lxw_error close_err = workbook_close(wb);
    if (err == LXW_NO_ERROR) err = close_err;
    if (err != LXW_NO_ERROR) {
        std::error_code ec;
        std::filesystem::remove(tmp, ec);
        if (error) *error = std::string(lxw_strerror(err)) + ": '" + path.string() + "'";
        return false;
    }
    return commit_temp_file(tmp, path, error);
}

bool preferred_spreadsheet_engine_present() { return true; }
bool second_spreadsheet_engine_present() { return false; }

std::string csv_name_for(const std::string& filename) {
    if (ends_with(filename, ".xlsx")) return filename.substr(0, filename.size() - 5) + ".csv";
    return filename;
}

ExportChoice choose_export_writer(const std::string& filename, bool spreadsheet_available,
                                  bool preferred_engine, bool second_engine) {
    // ".CSV" from a Windows habit or a caps-lock is the same request.
    if (filename.size() >= 4) {
        std::string tail = filename.substr(filename.size() - 4);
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
    if (matches.empty()) {
        out.kind = "info";
        out.message = "Нет данных";
        out.error = "Нет данных";
        return out;
    }
    const ExportChoice choice = choose_export_writer(filename);
    out.path = choice.path;
    try {
        const ExportRows rows = build_export_rows(matches);
        out.football_rows = rows.football.size();
        out.basketball_rows = rows.basketball.size();
        std::string error;
        bool ok = false;
        const bool csv = choice.writer == ExportWriter::SplitCsv || choice.writer == ExportWriter::SplitCsvNoSpreadsheet ||
                         choice.writer == ExportWriter::SplitCsvNoEngine;
        if (csv) ok = _write_split_csv(choice.path, rows.football, rows.basketball, &error);
        else ok = write_export_workbook(choice.path, rows, &error);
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
        default:
            out.message = file_notice("Раздельный CSV сохранён:", choice.path,
                                      "(⚽ " + std::to_string(out.football_rows) + " / 🏀 " +
                                          std::to_string(out.basketball_rows) + ")");
            break;
        }
    } catch (const std::exception& e) {
        out.ok = false;
        out.kind = "error";
        out.error = e.what();
        out.message = file_notice("Не удалось сохранить", choice.path, out.error);
        logger().error("Ошибка экспорта: {}", out.error);
    }
    return out;
}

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
    if (out.ok) logger().info("[{}] {}", out.title, log_one_line(out.message));
    return out.ok;
}

}  // namespace tp
