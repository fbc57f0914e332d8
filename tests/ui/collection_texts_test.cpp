// What the window says about a run and its day: the estimate, the progress line, the
// placeholder rows, the counts, the day field and where a table fill pauses.

#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/table/collection_texts.h"
#include "ui/table/match_rows.h"

namespace tp {
namespace {

// Pins down the texts and small decisions around a collection run, mostly with tables of inputs
// and expected results at their limits. One group covers what the window says: remaining time,
// progress line, placeholder rows, counts, the line after a run and the table title. Another reads
// the day field, explains a refused one and finds the day of a shown list. The rest covers how a
// table fill is cut into steps and how the search folds letter case. The functions are called
// directly, without a window.
TEST(CollectionTexts, RemainingTimeEstimate) {
    // The time left is elapsed / current * (total - current), cut and not rounded: 95 s gives 1
    // minute and 59.9 s gives 59 seconds. Below 60 s it is told in seconds, below 3600 s in
    // minutes, and from there in hours with one decimal, so 5400 s is 1.5. A current of 0 or less,
    // or one that has reached total, gives an empty text.
    const struct {
        double elapsed;
        long long current, total;
        const char* text;
    } cases[] = {
        {10, 5, 20, "осталось ~30 с"},   // 2 s per match, 15 left
        {30, 12, 50, "осталось ~1 мин"}, // 95 s left
        {60, 1, 2, "осталось ~1 мин"},   // exactly 60 s
        {3599, 1, 2, "осталось ~59 мин"},
        {59.9, 1, 2, "осталось ~59 с"},
        {3600, 1, 2, "осталось ~1.0 ч"},
        {5400, 1, 2, "осталось ~1.5 ч"},
        {0, 3, 10, "осталось ~0 с"},
        {10, 0, 20, ""},   // nothing finished yet
        {10, -1, 20, ""},
        {10, 20, 20, ""},  // all finished
        {10, 21, 20, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_format_eta(c.elapsed, c.current, c.total), c.text)
            << c.elapsed << " " << c.current << "/" << c.total;
}

TEST(CollectionTexts, ProgressLineLeavesOutEmptyParts) {
    // 30 s for 12 matches is 2.5 s each with 38 left: 95 s, shown as 1 minute.
    EXPECT_EQ(progress_status_text("Список матчей", 12, 50, 30.0),
              "Список матчей · Загружено 12/50 · осталось ~1 мин");
    // With all 50 loaded the estimate is empty, and its separator must go with it.
    EXPECT_EQ(progress_status_text("Список матчей", 50, 50, 30.0), "Список матчей · Загружено 50/50");
    EXPECT_EQ(progress_status_text("", 3, 10, std::nullopt), "Загружено 3/10");
    // 9 s for 3 matches is 3 s each, and 7 are left: 21 s.
    EXPECT_EQ(progress_status_text("", 3, 10, 9.0), "Загружено 3/10 · осталось ~21 с");
    EXPECT_EQ(progress_status_text("Баскетбол", 3, 10, std::nullopt), "Баскетбол · Загружено 3/10");
}

TEST(CollectionTexts, SkeletonRowsShortenTheirBarAndStartAgain) {
    // The bar character takes several bytes in UTF-8, so it is appended as a string and cannot be
    // repeated as a single char.
    auto bar = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "▬";
        return s;
    };
    // The bar has 12 - i % 6 characters and the number is i + 1: row 5 gets 7 characters and "6",
    // row 6 starts again with 12 and "7".
    const std::pair<std::size_t, std::string> third_cells[] = {
        {0, bar(12) + " ⋯ 1"}, {5, bar(7) + " ⋯ 6"}, {6, bar(12) + " ⋯ 7"}, {11, bar(7) + " ⋯ 12"}};
    for (const auto& [i, third] : third_cells) {
        const std::vector<std::string> cells = skeleton_cells(i);
        EXPECT_EQ(cells, (std::vector<std::string>{"⋯", "⋯", third, "⋯", "⋯", "⋯", "⋯"})) << i;
    }
}

TEST(CollectionTexts, FinishLineAndSportCounts) {
    EXPECT_EQ(finish_text(0), "Готово: 0 матчей");
    EXPECT_EQ(finish_text(1), "Готово: 1 матчей");
    EXPECT_EQ(sport_counts_text({}), "Футбол: 0   ·   Баскетбол: 0 (с прогнозом: 0)");
    // Entry 0 keeps its default sport and counts as football too, which with entry 1 makes 2.
    std::vector<MatchFull> list(4);
    list[1].sport = "";  // a record without a sport counts as football
    list[2] = make_basketball_match("bb_1", "A", "B", "", "upcoming", "", "", "");
    list[3] = make_basketball_match("bb_2", "C", "D", "", "live", "", "", "");
    // Of the two basketball records this one alone gets predictions, hence 1 in the brackets.
    list[3].bb_predictions = Json{{"pick", "P1"}};
    EXPECT_EQ(sport_counts_text(list), "Футбол: 2   ·   Баскетбол: 2 (с прогнозом: 1)");
}

// The line once a run has stopped says how it ended and what is on screen, also after a
// cancel, and names the predictions the history did not take.
TEST(CollectionTexts, TheLineAfterARunSaysHowItEndedAndWhatIsShown) {
    const struct {
        // In order: the number of matches shown, whether the run was cancelled, whether the
        // previous list is still on screen, and how many predictions were not stored. The last
        // adds its own part to the line, after a finished run as after a cancelled one.
        RunEnd end;
        const char* text;
    } cases[] = {
        {{33, false, false, 0}, "Готово: 33 матчей"},
        {{0, false, false, 0}, "Готово: 0 матчей"},
        {{33, false, false, 33}, "Готово: 33 матчей · ⚠ 33 прогнозов не сохранено в истории"},
        {{3, true, true, 0}, "Загрузка отменена · показан прежний список: 3 матчей"},
        {{0, true, true, 0}, "Загрузка отменена · список пуст"},
        {{2, true, false, 0}, "Загрузка отменена · показано собранное: 2 матчей"},
        {{0, true, false, 0}, "Загрузка отменена · ничего не собрано"},
        {{2, true, false, 1}, "Загрузка отменена · показано собранное: 2 матчей · ⚠ 1 прогнозов не сохранено в истории"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_end_text(c.end), c.text);
        // That text belongs to a run that is still stopping and must not remain after its end.
        EXPECT_EQ(run_end_text(c.end).find("Отмена..."), std::string::npos);
    }
}

// The title names the rows' day only where the refresh loads another one.
TEST(CollectionTexts, TheTableTitleNamesTheRowsDayWhereTheRefreshLoadsAnother) {
    const auto day = [](const char* text) { return *parse_day_field(text); };
    // Puts the refresh in the middle of its day while the rows' day is a midnight. The two moments
    // differ even on the same date, so the title has to compare calendar days: rows of 27.12 with
    // a refresh at noon on 27.12 name no day.
    const auto noon = [&](const char* text) { return day(text) + std::chrono::hours(12); };
    const struct {
        bool basketball;
        std::optional<std::chrono::system_clock::time_point> rows;
        std::chrono::system_clock::time_point refresh;
        const char* text;
    } cases[] = {
        {false, day("26.12.2026"), noon("27.12.2026"), "📋 Матчи · Футбол · 26.12.2026"},
        {true, day("26.12.2026"), noon("27.12.2026"), "📋 Матчи · Баскетбол · 26.12.2026"},
        {false, day("27.12.2026"), noon("27.12.2026"), "📋 Матчи · Футбол"},
        {false, day("28.12.2026"), day("27.12.2026"), "📋 Матчи · Футбол · 28.12.2026"},
        {true, std::nullopt, noon("27.12.2026"), "📋 Матчи · Баскетбол"},
    };
    for (const auto& c : cases) EXPECT_EQ(table_caption(c.basketball, c.rows, c.refresh), c.text);
    // Today as the rows' start days count it.
    EXPECT_EQ(local_day(noon("27.12.2026")),
              std::chrono::sys_days{std::chrono::year{2026} / 12 / 27});
}

TEST(CollectionTexts, DayFieldReadsDayMonthYearStrictly) {
    const struct {
        const char* text;
        int y, m, d;  // y 0: refused
    } cases[] = {
        {"05.03.2025", 2025, 3, 5}, {"5.3.2025", 2025, 3, 5}, {"29.02.2024", 2024, 2, 29},
        {"31.12.1999", 1999, 12, 31},
        {"2025-03-05", 0, 0, 0},   {"31.02.2025", 0, 0, 0},  {" 05.03.2025", 0, 0, 0},
        {"05.03.2025 ", 0, 0, 0},  {"29.02.2025", 0, 0, 0},  {"05.13.2025", 0, 0, 0},
        {"00.03.2025", 0, 0, 0},   {"05.03.25", 0, 0, 0},    {"105.03.2025", 0, 0, 0},
        {"", 0, 0, 0},             {"05.03.0000", 0, 0, 0},  {"05/03/2025", 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto day = parse_day_field(c.text);
        // Refused texts end here, since the checks below read the value inside the optional.
        if (c.y == 0) {
            EXPECT_FALSE(day.has_value()) << '"' << c.text << '"';
            continue;
        }
        ASSERT_TRUE(day.has_value()) << c.text;
        // The result must be local midnight of the typed day, so it is taken apart with
        // localtime_r; tm_year counts from 1900 and tm_mon from 0.
        const std::time_t t = std::chrono::system_clock::to_time_t(*day);
        std::tm tm{};
        localtime_r(&t, &tm);
        EXPECT_EQ(tm.tm_year + 1900, c.y);
        EXPECT_EQ(tm.tm_mon + 1, c.m);
        EXPECT_EQ(tm.tm_mday, c.d);
        EXPECT_EQ(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec, 0) << "midnight";
        // Skips the six characters of day, month and their dots, leaving the year.
        EXPECT_EQ(format_local_time(*day, "%d.%m.%Y").substr(6), std::to_string(c.y));
    }
    EXPECT_EQ(run_day(*parse_day_field("5.3.2025")), "2025-03-05");
}

TEST(CollectionTexts, ARefusedDayFieldSaysWhetherTheFormOrTheDayIsWrong) {
    // A text of the right form that names no real day is quoted back: "05.13.2025" has two, two
    // and four digits but no month 13. A text of another form, such as one with a leading space or
    // a two-digit year, gets the expected form instead.
    const std::pair<const char*, const char*> cases[] = {
        {"31.02.2026", "Такого дня нет: 31.02.2026"}, {"29.02.2025", "Такого дня нет: 29.02.2025"},
        {"05.13.2025", "Такого дня нет: 05.13.2025"}, {"00.03.2025", "Такого дня нет: 00.03.2025"},
        {"2025-03-05", "Формат ДД.ММ.ГГГГ"},          {" 05.03.2025", "Формат ДД.ММ.ГГГГ"},
        {"05.03.25", "Формат ДД.ММ.ГГГГ"},            {"", "Формат ДД.ММ.ГГГГ"},
    };
    for (const auto& [text, said] : cases) {
        EXPECT_FALSE(parse_day_field(text).has_value()) << text;
        EXPECT_EQ(day_field_error(text), said) << '"' << text << '"';
    }
}

TEST(CollectionTexts, TheShownListsDayIsWhereMostOfItsFootballStarts) {
    // Sets the sport in both fields that hold it. An empty start leaves start_dt untouched, which
    // gives a match without a known start.
    auto row = [](const char* start, const char* sport = "football") {
        MatchFull m;
        m.basic.sport = sport;
        m.sport = sport;
        if (*start) m.basic.start_dt = parse_datetime(start);
        return m;
    };
    auto day_of = [](const std::vector<MatchFull>& list) {
        const auto d = shown_list_day(list);
        return d ? format_local_time(*d, "%Y-%m-%d") : std::string("none");
    };
    // Noon UTC is the same calendar day in every zone a test machine runs in.
    EXPECT_EQ(day_of({row("2026-12-19T12:00:00Z"), row("2026-12-19T13:00:00Z"), row("2026-12-20T12:00:00Z")}),
              "2026-12-19");
    // Basketball rows span three days and do not decide.
    EXPECT_EQ(day_of({row("2026-12-19T12:00:00Z"), row("2026-12-21T12:00:00Z", "basketball"),
                      row("2026-12-21T12:00:00Z", "basketball")}),
              "2026-12-19");
    // One match each: the earlier day wins although the later one stands first in the list.
    EXPECT_EQ(day_of({row("2026-12-20T12:00:00Z"), row("2026-12-19T12:00:00Z")}), "2026-12-19");  // tie
    // Football without a start has no day to offer, and the dated basketball row must not stand in
    // for it.
    EXPECT_EQ(day_of({row(""), row("2026-12-21T12:00:00Z", "basketball")}), "none");
    EXPECT_EQ(day_of({}), "none");
}

TEST(CollectionTexts, AFillStepEndsOnItsBudgetButNotBeforeAScreenfulAndRedrawsAFewTimesASecond) {
    using std::chrono::milliseconds;
    // The values are the time budget, the least number of rows and the redraw interval. A step
    // ends once both the budget and the row count are reached: 40 rows at 19 ms go on, 39 rows at
    // 500 ms go on, 40 rows at 20 ms end it.
    const FillPace pace{milliseconds(20), 40, milliseconds(250)};
    const struct {
        std::size_t rows;
        milliseconds elapsed;
        bool ends;
    } cases[] = {
        {1, milliseconds(0), false},    {39, milliseconds(19), false}, {40, milliseconds(19), false},
        {40, milliseconds(20), true},   {1000, milliseconds(19), false}, {1000, milliseconds(20), true},
        {39, milliseconds(500), false},  // a slow machine still gets its screenful in one step
        {41, milliseconds(500), true},
    };
    for (const auto& c : cases) EXPECT_EQ(pace.step_ends(c.rows, c.elapsed), c.ends) << c.rows << " " << c.elapsed.count();
    // The redraw: after the first step, then once the last one is a quarter second old.
    EXPECT_TRUE(pace.redraws(std::nullopt));
    EXPECT_FALSE(pace.redraws(milliseconds(0)));
    // The interval is inclusive: 249 ms is too early, 250 ms is enough.
    EXPECT_FALSE(pace.redraws(milliseconds(249)));
    EXPECT_TRUE(pace.redraws(milliseconds(250)));
    // The window's own pace: a step well under the 50 ms input may wait, a screenful at least.
    EXPECT_LT(TABLE_FILL_PACE.budget, milliseconds(50));
    EXPECT_GE(TABLE_FILL_PACE.min_rows, 30u);
}

TEST(SearchFolding, EveryScriptFoldsAndFindsItsMatch) {
    // Some results differ from what full Unicode lowercasing would give: the last capital sigma
    // becomes the ordinary "σ", not the word-final form, and "İ" becomes a plain "i" without a
    // combining dot. A byte that is not valid UTF-8 passes through unchanged, and so does the
    // emoji.
    const struct {
        const char* text;
        const char* lower;
    } cases[] = {
        {"ŠK Slovan", "šk slovan"},
        {"ŁKS Łódź", "łks łódź"},
        {"ΟΛΥΜΠΙΑΚΟΣ", "ολυμπιακοσ"},
        {"ЁЛКА Ärger ZEBRA 🏀", "ёлка ärger zebra 🏀"},
        {"İSTANBUL", "istanbul"},
        {"Ğazişehir", "ğazişehir"},
        {"ÇAYKUR RİZESPOR", "çaykur rizespor"},
        {"bad \xFF byte", "bad \xFF byte"},
    };
    for (const auto& c : cases) EXPECT_EQ(lower_utf8(c.text), c.lower) << c.text;

    // The names sit in home, away and league, one in each record, so a hit also shows that its
    // field is searched. The queries come in both cases, since the typed text must be folded like
    // the names.
    std::vector<MatchFull> list(3);
    list[0].basic.home = "ŠK Slovan";
    list[1].basic.away = "ŁKS Łódź";
    list[2].basic.league = "Σούπερ Λίγκα";
    auto refs = match_refs(std::make_shared<const std::vector<MatchFull>>(list));
    const std::pair<const char*, std::size_t> searches[] = {
        {"šk slovan", 0}, {"ŠK SLOVAN", 0}, {"łódź", 1}, {"ŁÓDŹ", 1}, {"σούπερ", 2}, {"ΣΟΎΠΕΡ", 2}};
    for (const auto& [q, idx] : searches) {
        FilterState f;
        f.search = q;
        const auto found = filter_matches(refs, f);
        // Leaves the test when the count is wrong, before found[0] could be read from an empty
        // result.
        ASSERT_EQ(found.size(), 1u) << q;
        // Compares addresses: the filter hands back the same record and not a copy.
        EXPECT_EQ(found[0].get(), refs[idx].get()) << q;
    }
}

}  // namespace
}  // namespace tp
