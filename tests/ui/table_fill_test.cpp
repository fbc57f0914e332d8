// The stepped table fill on a real Treeview: the first step at once, the rest in later steps
// between which events run; a new fill or a clear of the same table drops the pending rest;
// waiters for a table run once its rows are all in and drawn.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/table/match_rows.h"
#include "ui/table/table_fill.h"
#include "ui_support.h"

namespace tp::test {
namespace {

std::vector<MatchRef> records(const std::string& prefix, int n) {
    std::vector<MatchFull> list;
    for (int i = 0; i < n; ++i) {
        MatchFull m;
        m.basic.home = prefix + std::to_string(i);
        m.basic.away = "x";
        m.basic.status = i % 3 == 0 ? "live" : "scheduled";
        m.prob_tb15 = (i % 10) / 10.0;
        list.push_back(std::move(m));
    }
    return match_refs(std::make_shared<const std::vector<MatchFull>>(std::move(list)));
}

class TableFillTest : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        for (const char* tv : {".a", ".b"}) {
            ip->call({"ttk::treeview", tv, "-columns", tk::list({"c1", "c2", "c3", "c4", "c5", "c6", "c7"}),
                      "-show", "headings"});
            ip->call({"pack", tv});
        }
        fill = std::make_unique<TableFill>(*ip);
        // Steps of 200 rows whatever the machine: a zero budget leaves only the screenful rule.
        fill->pace = FillPace{std::chrono::nanoseconds(0), 200, TABLE_FILL_PACE.redraw_every};
    }
    void TearDown() override { fill.reset(); }
    std::vector<std::string> homes(const std::string& tv, const TableFill::RowMap& map) {
        std::vector<std::string> out;
        for (const std::string& item : ip->call_list({tv, "children", ""})) {
            EXPECT_EQ(map.count(item), 1u);
            out.push_back(map.at(item)->basic.home);
        }
        return out;
    }
    std::unique_ptr<TableFill> fill;
    TableFill::RowMap map_a, map_b;
};

TEST_F(TableFillTest, FirstStepAtOnceTheRestInLaterStepsInOrder) {
    // Each step ends after 200 rows.
    const struct {
        int rows;
        int steps;
    } cases[] = {{0, 0}, {1, 1}, {200, 1}, {201, 2}, {400, 2}, {401, 3}, {450, 3}};
    for (const auto& c : cases) {
        int steps = 0;
        fill->on_step = [&](std::chrono::nanoseconds) { ++steps; };
        const auto rows = records("h", c.rows);
        fill->fill(".a", map_a, rows, false);
        EXPECT_EQ(ip->call_list({".a", "children", ""}).size(), static_cast<std::size_t>(std::min(c.rows, 200)))
            << c.rows;
        EXPECT_EQ(fill->pending(".a"), c.rows > 200) << c.rows;
        ASSERT_TRUE(pump_until(*ip, [&] { return !fill->pending(); }, kWaitMs));
        EXPECT_EQ(steps, c.steps) << c.rows;
        const auto got = homes(".a", map_a);
        ASSERT_EQ(got.size(), static_cast<std::size_t>(c.rows));
        for (int i = 0; i < c.rows; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], "h" + std::to_string(i));
        // Every row carries the tags of its place and record.
        const auto items = ip->call_list({".a", "children", ""});
        for (std::size_t i = 0; i < items.size(); i += 97)
            EXPECT_EQ(ip->call_list({".a", "item", items[i], "-tags"}),
                      _row_tags(_row_signal(*rows[i]), i, rows[i]->basic.status == "live"));
    }
}

TEST_F(TableFillTest, ANewFillOrAClearDropsThePendingRestOfThatTableOnly) {
    fill->fill(".a", map_a, records("old", 900), false);
    fill->fill(".b", map_b, records("other", 500), true);
    ASSERT_TRUE(fill->pending(".a"));
    // A re-sort arrives while the first fill is still going: only the new rows end up there.
    ip->do_one_event(false);
    fill->fill(".a", map_a, records("new", 300), false);
    ASSERT_TRUE(pump_until(*ip, [&] { return !fill->pending(); }, kWaitMs));
    const auto a = homes(".a", map_a);
    ASSERT_EQ(a.size(), 300u);
    EXPECT_EQ(a.front(), "new0");
    EXPECT_EQ(a.back(), "new299");
    EXPECT_EQ(map_a.size(), 300u);
    // The other table finished its own fill.
    EXPECT_EQ(homes(".b", map_b).size(), 500u);
    EXPECT_EQ(ip->call_list({".b", "item", ip->call_list({".b", "children", ""})[0], "-values"}).size(), 8u);

    // A clear (a run's start) empties the table and stops what was still to come.
    fill->fill(".a", map_a, records("again", 700), false);
    fill->clear(".a", map_a);
    EXPECT_FALSE(fill->pending(".a"));
    ASSERT_TRUE(pass_delay(*ip, 100));  // a step set before it would have run
    EXPECT_EQ(ip->call({".a", "children", ""}), "");
    EXPECT_TRUE(map_a.empty());

    // Dropping everything (closing) leaves no timer behind.
    fill->fill(".a", map_a, records("late", 700), false);
    const std::size_t timers = ip->pending_timers();
    fill->cancel_all();
    EXPECT_EQ(ip->pending_timers(), timers - 1);
    ASSERT_TRUE(pass_delay(*ip, 100));  // a step set before it would have run
    EXPECT_EQ(ip->call_list({".a", "children", ""}).size(), 200u);
}

TEST_F(TableFillTest, AWaiterRunsOnceAfterTheLastRowOfTheFinalFillAndTheRedraw) {
    struct Seen {
        int calls = 0;
        std::size_t rows = 0;
        bool pending = true;
        std::string idle;
        std::string viewable;
    };
    auto wait_for = [&](const std::string& tv, Seen& seen) {
        fill->when_drawn(tv, [&, tv] {
            ++seen.calls;
            seen.rows = ip->call_list({tv, "children", ""}).size();
            seen.pending = fill->pending(tv);
            seen.idle = ip->get_var("idle_ran");
            seen.viewable = ip->call({"winfo", "viewable", tv});
        });
    };
    const struct {
        int rows;         // of the first fill
        int then;         // rows of a fill that replaces it before it is done; -1 none
    } cases[] = {{0, -1}, {150, -1}, {900, -1}, {900, 300}, {900, 0}};
    for (const auto& c : cases) {
        Seen seen;
        ip->set_var("idle_ran", "0");
        fill->fill(".a", map_a, records("h", c.rows), false);
        wait_for(".a", seen);
        if (c.then >= 0) fill->fill(".a", map_a, records("n", c.then), false);
        // Idle work queued after the fill's last row has run when the waiter does: the
        // table's own redraw was queued before it.
        ip->call({"after", "idle", tk::list({"set", "idle_ran", "1"})});
        EXPECT_EQ(seen.calls, 0) << c.rows << " " << c.then;
        ASSERT_TRUE(pump_until(*ip, [&] { return seen.calls > 0; }, kWaitMs)) << "the waiter never ran: " << c.rows;
        ip->update();  // whatever else was due has run
        const std::size_t expected = static_cast<std::size_t>(c.then >= 0 ? c.then : c.rows);
        EXPECT_EQ(seen.calls, 1) << c.rows << " " << c.then;
        EXPECT_EQ(seen.rows, expected) << c.rows << " " << c.then;
        EXPECT_FALSE(seen.pending) << c.rows;
        EXPECT_EQ(seen.idle, "1") << c.rows << " " << c.then;
        // The first waiter came before the window was mapped: it waited for it to be shown.
        EXPECT_EQ(seen.viewable, "1") << c.rows << " " << c.then;
    }

    // Another table's fill does not hold a waiter back; closing drops waiters unrun.
    fill->fill(".a", map_a, records("long", 900), false);
    Seen other, dropped;
    wait_for(".b", other);
    wait_for(".a", dropped);
    ASSERT_TRUE(pump_until(*ip, [&] { return other.calls > 0; }, kWaitMs));
    EXPECT_TRUE(fill->pending(".a"));
    fill->cancel_all();
    ip->update();
    EXPECT_EQ(dropped.calls, 0);
}

TEST_F(TableFillTest, ATableOnAPageNotShownDoesNotHoldItsWaiters) {
    ip->call({"ttk::notebook", ".nb"});
    ip->call({"ttk::frame", ".nb.shown"});
    ip->call({"ttk::frame", ".nb.other"});
    ip->call({"ttk::treeview", ".nb.other.t", "-columns", tk::list({"c1", "c2", "c3", "c4", "c5", "c6", "c7"})});
    ip->call({"pack", ".nb.other.t"});
    ip->call({".nb", "add", ".nb.shown"});
    ip->call({".nb", "add", ".nb.other"});
    ip->call({"pack", ".nb"});
    fill->fill(".nb.other.t", map_a, records("h", 300), false);
    std::optional<std::size_t> rows;
    fill->when_drawn(".nb.other.t", [&] { rows = ip->call_list({".nb.other.t", "children", ""}).size(); });
    ASSERT_TRUE(pump_until(*ip, [&] { return rows.has_value(); }, kWaitMs)) << "the waiter of a hidden table never ran";
    EXPECT_EQ(*rows, 300u);
    EXPECT_EQ(ip->call({"winfo", "viewable", ".nb.other.t"}), "0");
}

}  // namespace
}  // namespace tp::test
