/*
 * Checks how stored rows become samples for the four markets and how a timestamp becomes an ISO
 * week label. The fixture's put() writes one row per call, and load_resolved_predictions() then
 * reads the table back, filtered by sport. Row order is kept, so tests address samples by
 * insertion position. Bad outcomes and an unreadable table must end in fewer samples and a log
 * line, not in an exception. The week tests call _iso_week_of directly, first with texts and then
 * with numbers, whose date depends on the time zone.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "history/resolved_samples.h"
#include "history_fixture.h"
#include "support/log_capture.h"

namespace tp::test {
namespace {

// Outcomes and timestamps are passed as JSON values so that a test can store text, an integer, a
// real number or NULL in the same column.
class SamplesTest : public HistoryTest {
protected:
    // A row written the way the store and the resolution write it (NULL for absent).
    void put(const char* sport, std::optional<double> prob_tb15, Json result, std::optional<double> p_win,
             Json win_hit, const char* confidence = "Medium", Json ts = "2025-01-01 10:00:00",
             double kelly = 0.0) {
        auto d = db();
        SQLite::Statement st(d,
                             "INSERT INTO predictions (match_id, sport, prob_tb15, result, prob_bb_winner, "
                             "bb_winner_hit, bb_confidence, timestamp, bb_kelly) VALUES (?,?,?,?,?,?,?,?,?)");
#pragma GCC diagnostic push
        // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
        st.bind(1, "m" + std::to_string(next_++));
#pragma GCC diagnostic pop
        // Binding an index without a value stores NULL, which keeps an absent sport distinct from
        // an empty text.
        if (sport) st.bind(2, sport); else st.bind(2);
        if (prob_tb15) st.bind(3, *prob_tb15); else st.bind(3);
        bind(st, 4, result);
        if (p_win) st.bind(5, *p_win); else st.bind(5);
        bind(st, 6, win_hit);
        st.bind(7, confidence);
        bind(st, 8, ts);
        st.bind(9, kelly);
        st.exec();
    }
    // Keeps the kind of the JSON value. Integers are tested before the fallback, which would
    // otherwise bind 1 as 1.0.
    static void bind(SQLite::Statement& st, int i, const Json& v) {
        if (v.is_null()) st.bind(i);
        else if (v.is_string()) st.bind(i, v.get<std::string>());
        else if (v.is_number_integer()) st.bind(i, v.get<std::int64_t>());
        else st.bind(i, v.get<double>());
    }
    // Numbers the match ids so that rows within one test do not collide.
    int next_ = 0;
};

std::size_t size_of(const ResolvedSamples& s, int m) { return s[static_cast<std::size_t>(m)].samples.size(); }

TEST_F(SamplesTest, EmptyStoreGivesFourEmptyListsInOrder) {
    // A probability without a result is not a sample yet, so this row must not appear in any list.
    put("football", 0.7, nullptr, std::nullopt, nullptr);  // unresolved
    const auto s = load_resolved_predictions();
    ASSERT_EQ(s.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(s[i].market, MARKET_KEYS[i]);
        EXPECT_TRUE(s[i].samples.empty());
    }
}

TEST_F(SamplesTest, SportSelectsRowsAndSkipOnlyMattersForBasketball) {
    put("football", 0.7, 1.0, std::nullopt, nullptr);
    put("basketball", 0.0, nullptr, 0.6, 1);
    put("basketball", 0.0, nullptr, 0.6, 0, "Skip");
    put("basketball", 0.0, nullptr, 0.6, 0, "SKIP");
    put(nullptr, 0.8, 0.0, 0.7, 1);  // no sport: only under "all"
    struct Case {
        const char* sport;
        std::size_t football, winner;
    };
    // Under "all" the first list takes the two rows with a result and the second all four with a
    // winner outcome, skipped ones included. Under "basketball" one of the two spellings of skip
    // is dropped, so case matters, and the row without a sport is left out: 2 remain. An unknown
    // sport name gives no football samples but the same four winner samples.
    for (const Case& c : {Case{"all", 2, 4}, Case{"football", 1, 0}, Case{"basketball", 0, 2},
                          Case{"other", 0, 4}}) {
        const auto s = load_resolved_predictions(c.sport);
        EXPECT_EQ(size_of(s, 0), c.football) << c.sport;
        EXPECT_EQ(size_of(s, 1), c.winner) << c.sport;
        EXPECT_EQ(size_of(s, 2), 0u);
    }
}

TEST_F(SamplesTest, ProbabilitiesAreClampedAndOutcomesTruncated) {
    // A probability of 0.0 with a known result is still a sample. It is raised to 0.001, just as
    // 1.0 is lowered to 0.999 and a NULL probability becomes 0.001.
    put("football", 0.0, 1.0, std::nullopt, nullptr, "", "2025-01-01 10:00:00", 0.03);
    put("football", 1.0, 0.7, std::nullopt, nullptr);
    put("football", 0.5, 1, std::nullopt, nullptr);
    put("basketball", std::nullopt, nullptr, std::nullopt, 1);  // NULL probability, known outcome
    const auto s = load_resolved_predictions();
    ASSERT_EQ(size_of(s, 0), 3u);
    EXPECT_EQ(s[0].samples[0].p, 0.001);
    EXPECT_EQ(s[0].samples[0].y, 1);
    EXPECT_EQ(s[0].samples[0].kelly, 0.03);
    EXPECT_EQ(s[0].samples[1].p, 0.999);
    // The stored 0.7 is cut to 0, not rounded to 1.
    EXPECT_EQ(s[0].samples[1].y, 0);
    EXPECT_EQ(s[0].samples[2].p, 0.5);
    ASSERT_EQ(size_of(s, 1), 1u);
    EXPECT_EQ(s[1].samples[0].p, 0.001);
    EXPECT_EQ(s[1].samples[0].iso_week, "2025-W01");
}

TEST_F(SamplesTest, NonIntegerOutcomeSkipsTheSampleWithOneWarning) {
    put("football", 0.7, "won", std::nullopt, nullptr);
    put("football", 0.6, 1.0, std::nullopt, nullptr);
    put("basketball", 0.0, nullptr, 0.6, "x");
    // Capture starts after the rows are written, so just the load is observed.
    LogCapture log;
    const auto s = load_resolved_predictions();
    EXPECT_EQ(size_of(s, 0), 1u);
    EXPECT_EQ(size_of(s, 1), 0u);
    // Two bad rows in different markets give one warning for the whole load, and the good row
    // between them survives.
    EXPECT_EQ(log.count("not integers"), 1);
}

TEST_F(SamplesTest, UnreadableStoreIsLoggedOnceAndEmpty) {
    // A missing table makes the query fail, and callers still get four lists they can index.
    db().exec("DROP TABLE predictions");
    LogCapture log;
    const auto s = load_resolved_predictions();
    EXPECT_EQ(log.count("accuracy query failed: "), 1);
    ASSERT_EQ(s.size(), 4u);
    for (const auto& m : s) EXPECT_TRUE(m.samples.empty());
}

TEST(IsoWeek, Texts) {
    // ISO weeks follow their Thursday, so 2024-12-30 belongs to 2025 and 2021-01-03 to 2020. The
    // date is used as written, without applying the offset: 2024-01-07T23:30 at -05:00 is already
    // Monday in UTC but stays in W01. Impossible dates and hours give the dash, and so does a text
    // made of digits, although the same value as a number is read as a time.
    const std::pair<Json, const char*> cases[] = {
        {"2024-01-05 23:30:00", "2024-W01"},
        {"2024-01-07T23:30:00Z", "2024-W01"},
        {"2024-12-30", "2025-W01"},
        {"2021-01-03 00:00:00", "2020-W53"},
        {"  2024-01-05 23:30:00.123456 ", "2024-W01"},
        {"2024-01-07T23:30:00+05:00", "2024-W01"},
        {"2024-01-07T23:30-05:00:30", "2024-W01"},
        {"2024-01-07 23", "2024-W01"},
        {"2024-1-8 3:04:05", "2024-W02"},
        {"2024-01-08  3:04:05xyz", "2024-W02"},  // 19 characters keep only the valid part
        {"2024-02-30 10:00:00", "—"},
        {"2024-01-05 24:00:00", "—"},
        {"2024-01-05 23:30:00.12", "2024-W01"},  // the 19-character pattern still reads it
        {"2024-01-05T23:30:00.12", "—"},
        {"1704412800", "—"},
        {"", "—"},
        {"garbage", "—"},
        {nullptr, "—"},
    };
    for (const auto& [ts, want] : cases) EXPECT_EQ(_iso_week_of(ts), want) << ts.dump();
}

TEST(IsoWeek, NumbersUseTheLocalDate) {
    // Fixes the zone so that the expected dates do not depend on the machine; tzset() makes the C
    // library read the changed variable.
    EnvGuard tz("TZ", "UTC");
    tzset();
    EXPECT_EQ(_iso_week_of(Json(1704412800)), "2024-W01");    // 2024-01-05 00:00 UTC
    EXPECT_EQ(_iso_week_of(Json(1704412800.5)), "2024-W01");
    // Values no calendar date can hold, and NaN, give the dash.
    EXPECT_EQ(_iso_week_of(Json(1.0e300)), "—");
    EXPECT_EQ(_iso_week_of(Json(std::nan(""))), "—");
    {
        // POSIX zone texts count west as positive, so -14 lies east of UTC. Noon on Sunday becomes
        // 02:00 on Monday, which moves the date into W02.
        EnvGuard east("TZ", "XYZ-14");  // UTC+14: 2024-01-07 12:00 UTC is already Monday there
        tzset();
        EXPECT_EQ(_iso_week_of(Json(1704628800)), "2024-W02");
    }
    // The inner guard's scope has ended, so the library has to read TZ again or it would keep the
    // eastern zone.
    tzset();
}

}  // namespace
}  // namespace tp::test
