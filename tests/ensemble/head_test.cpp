/*
 * Writes small model files into a temporary directory, loads them through V10_HeadEnsemble and
 * checks the class probabilities predicted for one feature row. Constant members make the expected
 * mean computable by hand, which shows how member rows are normalised, fitted to the class count
 * and averaged. Files must be put in place before the ensemble is constructed, since the
 * constructor loads them and writes its complaints to the shared report stream.
 */
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ensemble/v10_head.h"
#include "ensemble/xgb_runtime.h"
#include "v10_fixture.h"

namespace tp {
namespace {

using test::cat_constant;
using test::lgb_constant;
using test::logits;
using test::write_file;

const V10_Runtimes kAll{true, true, true, true, true};

std::vector<double> predict_one(const V10_HeadEnsemble& h) {
    const std::vector<float> row = {1.0f, 2.0f};
    return h.predict(FeatureMatrix{row.data(), 1, row.size()});
}

// GoogleTest constructs a new fixture object for each test, so report starts empty, which the
// checks of its exact text depend on.
class HeadTest : public testing::Test {
protected:
    test::TempDir tmp;
    std::ostringstream report;
    void put(const std::string& name, const std::string& text) { write_file(tmp / name, text); }
};

TEST_F(HeadTest, AveragesNormalisedMembers) {
    put("a.txt", lgb_constant(logits({0.2, 0.8})));
    put("b.json", cat_constant(logits({0.6, 0.4})));
    const Json members = {{{"type", "lgb"}, {"file", "a.txt"}}, {{"type", "cat"}, {"file", "b.json"}}};
    const V10_HeadEnsemble h(members, 2, tmp.path(), "cpu", kAll, report);
    ASSERT_EQ(h.member_count(), 2u);
    const auto p = predict_one(h);
    ASSERT_EQ(p.size(), 2u);
    // (0.2 + 0.6) / 2 = 0.4 and (0.8 + 0.4) / 2 = 0.6.
    EXPECT_NEAR(p[0], 0.4, 1e-12);
    EXPECT_NEAR(p[1], 0.6, 1e-12);
    EXPECT_EQ(report.str(), "");
}

TEST_F(HeadTest, XgbAndCatMembersAverage) {
    if (!xgb_runtime_available()) GTEST_SKIP() << "libxgboost.so.0 is not loadable here";
    // A one-round booster on one label: its prediction is whatever it is; the head's result
    // must be the mean of it and the CatBoost member.
    std::vector<float> x = {0, 1, 0, 1}, y = {0, 1};
    xgb_train_and_save(x, 2, 2, y, {{"objective", "multi:softprob"}, {"num_class", "2"}, {"nthread", "1"}},
                       1, tmp / "x.json");
    ::chmod((tmp / "x.json").c_str(), 0644);  // the library's file follows the umask; 000 makes it anybody's
    put("c.json", cat_constant(logits({0.6, 0.4})));
    const Json xgb_only = {{{"type", "xgb"}, {"file", "x.json"}}};
    const Json both = {{{"type", "xgb"}, {"file", "x.json"}}, {{"type", "cat"}, {"file", "c.json"}}};
    // The xgb member is first measured alone, because its trained output is not known in advance.
    const auto px = predict_one(V10_HeadEnsemble(xgb_only, 2, tmp.path(), "cpu", kAll, report));
    const auto p = predict_one(V10_HeadEnsemble(both, 2, tmp.path(), "cpu", kAll, report));
    EXPECT_NEAR(p[0], (px[0] + 0.6) / 2, 1e-7);
    EXPECT_NEAR(p[1], (px[1] + 0.4) / 2, 1e-7);
}

TEST_F(HeadTest, ColumnCountsAreCutOrPadded) {
    // 1 column for 3 classes: a positive value normalises to (1, 0, 0).
    put("one.txt", test::lgb_text(1, "binary sigmoid:1", {{-1, 0, 0, 0.3, 0}}));
    const auto p1 = predict_one(V10_HeadEnsemble(Json{{{"type", "lgb"}, {"file", "one.txt"}}}, 3,
                                                 tmp.path(), "cpu", kAll, report));
    // The lone value divided by itself is exactly 1.0 and the padding is exactly 0, so no
    // tolerance is needed.
    EXPECT_EQ(p1, (std::vector<double>{1.0, 0.0, 0.0}));
    // 7 columns for 5 classes: the first 5 remain, renormalised.
    const std::vector<double> seven = {0.1, 0.1, 0.2, 0.2, 0.2, 0.1, 0.1};
    put("seven.txt", lgb_constant(logits(seven)));
    const auto p7 = predict_one(V10_HeadEnsemble(Json{{{"type", "lgb"}, {"file", "seven.txt"}}}, 5,
                                                 tmp.path(), "cpu", kAll, report));
    ASSERT_EQ(p7.size(), 5u);
    // The five kept values sum to 0.8, so the first becomes 0.1 / 0.8 = 0.125.
    for (std::size_t k = 0; k < 5; ++k) EXPECT_NEAR(p7[k], seven[k] / 0.8, 1e-12);
}

TEST_F(HeadTest, ZeroRowCountsInTheMean) {
    // A binary LightGBM member with a huge negative score gives 0 for its only column.
    put("zero.txt", test::lgb_text(1, "binary sigmoid:1", {{-1, 0, 0, -1e4, 0}}));
    put("c.json", cat_constant(logits({0.6, 0.4})));
    const Json members = {{{"type", "lgb"}, {"file", "zero.txt"}}, {{"type", "cat"}, {"file", "c.json"}}};
    const auto p = predict_one(V10_HeadEnsemble(members, 2, tmp.path(), "cpu", kAll, report));
    // The zero row stays (0, 0) but still counts in the divisor: (0 + 0.6) / 2 = 0.3 and (0 + 0.4)
    // / 2 = 0.2. The mean is not renormalised, so it sums to 0.5.
    EXPECT_NEAR(p[0], 0.3, 1e-12);
    EXPECT_NEAR(p[1], 0.2, 1e-12);
}

TEST_F(HeadTest, SkippedAndFailedMembers) {
    put("a.txt", lgb_constant(logits({0.2, 0.8})));
    put("b.json", cat_constant(logits({0.6, 0.4})));
    // The file does exist, one level above the model directory, so its refusal comes from the '..'
    // in the name and not from a missing file.
    put("../outside.txt", lgb_constant(logits({0.5, 0.5})));
    // The hundred x characters push the error text past 80. Its fixed prefix takes 35 characters,
    // which leaves 45 for the path.
    const std::string long_abs = (tmp / (std::string(100, 'x') + ".txt")).string();
    const Json members = {
        {{"type", "lgb"}, {"file", "a.txt"}},
        {{"type", "svm"}, {"file", "a.txt"}},             // unknown type: silently skipped
        {{"type", "cat"}, {"file", "missing.json"}},      // fails: one line
        {{"type", "lgb"}, {"file", "../outside.txt"}},    // traversal: fails
        {{"type", "lgb"}, {"file", long_abs}},            // absolute: fails
        {{"type", "cat"}, {"file", "b.json"}}};
    const V10_HeadEnsemble h(members, 2, tmp.path(), "cpu", kAll, report);
    EXPECT_EQ(h.member_count(), 2u);
    std::istringstream lines(report.str());
    std::vector<std::string> got;
    for (std::string l; std::getline(lines, l);) got.push_back(l);
    ASSERT_EQ(got.size(), 3u) << report.str();
    EXPECT_EQ(got[0].rfind("[ensemble] uye yuklenemedi {'type': 'cat', 'file': 'missing.json'}: ", 0), 0u)
        << got[0];
    EXPECT_NE(got[1].find("'..'"), std::string::npos) << got[1];
    // The error text is cut to its first 80 characters.
    const std::string full = "member file name must be relative: " + long_abs;
    // Only the error text is cut; the record before it keeps the whole path.
    EXPECT_EQ(got[2], "[ensemble] uye yuklenemedi {'type': 'lgb', 'file': '" + long_abs + "'}: " +
                          full.substr(0, 80));
    const auto p = predict_one(h);
    EXPECT_NEAR(p[0], 0.4, 1e-12);
}

TEST_F(HeadTest, RuntimeFlagsSkipMembersSilently) {
    put("a.txt", lgb_constant(logits({0.2, 0.8})));
    put("b.json", cat_constant(logits({0.6, 0.4})));
    V10_Runtimes no_lgb = kAll;
    no_lgb.lightgbm = false;
    const Json members = {{{"type", "lgb"}, {"file", "a.txt"}}, {{"type", "cat"}, {"file", "b.json"}}};
    const V10_HeadEnsemble h(members, 2, tmp.path(), "cpu", no_lgb, report);
    EXPECT_EQ(h.member_count(), 1u);
    // Indices count loaded members only, so the second record becomes member 0.
    EXPECT_EQ(h.member_type(0), "cat");
    EXPECT_EQ(report.str(), "");
}

TEST_F(HeadTest, NothingLoadedOrBadRecord) {
    try {
        V10_HeadEnsemble h(Json::array(), 5, tmp.path(), "cpu", kAll, report);
        FAIL() << "an empty head was built";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Hicbir model yuklenemedi (nclass=5).");
    }
    // A record without a file makes the constructor throw and adds no report line, whereas a named
    // file that fails to load costs only its own member.
    EXPECT_THROW(V10_HeadEnsemble(Json{{{"type", "lgb"}}}, 2, tmp.path(), "cpu", kAll, report),
                 std::runtime_error);
    EXPECT_EQ(report.str(), "");
}

}  // namespace
}  // namespace tp
