// The settings form without Tk: the value each editor starts with, reading the editors'
// texts back, and the save that keeps other writers' objects.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/settings.h"
#include "football/engine.h"
#include "records/json.h"
#include "support/test_support.h"
#include "ui/tabs/restart.h"
#include "ui/tabs/settings_form.h"
#include "ui_support.h"

namespace tp::test {
namespace {

// These tests drive the settings form's logic without opening a window. A stored value goes
// through form_value_of to become what an editor shows; editor texts come back through
// read_form_text, one at a time, or read_settings_form, all together. The resulting pairs go to
// save_settings_form, which updates the file, the Settings object and the global ENGINE, or leaves
// all three alone when the write fails. The last tests cover the restart request, which is held in
// process-wide state until it is taken.
const SettingField& field(std::string_view key) {
    const SettingField* f = settings_field(key);
    EXPECT_NE(f, nullptr) << key;
    return *f;
}

// The order matters beyond the screen: read_settings_form receives bare texts without keys and
// matches them to fields by position.
TEST(SettingsForm, TenFieldsInScreenOrderWithTheDefaultsAsFirstValues) {
    const std::vector<std::string> keys = {
        "HOME_ADVANTAGE",    "MAX_WORKERS",         "DECAY_FACTOR",
        "ENSEMBLE_WEIGHT_ADVANCED", "ENSEMBLE_WEIGHT_EMPIRICAL", "MOTIVATION_FACTOR_ENABLED",
        "ENABLE_CONFIDENCE_INTERVAL", "CALIBRATION_ENABLED", "ADAPTIVE_WORKERS",
        "AUTO_UPDATE_CHECK"};
    // The loop below indexes both lists with one counter, so a different size has to stop the test
    // here.
    ASSERT_EQ(SETTINGS_FORM_FIELDS.size(), keys.size());
    const std::vector<Json> defaults = {1.12, 20, 0.9, 0.7, 0.3, true, true, true, true, true};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(SETTINGS_FORM_FIELDS[i].key, keys[i]);
        EXPECT_EQ(form_default_of(SETTINGS_FORM_FIELDS[i]), defaults[i]) << keys[i];
    }
    // A key that has no editor in the form yields a null pointer, which callers must check for.
    EXPECT_EQ(settings_field("CACHE_TTL"), nullptr);
}

struct StartCase {
    const char* key;
    Json stored;
    Json shown;
};

// Two rules meet here. A number outside the range moves to the nearest limit, while a wrong kind
// or a non-finite number gives the field's default. Finiteness is decided before clamping: -inf
// for HOME_ADVANTAGE gives 1.12, not the lower limit 0.8.
TEST(SettingsForm, StoredValuesAreCoercedToTheirKindAndRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<StartCase> cases = {
        {"HOME_ADVANTAGE", 1.3, 1.3},
        {"HOME_ADVANTAGE", 1, 1.0},          // an integer is a number too
        {"HOME_ADVANTAGE", 3.0, 1.5},        // clamped to the slider
        {"HOME_ADVANTAGE", 0.1, 0.8},
        {"HOME_ADVANTAGE", "1.3", 1.12},     // a text is the wrong kind
        {"HOME_ADVANTAGE", nan, 1.12},
        {"HOME_ADVANTAGE", -inf, 1.12},
        {"HOME_ADVANTAGE", nullptr, 1.12},
        {"HOME_ADVANTAGE", true, 1.12},
        {"MAX_WORKERS", 7, 7},
        {"MAX_WORKERS", 500, 50},
        {"MAX_WORKERS", 0, 1},
        {"MAX_WORKERS", -3, 1},
        {"MAX_WORKERS", 12.9, 12},           // cut toward zero
        {"MAX_WORKERS", "8", 20},
        {"MAX_WORKERS", Json::array({8}), 20},
        {"DECAY_FACTOR", 0.2, 0.5},
        {"ENSEMBLE_WEIGHT_EMPIRICAL", 0.9, 0.9},  // the weights are not normalised
        {"ENSEMBLE_WEIGHT_ADVANCED", -1.0, 0.0},
        {"CALIBRATION_ENABLED", false, false},
        {"CALIBRATION_ENABLED", 0, true},    // a number is not a switch value
        {"AUTO_UPDATE_CHECK", "false", true},
    };
    for (const StartCase& c : cases) {
        const Json shown = form_value_of(field(c.key), c.stored);
        EXPECT_EQ(shown, c.shown) << c.key << " stored " << c.stored.dump();
        // JSON equality treats 1 and 1.0 as equal, so only the type check proves that a stored
        // integer 1 becomes a floating-point value for a slider.
        EXPECT_EQ(shown.type(), c.shown.type()) << c.key << " stored " << c.stored.dump();
    }
}

struct TextCase {
    const char* key;
    const char* text;
    // Empty means the text can't be read; the field's default is not put in its place.
    std::optional<Json> read;
};

// Reading is stricter than showing: a stored 12.9 is cut to 12, but the typed text "12.5" is
// refused. Size alone is no reason to refuse, so a whole number too long for 64 bits still clamps
// to 50, just as "500" does.
TEST(SettingsForm, EditorTextsReadBackAsTheirKindClampedToTheControl) {
    const std::vector<TextCase> cases = {
        {"MAX_WORKERS", "12", Json(12)},
        {"MAX_WORKERS", " 12 ", Json(12)},
        {"MAX_WORKERS", "+3", Json(3)},
        {"MAX_WORKERS", "0", Json(1)},
        {"MAX_WORKERS", "500", Json(50)},
        {"MAX_WORKERS", "-7", Json(1)},
        {"MAX_WORKERS", "99999999999999999999999", Json(50)},
        {"MAX_WORKERS", "12.5", std::nullopt},  // not a whole number
        {"MAX_WORKERS", "abc", std::nullopt},
        {"MAX_WORKERS", "1e3", std::nullopt},
        {"MAX_WORKERS", "", std::nullopt},
        {"MAX_WORKERS", "-", std::nullopt},
        {"HOME_ADVANTAGE", "1.25", Json(1.25)},
        {"HOME_ADVANTAGE", "2", Json(1.5)},
        {"HOME_ADVANTAGE", "nan", std::nullopt},
        {"HOME_ADVANTAGE", "inf", std::nullopt},
        {"HOME_ADVANTAGE", "1,2", std::nullopt},
        {"DECAY_FACTOR", "0.55", Json(0.55)},
        {"CALIBRATION_ENABLED", "1", Json(true)},
        {"CALIBRATION_ENABLED", "0", Json(false)},
        {"CALIBRATION_ENABLED", "false", Json(false)},
        {"CALIBRATION_ENABLED", "Yes", Json(true)},
        {"CALIBRATION_ENABLED", "on", Json(true)},
        {"CALIBRATION_ENABLED", "off", Json(false)},
        {"CALIBRATION_ENABLED", "maybe", std::nullopt},
    };
    for (const TextCase& c : cases) {
        const std::optional<Json> got = read_form_text(field(c.key), c.text);
        EXPECT_EQ(got, c.read) << c.key << " text '" << c.text << "'";
        // A mismatch in presence has already been reported above; this guard keeps the type check
        // from dereferencing an empty optional.
        if (got && c.read) {
            EXPECT_EQ(got->type(), c.read->type()) << c.key << " '" << c.text << "'";
        }
    }
}

// One text per field in form order, with only the worker count at index 1 left to the caller. The
// other values differ from the defaults where a test needs to see a change, such as 1.2 against
// 1.12.
std::vector<std::string> form_texts(const std::string& workers) {
    return {"1.2", workers, "0.85", "0.5", "0.9", "0", "1", "0", "1", "0"};
}

TEST(SettingsForm, OneUnreadableEditorFailsTheWholeReadingAndNamesTheEditor) {
    FormReading ok = read_settings_form(form_texts("7"));
    ASSERT_FALSE(ok.error);
    ASSERT_EQ(ok.values.size(), 10u);
    EXPECT_EQ(ok.values[0], (std::pair<std::string, Json>{"HOME_ADVANTAGE", 1.2}));
    EXPECT_EQ(ok.values[1], (std::pair<std::string, Json>{"MAX_WORKERS", 7}));
    // The two weights, 0.5 and 0.9, add up to 1.4 and are still returned as typed.
    EXPECT_EQ(ok.values[4], (std::pair<std::string, Json>{"ENSEMBLE_WEIGHT_EMPIRICAL", 0.9}));
    EXPECT_EQ(ok.values[9], (std::pair<std::string, Json>{"AUTO_UPDATE_CHECK", false}));

    FormReading bad = read_settings_form(form_texts("abc"));
    ASSERT_TRUE(bad.error);
    // The first text, "1.2", is readable, yet it isn't returned either, so a caller can't save
    // half a form.
    EXPECT_TRUE(bad.values.empty());
    EXPECT_NE(bad.error->find("Max Workers"), std::string::npos) << *bad.error;
    // The message also states the permitted range, "from 1 to 50" in Russian.
    EXPECT_NE(bad.error->find("от 1 до 50"), std::string::npos) << *bad.error;
}

class SettingsSave : public ::testing::Test {
protected:
    void SetUp() override {
        file = dir / "settings.json";
        // Memory and engine both start at 1.12, so a later 1.2 can only come from the save.
        settings.replace(DEFAULT_SETTINGS());
        ENGINE.set_home_advantage(1.12);
    }
    // ENGINE outlives the fixture, so a saved 1.2 would otherwise leak into later tests.
    void TearDown() override { ENGINE.set_home_advantage(1.12); }
    TempDir dir;
    std::filesystem::path file;
    Settings settings;
};

// The file is never loaded into the Settings object here, so "FOREIGN" survives only if the save
// merges its values into what is on disk at that moment.
TEST_F(SettingsSave, WritesTheTenKeysKeepsOtherWritersObjectsAndTellsTheEngine) {
    // What other writers put into the file after start-up: they must survive the save.
    write_file(file, R"({"HOME_ADVANTAGE": 1.12, "ui": {"scale": 1.25, "sport": "basketball"},
 "onboarding": {"tour_done": true}, "LATEST_VERSION": "1.3", "FOREIGN": [1, 2]})");
    FormReading r = read_settings_form(form_texts("7"));
    ASSERT_FALSE(r.error);
    SaveOutcome out = save_settings_form(settings, r.values, file);
    ASSERT_TRUE(out.written) << out.error;

    std::optional<Json> on_disk = json_try_parse(read_file(file));
    ASSERT_TRUE(on_disk);
    EXPECT_EQ((*on_disk)["HOME_ADVANTAGE"], 1.2);
    EXPECT_EQ((*on_disk)["MAX_WORKERS"], 7);
    // Comparing with 7 would also accept 7.0; the count has to stay an integer in the file.
    EXPECT_TRUE((*on_disk)["MAX_WORKERS"].is_number_integer());
    EXPECT_EQ((*on_disk)["ENSEMBLE_WEIGHT_ADVANCED"], 0.5);
    EXPECT_EQ((*on_disk)["ENSEMBLE_WEIGHT_EMPIRICAL"], 0.9);
    EXPECT_EQ((*on_disk)["AUTO_UPDATE_CHECK"], false);
    EXPECT_EQ((*on_disk)["ui"], Json::parse(R"({"scale": 1.25, "sport": "basketball"})"));
    EXPECT_EQ((*on_disk)["onboarding"], Json::parse(R"({"tour_done": true})"));
    EXPECT_EQ((*on_disk)["LATEST_VERSION"], "1.3");
    EXPECT_EQ((*on_disk)["FOREIGN"], Json::parse("[1, 2]"));
    EXPECT_DOUBLE_EQ(ENGINE.home_advantage(), 1.2);
    EXPECT_EQ(settings.get("MAX_WORKERS"), 7);
}

// The write has to succeed before memory and engine take the new values. Otherwise the program
// would run with 7 workers and 1.2 while the file held something else.
TEST_F(SettingsSave, AFailedWriteKeepsMemoryTheEngineAndTheFileAsTheyWere) {
    // A folder where the file belongs: neither the temporary file's rename nor a direct
    // write can put the settings there, even for root.
    std::filesystem::create_directory(file);
    FormReading r = read_settings_form(form_texts("7"));
    ASSERT_FALSE(r.error);
    SaveOutcome out = save_settings_form(settings, r.values, file);
    EXPECT_FALSE(out.written);
    EXPECT_NE(out.error.find(file.string()), std::string::npos) << out.error;
    // The message carries the system's reason as well as the path.
    EXPECT_NE(out.error.find("directory"), std::string::npos) << out.error;
    EXPECT_EQ(settings.get("MAX_WORKERS"), 20);
    EXPECT_EQ(settings.get("HOME_ADVANTAGE"), 1.12);
    EXPECT_DOUBLE_EQ(ENGINE.home_advantage(), 1.12);
    EXPECT_TRUE(std::filesystem::is_directory(file));
}

TEST(Restart, ANewProcessThatCannotStartIsLoggedAndReported) {
    LogCapture log;
    // Nothing exists at this path, so the start fails and control comes back with false.
    EXPECT_FALSE(run_restart(RestartCommand{"/nonexistent/tablora_predictor", {"tablora_predictor"}}));
    EXPECT_NE(log.text().find("Не удалось перезапустить: /nonexistent/tablora_predictor"), std::string::npos)
        << log.text();
}

// There is one pending slot, not a queue: the second request replaces the first, and taking it
// empties the slot.
TEST(Restart, TheLastRequestWinsAndIsTakenOnce) {
    request_restart(RestartCommand{"/bin/a", {"a"}});
    request_restart(RestartCommand{"/bin/b", {"b", "--demo"}});
    EXPECT_EQ(take_restart_request(), (RestartCommand{"/bin/b", {"b", "--demo"}}));
    EXPECT_EQ(take_restart_request(), std::nullopt);
}

}  // namespace
}  // namespace tp::test
