/*
 * Checks the LightGBM, CatBoost and XGBoost readers in two ways: small models must give the scores
 * worked out by hand, and input a reader cannot evaluate must raise its own error type. The
 * LightGBM and CatBoost models are built as text, parsed and run on single rows through run(),
 * with softmax() turning the hand-summed scores into expected probabilities. The refusal tests
 * mostly take a good model and break one thing, so that the error has one cause. The XGBoost test
 * trains, saves and reloads a real model and is skipped where the library cannot be loaded.
 */
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ensemble/tree_model.h"
#include "ensemble/v10_calibrators.h"
#include "ensemble/xgb_runtime.h"
#include "support/test_support.h"
#include "v10_fixture.h"

namespace tp {
namespace {

using test::LgbTreeSpec;

const float NaN = std::nanf("");

// Takes its argument by value and overwrites each score with its exponential while adding up the
// total, then divides: scores {0, 0} give {0.5, 0.5}. Large scores would overflow exp(), so it
// suits only small ones like those here.
std::vector<double> softmax(std::vector<double> r) {
    double s = 0;
    for (double& v : r) s += (v = std::exp(v));
    for (double& v : r) v /= s;
    return r;
}

// The matrix only points at the row's numbers, so the row has to live until predict() returns. A
// braced list passed as the argument does.
ClassScores run(const TreeModel& m, const std::vector<float>& row) {
    return m.predict(FeatureMatrix{row.data(), 1, row.size()});
}

// Two iterations of three classes; the first class's trees split on feature 0 with the
// three missing-value rules.
std::string lgb_multiclass() {
    // Each entry is feature, threshold, decision type, left value and right value; feature -1
    // makes a tree of one leaf that gives the left value. Trees go round the classes, so entries 0
    // and 3 belong to class 0, 1 and 4 to class 1, 2 and 5 to class 2.
    return test::lgb_text(3, "multiclass num_class:3",
                          {{0, 1.5, 10, 0.5, -0.5},    // NaN missing, default left
                           {1, 2.0, 0, 0.2, 0.4},      // no missing rule: NaN read as 0
                           {-1, 0, 0, 0.1, 0},
                           {0, 0.5, 4, -0.3, 0.3},     // zero missing, default right
                           {-1, 0, 0, 0.05, 0},
                           {1, 1.0, 2, 0.7, -0.7}});   // no missing rule, default left
}

TEST(LightGbmText, MulticlassByHand) {
    const auto m = parse_lightgbm_text(lgb_multiclass());
    struct Case {
        std::vector<float> row;
        std::vector<double> raw;  // per class, summed by hand over the trees
    };
    // For the first row, 1.0 <= 1.5 gives 0.5 and 1.0 > 0.5 gives 0.3 for class 0; 3.0 > 2.0 gives
    // 0.4 plus the constant 0.05 for class 1; 0.1 and, as 3.0 > 1.0, -0.7 make up class 2. In the
    // second row feature 1 equals the threshold 1.0 of the last tree and goes left.
    const std::vector<Case> cases = {
        {{1.0f, 3.0f}, {0.5 + 0.3, 0.4 + 0.05, 0.1 - 0.7}},
        {{2.0f, 1.0f}, {-0.5 + 0.3, 0.2 + 0.05, 0.1 + 0.7}},
        // NaN: left by the NaN rule; read as 0 without a rule; 0 goes right by the zero rule.
        {{NaN, NaN}, {0.5 + 0.3, 0.2 + 0.05, 0.1 + 0.7}},
        {{0.0f, 5.0f}, {0.5 + 0.3, 0.4 + 0.05, 0.1 - 0.7}},   // zero rule sends 0 right
        {{0.4f, 5.0f}, {0.5 - 0.3, 0.4 + 0.05, 0.1 - 0.7}},   // 0.4 is no zero: <= 0.5 goes left
    };
    for (const auto& c : cases) {
        const auto s = run(*m, c.row);
        ASSERT_EQ(s.per_row, 3u);
        const auto want = softmax(c.raw);
        for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(s.values[k], want[k], 1e-12) << c.row[0] << " class " << k;
    }
}

TEST(LightGbmText, BinaryGivesOneSigmoidColumn) {
    const auto m = parse_lightgbm_text(
        test::lgb_text(1, "binary sigmoid:2", {{0, 1.0, 2, -0.25, 0.75}, {-1, 0, 0, 0.1, 0}}));
    const auto s = run(*m, {3.0f});
    ASSERT_EQ(s.per_row, 1u);
    // The raw score is 0.75 + 0.1 = 0.85, as 3.0 lies above the threshold. The objective's factor
    // of 2 makes it 1.7, and the sigmoid gives about 0.846.
    EXPECT_NEAR(s.values[0], 1.0 / (1.0 + std::exp(-2.0 * (0.75 + 0.1))), 1e-12);
}

TEST(LightGbmText, RefusesWhatItCannotEvaluate) {
    std::string categorical = test::lgb_text(1, "binary sigmoid:1", {{0, 1.0, 1, 0.1, 0.2}});
    std::string linear = test::lgb_text(1, "binary sigmoid:1", {{0, 1.0, 2, 0.1, 0.2}});
    // The text must contain "is_linear=0": if find() came back empty-handed, replace() would throw
    // and end the test.
    linear.replace(linear.find("is_linear=0"), 11, "is_linear=1");
    std::string truncated = lgb_multiclass();
    // All the trees are still whole; only the closing marker is gone, and that alone must be
    // enough to refuse the text.
    truncated.resize(truncated.find("end of trees"));
    std::string bad_child = test::lgb_text(1, "binary sigmoid:1", {{0, 1.0, 2, 0.1, 0.2}});
    // A negative child names a leaf, -1 being leaf 0 and -2 leaf 1. So -5 points to leaf 4 of a
    // tree that has two.
    bad_child.replace(bad_child.find("right_child=-2"), 14, "right_child=-5");
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"categorical split", categorical},
        {"linear tree", linear},
        {"truncated", truncated},
        {"unknown objective", test::lgb_text(1, "lambdarank", {{-1, 0, 0, 0.1, 0}})},
        {"bad child", bad_child},
        {"not a model", "\x80\x04\x95pickle"},
        {"tree count not fitting classes", test::lgb_text(3, "multiclass num_class:3", {{-1, 0, 0, 0.1, 0}})},
    };
    for (const auto& [name, text] : cases) EXPECT_THROW(parse_lightgbm_text(text), TreeModelError) << name;
}

// One tree with two splits, hence four leaves of three class values each, stored leaf by leaf:
// class c of leaf n is n + 0.1 * c. The second float feature has flat index 2, so it reads column
// 2 of the row and column 1 goes unused. The sum is then multiplied by 0.5 and each class gets its
// own bias.
std::string cat_multiclass() {
    Json j = {
        {"model_info", {{"params", {{"loss_function", {{"type", "MultiClass"}}}}}}},
        {"features_info",
         {{"float_features",
           {{{"feature_index", 0}, {"flat_feature_index", 0}, {"borders", {0.5}}, {"nan_value_treatment", "AsIs"}},
            {{"feature_index", 1}, {"flat_feature_index", 2}, {"borders", {2.0}}, {"nan_value_treatment", "AsTrue"}}}}}},
        {"oblivious_trees",
         {{{"leaf_values", {0.0, 0.1, 0.2, 1.0, 1.1, 1.2, 2.0, 2.1, 2.2, 3.0, 3.1, 3.2}},
           {"splits",
            {{{"border", 0.5}, {"float_feature_index", 0}, {"split_index", 0}, {"split_type", "FloatFeature"}},
             {{"border", 2.0}, {"float_feature_index", 1}, {"split_index", 1}, {"split_type", "FloatFeature"}}}}}}},
        {"scale_and_bias", {0.5, {0.1, 0.0, -0.1}}}};
    return json_dump(j);
}

TEST(CatBoostJson, ObliviousTreeByHand) {
    const auto m = parse_catboost_json(cat_multiclass());
    struct Case {
        std::vector<float> row;  // features 0, 1 (unused), 2
        int leaf;                // bit 0: feature 0 > 0.5; bit 1: feature 2 > 2.0
    };
    const std::vector<Case> cases = {
        {{0.0f, 9.0f, 1.0f}, 0}, {{0.6f, 9.0f, 1.0f}, 1}, {{0.0f, 9.0f, 3.0f}, 2},
        {{1.0f, 9.0f, 2.5f}, 3}, {{0.5f, 9.0f, 2.0f}, 0},  // equal to the border is not above it
        {{NaN, 9.0f, NaN}, 2},                              // AsIs: below; AsTrue: above
    };
    for (const auto& c : cases) {
        const auto s = run(*m, c.row);
        ASSERT_EQ(s.per_row, 3u);
        const double base = c.leaf;
        // Scale first, then bias: leaf 3 gives 0.5 * 3.0 + 0.1 = 1.6, 0.5 * 3.1 = 1.55 and 0.5 *
        // 3.2 - 0.1 = 1.5 before the softmax.
        const auto want = softmax({0.5 * (base + 0.0) + 0.1, 0.5 * (base + 0.1), 0.5 * (base + 0.2) - 0.1});
        for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(s.values[k], want[k], 1e-12) << "leaf " << c.leaf;
    }
}

TEST(CatBoostJson, BinaryGivesTwoColumns) {
    const auto m = parse_catboost_json(test::cat_constant({0.4}));
    const auto s = run(*m, {1.0f});
    // Unlike the LightGBM reader, which gives one column for a binary model, this one gives both
    // classes, class 0 first: a raw score of 0.4 becomes about 0.401 and 0.599.
    ASSERT_EQ(s.per_row, 2u);
    const double p = 1.0 / (1.0 + std::exp(-0.4));
    EXPECT_NEAR(s.values[0], 1 - p, 1e-12);
    EXPECT_NEAR(s.values[1], p, 1e-12);
}

TEST(CatBoostJson, RefusesWhatItCannotEvaluate) {
    // Each variant is a copy of a model that the test above loads, with one thing changed.
    Json base = json_parse(cat_multiclass());
    Json cat_feature = base;
    cat_feature["features_info"]["categorical_features"] = {{{"feature_index", 1}}};
    Json ctr_split = base;
    ctr_split["oblivious_trees"][0]["splits"][0]["split_type"] = "OnlineCtr";
    Json short_leaves = base;
    // Two splits and three classes need 4 * 3 = 12 values.
    short_leaves["oblivious_trees"][0]["leaf_values"] = {1.0, 2.0, 3.0};
    Json bad_index = base;
    // The model has two float features, so 7 points past the end of the list.
    bad_index["oblivious_trees"][0]["splits"][1]["float_feature_index"] = 7;
    Json non_symmetric = base;
    non_symmetric.erase("oblivious_trees");
    non_symmetric["trees"] = Json::array();
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"categorical feature", json_dump(cat_feature)},
        {"counter split", json_dump(ctr_split)},
        {"leaf count", json_dump(short_leaves)},
        {"feature index", json_dump(bad_index)},
        {"non-symmetric trees", json_dump(non_symmetric)},
        {"pickle", std::string("\x80\x04\x95", 3)},
    };
    for (const auto& [name, text] : cases) EXPECT_THROW(parse_catboost_json(text), TreeModelError) << name;
}

std::string hostile(const char* name) {
    return test::read_file(std::filesystem::path(TABLORA_SOURCE_DIR) / "tests/data/hostile" / name);
}

TEST(HostileModelFiles, AreRefusedWithTheReadersOwnErrors) {
    // Found by fuzzing: none crashed, but a NaN or 1e30 index was converted to int (undefined
    // behaviour, a NaN decision_type loaded silently), and numbers where a text belongs
    // escaped as the JSON library's type error instead of the reader's own.
    EXPECT_THROW(parse_lightgbm_text(hostile("lgb-left-child-1e30.txt")), TreeModelError);
    EXPECT_THROW(parse_lightgbm_text(hostile("lgb-split-feature-nan.txt")), TreeModelError);
    EXPECT_THROW(parse_catboost_json(hostile("catboost-nan-treatment-number.json")), TreeModelError);
    EXPECT_THROW(parse_catboost_json(hostile("catboost-split-type-number.json")), TreeModelError);
    // The calibrators reader has an error type of its own.
    EXPECT_THROW(parse_v10_calibrators(hostile("calibrators-out-of-bounds-number.json")), CalibratorError);
}

TEST(HostileModelFiles, IntegerArraysTakeOnlyWholeNumbersInRange) {
    // A one-split tree that loads, then the same with each integer array spoiled in turn.
    const std::string head = "tree\nnum_class=1\nnum_tree_per_iteration=1\nmax_feature_idx=3\n"
                             "objective=binary sigmoid:1\n\nTree=0\nnum_leaves=2\nnum_cat=0\nthreshold=1\n"
                             "leaf_value=0.1 0.2\n";
    // The four texts go into the model as they are, so a case can hold something that is no number
    // at all.
    auto model = [&](const char* sf, const char* dt, const char* lc, const char* rc) {
        return head + "split_feature=" + sf + "\ndecision_type=" + dt + "\nleft_child=" + lc +
               "\nright_child=" + rc + "\n\nend of trees\n";
    };
    // The unspoiled model has to load, or the refusals below could all come from a mistake in the
    // template.
    EXPECT_NO_THROW(parse_lightgbm_text(model("0", "2", "-1", "-2")));
    // Some values would pass a careless conversion: 4294967298 is 2^32 + 2, which cut to 32 bits
    // is the valid 2, and "-1x" read up to the first bad character is the valid -1.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"split_feature nan", model("nan", "2", "-1", "-2")},
        {"split_feature inf", model("inf", "2", "-1", "-2")},
        {"split_feature fraction", model("0.5", "2", "-1", "-2")},
        {"decision_type nan", model("0", "nan", "-1", "-2")},
        {"decision_type beyond int", model("0", "4294967298", "-1", "-2")},
        {"left_child 1e30", model("0", "2", "1e30", "-2")},
        {"right_child -1e30", model("0", "2", "-1", "-1e30")},
        {"left_child with text after", model("0", "2", "-1x", "-2")},
    };
    for (const auto& [name, text] : cases) EXPECT_THROW(parse_lightgbm_text(text), TreeModelError) << name;
}

TEST(XgboostRuntime, TrainedModelLoadsAndPredicts) {
    if (!xgb_runtime_available()) GTEST_SKIP() << "libxgboost.so.0 is not loadable here";
    test::TempDir tmp;
    // Class = number of goals, decided by feature 0 alone.
    std::vector<float> x, y;
    // Feature 0 is the class plus 0.0 to 0.4, so the classes cover 0 to 0.4, 1 to 1.4 and 2 to 2.4
    // without overlap. Feature 1 follows a cycle of seven that has nothing to do with the class.
    for (int i = 0; i < 60; ++i) {
        const int cls = i % 3;
        x.push_back(static_cast<float>(cls) + 0.1f * static_cast<float>(i % 5));
        x.push_back(static_cast<float>(i % 7));
        y.push_back(static_cast<float>(cls));
    }
    const auto file = tmp / "ht_h.json";
    xgb_train_and_save(x, 60, 2, y,
                       {{"objective", "multi:softprob"}, {"num_class", "3"}, {"max_depth", "2"},
                        {"eta", "0.5"}, {"nthread", "1"}, {"seed", "42"}},
                       8, file);
    const auto b = XgbBooster::load(file, "cpu");
    // Three rows of two columns, stored row by row. Their first features 0.2, 1.2 and 2.1 belong
    // to classes 0, 1 and 2, so the best class must equal the row number. The NaN sits in the
    // column that does not decide the class.
    const std::vector<float> rows = {0.2f, 1.0f, 1.2f, 3.0f, 2.1f, NaN};
    const FeatureMatrix fm{rows.data(), 3, 2};
    const auto s = b->predict(fm);
    ASSERT_EQ(s.per_row, 3u);
    for (std::size_t r = 0; r < 3; ++r) {
        double sum = 0;
        std::size_t best = 0;
        for (std::size_t c = 0; c < 3; ++c) {
            sum += s.values[r * 3 + c];
            if (s.values[r * 3 + c] > s.values[r * 3 + best]) best = c;
        }
        // The library computes in single precision, hence a wider tolerance than in the tests
        // worked by hand.
        EXPECT_NEAR(sum, 1.0, 1e-6);
        EXPECT_EQ(best, r) << "row " << r;
    }
    // A shared data matrix gives the same numbers.
    const XgbBooster::Matrix dm(fm);
    EXPECT_EQ(b->predict(dm).values, s.values);
    EXPECT_THROW(XgbBooster::load(tmp / "missing.json", "cpu"), TreeModelError);
    // The JSON breaks off before its closing brace. Like the absent file above, it must surface as
    // the reader's own error.
    test::write_file(tmp / "broken.json", "{\"learner\": 1");
    EXPECT_THROW(XgbBooster::load(tmp / "broken.json", "cpu"), TreeModelError);
}

}  // namespace
}  // namespace tp
