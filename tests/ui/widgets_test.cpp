// The scrollable frame, the table-cell tooltip and the right-click menu.

#include <string>

#include <gtest/gtest.h>

#include "ui_support.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace tp::test {
namespace {

using tk::list;

// Checks three small widgets in a bare interpreter, without the program window. Generated events
// or direct calls to the handlers stand in for the user, and the results are read back from Tk or
// from the widget's own fields. Geometry is known to Tk only after its events have run, so the
// tests update before they measure. The fixed 900x400 window makes tall content overflow while the
// table's four columns fit.
class WidgetTest : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        ip->call({"wm", "geometry", ".", "900x400+0+0"});
    }
    std::string call(std::initializer_list<tk::Word> w) { return ip->call(w); }
};

TEST(ScrollableFrameWheel, DeltaToUnits) {
    // One unit per 120 of delta with the sign turned round, so -240 gives 2. Division drops the
    // fraction towards zero: 60 and -60 both give 0, where rounding down would turn one of them
    // into a step.
    const std::pair<int, int> cases[] = {{120, -1}, {-240, 2}, {60, 0}, {-60, 0}, {360, -3}, {0, 0}};
    for (const auto& [delta, units] : cases)
        EXPECT_EQ(ScrollableFrame::wheel_units(delta), units) << delta;
}

TEST_F(WidgetTest, ScrollRegionFollowsTheContentAndWheelScrolls) {
    ScrollableFrame sf(*ip, ".sf", {"-background", "#15161f"});
    call({"pack", sf.path, "-fill", "both", "-expand", 1});
    EXPECT_EQ(call({sf.canvas, "cget", "-background"}), "#15161f");
    EXPECT_EQ(call({sf.inner, "cget", "-background"}), "#15161f");
    EXPECT_EQ(call({sf.v_scrollbar, "cget", "-orient"}), "vertical");
    // Five times the window's height, so there is something to scroll.
    call({"frame", sf.inner + ".tall", "-width", 300, "-height", 2000});
    call({"pack", sf.inner + ".tall"});
    ip->update();
    std::vector<std::string> region = ip->call_list({sf.canvas, "cget", "-scrollregion"});
    ASSERT_EQ(region.size(), 4u);
    // The region reads left, top, right, bottom, so item 3 is the lower edge and must reach the
    // content's full height.
    EXPECT_GE(std::stoi(region[3]), 2000);
    EXPECT_EQ(ip->call_list({sf.canvas, "yview"})[0], "0.0");
    call({"event", "generate", sf.canvas, "<MouseWheel>", "-delta", -240});
    ip->update();
    EXPECT_NE(ip->call_list({sf.canvas, "yview"})[0], "0.0");
    // Twenty units up after two down: the view has to stop at the top.
    call({"event", "generate", sf.canvas, "<MouseWheel>", "-delta", 2400});
    ip->update();
    EXPECT_EQ(ip->call_list({sf.canvas, "yview"})[0], "0.0");
}

// A table with one full row, whose fourth cell holds only spaces, and one row with values for two
// of its four columns. The tooltip is attached with a delay of 30 ms.
class TooltipTest : public WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        call({"ttk::treeview", ".tv", "-columns", list({"a", "b", "c", "d"}), "-show",
              "headings"});
        for (const char* c : {"a", "b", "c", "d"}) call({".tv", "column", c, "-width", 150});
        call({"pack", ".tv", "-fill", "both", "-expand", 1});
        row = call({".tv", "insert", "", "end", "-values", list({"live", "12:00", "Зенит — ЦСКА", "  "})});
        short_row = call({".tv", "insert", "", "end", "-values", list({"x", "y"})});
        // Rows have no cell boxes until the table has been laid out, and cell() needs them.
        ip->update();
        tip = std::make_unique<TreeTooltip>(*ip, ".tv", 30);
    }
    // Pointer position inside a cell of a row; column is 1-based.
    std::pair<int, int> cell(const std::string& item, int col) {
#pragma GCC diagnostic push
        // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
        std::vector<std::string> b = ip->call_list({".tv", "bbox", item, "#" + std::to_string(col)});
#pragma GCC diagnostic pop
        // The box is x, y, width, height, so 150, 20, 150, 20 gives the point 225, 30. The cell
        // must be on screen, as Tk returns an empty box for a hidden one.
        return {std::stoi(b[0]) + std::stoi(b[2]) / 2, std::stoi(b[1]) + std::stoi(b[3]) / 2};
    }
    std::string row, short_row;
    // Destroyed before the interpreter, which belongs to a base class.
    std::unique_ptr<TreeTooltip> tip;
};

TEST_F(TooltipTest, OnlyNonBlankCellsFromTheThirdColumnGetOne) {
    struct Case {
        std::string item;
        int col;
        bool eligible;
    };
    const Case cases[] = {{row, 1, false}, {row, 2, false}, {row, 3, true}, {row, 4, false},
                          {short_row, 3, false}};
    for (const Case& c : cases) {
        auto [x, y] = cell(c.item, c.col);
        tip->on_motion(x, y);
        // A pending timer already shows that the cell qualifies, so no case has to wait for the
        // tooltip itself.
        EXPECT_EQ(tip->_after_id.has_value(), c.eligible) << c.col;
        // Drops the pending timer, so the next case starts with none.
        tip->hide();
    }
    auto [hx, hy] = std::pair{5, 5};  // the heading row: no row under the pointer
    tip->on_motion(hx, hy);
    EXPECT_FALSE(tip->_after_id.has_value());
}

TEST_F(TooltipTest, ShowsOnceAfterTheDelayBelowTheCellAndLeaveHides) {
    auto [x, y] = cell(row, 3);
    tip->on_motion(x, y);
    const tk::TimerId first = *tip->_after_id;
    tip->on_motion(x + 2, y + 1);  // same cell: the timer keeps running
    EXPECT_EQ(*tip->_after_id, first);
    ASSERT_TRUE(pump_until(*ip, [&] { return tip->tip.has_value(); }, kWaitMs));
    ip->update();
    EXPECT_EQ(call({*tip->tip + ".l", "cget", "-text"}), "Зенит — ЦСКА");
    std::vector<std::string> b = ip->call_list({".tv", "bbox", row, "#3"});
    // The tooltip's left edge is 5 pixels right of the cell's, and its top 2 pixels below the
    // cell's bottom.
    EXPECT_EQ(std::stoi(call({"winfo", "rootx", *tip->tip})),
              std::stoi(call({"winfo", "rootx", ".tv"})) + std::stoi(b[0]) + 5);
    EXPECT_EQ(std::stoi(call({"winfo", "rooty", *tip->tip})),
              std::stoi(call({"winfo", "rooty", ".tv"})) + std::stoi(b[1]) + std::stoi(b[3]) + 2);
    // A copy of the path, because leaving empties the optional that holds it.
    const std::string shown = *tip->tip;
    tip->on_leave();
    EXPECT_FALSE(tip->tip.has_value());
    EXPECT_EQ(call({"winfo", "exists", shown}), "0");
}

TEST_F(TooltipTest, MovingToAnotherCellRestartsAndADeletedRowShowsNothing) {
    // The fourth cell was blank and would get no tooltip, so both cells need text here.
    call({".tv", "item", row, "-values", list({"a", "b", "c1", "d1"})});
    ip->update();
    auto [x3, y3] = cell(row, 3);
    auto [x4, y4] = cell(row, 4);
    tip->on_motion(x3, y3);
    const tk::TimerId first = *tip->_after_id;
    tip->on_motion(x4, y4);
    EXPECT_NE(*tip->_after_id, first);
    // The old timer must be cancelled, not just forgotten, or it would still fire for the cell
    // that was left.
    EXPECT_FALSE(ip->timer_pending(first));
    EXPECT_EQ(tip->_text, "d1");
    // The row goes while the timer is still pending, so the timer finds its item missing when it
    // fires.
    call({".tv", "delete", row});
    int ticks = 0;
    // Falls due after the 30 ms tooltip timer set earlier, so once it has ticked the tooltip has
    // had its chance to appear.
    ip->after(100, [&] { ++ticks; });
    pump_until(*ip, [&] { return ticks == 1; });
    EXPECT_FALSE(tip->tip.has_value());
    EXPECT_FALSE(tip->_current_item.has_value());
}

TEST_F(WidgetTest, RightClickMenuHoldsItsCommands) {
    call({"label", ".l", "-text", "x"});
    RightClickMenu m(*ip, ".l");
    int ran = 0;
    // Square brackets mean command substitution in a Tcl script, so the label comes back unchanged
    // only if it was passed as plain data.
    m.add_command("Копировать [exec x]", [&] { ++ran; });
    EXPECT_EQ(call({m.menu, "entrycget", 0, "-label"}), "Копировать [exec x]");
    EXPECT_EQ(call({m.menu, "cget", "-tearoff"}), "0");
    // Runs the entry's callback without opening the menu on screen.
    call({m.menu, "invoke", 0});
    EXPECT_EQ(ran, 1);
    EXPECT_NE(call({"bind", ".l", "<Button-3>"}), "");
}

}  // namespace
}  // namespace tp::test
