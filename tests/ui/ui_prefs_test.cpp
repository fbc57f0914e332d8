// The interface preferences and the zoom arithmetic, without a window.

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include <gtest/gtest.h>

#include "records/json.h"
#include "support/test_support.h"
#include "ui/input/ui_prefs.h"
#include "ui_support.h"

namespace tp::test {
namespace {

// Each row is a whole settings file. A scale is clamped to 0.8 to 1.5, and one that gives no
// number becomes 1.0 without harming its neighbours. Reduced motion goes by truthiness: a
// non-empty text or list counts as true, so [0] is true while 0 is false. An unknown sport falls
// back to football.
TEST(UiPrefsRead, ScaleReducedMotionSportAndFiltersFromTheFile) {
    struct Case {
        const char* file;
        double scale;
        bool reduced;
        const char* sport;
    };
    const Case cases[] = {
        {R"({})", 1.0, false, "football"},
        {R"({"ui": null})", 1.0, false, "football"},
        {R"({"ui": {"scale": 3}})", 1.5, false, "football"},
        {R"({"ui": {"scale": 0.5}})", 0.8, false, "football"},
        {R"({"ui": {"scale": "1.25"}})", 1.25, false, "football"},  // clamped, not rounded
        {R"({"ui": {"scale": true, "reduced_motion": "да"}})", 1.0, true, "football"},
        {R"({"ui": {"scale": "x", "reduced_motion": true}})", 1.0, true, "football"},
        {R"({"ui": {"scale": [1], "reduced_motion": true, "sport": "basketball"}})", 1.0, true, "basketball"},
        {R"({"ui": {"scale": NaN, "sport": "basketball"}})", 1.0, false, "basketball"},
        {R"({"ui": {"reduced_motion": 0}})", 1.0, false, "football"},
        {R"({"ui": {"reduced_motion": [0]}})", 1.0, true, "football"},
        {R"({"ui": {"sport": "basketball"}})", 1.0, false, "basketball"},
        {R"({"ui": {"sport": "curling"}})", 1.0, false, "football"},
        {R"({"ui": [1, 2]})", 1.0, false, "football"},
        {R"([1, 2])", 1.0, false, "football"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const UiPrefs p = parse_ui_prefs(json_parse(c.file));
        EXPECT_DOUBLE_EQ(p.scale, c.scale);
        EXPECT_EQ(p.reduced_motion, c.reduced);
        EXPECT_EQ(p.sport, c.sport);
    }
}

TEST(UiPrefsRead, ABadScaleKeepsTheStoredSportFiltersAndFont) {
    // The fixture's NaN scale and -Infinity threshold, beside stored preferences.
    Json whole = json_parse(test::read_file(std::filesystem::path(TABLORA_SOURCE_DIR) /
                                            "tests/data/hostile/ui-prefs-nan-scale.json"));
    // Valid values are put next to the bad ones, so the test can tell a reader that drops one key
    // from a reader that drops the whole section.
    whole["ui"]["sport"] = "basketball";
    whole["ui"]["font_family"] = "DejaVu Serif";
    whole["ui"]["filters"]["league"] = "NBA";
    const UiPrefs p = parse_ui_prefs(whole);
    EXPECT_DOUBLE_EQ(p.scale, 1.0);
    EXPECT_EQ(p.sport, "basketball");
    // The filters are optional, so their presence is required before they are dereferenced.
    ASSERT_TRUE(p.filters);
    EXPECT_EQ(p.filters->league, "NBA");
    EXPECT_DOUBLE_EQ(p.filters->bb_threshold, 0.0);
    EXPECT_EQ(p.font_family, "DejaVu Serif");
}

// A filter of the wrong type or an unknown word falls back alone, while a number out of range is
// clamped: 250 becomes 100. Unlike the scale, a threshold written as text is not converted, so
// "70" gives 0.
TEST(UiPrefsRead, EachMalformedFilterKeepsItsDefault) {
    const UiPrefs p = parse_ui_prefs(json_parse(
        R"({"ui": {"filters": {"search": 5, "status": "soon", "league": "АПЛ",
             "tb15_threshold": 250, "bb_threshold": "70", "bb_only_high": true}}})"));
    ASSERT_TRUE(p.filters);
    EXPECT_EQ(p.filters->search, "");
    EXPECT_EQ(p.filters->status, "all");
    EXPECT_EQ(p.filters->league, "АПЛ");
    EXPECT_DOUBLE_EQ(p.filters->tb15_threshold, 100.0);
    EXPECT_DOUBLE_EQ(p.filters->bb_threshold, 0.0);
    EXPECT_TRUE(p.filters->bb_only_high);
    // Filters that are no object at all give an empty optional, which callers can tell from
    // filters with default values.
    EXPECT_FALSE(parse_ui_prefs(json_parse(R"({"ui": {"filters": "all"}})")).filters);
}

TEST(UiPrefsWrite, ReplacesOurKeysAndKeepsEverythingElse) {
    Json whole = json_parse(R"({"A": 1, "ui": {"extra": [1], "scale": 2.0}, "onboarding": {"x": 1}})");
    UiPrefs p;
    p.scale = 1.3;
    p.reduced_motion = true;
    p.sport = "basketball";
    // The font family is read from the file but not written by the merge: the expected text below
    // has no such key.
    p.font_family = "Never Written";
    merge_ui_prefs(whole, p);
    // The comparison is of text, so it covers the order of keys too. An existing key keeps its
    // place (scale stays behind extra), and new ones are added at the end of their object.
    EXPECT_EQ(json_dump(whole),
              R"({"A": 1, "ui": {"extra": [1], "scale": 1.3, "reduced_motion": true, "sport": "basketball"}, "onboarding": {"x": 1}})");
    // When the section or the whole document is not an object, the merge replaces it with one, so
    // preferences can be saved over any of these.
    for (const char* odd : {R"({"ui": 7})", R"([1])", R"("text")"}) {
        Json w = json_parse(odd);
        merge_ui_prefs(w, UiPrefs{});
        EXPECT_EQ(json_dump(w["ui"]), R"({"scale": 1.0, "reduced_motion": false, "sport": "football"})") << odd;
    }
}

// Zoom moves in steps of 0.1 between 0.8 and 1.5, and NaN gives 1.0. Rounding at every step
// matters because 1.1 + 0.1 is slightly more than 1.2 in binary, and such errors would add up over
// the five steps of the loop.
TEST(ZoomArithmetic, NormaliseLabelAndScaledSizes) {
    double s = 1.0;
    for (int i = 0; i < 5; ++i) s = normalise_zoom(s + 0.1);
    EXPECT_DOUBLE_EQ(s, 1.5);
    EXPECT_DOUBLE_EQ(normalise_zoom(1.1 + 0.1), 1.2);  // the rounding removes the drift
    EXPECT_DOUBLE_EQ(normalise_zoom(1.6), 1.5);
    EXPECT_DOUBLE_EQ(normalise_zoom(0.7), 0.8);
    EXPECT_DOUBLE_EQ(normalise_zoom(std::nan("")), 1.0);
    // The label cuts the fraction off: 1.15 x 100 comes out just below 115 in floating point, so
    // 114 is expected here.
    EXPECT_EQ(zoom_label_text(1.15), "114%");
    EXPECT_EQ(zoom_label_text(0.8), "80%");
    EXPECT_EQ(zoom_announcement(1.1), "Масштаб интерфейса: 110%");

    struct Case {
        int base;
        double scale;
        int expected;
    };
    // Halves go to the even number: 11 x 1.5 = 16.5 gives 16, and 9 x 1.5 = 13.5 gives 14. The
    // smallest result is 6, so 5 becomes 6. A base of zero or less is taken as 10, hence 0 at 1.5
    // gives 15.
    const Case cases[] = {
        {8, 0.8, 6},  {5, 1.0, 6},   {11, 1.5, 16}, {9, 1.5, 14},
        {10, 1.1, 11}, {-12, 1.0, 10}, {0, 1.5, 15}, {12, 1.0, 12},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scaled_font_points(c.base, c.scale), c.expected) << c.base << " x " << c.scale;
}

// A single Latin letter decides by itself, in either case. For a Cyrillic keysym the keycode
// decides, so shortcuts work by the key's position: code 41 is "f" although its keysym ends in
// "a". Keys that are no letter give no value.
TEST(ShortcutLetter, LatinSymbolsThenTheKeysPosition) {
    struct Case {
        int keycode;
        const char* keysym;
        std::optional<char> letter;
    };
    const Case cases[] = {
        {54, "c", 'c'},           {54, "C", 'c'},       {54, "Cyrillic_es", 'c'},
        {55, "Cyrillic_em", 'v'}, {53, "Cyrillic_che", 'x'}, {38, "Cyrillic_ef", 'a'},
        {26, "Cyrillic_u", 'e'},  {41, "Cyrillic_a", 'f'},  {24, "q", 'q'},
        // A Latin layout with another order (AZERTY's "a" sits where QWERTY has "q").
        {24, "a", 'a'},           {23, "Tab", std::nullopt}, {10, "1", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(shortcut_letter(c.keycode, c.keysym), c.letter) << c.keysym;
}

// A write function whose first call waits until the test lets it go, keeping every value
// written: posts made meanwhile surely arrive while the worker is inside that first write.
struct HeldFirstWrite {
    // Guards the list of written values, which the writer's worker fills while the test's thread
    // reads it.
    std::mutex mu;
    std::vector<double> written;
    std::promise<void> entered, release;
    // Made from the promise above, so it must stay declared after it: members are initialised in
    // the order of declaration.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};

    // The returned function holds a pointer to this object, so the object must outlive the writer.
    // The tests declare it first, and it is therefore destroyed last.
    UiPrefsWriter::WriteFn fn() {
        return [this](const UiPrefs& p) {
            // The exchange lets just one call through. A second set_value on the same promise
            // would throw.
            if (first.exchange(false)) {
                entered.set_value();
                released.wait();
            }
            // Taken only after the wait, so values() is not blocked while the first write is held.
            std::lock_guard lock(mu);
            written.push_back(p.scale);
            return true;
        };
    }
    std::vector<double> values() {
        std::lock_guard lock(mu);
        return written;
    }
};

TEST(UiPrefsWriter, WritesTheLatestValuesOffTheCallersThreadAndTheCloseWriteLast) {
    HeldFirstWrite held;
    UiPrefsWriter writer(held.fn());
    UiPrefs p;
    p.scale = 1.1;
    writer.post(p);
    // Without this wait the worker might not have picked up 1.1 yet, and a later post could
    // replace it before it was written.
    held.entered.get_future().wait();
    for (double s : {1.2, 1.3, 1.4}) {
        p.scale = s;
        writer.post(p);
    }
    held.release.set_value();
    writer.wait_idle();
    EXPECT_EQ(held.values(), (std::vector<double>{1.1, 1.4}));  // the superseded ones skipped
    p.scale = 1.5;
    // Whether 1.5 reaches the file depends on timing, so the check below looks only at the last
    // value.
    writer.post(p);
    p.scale = 0.9;
    EXPECT_TRUE(writer.write_now(p));
    const std::vector<double> written = held.values();
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), 0.9);  // nothing older lands after the close write
}

TEST(UiPrefsWriter, AValuePostedJustBeforeTheWriterStopsIsStillWritten) {
    HeldFirstWrite held;
    // An optional lets the test destroy the writer at a chosen moment, before the end of the
    // scope.
    std::optional<UiPrefsWriter> writer;
    writer.emplace(held.fn());
    UiPrefs p;
    p.scale = 1.1;
    writer->post(p);
    held.entered.get_future().wait();  // the worker is inside its first write
    // 1.7 lies beyond the zoom range and still arrives unchanged: the writer passes on what it was
    // given and does not clamp.
    p.scale = 1.7;
    writer->post(p);              // waits behind it
    // The window closes: the writer is destroyed while the worker still writes. The first
    // write ends only once the destroying thread has asked the worker to stop and waits for
    // it (that thread is asleep in the join).
    std::atomic<long> tid{0};
    // The reset blocks until the worker has finished, and the worker waits for the release below.
    // Done on the test's own thread, it would be a deadlock.
    std::thread closer([&] {
        tid = static_cast<long>(::gettid());
        writer.reset();
    });
    // A tid of 0 means that the thread has not started yet. The release must come after this
    // point, or the worker could take 1.7 before the destructor has begun and the test would show
    // nothing about stopping.
    EXPECT_TRUE(wait_for([&] { return tid != 0 && thread_sleeps(tid); },
                         "the destroying thread to wait for the worker"));
    held.release.set_value();
    closer.join();
    EXPECT_EQ(held.values(), (std::vector<double>{1.1, 1.7}));
}

}  // namespace
}  // namespace tp::test
