/*
 * Checks two value types that share one buffer among copies until a copy is changed, one holding
 * text and one holding rows. Copying keeps the buffer shared, which shares_with reports; a change
 * gives the changed object a buffer of its own. Equality goes by content, so separate buffers with
 * equal content still compare equal.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "records/records.h"
#include "records/shared.h"

namespace tp {
namespace {

TEST(SharedText, ReadsComparesAndCopiesLikeAString) {
    const std::string source = "Команда хозяев с длинным названием";
    SharedText a = source;
    SharedText b = a;
    EXPECT_TRUE(b.shares_with(a));
    EXPECT_EQ(b, source);
    EXPECT_EQ(source, b);
    EXPECT_EQ(b, "Команда хозяев с длинным названием");
    EXPECT_NE(b, "Команда");
    EXPECT_LT(SharedText("a"), SharedText("b"));
    EXPECT_LT(SharedText("a"), std::string("b"));
    const std::string& as_string = b;
    const std::string_view as_view = b;
    EXPECT_EQ(as_string, source);
    EXPECT_EQ(as_view, source);
    EXPECT_EQ(b.size(), source.size());

    // A changed copy gets a text of its own; the other keeps its text.
    b = "другая";
    EXPECT_EQ(a, source);
    EXPECT_EQ(b, "другая");
    EXPECT_FALSE(b.shares_with(a));

    // The empty text: nothing held, equal to any other empty text.
    SharedText empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty, "");
    EXPECT_EQ(empty, SharedText(std::string()));
    EXPECT_STREQ(empty.c_str(), "");
    EXPECT_FALSE(empty.shares_with(SharedText()));
    // Equal texts in separate buffers are still equal.
    EXPECT_EQ(SharedText(source), a);
}

TEST(SharedText, CopiesOnManyThreadsKeepTheTextAlive) {
    std::vector<SharedText> copies(8);
    {
        // Lives in an inner scope and is gone before the final check, so the copies alone must
        // keep the text alive.
        const SharedText original(std::string(64, 'x'));
        std::vector<std::thread> threads;
        for (auto& slot : copies)
            threads.emplace_back([&original, &slot] {
                for (int i = 0; i < 10000; ++i) {
                    // Eight threads take and drop copies of one text at once, which strains
                    // whatever keeps its buffer alive. Each thread writes its own slot, so the
                    // slots need no lock.
                    SharedText t = original;
                    slot = t;
                }
            });
        // The threads hold a reference to original, so they must end before this scope does.
        for (auto& t : threads) t.join();
    }
    for (const auto& c : copies) EXPECT_EQ(c, std::string(64, 'x'));
}

TEST(SharedList, ReadsAsAVectorAndAChangedCopyLeavesTheOtherAlone) {
    SharedList<StandingRow> a = {{"Зенит", 10, 25, 7}, {"Локомотив", 10, 12, 14}};
    SharedList<StandingRow> b = a;
    EXPECT_TRUE(b.shares_with(a));
    const std::vector<StandingRow>& rows = b;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(b[1].team, "Локомотив");
    EXPECT_EQ(b.at(0).goals_for, 25);
    EXPECT_EQ(b.front().team, "Зенит");
    EXPECT_EQ(b.back().team, "Локомотив");
    EXPECT_EQ(std::vector<StandingRow>(b.begin(), b.end()), rows);

    b.push_back({"Спартак", 9, 10, 10});
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(b.size(), 3u);
    EXPECT_FALSE(b.shares_with(a));
    // edit() gives write access to the rows of b; a still reads 10 because b left the shared
    // buffer at push_back.
    b.edit()[0].played = 99;
    EXPECT_EQ(a[0].played, 10);
    EXPECT_EQ(b[0].played, 99);

    // Equality is by rows, whether shared or not.
    SharedList<StandingRow> c = std::vector<StandingRow>(a.begin(), a.end());
    EXPECT_FALSE(c.shares_with(a));
    EXPECT_EQ(c, a);
    EXPECT_NE(b, a);
    b.clear();
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(b, std::vector<StandingRow>{});
    EXPECT_EQ(a.size(), 2u);
}

}  // namespace
}  // namespace tp
