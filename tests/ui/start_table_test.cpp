// The start with cached matches: the cache is read ahead of the window and handed to its
// loader, and the table fills before the top page builds its cards.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/paths.h"
#include "services/match_cache.h"
#include "ui/table/cache_load.h"
#include "ui/table/table_fill.h"
#include "ui/tabs/top_tab.h"
#include "ui/window.h"
#include "ui_support.h"

namespace tp::test {
namespace {

// Saves a made-up match list as the cache, starts the loader or the whole window, and runs the
// event loop until the list shows up. The first test works without a window: two loaders share one
// queue, and the status text tells which source each list came from. The other two build the
// window and take row counts inside callbacks or polls, because the order of events is what they
// check, not just the final state. In both, the cache has to be on disk before the window is
// built.
std::vector<MatchFull> signals(int n) {
    std::vector<MatchFull> out;
    for (int i = 0; i < n; ++i) {
        MatchFull m;
        m.basic.id = std::to_string(700 + i);
        m.basic.home = "Хозяева " + std::to_string(i);
        m.basic.away = "Гости";
        m.basic.league = "Лига";
        m.basic.status = "scheduled";
        default_cache_completion()(m);  // as a collection stores them
        // Set after the completion step, so nothing that step fills in can replace it.
        m.prob_tb15 = 0.9;               // every one a top signal
        out.push_back(std::move(m));
    }
    return out;
}

TEST(CacheReadAhead, TheFirstLoaderTakesTheReadOnceAndWithoutACacheNoneStarts) {
    TempDir dir;
    set_paths_for_test(dir.path());
    GuiQueue queue;
    std::vector<std::string> seen;
    auto load_once = [&](CacheLoader& loader) {
        bool done = false;
        loader.start([&](CacheLoadResult r) {
            seen.push_back(r.status);
            done = true;
        });
        ASSERT_TRUE(wait_for(
            [&] {
                // The result arrives as a callback on the queue and runs here, on the test's own
                // thread; `done` is read afterwards, so the poll that runs it also ends the wait.
                if (auto cb = queue.get_nowait()) (*cb)();
                return done;
            },
            "the load to reach the queue"));
    };
    {
        CacheReadAhead ahead([] {
            CacheLoadResult r;
            r.status = "read ahead";
            return r;
        });
        CacheLoader first(queue), second(queue);
        load_once(first);
        load_once(second);  // reads the folder itself: it holds no cache
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"read ahead", "Кэш не найден, выполните загрузку матчей"}));
    // Without a cache file nothing is read ahead.
    CacheReadAhead none;
    EXPECT_FALSE(CacheReadAhead::take());
}

using StartTableTest = WindowTest;

TEST_F(StartTableTest, TheTopPageBuildsItsCardsOnceTheCachedRowsAreInTheTable) {
    ASSERT_TRUE(_save_matches_to_cache(signals(450)));
    ZaroduzodAro& w = build_window();  // every event after the constructor is watched
    const std::string shown = "⚽ 450 сигналов · ТБ 1.5 > 80%";
    // Both start at values that fail the checks below, so they pass only if the poll really took
    // its snapshot.
    std::size_t rows_then = 0;
    bool fill_pending_then = true;
    ASSERT_TRUE(pump_until(*ip, [&] {
        if (w.top_tab->header.empty() || w.top_tab->item_text(w.top_tab->header) != shown) return false;
        // Read in the same poll that first sees the header text, with no event loop turn in
        // between, so this is what the table held at that moment.
        rows_then = ip->call_list({w.tree, "children", ""}).size();
        fill_pending_then = w.tables().pending();
        return true;
    })) << "the top page never showed the cached signals: " << w.top_tab->item_text(w.top_tab->header);
    EXPECT_EQ(rows_then, 450u);
    EXPECT_FALSE(fill_pending_then);
}

TEST_F(StartTableTest, AListReadAheadIsInTheTableBeforeTheFirstPaintWithTheSavedFilters) {
    std::vector<MatchFull> day;
    for (int i = 0; i < 300; ++i) {
        MatchFull m;
        m.basic.id = std::to_string(900 + i);
        m.basic.home = "Дом " + std::to_string(i);
        m.basic.away = "Гости";
        // League Б takes even i and "live" takes multiples of 3, so both hold for multiples of 6:
        // 0, 6, ... 294, which is 50 of the 300.
        m.basic.league = i % 2 ? "Лига А" : "Лига Б";
        m.basic.status = i % 3 ? "scheduled" : "live";
        m.basic.time = "18:00";
        default_cache_completion()(m);
        day.push_back(std::move(m));
    }
    ASSERT_TRUE(_save_matches_to_cache(day));
    write_file(paths().SETTINGS_FILE,
               returning_user_settings(R"("ui": {"filters": {"status": "live", "league": "Лига Б"}})"));
    // What the start is to show: the loaded list's live rows of the league, in list order.
    const CacheLoadResult loaded = _load_matches_from_cache();
    // Taken from the loaded list rather than from `day`, so the comparison follows whatever order
    // loading gives.
    std::vector<std::string> expected;
    for (const MatchFull& m : loaded.matches)
        if (m.basic.status == "live" && m.basic.league == "Лига Б") expected.push_back(m.basic.home);
    ASSERT_EQ(expected.size(), 50u);

    CacheReadAhead ahead;
    // Waiting here means the read is already finished when the window starts, so the row count at
    // first idle doesn't depend on disk speed.
    ASSERT_TRUE(wait_for([] { return CacheReadAhead::ready(); }, "the read ahead of the cache"));
    ZaroduzodAro& w = build_window();
    auto rows = [&] { return ip->call_list({w.tree, "children", ""}).size(); };
    // Queued after the window's own idle work: the round that maps it, before any paint.
    std::optional<std::size_t> rows_when_first_idle;
    ip->after_idle([&] { rows_when_first_idle = rows(); });
    std::optional<std::size_t> rows_when_drawn;
    std::string viewable_when_drawn;
    w.tables().when_drawn(w.tree, [&] {
        rows_when_drawn = rows();
        viewable_when_drawn = ip->call({"winfo", "viewable", w.tree});
    });
    ASSERT_TRUE(wait_for(*ip, [&] { return rows_when_drawn.has_value(); }, "the cached rows drawn"));
    ASSERT_TRUE(rows_when_first_idle);
    // The first portion may be smaller than the list, but a list shorter than min_rows must be
    // there whole: with 50 rows expected, a minimum of 20 asks for 20 and a minimum of 80 asks for
    // 50.
    EXPECT_GE(*rows_when_first_idle, std::min(expected.size(), TABLE_FILL_PACE.min_rows));
    EXPECT_EQ(*rows_when_drawn, expected.size());
    // Tk answers 1 only if the table and its ancestors up to the toplevel are mapped.
    EXPECT_EQ(viewable_when_drawn, "1");

    EXPECT_EQ(ip->get_var(w.status_filter_var), "live");
    EXPECT_EQ(ip->get_var(w.league_filter_var), "Лига Б");
    EXPECT_EQ(call({w.status_lbl, "cget", "-text"}), loaded.status);
    std::vector<std::string> homes;
    // Goes from each row item to its match record, which checks the row order and the
    // item-to-match map together.
    for (const std::string& item : ip->call_list({w.tree, "children", ""}))
        homes.push_back(w.match_map->at(item)->basic.home);
    EXPECT_EQ(homes, expected);
    // The filters narrow only the rows shown; the window still holds the full list.
    EXPECT_EQ(w.matches->size(), 300u);
}

}  // namespace
}  // namespace tp::test
