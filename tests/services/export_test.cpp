/*
 * Checks how match records become an export: rows of heading and text pairs, then a two-section
 * CSV, a workbook with a sheet per sport, or paragraphs of a PDF. Two fixtures, one football and
 * one basketball record, feed most of the tests, which change a field or two and compare cells
 * found by heading or by column position. The same values are followed down several roads, from
 * rows, straight from records and through the file-writing entry points, because these must agree.
 * Changing a fixture value or the order of a heading list therefore moves expected strings in
 * several tests at once.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <vector>

#include "records/json.h"
#include "records/safe.h"
#include "services/export.h"
#include "services/pdf_report.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace tp::test {
namespace {

namespace fs = std::filesystem;

// Returns the first cell under the heading. A missing column records a failure without stopping
// the test, so a caller that expects an empty cell still fails although the returned text is also
// empty.
std::string cell(const ExportRow& row, const std::string& heading) {
    for (const auto& [h, v] : row)
        if (h == heading) return v;
    ADD_FAILURE() << "no column " << heading;
    return "";
}

// Keeps the order of the row, so comparing the result with a heading list checks column order as
// well as names.
std::vector<std::string> headings(const ExportRow& row) {
    std::vector<std::string> out;
    for (const auto& [h, v] : row) out.push_back(h);
    return out;
}

// The home name and the league start with formula characters on purpose, so rows made from this
// record show the leading apostrophe. The numbers have more digits than the cells print, which
// makes rounding visible: 2.876 becomes 2.88.
MatchFull football_full() {
    MatchFull m;
    m.basic.id = "11";
    m.basic.home = "=HYPERLINK(\"http://x\")";
    m.basic.away = "Спартак";
    m.basic.score = "2-1";
    m.basic.time = "18:30";
    m.basic.status = "live";
    m.basic.league = "+Лига";
    m.prob_tb15 = 0.8123;
    // In "1x2" the first item is the pick, the second an explanation that has no column, and the
    // last three the chances of 1, X and 2. The cell for "btts" takes the second item of its pair,
    // while the one for "handicap" takes the first.
    m.predictions = {{"1x2", {"1", "объяснение", 0.5512, 0.25, 0.1988}},
                     {"btts", {true, "Вероятность ОЗ: 61.0%"}},
                     {"handicap", {"Ф1(-1)", "текст"}},
                     {"prob_ci", {{"low", 0.7512}, {"high", 0.8734}, {"std", 0.03}}},
                     {"lambda_total", 2.876}};
    m.value_1x2 = {{"kelly_home", 0.0123}};
    return m;
}

// A record with each optional basketball prediction filled in. The away name starts with a minus
// to trigger the formula guard, the summary has line breaks that must be joined, and "Skip" is a
// confidence code that is shown as a Russian phrase.
MatchFull basketball_full() {
    MatchFull m = make_basketball_match("bb_u", "Альфа", "-Бета", "20:00", "upcoming", "ВТБ", "u", "");
    m.prob_bb_winner = 0.629;
    m.prob_bb_total = 0.551;
    m.prob_bb_handicap = 0.574;
    m.bb_predictions = {{"pick", "P1"},
                        // The model's text and the engine's pick at neighbouring lines.
                        {"total_line", "Тотал очков МЕНЬШЕ 163.0"},
                        {"total_pick", "БОЛЬШЕ 162.5"},
                        {"handicap_pick", "P1 -4.5"},
                        {"expected_total", 162.9},
                        {"expected_margin", 4.1},
                        {"total_ci", {148.2, 176.4}},
                        {"margin_ci", {-12.3, 8.4}},
                        {"quarters", Json::array({{{"quarter", 1}, {"p1", 27.4}, {"p2", 25.0}},
                                                  {{"quarter", 2}, {"p1", 26.0}, {"p2", 24.2}}})},
                        {"confidence", "Skip"},
                        {"kelly", 0.0125},
                        {"ai_summary", "строка 1\nстрока 2\nстрока 3"}};
    return m;
}

// The order is part of the contract: the row test compares the whole list, and the workbook tests
// address cells by position, with 2 for the home team and 7 for the chance of a home win.
const std::vector<std::string> kFootballHeadings = {
    "Дата/Время", "Лига", "Хозяева", "Гости", "Счёт", "Статус", "Исход (1X2)", "1 вер.", "X вер.", "2 вер.",
    "ОЗ", "Фора", "ТБ 1.5 вер.", "CI 95%", "Kelly П1", "Ожидаемые голы"};
// There are 21 columns. The workbook tests rely on position 16 being the margin interval and 20
// the summary, so a column inserted before them shifts those checks.
const std::vector<std::string> kBasketballHeadings = {
    "Дата/Время", "Лига", "Хозяева", "Гости", "Счёт", "Статус", "Победитель (прогноз)", "Победитель вер.",
    "Тотал (линия)", "Тотал прогноз", "Тотал вер.", "Фора прогноз", "Фора вер.", "Ожид. тотал", "Ожид. разница",
    "95% тотал", "95% разница", "По четвертям", "Уверенность", "Kelly", "AI-сводка"};


// Path and tail each start a new line, and an empty tail adds no line break at the end, as the
// second case shows.
TEST(ExportNotice, ThePathStandsOnALineOfItsOwn) {
    const struct {
        const char* lead;
        const char* path;
        const char* tail;
        const char* text;
    } cases[] = {
        {"Сохранено в", "/home/u/Прогнозы 27.12.xlsx", "(3 строк)", "Сохранено в\n/home/u/Прогнозы 27.12.xlsx\n(3 строк)"},
        {"Сохранено в", "/tmp/a.xlsx", "", "Сохранено в\n/tmp/a.xlsx"},
        {"Не удалось сохранить", "/ro/x.pdf", "Permission denied", "Не удалось сохранить\n/ro/x.pdf\nPermission denied"},
    };
    for (const auto& c : cases) EXPECT_EQ(file_notice(c.lead, c.path, c.tail), c.text) << c.path;
}

TEST(ExportRows, FootballFullAndEmpty) {
    const auto row = football_export_row(football_full());
    EXPECT_EQ(headings(row), kFootballHeadings);
    // Chances are printed with two decimals, but the interval and Kelly with one: 0.7512 and
    // 0.8734 give 75.1%-87.3%, and 0.0123 gives 1.2%.
    const std::pair<const char*, const char*> want[] = {
        {"Лига", "'+Лига"}, {"Хозяева", "'=HYPERLINK(\"http://x\")"}, {"Гости", "Спартак"},
        {"Исход (1X2)", "1"}, {"1 вер.", "55.12%"}, {"X вер.", "25.00%"}, {"2 вер.", "19.88%"},
        {"ОЗ", "Вероятность ОЗ: 61.0%"}, {"Фора", "Ф1(-1)"}, {"ТБ 1.5 вер.", "81.23%"},
        {"CI 95%", "75.1%-87.3%"}, {"Kelly П1", "1.2%"}, {"Ожидаемые голы", "2.88"}, {"Счёт", "2-1"}};
    for (const auto& [h, v] : want) EXPECT_EQ(cell(row, h), v) << h;

    // With no prediction data the cells differ by kind: the pick becomes a dash, the chances and
    // Kelly print as zero, and the interval, handicap and expected goals stay blank. The chance
    // set directly on the record is still printed.
    MatchFull bare;
    bare.basic.home = "A";
    bare.prob_tb15 = 0.5;
    const auto e = football_export_row(bare);
    const std::pair<const char*, const char*> empty[] = {
        {"Исход (1X2)", "-"}, {"1 вер.", "0.00%"}, {"X вер.", "0.00%"}, {"2 вер.", "0.00%"}, {"ОЗ", ""},
        {"Фора", ""}, {"CI 95%", ""}, {"Kelly П1", "0.0%"}, {"Ожидаемые голы", ""}, {"ТБ 1.5 вер.", "50.00%"}};
    for (const auto& [h, v] : empty) EXPECT_EQ(cell(e, h), v) << h;

    // Missing "1x2" data is tolerated, as the record above shows, but a list too short to hold the
    // three chances must throw instead of being exported as zeros.
    MatchFull broken = football_full();
    broken.predictions["1x2"] = Json::array({"1", "x"});
    EXPECT_THROW(football_export_row(broken), std::runtime_error);
}

TEST(ExportRows, BasketballFullAndEmpty) {
    const auto row = basketball_export_row(basketball_full());
    EXPECT_EQ(headings(row), kBasketballHeadings);
    // The line cell shows 162.5, taken from the engine's pick and not from the 163.0 in the
    // model's text. Intervals are rounded to whole numbers, and the margin carries signs: -12.3
    // and 8.4 become -12…+8. Quarter scores are rounded too, so 27.4 and 25.0 give 27:25.
    const std::pair<const char*, const char*> want[] = {
        {"Гости", "'-Бета"}, {"Победитель (прогноз)", "P1"}, {"Победитель вер.", "62.90%"},
        {"Тотал (линия)", "162.5"}, {"Тотал прогноз", "БОЛЬШЕ 162.5"},
        {"Тотал вер.", "55.10%"}, {"Фора прогноз", "P1 -4.5"}, {"Фора вер.", "57.40%"},
        {"Ожид. тотал", "162.9"}, {"Ожид. разница", "+4.1"}, {"95% тотал", "148-176"},
        {"95% разница", "-12…+8"}, {"По четвертям", "Q1: 27:25 | Q2: 26:24"},
        {"Уверенность", "Слабый сигнал"}, {"Kelly", "1.25%"}, {"AI-сводка", "строка 1 | строка 2 | строка 3"}};
    for (const auto& [h, v] : want) EXPECT_EQ(cell(row, h), v) << h;
    // One total recommendation per row: the model's own text appears nowhere.
    for (const auto& [h, v] : row) {
        EXPECT_EQ(v.find("163.0"), std::string::npos) << h << ": " << v;
        EXPECT_EQ(v.find("МЕНЬШЕ"), std::string::npos) << h << ": " << v;
    }

    // Unlike expected goals in football, a missing expected total or margin prints as a zero, the
    // margin with its plus sign, while the intervals and quarters stay blank.
    MatchFull bare = make_basketball_match("bb_e", "A", "B", "", "upcoming", "", "u", "");
    bare.prob_bb_winner = 0.5;
    const auto e = basketball_export_row(bare);
    const std::pair<const char*, const char*> empty[] = {
        {"Победитель (прогноз)", ""}, {"Победитель вер.", "50.00%"}, {"Тотал (линия)", ""}, {"95% тотал", ""},
        {"95% разница", ""}, {"По четвертям", ""}, {"Уверенность", ""}, {"AI-сводка", ""},
        {"Ожид. тотал", "0.0"}, {"Ожид. разница", "+0.0"}, {"Kelly", "0.00%"}, {"Тотал вер.", "0.00%"}};
    for (const auto& [h, v] : empty) EXPECT_EQ(cell(e, h), v) << h;
}

// A basketball list over several days: the sheet, the CSV and the PDF write a later day's game
// with its day in front, as the window's table does.
TEST(ExportRows, ALaterDaysGameCarriesItsDayAsInTheWindow) {
    using namespace std::chrono;
    // The stored time text holds the hour alone, so a day in the output can come only from the
    // start moment set here.
    auto game = [](const char* home, unsigned day, int hour) {
        MatchFull m = make_basketball_match(std::string("bb_") + home, home, "Гости", std::to_string(hour) + ":00",
                                            "upcoming", "ВТБ", "u", "");
        m.basic.start_dt = DateTime{sys_days{year{2026} / 12 / day} + hours{hour}, std::nullopt};
        return m;
    };
    // Two games fall on the 27th and one on the 28th, so just the middle basketball game gets its
    // day. The football record between them must not appear in the basketball rows or disturb
    // their order, which stays that of the list and is not sorted by time.
    const std::vector<MatchFull> list = {game("Альфа", 27, 19), football_full(), game("Бета", 28, 16),
                                         game("Гамма", 27, 21)};
    const std::vector<std::string> want = {"19:00", "28.12 16:00", "21:00"};
    std::vector<std::string> sheet;
    for (const auto& row : build_export_rows(list).basketball) sheet.push_back(cell(row, "Дата/Время"));
    EXPECT_EQ(sheet, want);
    // The date is the first column, so the line break in the search text proves that the day opens
    // the row. The two null pointers show that the section counts are optional.
    const std::string csv = split_csv_from_records(list, nullptr, nullptr);
    EXPECT_NE(csv.find("\r\n28.12 16:00;"), std::string::npos) << csv;
    const PdfReport pdf = build_pdf_report(list, "1.0");
    // Counting paragraphs instead of searching for one also catches the dated time being printed
    // twice.
    std::size_t with_day = 0;
    for (const auto& item : pdf.flow)
        if (item.kind == PdfElement::Kind::Paragraph && item.text.find("28.12 16:00") != std::string::npos) ++with_day;
    EXPECT_EQ(with_day, 1u);
    // A row alone has no list to compare with: the time as stored.
    EXPECT_EQ(cell(basketball_export_row(list[2]), "Дата/Время"), "16:00");
}

// Each case lays a few keys over the full basketball record, so the cell named in the case can be
// traced to those keys alone.
TEST(ExportRows, BasketballCellRules) {
    struct Case {
        const char* name;
        Json change;
        const char* heading;
        const char* want;
    };
    // The first case shows a link between two cells: a total interval that ends at zero blanks the
    // margin interval, although -5 to 5 is usable by itself. Known confidence codes are translated
    // and an unknown one is passed through. Quarters of the wrong shape give an empty cell and not
    // an error.
    const Case cases[] = {
        {"total high end zero", {{"total_ci", {0, 0}}, {"margin_ci", {-5, 5}}}, "95% разница", ""},
        {"margin below zero", {{"total_ci", {150, 178}}, {"margin_ci", {-27.4, -3.2}}}, "95% разница", "-27…-3"},
        {"other confidence", {{"confidence", "Unknown"}}, "Уверенность", "Unknown"},
        {"high", {{"confidence", "High"}}, "Уверенность", "Высокая"},
        {"medium", {{"confidence", "Medium"}}, "Уверенность", "Средняя"},
        {"low", {{"confidence", "Low"}}, "Уверенность", "Низкая"},
        {"quarters not maps", {{"quarters", {1, 2}}}, "По четвертям", ""},
        {"quarters a text", {{"quarters", "Q1"}}, "По четвертям", ""},
        {"quarter without p2", {{"quarters", Json::array({{{"quarter", 1}, {"p1", 2}}})}}, "По четвертям", ""},
    };
    for (const auto& c : cases) {
        MatchFull m = basketball_full();
        for (const auto& [k, v] : c.change.items()) m.bb_predictions[k] = v;
        const auto row = basketball_export_row(m);
        EXPECT_EQ(cell(row, c.heading), c.want) << c.name;
        // Bad data may blank a cell but must not drop its column, or the values after it would
        // slide under the wrong headings.
        EXPECT_EQ(row.size(), 21u) << c.name;
    }
    // Unlike malformed quarters, a total interval whose ends are not numbers makes the whole row
    // throw.
    MatchFull bad = basketball_full();
    bad.bb_predictions["total_ci"] = {"a", "b"};
    EXPECT_THROW(basketball_export_row(bad), std::runtime_error);
}

// The flags stand for whether a spreadsheet can be written at all, whether the preferred engine is
// there, and whether the second one is. The returned path can differ from the one asked for, so
// callers must write to and report the returned one.
TEST(ExportChoice, Table) {
    struct Case {
        const char* name;
        bool sheet, preferred, second;
        ExportWriter writer;
        const char* path;
    };
    // A .csv ending in any letter case selects the CSV writer, but a bare "csv" without the dot
    // does not. When a workbook cannot be written, a final .xlsx is swapped for .csv:
    // "a.xlsx/day.xlsx" becomes "a.xlsx/day.csv" with its folder untouched. The swap is
    // case-sensitive, and other endings are kept, so "day.txt" stays as it is.
    const Case cases[] = {
        {"day.csv", true, true, false, ExportWriter::SplitCsv, "day.csv"},
        {"day.xlsx", true, true, false, ExportWriter::Workbook, "day.xlsx"},
        {"day.xlsx", false, true, false, ExportWriter::SplitCsvNoSpreadsheet, "day.csv"},
        {"day.txt", false, true, false, ExportWriter::SplitCsvNoSpreadsheet, "day.txt"},
        {"day.XLSX", false, true, false, ExportWriter::SplitCsvNoSpreadsheet, "day.XLSX"},
        {"a.xlsx/day.xlsx", false, true, false, ExportWriter::SplitCsvNoSpreadsheet, "a.xlsx/day.csv"},
        {"day.xlsx", true, false, true, ExportWriter::WorkbookSecondEngine, "day.xlsx"},
        {"day.xlsx", true, false, false, ExportWriter::SplitCsvNoEngine, "day.csv"},
        {"day.CSV", true, true, false, ExportWriter::SplitCsv, "day.CSV"},
        {"day.Csv", true, true, false, ExportWriter::SplitCsv, "day.Csv"},
        {"csv", true, true, false, ExportWriter::Workbook, "csv"},
    };
    for (const auto& c : cases) {
        const auto got = choose_export_writer(c.name, c.sheet, c.preferred, c.second);
        EXPECT_EQ(got.writer, c.writer) << c.name;
        EXPECT_EQ(got.path, c.path) << c.name;
    }
}

TEST(SplitCsv, MatchesTheGoldenFile) {
    // The cells cover what decides quoting: the separator, double quotes, a line break, an empty
    // cell, one made of spaces and plain text.
    const std::vector<ExportRow> football = {{{"A", "1"}, {"B", "x;y"}, {"C", ""}},
                                             {{"A", ""}, {"B", "say \"hi\""}, {"C", "  "}}};
    const std::vector<ExportRow> basketball = {{{"D", "two\nlines"}, {"E", "50%"}}};
    TempDir dir;
    write_file(dir / "out.csv", std::string(3000, 'z'));  // replaced whole
    // Stops the test on failure, since the comparison below would otherwise read the old filler
    // bytes.
    ASSERT_TRUE(_write_split_csv(dir / "out.csv", football, basketball));
    EXPECT_EQ(read_file(dir / "out.csv"), read_file(fs::path(TABLORA_SOURCE_DIR) / "tests/services/data/split_export.csv"));
    // Even with no rows the text starts with the UTF-8 byte order mark and says that there is no
    // data, so it is not empty.
    EXPECT_EQ(split_csv_text({}, {}), "\xEF\xBB\xBFНет данных\r\n");
    // The football section closes with a blank line even when no basketball section follows, and
    // then the basketball title must be absent too.
    EXPECT_EQ(split_csv_text(football, {}).substr(split_csv_text(football, {}).size() - 4), "\r\n\r\n");
    EXPECT_EQ(split_csv_text(football, {}).find("БАСКЕТБОЛ"), std::string::npos);
}

TEST(SplitCsv, HeaderRowsOfTheExport) {
    const auto rows = build_export_rows({football_full(), basketball_full()});
    const std::string text = split_csv_text(rows.football, rows.basketball);
    // The line breaks on both sides pin the headings to a whole line, so an extra column at either
    // end would be noticed.
    EXPECT_NE(text.find("\r\nДата/Время;Лига;Хозяева;Гости;Счёт;Статус;Исход (1X2);1 вер.;X вер.;2 вер.;ОЗ;Фора;"
                        "ТБ 1.5 вер.;CI 95%;Kelly П1;Ожидаемые голы\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("\r\nДата/Время;Лига;Хозяева;Гости;Счёт;Статус;Победитель (прогноз);Победитель вер.;"
                        "Тотал (линия);Тотал прогноз;Тотал вер.;Фора прогноз;Фора вер.;Ожид. тотал;"
                        "Ожид. разница;95% тотал;95% разница;По четвертям;Уверенность;Kelly;AI-сводка\r\n"),
              std::string::npos);
    // The guard comes before the quoting: the apostrophe stands inside the outer quotes, and the
    // quotes of the original text are doubled.
    EXPECT_NE(text.find(";\"'=HYPERLINK(\"\"http://x\"\")\";"), std::string::npos);
}

TEST(ExportRows, NumberCellsReadAsSafeFormatWritesThem) {
    // Every number cell against safe_format with the cell's spec, for values at the edges:
    // signed zeros, NaN, infinities, the largest and smallest doubles, exact ties (which
    // round to even), values just beside a tie, and stored integers and bools.
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Json> values = {
        0.0, -0.0, nan, -nan, inf, -inf, 0.5, 1.5, 2.5, -0.5, -2.5, 0.125, 0.375, 0.00125, 0.0125, 0.005, 0.015,
        0.045, 2.675, -0.04, -0.004, 0.0499999, 0.05, 1e-7, 5e-324, 2.2250738585072014e-308, 1e16, 123456789.125,
        9.995, 99.995, 0.1 + 0.2, 1.0 / 3, -2.0 / 3, 1e300, -1e300, std::numeric_limits<double>::max(),
        -std::numeric_limits<double>::max(), 7, -3, 0, std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::uint64_t>::max(), true, false};
    for (const Json& v : values) {
        const std::string name = json_dump(v);
        // The chances held directly on the record are doubles, so their cells are compared with
        // the converted number, while the football cells read from prediction data are compared
        // with the stored value itself.
        const double d = safe_float(v);
        MatchFull f = football_full();
        f.prob_tb15 = d;
        f.predictions["1x2"] = {"1", "x", v, v, v};
        f.predictions["prob_ci"] = {{"low", v}, {"high", v}};
        f.predictions["lambda_total"] = v;
        f.value_1x2 = {{"kelly_home", v}};
        const ExportRow fr = football_export_row(f);
        for (const char* h : {"1 вер.", "X вер.", "2 вер."}) EXPECT_EQ(cell(fr, h), safe_format(v, ".2%")) << h << " " << name;
        EXPECT_EQ(cell(fr, "ТБ 1.5 вер."), safe_format(d, ".2%")) << name;
        EXPECT_EQ(cell(fr, "CI 95%"), safe_format(v, ".1%") + "-" + safe_format(v, ".1%")) << name;
        EXPECT_EQ(cell(fr, "Kelly П1"), safe_format(v, ".1%")) << name;
        // A falsy value such as 0 or false leaves expected goals blank, so it must not be compared
        // with a formatted zero.
        EXPECT_EQ(cell(fr, "Ожидаемые голы"), json_truthy(v) ? safe_format(v, ".2f") : "") << name;

        MatchFull b = basketball_full();
        b.prob_bb_winner = b.prob_bb_total = b.prob_bb_handicap = d;
        b.bb_predictions["expected_total"] = v;
        b.bb_predictions["expected_margin"] = v;
        // The upper end stays at 150 because a zero there would blank the margin cell, as the cell
        // rules above show. With the value under test in that place, the margin check would fail
        // for 0, -0.0 and false.
        b.bb_predictions["total_ci"] = {v, 150.0};
        b.bb_predictions["margin_ci"] = {v, v};
        b.bb_predictions["quarters"] = Json::array({{{"quarter", v}, {"p1", v}, {"p2", 1}}});
        b.bb_predictions["kelly"] = v;
        const ExportRow br = basketball_export_row(b);
        // Kelly is printed here with two decimals, against one in the football row, and like the
        // other basketball numbers it is compared after conversion to a double.
        for (const char* h : {"Победитель вер.", "Тотал вер.", "Фора вер.", "Kelly"})
            EXPECT_EQ(cell(br, h), safe_format(d, ".2%")) << h << " " << name;
        EXPECT_EQ(cell(br, "Ожид. тотал"), safe_format(d, ".1f")) << name;
        EXPECT_EQ(cell(br, "Ожид. разница"), safe_format(d, "+.1f")) << name;
        EXPECT_EQ(cell(br, "95% тотал"), safe_format(d, ".0f") + "-150") << name;
        EXPECT_EQ(cell(br, "95% разница"), safe_format(d, "+.0f") + "…" + safe_format(d, "+.0f")) << name;
        EXPECT_EQ(cell(br, "По четвертям"), "Q" + safe_format(d, ".0f") + ": " + safe_format(d, ".0f") + ":1") << name;

        // Written straight from the records, the file has the bytes of the rows' file.
        const std::vector<MatchFull> list = {f, b};
        const ExportRows rows = build_export_rows(list);
        EXPECT_EQ(split_csv_from_records(list), split_csv_text(rows.football, rows.basketball)) << name;
    }
}

TEST(SplitCsv, WrittenFromTheRecordsAsFromTheRows) {
    // Sections in their order whatever the order of the list, each with its first row's
    // headings; quoting, formula guards, empty and odd prediction data.
    MatchFull quoted = football_full();
    // The separator, quotes and a line break in one name make the quoting of both CSV roads
    // matter.
    quoted.basic.home = "Клуб; \"Звезда\"\r\nвторая";
    quoted.basic.away = "-1";
    MatchFull bare;
    bare.basic.home = "@A";
    // Prediction data that is a list, null or false instead of a map must be tolerated by both
    // roads, and with the same bytes.
    bare.predictions = Json::array({1, 2});
    bare.value_1x2 = nullptr;
    MatchFull odd = football_full();
    // These values have the right keys but the wrong types. The checks at the end of the test fix
    // the outcome for several of them: a non-empty interval without its ends reads as 0.0%-0.0%,
    // and a number stored as text becomes a long dash and is not parsed.
    odd.predictions["prob_ci"] = Json::array({1});
    odd.predictions["lambda_total"] = "2.5";
    odd.predictions["1x2"] = {1, nullptr, "0.5", Json::object(), Json::array()};
    odd.predictions["btts"] = {true, 0.61};
    MatchFull bb_bare = make_basketball_match("bb_e", "A", "B", "", "upcoming", "", "u", "");
    bb_bare.bb_predictions = false;
    MatchFull bb_odd = basketball_full();
    bb_odd.bb_predictions["confidence"] = 3;
    bb_odd.bb_predictions["ai_summary"] = "=1\n\nдве; строки \"x\"";
    bb_odd.bb_predictions["total_ci"] = {true, true};
    bb_odd.bb_predictions["pick"] = {{"a", 1}};
    // The first list opens with a basketball record and mixes both sports, so the sections must be
    // gathered across the list. The others leave one section or both without rows.
    const std::vector<std::vector<MatchFull>> lists = {
        {bb_odd, quoted, bb_bare, bare, odd, basketball_full(), football_full()},
        {bb_bare, basketball_full()},
        {bare},
        {},
    };
    for (std::size_t i = 0; i < lists.size(); ++i) {
        const ExportRows rows = build_export_rows(lists[i]);
        // Neither count can really be 99 here, so a count left unset is caught, including for the
        // empty list, where a start of 0 would hide it.
        std::size_t football = 99, basketball = 99;
        EXPECT_EQ(split_csv_from_records(lists[i], &football, &basketball), split_csv_text(rows.football, rows.basketball))
            << "list " << i;
        EXPECT_EQ(football, rows.football.size()) << "list " << i;
        EXPECT_EQ(basketball, rows.basketball.size()) << "list " << i;
    }
    const ExportRow odd_row = football_export_row(odd);
    EXPECT_EQ(cell(odd_row, "CI 95%"), "0.0%-0.0%");
    EXPECT_EQ(cell(odd_row, "Ожидаемые голы"), "—");
    EXPECT_EQ(cell(odd_row, "Исход (1X2)"), "1");
    EXPECT_EQ(cell(odd_row, "1 вер."), "—");
    EXPECT_EQ(cell(odd_row, "ОЗ"), "0.61");
    const ExportRow bb_row = basketball_export_row(bb_odd);
    // The empty line of the summary survives as an empty part between two separators, and the
    // apostrophe is added once at the front.
    EXPECT_EQ(cell(bb_row, "AI-сводка"), "'=1 |  | две; строки \"x\"");
    EXPECT_EQ(cell(bb_row, "Уверенность"), "3");
    EXPECT_EQ(cell(bb_row, "95% тотал"), "1-1");
    // A pick that is a map is written as its JSON text and does not make the row fail.
    EXPECT_EQ(cell(bb_row, "Победитель (прогноз)"), "{\"a\": 1}");
}

TEST(ExportRows, ServiceTextNeverStartsAFormulaOwnNumbersStayAsTheyAre) {
    // Every cell that comes from the service, with each character that starts a formula.
    struct Case {
        const char* heading;
        std::string MatchBasic::*field;
    };
    // Both sports share these six fields, so one table of member pointers serves the football and
    // the basketball row alike.
    const Case fields[] = {{"Дата/Время", &MatchBasic::time}, {"Лига", &MatchBasic::league},
                           {"Хозяева", &MatchBasic::home},     {"Гости", &MatchBasic::away},
                           {"Счёт", &MatchBasic::score},       {"Статус", &MatchBasic::status}};
    // Tab and carriage return are included because they are guarded like the visible characters.
    // The failure messages print the character's code, as these two could not be seen in the
    // output.
    for (const char* lead : {"=", "+", "-", "@", "\t", "\r"}) {
        const std::string evil = std::string(lead) + "HYPERLINK(\"http://x\")";
        for (const auto& c : fields) {
            MatchFull f = football_full();
            f.basic.*c.field = evil;
            MatchFull b = basketball_full();
            b.basic.*c.field = evil;
            EXPECT_EQ(cell(football_export_row(f), c.heading), "'" + evil) << c.heading << " " << int(lead[0]);
            EXPECT_EQ(cell(basketball_export_row(b), c.heading), "'" + evil) << c.heading << " " << int(lead[0]);
        }
        MatchFull b = basketball_full();
        // The guard has to hold for the joined summary too: one apostrophe in front of the whole
        // cell and none before the second part.
        b.bb_predictions["ai_summary"] = evil + "\nвторая";
        EXPECT_EQ(cell(basketball_export_row(b), "AI-сводка"), "'" + evil + " | вторая") << int(lead[0]);
    }
    // A score such as "2-1" and the program's signed numbers are not touched.
    const auto row = basketball_export_row(basketball_full());
    EXPECT_EQ(cell(row, "Ожид. разница"), "+4.1");
    EXPECT_EQ(cell(row, "95% разница"), "-12…+8");
    EXPECT_EQ(cell(football_export_row(football_full()), "Счёт"), "2-1");

    // In the CSV file no cell starts with a formula character except those numbers.
    MatchFull f = football_full();
    f.basic.score = "=1+1";
    f.basic.status = "\t=cmd";
    const auto rows = build_export_rows({f, basketball_full()});
    const std::string text = split_csv_text(rows.football, rows.basketball);
    // Score and status are neighbouring columns, so a single search covers both guarded cells. The
    // two searches after it look for a separator followed directly by the raw formula, which would
    // mean that the guard was lost on the way into the file.
    EXPECT_NE(text.find(";'=1+1;'\t=cmd;"), std::string::npos);
    EXPECT_EQ(text.find(";=1+1"), std::string::npos);
    EXPECT_EQ(text.find(";\t="), std::string::npos);
}

// Each sheet comes back as a name and its rows, and each cell as its text, type and number format.
// An empty reply is turned into an empty list, so the caller's check on the number of sheets fails
// clearly before anything is indexed.
Json read_workbook(const fs::path& path) {
    const std::string text = workbook_json(path);
    return text.empty() ? Json::array() : json_parse(text);
}

TEST(Workbook, ReadsBackWithSheetsHeadersAndTextCells) {
    TempDir dir;
    const auto path = dir / "day.xlsx";
    // The basketball record stands between two football ones, so the sheets must sort the records
    // by sport, while the notice counts the three records together.
    const auto out = do_export(path.string(), {football_full(), basketball_full(), football_full()});
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.kind, "info");
    EXPECT_EQ(out.message, "Сохранено в\n" + path.string() + "\n(3 строк)");
    // No temporary file may stay beside the finished workbook.
    EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
    const Json wb = read_workbook(path);
    ASSERT_EQ(wb.size(), 2u);
    EXPECT_EQ(wb[0]["name"], "Футбол");
    EXPECT_EQ(wb[1]["name"], "Баскетбол");
    const Json& f = wb[0]["rows"];
    // One heading row and two records. The size has to be asserted before the indexing below.
    ASSERT_EQ(f.size(), 3u);
    for (std::size_t i = 0; i < kFootballHeadings.size(); ++i) EXPECT_EQ(f[0][i][0], kFootballHeadings[i]);
    EXPECT_EQ(f[1][2][0], "'=HYPERLINK(\"http://x\")");
    EXPECT_EQ(f[1][2][1], "s");
    EXPECT_EQ(f[1][7][0], "55.12%");
    // Percentages and other numbers are stored as text as well, so the spreadsheet shows them
    // exactly as the row has them.
    for (const auto& c : f[1]) {
        EXPECT_EQ(c[1], "s");
        EXPECT_EQ(c[2], "General");
    }
    const Json& b = wb[1]["rows"];
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].size(), kBasketballHeadings.size());
    EXPECT_EQ(b[1][16][0], "-12…+8");
}

// A workbook needs at least one sheet, so empty rows still give one with a name that says so. A
// sport without rows gets no sheet of its own when the other has some.
TEST(Workbook, FootballOnlyAndEmptyLists) {
    TempDir dir;
    ASSERT_TRUE(write_export_workbook(dir / "f.xlsx", build_export_rows({football_full()})));
    const Json one = read_workbook(dir / "f.xlsx");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0]["name"], "Футбол");
    ASSERT_TRUE(write_export_workbook(dir / "e.xlsx", ExportRows{}));
    const Json none = read_workbook(dir / "e.xlsx");
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0]["name"], "Пусто");
}

TEST(Workbook, ACellOverTheFormatsLimitIsCutMarkedAndTheRestExported) {
    // The limit counts characters as the spreadsheet does: one beyond the basic plane is two.
    const std::string emoji = "🏀";
    struct Case {
        const char* name;
        std::string text;
        std::string want;
    };
    const std::string at_limit(XLSX_MAX_CELL_CHARS, 'W');
    std::string cyrillic_over;
    // The loop runs one step past the limit on purpose, which makes the text one character too
    // long. Each of these letters takes two bytes in UTF-8, hence the doubled length in the
    // expected cut below.
    for (std::size_t i = 0; i <= XLSX_MAX_CELL_CHARS; ++i) cyrillic_over += "Ж";
    // The mark counts towards the limit, so a text that is one over keeps limit minus one
    // characters plus the mark. A pair is never split: with limit minus two letters before it, one
    // place is left ahead of the mark, the pair needs two, and it is dropped whole, which leaves
    // the result one short of the limit.
    const Case cases[] = {
        {"short", "Альфа", "Альфа"},
        {"at the limit", at_limit, at_limit},
        {"one over", at_limit + "X", std::string(XLSX_MAX_CELL_CHARS - 1, 'W') + "…"},
        {"cyrillic", cyrillic_over, cyrillic_over.substr(0, 2 * (XLSX_MAX_CELL_CHARS - 1)) + "…"},
        {"pair at the limit", std::string(XLSX_MAX_CELL_CHARS - 2, 'W') + emoji, std::string(XLSX_MAX_CELL_CHARS - 2, 'W') + emoji},
        {"pair across the limit", std::string(XLSX_MAX_CELL_CHARS - 1, 'W') + emoji,
         std::string(XLSX_MAX_CELL_CHARS - 1, 'W') + "…"},
        {"pair before the mark", std::string(XLSX_MAX_CELL_CHARS - 2, 'W') + emoji + "WW",
         std::string(XLSX_MAX_CELL_CHARS - 2, 'W') + "…"},
    };
    for (const Case& c : cases) EXPECT_EQ(xlsx_cell_text(c.text), c.want) << c.name;

    // One record with an over-long summary and one with an over-long name, beside plain ones:
    // the workbook is written, from the window's worker and from the headless road alike.
    const std::string hostile = std::string(40000, 'W') + "КОНЕЦ";
    MatchFull long_summary = basketball_full();
    long_summary.bb_predictions["ai_summary"] = hostile;
    MatchFull long_name = football_full();
    long_name.basic.home = hostile;
    const std::vector<MatchFull> list = {football_full(), long_name, basketball_full(), long_summary};
    TempDir dir;
    const auto path = dir / "day.xlsx";
    const auto out = do_export(path.string(), list);
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.kind, "info");
    const std::string cut = xlsx_cell_text(hostile);
    ASSERT_EQ(cut, std::string(XLSX_MAX_CELL_CHARS - 1, 'W') + "…");
    const Json wb = read_workbook(path);
    ASSERT_EQ(wb.size(), 2u);
    const Json& f = wb[0]["rows"];
    ASSERT_EQ(f.size(), 3u);
    // The neighbours of the cut cells are checked too: one long text must not damage other cells
    // of its row or other records.
    EXPECT_EQ(f[1][2][0], "'=HYPERLINK(\"http://x\")");
    EXPECT_EQ(f[2][2][0], cut);
    EXPECT_EQ(f[2][3][0], "Спартак");
    const Json& b = wb[1]["rows"];
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[1][20][0], "строка 1 | строка 2 | строка 3");
    EXPECT_EQ(b[2][20][0], cut);
    EXPECT_EQ(b[2][16][0], "-12…+8");
    std::string error;
    EXPECT_TRUE(export_match_list(dir / "headless.xlsx", list, &error)) << error;
}

TEST(Export, CsvNamesAndCounts) {
    TempDir dir;
    const auto path = (dir / "day.csv").string();
    const auto out = do_export(path, {football_full(), basketball_full(), basketball_full()});
    ASSERT_TRUE(out.ok) << out.error;
    // The CSV notice counts the two sports separately, where the workbook notice gives one total.
    EXPECT_EQ(out.message, "Раздельный CSV сохранён:\n" + path + "\n(⚽ 1 / 🏀 2)");
    EXPECT_TRUE(fs::exists(path));
}

TEST(Export, TheLogHasTheNoticeOnOneLine) {
    TempDir dir;
    const auto path = (dir / "day.csv").string();
    LogCapture logs;
    ASSERT_TRUE(export_match_list(path, {football_full()}, nullptr));
    // Each line break of the notice shown to the user becomes a single space in the log. The null
    // error pointer shows that callers may leave it out.
    EXPECT_EQ(logs.count("[Экспорт] Раздельный CSV сохранён: " + path + " (⚽ 1 / 🏀 0)"), 1);
    for (const std::string& line : logs.lines()) {
        // Trailing line breaks are stripped first because they may belong to the log itself. For a
        // line made of nothing else, the search result plus one wraps to 0 and the body is empty.
        const std::string body = line.substr(0, line.find_last_not_of('\n') + 1);
        EXPECT_EQ(body.find('\n'), std::string::npos) << line;
    }
}

TEST(Export, FailuresAreReportedNeverAsSuccess) {
    TempDir dir;
    // The folder "missing" does not exist, so both writers fail on opening their file. The failure
    // must reach the caller as a flag and a text through both entry points, and the folder must
    // not be created just to make the export work.
    for (const char* name : {"missing/day.xlsx", "missing/day.csv"}) {
        const auto path = (dir / name).string();
        const auto out = do_export(path, {football_full()});
        EXPECT_FALSE(out.ok) << name;
        EXPECT_EQ(out.kind, "error") << name;
        EXPECT_FALSE(out.error.empty()) << name;
        EXPECT_FALSE(fs::exists(path)) << name;
        std::string err;
        EXPECT_FALSE(export_match_list(path, {football_full()}, &err));
        EXPECT_FALSE(err.empty());
    }
    // Unreadable prediction data fails either writer before a file is begun; the first such
    // record in list order is the one reported, whichever section it belongs to.
    MatchFull broken = football_full();
    broken.predictions["1x2"] = "x";
    MatchFull broken_bb = basketball_full();
    broken_bb.bb_predictions["total_ci"] = "x";
    for (const char* name : {"b.xlsx", "b.csv"}) {
        // The basketball record comes first in the list although the football section is written
        // first. Checking the records section by section would report the "1x2" error here
        // instead.
        const auto out = do_export((dir / name).string(), {football_full(), broken_bb, broken});
        EXPECT_FALSE(out.ok) << name;
        EXPECT_EQ(out.error, "interval 'total_ci' is not a pair") << name;
        EXPECT_FALSE(fs::exists(dir / name)) << name;
        EXPECT_EQ(do_export((dir / name).string(), {broken}).error, "predictions '1x2' has too few values") << name;
    }
    // An empty list is refused at this level and leaves no file, although the lower-level writers
    // can produce an empty CSV text or workbook.
    const auto none = do_export((dir / "n.xlsx").string(), {});
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.message, "Нет данных");
    EXPECT_FALSE(fs::exists(dir / "n.xlsx"));
}

}  // namespace
}  // namespace tp::test
