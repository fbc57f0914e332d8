/*
 * Checks the settings on their way from the file to the live map and back. load_settings() merges
 * the file with the defaults, SETTINGS holds the map for the whole process, and save_settings()
 * writes its changes into the file while keeping what others put there. update_settings_file()
 * edits the file directly, without going through SETTINGS. Tests that save load SETTINGS first,
 * because it would otherwise still hold what an earlier test left. The later tests make the write
 * or the rename fail, or let threads and processes write at the same time, and check that saved
 * keys survive.
 */
#include <functional>
#include <filesystem>
#include <thread>

#include <cerrno>

#include "app/atomic_file.h"
#include "app/settings.h"
#include "app_test_util.h"
#include "records/json.h"
#include "support/log_capture.h"

namespace tp::test {
namespace {

namespace fs = std::filesystem;

// Keeps the object's own order, which several tests compare.
std::vector<std::string> keys(const Json& j) {
    std::vector<std::string> k;
    for (const auto& [name, v] : j.items()) k.push_back(name);
    return k;
}

// The 23 default keys in the order load_settings() gives them. A default added to the program has
// to be added here at the same place, or the order and count checks fail.
const std::vector<std::string> kDefaultKeys = {
    "HOME_ADVANTAGE", "CACHE_TTL", "MAX_WORKERS", "DECAY_FACTOR", "CALIBRATION_ENABLED",
    "CALIBRATION_PARAMS", "ENABLE_TELEMETRY", "COMPRESS_CACHE", "ADAPTIVE_WORKERS",
    "MAX_OVERDISPERSION", "MIN_OVERDISPERSION", "RETRY_TOTAL", "ENSEMBLE_WEIGHT_ADVANCED",
    "ENSEMBLE_WEIGHT_EMPIRICAL", "MOTIVATION_FACTOR_ENABLED", "ENABLE_CONFIDENCE_INTERVAL",
    "CI_SAMPLES", "AUTO_UPDATE_CHECK", "LAST_UPDATE_CHECK", "LATEST_VERSION", "LATEST_URL",
    "UPDATE_API_BASE_URL", "UPDATE_REPO"};

class SettingsTest : public DataDirTest {};

TEST_F(SettingsTest, NoFileGivesTheDefaultsInOrderAndWritesNothing) {
    Json s = load_settings();
    EXPECT_EQ(keys(s), kDefaultKeys);
    EXPECT_EQ(s["CACHE_TTL"], 3600);
    // The kind of number matters as well as its value: an integer is written as 3600, a float as
    // 2.0.
    EXPECT_TRUE(s["CACHE_TTL"].is_number_integer());
    EXPECT_TRUE(s["MAX_OVERDISPERSION"].is_number_float());
    EXPECT_EQ(json_dump(s["CALIBRATION_PARAMS"]), R"({"p0": 0.5, "k": 2.0})");
    EXPECT_TRUE(s["LATEST_VERSION"].is_null());
    EXPECT_FALSE(fs::exists(p().SETTINGS_FILE));
}

TEST_F(SettingsTest, FileKeysComeFirstAndMissingDefaultsFollowInOrder) {
    write_file(p().SETTINGS_FILE, R"({"MAX_WORKERS": 8, "MY_KEY": "x", "CACHE_TTL": "soon"})");
    Json s = load_settings();
    auto k = keys(s);
    // Two of the file's three keys are defaults as well, so only MY_KEY adds to the count: 23 + 1.
    ASSERT_EQ(k.size(), kDefaultKeys.size() + 1);  // and MY_KEY
    // CACHE_TTL keeps its place from the file although its value is replaced by the default.
    EXPECT_EQ((std::vector<std::string>(k.begin(), k.begin() + 4)),
              (std::vector<std::string>{"MAX_WORKERS", "MY_KEY", "CACHE_TTL", "HOME_ADVANTAGE"}));
    EXPECT_EQ(s["MAX_WORKERS"], 8);
    EXPECT_EQ(s["CACHE_TTL"], 3600);  // a text is the wrong kind: the default

    SETTINGS.replace(s);
    ASSERT_TRUE(save_settings());
    Json back = json_parse(read_file(p().SETTINGS_FILE));
    // Saving keeps this order too, with the defaults that were added at the end.
    EXPECT_EQ(keys(back), k);
}

TEST_F(SettingsTest, ValuesOfTheWrongKindTakeTheDefaultWithOneWarningEach) {
    struct Case {
        const char* key;
        const char* stored;  // JSON text as the file holds it
        const char* loaded;  // what the live map gets
    };
    // A float setting also takes an integer, and an integer setting takes 8.0 but not 2.5.
    // Booleans and numbers do not stand in for each other, and NaN and the infinities are refused.
    // CALIBRATION_PARAMS is judged as a whole: one missing or bad member brings back both
    // defaults. LATEST_VERSION, whose default is null, takes a text but not a number.
    const Case cases[] = {
        {"HOME_ADVANTAGE", "NaN", "1.12"},          {"HOME_ADVANTAGE", "Infinity", "1.12"},
        {"HOME_ADVANTAGE", "\"1.3\"", "1.12"},      {"HOME_ADVANTAGE", "true", "1.12"},
        {"HOME_ADVANTAGE", "1.3", "1.3"},           {"HOME_ADVANTAGE", "1", "1"},
        {"MAX_WORKERS", "2.5", "20"},               {"MAX_WORKERS", "8.0", "8.0"},
        {"MAX_WORKERS", "-Infinity", "20"},         {"MAX_WORKERS", "[8]", "20"},
        {"CALIBRATION_ENABLED", "1", "true"},       {"CALIBRATION_ENABLED", "false", "false"},
        {"CALIBRATION_PARAMS", "{\"p0\": 0.4}", "{\"p0\": 0.5, \"k\": 2.0}"},
        {"CALIBRATION_PARAMS", "{\"p0\": 0.4, \"k\": NaN}", "{\"p0\": 0.5, \"k\": 2.0}"},
        {"CALIBRATION_PARAMS", "{\"p0\": 0.4, \"k\": 3}", "{\"p0\": 0.4, \"k\": 3}"},
        {"LATEST_VERSION", "1.3", "null"},          {"LATEST_VERSION", "\"1.3\"", "\"1.3\""},
        {"LAST_UPDATE_CHECK", "1700000000.5", "1700000000.5"},
        {"LAST_UPDATE_CHECK", "NaN", "0"},
    };
    for (const auto& c : cases) {
        // The stored text goes in as it is, so a bare NaN or Infinity reaches the parser.
        write_file(p().SETTINGS_FILE, std::string("{\"") + c.key + "\": " + c.stored + ", \"MINE\": \"x\"}");
        LogCapture logs;
        Json s = load_settings();
        EXPECT_EQ(json_dump(s[c.key]), c.loaded) << c.key << " " << c.stored;
        // Works because an accepted value prints exactly as it was stored, so a different text
        // means the default was used.
        const bool replaced = std::string(c.stored) != c.loaded;
        EXPECT_EQ(logs.count(std::string("Настройка ") + c.key + ": недопустимое значение"), replaced ? 1 : 0)
            << c.key << " " << c.stored;
        // Counted without the key as well, so a warning about another key, such as MINE, would
        // show.
        EXPECT_EQ(logs.count("недопустимое значение"), replaced ? 1 : 0);
        EXPECT_EQ(s["MINE"], "x");  // keys the defaults lack are not judged
        // The file keeps what it held until the user changes that key.
        SETTINGS.replace(s);
        ASSERT_TRUE(save_settings());
        // With MAX_WORKERS stored as 2.5, the live map holds 20 but the file still says 2.5 after
        // the save. The values are compared as text because NaN is not equal to itself.
        EXPECT_EQ(json_dump(json_parse(read_file(p().SETTINGS_FILE))[c.key]), json_dump(json_parse(c.stored)))
            << c.key << " " << c.stored;
    }
}

TEST_F(SettingsTest, AFileThatIsNotAnObjectIsReportedOnceOthersStaySilent) {
    struct Case {
        const char* bytes;
        int warnings;
    };
    // This warning is for valid JSON of another kind. Cut-off JSON, a byte order mark and an empty
    // file also give the defaults, but without this message.
    for (const Case& c : {Case{"[]", 1}, Case{"42", 1}, Case{"null", 1}, Case{"\"text\"", 1},
                          Case{"{\"MAX_WORKERS\": 8", 0}, Case{"\xEF\xBB\xBF{}", 0}, Case{"", 0}}) {
        write_file(p().SETTINGS_FILE, c.bytes);
        LogCapture logs;
        EXPECT_EQ(load_settings()["MAX_WORKERS"], 20) << c.bytes;
        EXPECT_EQ(logs.count("не содержит объект JSON"), c.warnings) << c.bytes;
    }
}

TEST_F(SettingsTest, UnusableFilesGiveDefaultsAndStayByteIdentical) {
    // The byte order mark stands before a valid object, yet the file counts as unusable:
    // MAX_WORKERS comes out as 20, not 8.
    const std::string cases[] = {"[]", "42", "null", "{\"MAX_WORKERS\": 8", "\xEF\xBB\xBF{\"MAX_WORKERS\": 8}",
                                 "{\"a\": \"\xff\"}", ""};
    for (const auto& bytes : cases) {
        write_file(p().SETTINGS_FILE, bytes);
        Json s = load_settings();
        EXPECT_EQ(keys(s), kDefaultKeys) << bytes;
        EXPECT_EQ(s["MAX_WORKERS"], 20) << bytes;
        // Loading leaves the bytes alone even when it cannot use them.
        EXPECT_EQ(read_file(p().SETTINGS_FILE), bytes);
    }
}

TEST_F(SettingsTest, SavedFileHasTheWrittenLayoutAndReadsBackEqual) {
    SETTINGS.replace(load_settings());
    SETTINGS.set("LATEST_VERSION", "1.3 «бета»");
    ASSERT_TRUE(save_settings());
    std::string text = read_file(p().SETTINGS_FILE);
    // A prefix test: it fixes the two-space indent and the order of the first keys.
    EXPECT_EQ(text.rfind("{\n  \"HOME_ADVANTAGE\": 1.12,\n  \"CACHE_TTL\": 3600,\n", 0), 0u) << text;
    EXPECT_NE(text.find("\"MAX_OVERDISPERSION\": 2.0,"), std::string::npos);
    EXPECT_NE(text.find("\"CALIBRATION_PARAMS\": {\n    \"p0\": 0.5,\n    \"k\": 2.0\n  },"), std::string::npos);
    EXPECT_NE(text.find("\"LATEST_VERSION\": \"1.3 «бета»\","), std::string::npos);
    // The file ends with the brace, with no newline after it.
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(load_settings(), SETTINGS.snapshot());
    // The mask leaves just the read bit for others, which must be off.
    EXPECT_EQ(fs::status(p().SETTINGS_FILE).permissions() & fs::perms::others_read, fs::perms::none);
}

TEST_F(SettingsTest, SaveKeepsWhatOtherWritersPutInTheFileAfterTheLoad) {
    write_file(p().SETTINGS_FILE, R"({"MAX_WORKERS": 8})");
    // From here on the live map is older than the file: its LAST_UPDATE_CHECK is still the default
    // 0.
    SETTINGS.replace(load_settings());
    // Another writer (the window's preferences, another copy's update check) after the load.
    ASSERT_TRUE(update_settings_file([](Json& f) {
        f["ui"] = Json{{"zoom", 1.25}};
        f["LAST_UPDATE_CHECK"] = 1700000000;
        f["FOREIGN"] = true;
    }));
    SETTINGS.set("HOME_ADVANTAGE", 1.3);
    // The save may write only what changed since the load, here HOME_ADVANTAGE. Writing the whole
    // live map would put 0 back over 1700000000.
    ASSERT_TRUE(save_settings());
    Json back = load_settings();
    EXPECT_EQ(back["HOME_ADVANTAGE"], 1.3);
    EXPECT_EQ(back["MAX_WORKERS"], 8);
    EXPECT_EQ(back["LAST_UPDATE_CHECK"], 1700000000);
    EXPECT_EQ(back["FOREIGN"], true);
    EXPECT_EQ(back["ui"]["zoom"], 1.25);
    // LAST_UPDATE_CHECK is itself a default and adds nothing to the count: 23 + 2.
    EXPECT_EQ(keys(back).size(), kDefaultKeys.size() + 2);  // the defaults, FOREIGN, ui
}

TEST_F(SettingsTest, OwnerWritesLeaveAFileTheyCannotReadAsAnObjectUntouched) {
    // An owner of "ui" or "onboarding" replaces only its own object: a file it cannot read
    // as an object would otherwise be replaced by that object alone.
    const std::vector<std::string> cases = {"{\"MAX_WORKERS\": 8,", "[1, 2]", "\"x\"", "7", "null", "",
                                            "\xef\xbb\xbf{\"MAX_WORKERS\": 8}",
                                            "{\"MAX_WORKERS\": \"\xff\"}"};
    for (const std::string& bytes : cases) {
        write_file(p().SETTINGS_FILE, bytes);
        bool called = false;
        EXPECT_FALSE(update_settings_file([&](Json& f) {
            called = true;
            f["ui"] = Json{{"zoom", 1.5}};
        })) << bytes;
        // The callback must not run at all for such a file, so it never sees an empty object in
        // place of the user's settings.
        EXPECT_FALSE(called) << bytes;
        EXPECT_EQ(read_file(p().SETTINGS_FILE), bytes);
    }
    // A missing file is a fresh start: it is created with the owner's object only.
    fs::remove(p().SETTINGS_FILE);
    ASSERT_TRUE(update_settings_file([](Json& f) { f["ui"] = Json{{"zoom", 1.5}}; }));
    // update_settings_file() adds no defaults; those come in when the file is loaded.
    EXPECT_EQ(keys(json_parse(read_file(p().SETTINGS_FILE))), std::vector<std::string>{"ui"});
}

TEST_F(SettingsTest, ConcurrentSavesOfDifferentKeysAllSurvive) {
    SETTINGS.replace(load_settings());
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 10; ++i) {
#pragma GCC diagnostic push
                // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
                SETTINGS.set("K" + std::to_string(t), i);
#pragma GCC diagnostic pop
                // A failed ASSERT inside the lambda ends only this thread's work; the test goes on
                // to the joins and the checks.
                ASSERT_TRUE(save_settings());
                ASSERT_TRUE(update_settings_file([&](Json& f) { f["F" + std::to_string(t)] = i; }));
            }
        });
    for (auto& th : threads) th.join();
    // Each thread writes one key through SETTINGS and one straight into the file. A save that
    // wrote its own map without merging the file would lose the "F" keys, and two overlapping
    // writers could lose each other's. The last value of i is 9.
    Json back = json_parse(read_file(p().SETTINGS_FILE));
    for (int t = 0; t < 8; ++t) {
#pragma GCC diagnostic push
        // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
        EXPECT_EQ(back["K" + std::to_string(t)], 9) << t;
#pragma GCC diagnostic pop
#pragma GCC diagnostic push
        // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
        EXPECT_EQ(back["F" + std::to_string(t)], 9) << t;
#pragma GCC diagnostic pop
    }
}

TEST_F(SettingsTest, ValueJsonCannotHoldFailsAndLeavesTheFile) {
    SETTINGS.replace(load_settings());
    ASSERT_TRUE(save_settings());
    std::string before = read_file(p().SETTINGS_FILE);
    SETTINGS.set("BAD", std::string("\xff\xfe"));
    // A value that cannot be written as JSON throws, while a failed disk write returns false. The
    // throw has to come before the file is touched, as the next check shows.
    EXPECT_THROW(save_settings(), JsonError);
    EXPECT_EQ(read_file(p().SETTINGS_FILE), before);
}

TEST_F(SettingsTest, WriteIntoAMissingFolderFailsAndIsLogged) {
    // The missing parent folder is not created.
    EXPECT_FALSE(_atomic_write_json(p().TEMP_DATA_DIR / "no" / "such.json", Json{{"a", 1}}));
    EXPECT_NE(read_file(p().LOG_FILE).find("[ERROR] __main__ - Не удалось сохранить"), std::string::npos);
}

TEST_F(SettingsTest, TypedGettersFallBackToTheDefaults) {
    Json s = load_settings();
    // The getters are more lenient than loading: the text "12" becomes 12 here, while
    // load_settings() would put the default in place of a text.
    s["MAX_WORKERS"] = "12";
    s["CACHE_TTL"] = "soon";
    s["HOME_ADVANTAGE"] = Json::array();
    s["AUTO_UPDATE_CHECK"] = "maybe";
    // replace() takes the map as it is, without the checks of load_settings(), which is how the
    // wrong kinds reach the getters.
    SETTINGS.replace(s);
    EXPECT_EQ(SETTINGS.get_int("MAX_WORKERS"), 12);
    EXPECT_EQ(SETTINGS.get_int("CACHE_TTL"), 3600);
    EXPECT_DOUBLE_EQ(SETTINGS.get_double("HOME_ADVANTAGE"), 1.12);
    EXPECT_TRUE(SETTINGS.get_bool("AUTO_UPDATE_CHECK"));
    // The default is null, and the text getter turns it into an empty string.
    EXPECT_EQ(SETTINGS.get_string("LATEST_VERSION"), "");
    // A key that is neither stored nor among the defaults gives null instead of an error.
    EXPECT_TRUE(SETTINGS.get("TIMEOUT").is_null());
}

TEST_F(SettingsTest, OwnerWriteCreatesKeepsAsideOrLeavesAloneAsTheFileIs) {
    // The preference owner's form: a file that is no JSON object is kept aside.
    const fs::path f = p().SETTINGS_FILE;
    // Lists the folder anew on each call, so it can be used before and after a write.
    auto corrupt_copies = [&] {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(f.parent_path()))
            if (e.path().filename().string().rfind("settings.json.corrupt-", 0) == 0)
                out.push_back(e.path());
        return out;
    };
    auto mark = [](Json& j) { j["onboarding"] = Json{{"seen", 1}}; };

    // No file: created.
    ASSERT_TRUE(update_settings_file(mark, true));
    EXPECT_EQ(json_parse(read_file(f))["onboarding"]["seen"], 1);

    // Not JSON, or JSON that is not an object: kept aside byte for byte, then replaced.
    for (const std::string& broken : {std::string("{\"MAX_WORKERS\": 8,"), std::string("[1, 2]"),
                                     std::string("\xef\xbb\xbf{}")}) {
        SCOPED_TRACE(broken);
        // Clears the copy left by the round before, so that exactly one is expected below.
        for (const fs::path& c : corrupt_copies()) fs::remove(c);
        write_file(f, broken);
        ASSERT_TRUE(update_settings_file(mark, true));
        const std::vector<fs::path> kept = corrupt_copies();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(read_file(kept[0]), broken);
        // Nothing is rescued from the broken text: the new file holds the owner's object alone.
        EXPECT_EQ(json_parse(read_file(f)), json_parse(R"({"onboarding": {"seen": 1}})"));
    }
    // Twice within one second: the second copy gets its own name.
    write_file(f, "{");
    ASSERT_TRUE(update_settings_file(mark, true));
    write_file(f, "{{");
    ASSERT_TRUE(update_settings_file(mark, true));
    // The loop's last round left one copy and the two writes above add one each. Fewer than three
    // would mean that a copy had overwritten another.
    EXPECT_GE(corrupt_copies().size(), 3u);

    // Without the option (the onboarding owner) such a file is left as it is.
    write_file(f, "[3]");
    // The second argument is off by default, so the call refuses the file instead of replacing it.
    EXPECT_FALSE(update_settings_file(mark));
    EXPECT_EQ(read_file(f), "[3]");

    // Exists but is no readable file: left alone, nothing written, false.
    fs::remove(f);
    fs::create_directory(f);
    // A folder at the path is not moved aside, even with the option on.
    EXPECT_FALSE(update_settings_file(mark, true));
    EXPECT_TRUE(fs::is_directory(f));
    fs::remove(f);
}

// Every writer of the settings file, as its owner calls it.
struct SettingsWriter {
    const char* name;
    // Returns whether the write succeeded, as the program's own call reports it.
    std::function<bool()> write;
    std::function<bool(const Json&)> written;  // the file shows this writer's change
};
// "save" goes through the live map and needs SETTINGS to be loaded first; the other two edit the
// file directly. Each one writes a value that differs from the defaults, so its change can be
// seen.
std::vector<SettingsWriter> settings_writers() {
    return {
        {"save", [] {
             SETTINGS.set("HOME_ADVANTAGE", 1.5);
             return save_settings();
         },
         [](const Json& f) { return f["HOME_ADVANTAGE"] == 1.5; }},
        {"ui", [] { return update_settings_file([](Json& f) { f["ui"] = Json{{"zoom", 2.0}}; }); },
         [](const Json& f) { return f.contains("ui") && f["ui"]["zoom"] == 2.0; }},
        {"onboarding",
         [] { return update_settings_file([](Json& f) { f["onboarding"] = Json{{"done", true}}; }); },
         [](const Json& f) { return f.contains("onboarding") && f["onboarding"]["done"] == true; }},
    };
}

TEST_F(SettingsTest, FailedTemporaryFileLeavesTheSettingsWholeAndReportsIt) {
    // A full disk: the temporary file cannot be written. The settings on disk must survive.
    for (const auto& w : settings_writers()) {
        SETTINGS.replace(load_settings());
        // 7 is not the default 20, so the check after the failure can tell the kept file from a
        // fall back to the defaults.
        SETTINGS.set("MAX_WORKERS", 7);
        ASSERT_TRUE(save_settings());
        const std::string before = read_file(p().SETTINGS_FILE);
        // The file has to be larger than the 16-byte limit below, or a write that cut it short
        // might go unnoticed.
        ASSERT_GT(before.size(), 100u);
        bool ok;
        LogCapture logs;
        {
            // The limit covers just the write; the block ends before the files are read back.
            FileSizeLimit full(16);
            ok = w.write();
        }
        EXPECT_FALSE(ok) << w.name;
        // A failed temporary file must not lead to writing in place, which would cut the good file
        // short. That way is kept for a refused rename, as the next test shows.
        EXPECT_EQ(read_file(p().SETTINGS_FILE), before) << w.name;
        EXPECT_EQ(load_settings()["MAX_WORKERS"], 7) << w.name;
        for (const auto& n : file_names(p().TEMP_DATA_DIR))
            EXPECT_EQ(n.find(".tmp"), std::string::npos) << w.name << ": " << n;
        // One message for each failed write, whichever writer it was.
        EXPECT_EQ(logs.count("Не удалось сохранить"), 1) << w.name;
    }
}

TEST_F(SettingsTest, FailedReplaceWritesTheFileInPlace) {
    // The target held open elsewhere (rename refused): the content is written directly.
    for (const auto& w : settings_writers()) {
        SETTINGS.replace(load_settings());
        ASSERT_TRUE(save_settings());
        // Makes the rename step fail with "busy" while the temporary file can still be written. It
        // is set back to 0 right after the write, because the setting would also reach later
        // saves.
        set_atomic_rename_error_for_test(EBUSY);
        bool ok = w.write();
        set_atomic_rename_error_for_test(0);
        EXPECT_TRUE(ok) << w.name;
        Json back = json_parse(read_file(p().SETTINGS_FILE));
        // The file written in place must hold the full settings, not just the part this writer
        // owns.
        EXPECT_TRUE(back.contains("HOME_ADVANTAGE")) << w.name;
        EXPECT_TRUE(w.written(back)) << w.name;
        for (const auto& n : file_names(p().TEMP_DATA_DIR))
            EXPECT_EQ(n.find(".tmp"), std::string::npos) << w.name << ": " << n;
    }
}

TEST_F(SettingsTest, TwoProcessesSavingDifferentKeysKeepBoth) {
    // Each process sets only its own key; the inter-process lock makes every read-merge-write
    // see the other's last save. The slowed write widens the window a missing lock would leave.
    SETTINGS.replace(load_settings());
    ASSERT_TRUE(save_settings());
    set_atomic_write_delay_for_test(2);
    constexpr int kProcs = 3, kRounds = 15;
    ChildProcesses kids(kProcs, [](int k) {
        bool all = true;
        for (int i = 1; i <= kRounds; ++i) {
            SETTINGS.set("PROC_" + std::to_string(k), i);
            // save_settings() stands first so that it runs in each round; the other way round, one
            // failure would skip the saves that follow.
            all = save_settings() && all;
        }
        // A non-zero exit code is how a child tells the parent that a save failed.
        return all ? 0 : 3;
    });
    kids.wait_all();
    EXPECT_EQ(kids.failed(), 0);
    // Taken back so that later tests write at normal speed.
    set_atomic_write_delay_for_test(0);
    Json back = json_parse(read_file(p().SETTINGS_FILE));
    // Each key must show its last round, 15. A lower number or a missing key means that one
    // process wrote over another's save.
    for (int k = 0; k < kProcs; ++k) EXPECT_EQ(back["PROC_" + std::to_string(k)], kRounds) << k;
}

}  // namespace
}  // namespace tp::test
