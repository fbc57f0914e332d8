/*
 * Pins the np array helpers on small literals: creation, products, reductions, JSON round trips
 * and functions that hand their argument back. Shaped arrays come back as flat vectors while
 * matrices are nested rows, and many cases sit at an edge such as an empty, negative or mismatched
 * size.
 */
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "app/arrays.h"
#include "app/facilities.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace tp::test {
namespace {

using np::Matrix;
using np::Vector;

TEST(Arrays, CreationFollowsTheShapeRules) {
    EXPECT_EQ(np::zeros(3), (Vector{0.0, 0.0, 0.0}));
    EXPECT_EQ(np::zeros(np::Shape{2, 3}).size(), 6u);
    // A shape without dimensions is an empty product, so it holds one element; a zero or negative
    // dimension leaves none.
    EXPECT_EQ(np::zeros(np::Shape{}).size(), 1u);
    EXPECT_TRUE(np::zeros(0).empty());
    EXPECT_TRUE(np::zeros(-2).empty());
    EXPECT_TRUE(np::zeros(np::Shape{2, 0}).empty());
    EXPECT_TRUE(np::zeros(np::Shape{-1, 2}).empty());
    EXPECT_EQ(np::full(np::Shape{2, 2}, 7.0), (Vector{7, 7, 7, 7}));
    Vector n = np::full(3, np::nan);
    ASSERT_EQ(n.size(), 3u);
    EXPECT_TRUE(std::isnan(n[2]));
    EXPECT_EQ(np::arange(3), (Vector{0, 1, 2}));
    EXPECT_TRUE(np::arange(0).empty());
}

TEST(Arrays, ProductsAndComparisons) {
    EXPECT_EQ(np::outer({1, 2}, {3, 4, 5}), (Matrix{{3, 4, 5}, {6, 8, 10}}));
    EXPECT_TRUE(np::outer({}, {1}).empty());
    EXPECT_EQ(np::outer({1, 2}, {}), (Matrix{{}, {}}));
    // The shorter vector sets the length: 1*4 + 2*5 = 14, and the 3 is unused.
    EXPECT_EQ(np::dot(Vector{1, 2, 3}, Vector{4, 5}), 14.0);
    EXPECT_EQ(np::dot(Vector{}, Vector{}), 0.0);
    EXPECT_EQ(np::dot(Matrix{{1, 2}, {3, 4}}, Matrix{{5, 6}, {7, 8}}), (Matrix{{19, 22}, {43, 50}}));
    EXPECT_EQ(np::dot(Matrix{{1, 2, 99}}, Matrix{{1}, {1}}), (Matrix{{3}}));  // extra row elements unused
    EXPECT_THROW(np::dot(Matrix{}, Matrix{{1}}), std::invalid_argument);
    // A left row needs an element for each row of the right matrix: one against two throws, though
    // surplus elements pass.
    EXPECT_THROW(np::dot(Matrix{{1}}, Matrix{{1}, {2}}), std::invalid_argument);
    EXPECT_THROW(np::dot(Matrix{{1}}, Matrix{}), std::invalid_argument);
    // Row i compares item i of the first list with each item of the second: 3 > 2 holds and 3 > 3
    // does not, hence {true, false}.
    EXPECT_EQ(np::greater_outer({1, 3}, {2, 3}), (np::BoolMatrix{{false, false}, {true, false}}));
    EXPECT_EQ(np::less_outer({1, 3}, {2, 3}), (np::BoolMatrix{{true, true}, {false, false}}));
    auto idx = np::indices({2, 3});
    ASSERT_EQ(idx.size(), 2u);
    EXPECT_EQ(idx[1][2], (std::pair<long, long>{1, 2}));
    EXPECT_EQ(idx[0].size(), 3u);
    EXPECT_THROW(np::indices({2}), std::invalid_argument);
}

TEST(Arrays, Reductions) {
    // The diagonal stops at the shorter side: 1 + 5.
    EXPECT_EQ(np::trace({{1, 2, 3}, {4, 5, 6}}), 6.0);
    EXPECT_EQ(np::trace({}), 0.0);
    EXPECT_EQ(np::argmax({1, 5, 5}), 1u);
    EXPECT_THROW(np::argmax({}), std::invalid_argument);
    // Equal values keep their input order: the 3 at index 0 comes before the one at index 2.
    EXPECT_EQ(np::argsort({3, 1, 3, 0}), (np::Index{3, 1, 0, 2}));
    EXPECT_EQ(np::cumsum({1, 2, 3}), (Vector{1, 3, 6}));
    EXPECT_TRUE(np::cumsum({}).empty());
    EXPECT_EQ(np::mean({1, 2}), 1.5);
    EXPECT_EQ(np::mean({}), 0.0);
    EXPECT_EQ(np::maximum(3, 7), 7);
    EXPECT_EQ(np::maximum(Vector{1, 9}, Vector{2, 0}), (Vector{2, 0}));  // compared as wholes
    EXPECT_EQ(np::clip(5, 0, 3), 3);
    EXPECT_EQ(np::clip(-1, 0, 3), 0);
    // With crossed bounds the lower one wins: 2 becomes 4, not 1.
    EXPECT_EQ(np::clip(2, 4, 1), 4);
}

TEST(Arrays, SaveWritesOneAsciiLineAndLoadReadsItBack) {
    TempDir dir;
    auto f = dir / "v.json";
    np::save(f, Vector{1.0, np::nan});
    EXPECT_EQ(read_file(f), "[1.0, NaN]");
    Json back = np::load(f);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_TRUE(std::isnan(back[1].get<double>()));
    np::save(f, Json{{"лига", 2}});
    EXPECT_EQ(read_file(f), R"({"\u043b\u0438\u0433\u0430": 2})");
    EXPECT_THROW(np::load(dir / "missing.json"), std::runtime_error);
}

TEST(Arrays, IdentityOperationsAndTheFlag) {
    Vector v{1, 2};
    // Addresses are compared, not values: a copy would be equal and still fail.
    EXPECT_EQ(&np::asarray(v), &v);
    EXPECT_EQ(&np::ascontiguousarray(v), &v);
    std::string t = "2024-01-01";
    EXPECT_EQ(&np::datetime64(t), &t);
    EXPECT_EQ(np::float32, "float32");
    EXPECT_EQ(facilities().NUMPY_AVAILABLE, NUMPY_AVAILABLE);
    EXPECT_FALSE(facilities().CLOUDSCRAPER_AVAILABLE);
}

}  // namespace
}  // namespace tp::test
