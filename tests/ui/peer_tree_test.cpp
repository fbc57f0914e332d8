// The widget-tree lines the detail benchmark compares between the program and its wish peer:
// the same look must give the same lines however each side spells it.

#include <string>

#include <gtest/gtest.h>

#include "ui_support.h"

namespace tp::test {
namespace {

class PeerTreeTest : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        ip->call({"source", std::string(TABLORA_SOURCE_DIR) + "/bench/peers/detail_tree.tcl"});
    }
    std::string lines_with_font(const std::string& font) {
        ip->call({"frame", ".probe"});
        ip->call({"label", ".probe.l", "-text", "Зенит", "-font", font});
        const std::string lines = ip->call({"detail_tree_lines", ".probe", ".probe"});
        ip->call({"destroy", ".probe"});
        return lines;
    }
};

TEST_F(PeerTreeTest, FontsCompareByWhatTheyAreNotHowTheyAreWritten) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"{DejaVu Sans} 14 bold", "{DejaVu Sans} 14 bold roman", true},
        {"{DejaVu Sans} 10", "{DejaVu Sans} 10 normal", true},
        {"{DejaVu Sans} 10", "{DejaVu Sans} 11", false},
        {"{DejaVu Sans} 10 bold", "{DejaVu Sans} 10", false},
        {"{DejaVu Sans} 10", "{DejaVu Sans Mono} 10", false},
    };
    for (const Case& c : cases) {
        const std::string a = lines_with_font(c.a), b = lines_with_font(c.b);
        EXPECT_EQ(a == b, c.same) << c.a << "\n  " << a << "\nagainst " << c.b << "\n  " << b;
    }
}

}  // namespace
}  // namespace tp::test
