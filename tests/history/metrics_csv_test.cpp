/*
 * Checks the metrics report from the stored rows to the bytes on disk, then the small CSV helpers
 * by themselves. The report tests share the history fixture: they insert rows directly with SQL,
 * export, and read the file back as text. An empty store is compared with a full hand-written
 * report, while a filled one is searched for chosen lines. Further cases cover failed writes and a
 * target that is a symbolic link.
 */
#include <gtest/gtest.h>

#include "history/csv_writer.h"
#include "history/metrics_csv.h"
#include "history_fixture.h"
#include "support/log_capture.h"

namespace tp::test {
namespace {

using MetricsCsvTest = HistoryTest;

// The report of an empty store, written out from the report's layout by hand.
std::string empty_report() {
    const std::string rule(24, '=');
    const char* markets[] = {"football_tb15", "bb_winner", "bb_total", "bb_handicap"};
    // The file opens with the UTF-8 byte order mark, and its lines end in CRLF.
    std::string s = "\xEF\xBB\xBF";
    s += rule + ";СВОДКА ПО РЫНКАМ;" + rule + "\r\n";
    s += "market;n;accuracy;brier;logloss;roi;avg_prob;auc;precision@0.5;recall@0.5;f1@0.5;"
         "specificity@0.5;mcc@0.5;tp@0.5;fp@0.5;tn@0.5;fn@0.5\r\n";
    // Markets without samples still get a row: counts are 0 and the eleven rates stay empty, since
    // they have no defined value.
    for (const char* m : markets) s += std::string(m) + ";0;;;;;;;;;;;;0;0;0;0\r\n";
    s += "\r\n" + rule + ";RELIABILITY (КАЛИБРОВКА);" + rule + "\r\n";
    s += "market;bin;n;avg_prob;actual;ci_low;ci_high\r\n";
    // Calibration and ROC have no rows without samples, so only their titles and headers remain.
    s += "\r\n" + rule + ";ROC / AUC;" + rule + "\r\n";
    s += "market;threshold;tpr;fpr\r\n";
    s += "\r\n" + rule + ";МАТРИЦА ОШИБОК ПО ПОРОГАМ;" + rule + "\r\n";
    s += "market;threshold;n;tp;fp;tn;fn;precision;recall;f1;specificity;mcc\r\n";
    for (const char* m : markets)
        for (const char* t : {"0.5", "0.55", "0.6", "0.65"}) s += std::string(m) + ";" + t + ";0;0;0;0;0;;;;;\r\n";
    // An empty store gets no weekly section, so the report ends with the threshold table.
    return s;
}

TEST_F(MetricsCsvTest, EmptyStoreMatchesTheLayoutByteForByte) {
    const auto path = dir_ / "report.csv";
    write_file(path, std::string(5000, 'x'));  // an older, longer file is replaced whole
    ASSERT_TRUE(export_metrics_csv(path));
    EXPECT_EQ(read_file(path), empty_report());
}

TEST_F(MetricsCsvTest, FiguresAreWrittenAsTheLayoutSays) {
    auto d = db();
    // Two staked basketball winner picks (one hit, one miss) and one football sample.
    d.exec("INSERT INTO predictions (match_id, sport, prob_bb_winner, bb_winner_hit, bb_kelly, timestamp) "
           "VALUES ('a', 'basketball', 0.123456, 1, 0.02, '2025-01-02 10:00:00'), "
           "('b', 'basketball', 0.6, 0, 0.02, '2025-01-09 10:00:00')");
    d.exec("INSERT INTO predictions (match_id, sport, prob_tb15, result, timestamp) "
           "VALUES ('c', 'football', 0.7, 1.0, '2025-01-09 10:00:00')");
    const auto path = dir_ / "r.csv";
    ASSERT_TRUE(export_metrics_csv(path));
    const std::string text = read_file(path);
    // Summary: unrounded figures, absent ones empty.
    EXPECT_NE(text.find("\r\nbb_winner;2;0.5;"), std::string::npos);
    // Equality with -0.05 is not enough here: the summary writes the double with its full digits,
    // the small binary error included.
    EXPECT_NE(text.find(";-0.050000000000000044;"), std::string::npos);
    // One sample at 0.7 that came true gives a Brier score of (0.7 - 1)^2 = 0.09, again unrounded.
    EXPECT_NE(text.find("\r\nfootball_tb15;1;1.0;0.09000000000000002;"), std::string::npos);
    EXPECT_NE(text.find("\r\nbb_total;0;;;;;;;;;;;;0;0;0;0\r\n"), std::string::npos);
    // Calibration rounded to four decimals.
    EXPECT_NE(text.find("\r\nbb_winner;10%–20%;1;0.1235;1.0;"), std::string::npos);
    // ROC thresholds as delivered.
    EXPECT_NE(text.find("\r\nbb_winner;0.9;0.0;0.0\r\n"), std::string::npos);
    // The weekly section closes the file, header sorted by character code.
    const std::string weekly_header =
        "bb_handicap_acc;bb_handicap_brier;bb_handicap_n;bb_total_acc;bb_total_brier;bb_total_n;"
        "bb_winner_acc;bb_winner_brier;bb_winner_n;football_tb15_acc;football_tb15_brier;"
        "football_tb15_n;week\r\n";
    const auto at = text.find("ДИНАМИКА ПО НЕДЕЛЯМ");
    ASSERT_NE(at, std::string::npos);
    // The search starts at the section title, so the header must come after it.
    EXPECT_NE(text.find(weekly_header, at), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    // Only the hit dated 2025-01-02 falls in ISO week 1; the other rows belong to week 2. Its
    // Brier score is (0.123456 - 1)^2 = 0.768329383936. Markets without samples that week have
    // empty rates and a count of 0.
    EXPECT_NE(text.find(";;0;;;0;1.0;0.768329383936;1;;;0;2025-W01\r\n"), std::string::npos);
}

TEST_F(MetricsCsvTest, FailuresReturnFalseAndLog) {
    // The two paths fail at different stages: the first has no parent folder, while /dev/full can
    // be opened on Linux but refuses the data as if the disk were full.
    for (const std::filesystem::path& p : {dir_ / "missing" / "r.csv", std::filesystem::path("/dev/full")}) {
        // Created inside the loop, so the count of one applies to each path separately.
        LogCapture log;
        EXPECT_FALSE(export_metrics_csv(p)) << p;
        EXPECT_EQ(log.count("metrics csv export failed: "), 1) << p;
    }
    // The device was written to, not replaced by a renamed report file.
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

TEST_F(MetricsCsvTest, AReportThroughALinkReplacesTheLinkedFileAndKeepsTheLink) {
    const auto real = dir_ / "real.csv";
    const auto link = dir_ / "link.csv";
    write_file(real, "old");
    std::filesystem::create_symlink(real, link);
    ASSERT_TRUE(export_metrics_csv(link));
    // Checked together with the content: a rename over the path would also give the right text but
    // would turn the link into a plain file.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_file(real), empty_report());
}

// Whole values keep ".0" so that they read as reals. Exponents start below 0.0001 and at 1e16, and
// have at least two digits.
TEST(CsvFloat, Table) {
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},       {0.5, "0.5"},    {0.1235, "0.1235"}, {-0.05, "-0.05"}, {0.0, "0.0"},
        {5e-05, "5e-05"},   {1.5e-07, "1.5e-07"}, {0.0001, "0.0001"}, {1e16, "1e+16"},
        {123456789012345.6, "123456789012345.6"},
    };
    for (const auto& [v, want] : cases) EXPECT_EQ(csv_float(v), want);
}

// The separator is a semicolon, so a semicolon, quote or line break forces quoting, while a comma
// as in 1,5 does not. Inner quotes are doubled.
TEST(CsvCells, QuotingAndOutsideText) {
    const std::pair<const char*, const char*> cells[] = {
        {"plain", "plain"}, {"a;b", "\"a;b\""}, {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""}, {"cr\r", "\"cr\r\""}, {"  ", "  "}, {"1,5", "1,5"}, {"50%", "50%"},
        {"", ""},
    };
    for (const auto& [in, out] : cells) EXPECT_EQ(csv_cell(in), out) << in;
    // Spreadsheets can take text starting with such a character as a formula, so an apostrophe
    // goes in front. Only the first character decides: 2-1 and x=1 stay unchanged. Quoting is a
    // separate step, which is why the inner quotes are not doubled here.
    const std::pair<const char*, const char*> outside[] = {
        {"=HYPERLINK(\"x\")", "'=HYPERLINK(\"x\")"}, {"+7", "'+7"}, {"-1", "'-1"}, {"@SUM", "'@SUM"},
        {"Зенит", "Зенит"}, {"", ""}, {" =x", " =x"}, {"\t=1+1", "'\t=1+1"}, {"\r=1", "'\r=1"},
        {"x=1", "x=1"}, {"2-1", "2-1"},
    };
    for (const auto& [in, out] : outside) EXPECT_EQ(csv_outside_text(in), out) << in;
    CsvWriter w;
    w.row({"a", "", "b"});
    // A row without cells is just a line end, which gives the blank line between report sections.
    w.row({});
    EXPECT_EQ(w.str(), "a;;b\r\n\r\n");
}

}  // namespace
}  // namespace tp::test
