/*
 * Tests the API response cache and the file behind it: a store goes through the scrambled file and
 * its ".bak" copy, and a newly opened cache shows what was really persisted. The fixture supplies
 * the file path, the lifetime and a clock moved by hand, so ageing needs no waiting. Some tests
 * write cache documents directly to present damaged, outdated or foreign files to the loader, and
 * check both the entries it accepts and what it logs. Others let several threads, cache objects or
 * processes store into one file and check that no entry is lost and no partial file is seen.
 */
#include "net/api_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <unistd.h>

#include "app/atomic_file.h"
#include "app/settings.h"
#include "net_test_util.h"
#include "records/safe.h"
#include "support/test_support.h"

namespace tp {
namespace {

using test::LogCapture;
using test::TempDir;

// The members are the inputs for open(), so a test changes file or now on the fixture and then
// opens a cache. dir is declared before file because file's initializer uses it.
class CacheTest : public ::testing::Test {
public:
    // The setting is global and one test switches it off, so it is put in a known state both
    // before and after a test.
    void SetUp() override { SETTINGS.set("COMPRESS_CACHE", true); }
    void TearDown() override { SETTINGS.set("COMPRESS_CACHE", true); }

    // The clock reads now through the fixture at the time of the call, so moving now ages the
    // entries of caches that are already open. It also means a cache must not outlive the fixture.
    std::unique_ptr<Cache> open() {
        return std::make_unique<Cache>(ttl, file, [this] { return now; });
    }
    // Uses the cache's own encoding, so a document made by hand differs from a real file only in
    // the contents a test wants to vary.
    void write_doc(const std::filesystem::path& p, const Json& doc) {
        test::write_file(p, encode_cache_bytes(json_dump(doc, {.indent = -1, .ensure_ascii = true})));
    }
    Json read_doc(const std::filesystem::path& p) {
        return Json::parse(decode_cache_bytes(test::read_file(p)));
    }
    // The suffix is appended to the full name, giving "api_cache.dat.bak"; replacing the extension
    // would give a different file.
    std::filesystem::path bak() const {
        auto b = file;
        b += ".bak";
        return b;
    }
    // The text mixes characters of two and three bytes in UTF-8, so a value cut or escaped wrongly
    // on its way through the file does not compare equal.
    static std::string cyr() { return "Спартак — «Зенит» ⚽"; }

    TempDir dir;
    std::filesystem::path file = dir / "api_cache.dat";
    long long ttl = 3600;
    // The half second is there to show that the time stamp keeps its fraction in the file; a
    // binary double holds .5 exactly.
    double now = 1'700'000'000.5;
};

TEST_F(CacheTest, SetThenANewCacheReadsTheValueBack) {
    auto c = open();
    c->set("match_full_football_1_v23", cyr());
    EXPECT_EQ(c->get("match_full_football_1_v23"), cyr());
    // A second cache starts with nothing in memory, so a hit here proves that set() had already
    // written the file.
    auto again = open();
    EXPECT_EQ(again->get("match_full_football_1_v23"), cyr());
    EXPECT_EQ(again->get("other"), std::nullopt);

    // The layers: scrambled base64 of a zlib stream of ASCII-only JSON, version 23.
    const std::string text = decode_cache_bytes(test::read_file(file));
    // The loop variable is unsigned because a signed char would make bytes from 0x80 upwards
    // negative, and they would pass the comparison.
    for (unsigned char ch : text) ASSERT_LT(ch, 0x80);
    const Json doc = Json::parse(text);
    ASSERT_EQ(doc.size(), 2u);
    // The document keeps insertion order. With sorted keys "data" would come before "version".
    EXPECT_EQ(doc.begin().key(), "version");
    EXPECT_EQ(doc["version"], CACHE_VERSION);
    const std::string key = Cache::_key("match_full_football_1_v23");
    EXPECT_EQ(key.size(), 32u);
    // An entry is a pair of store time and text, filed under the hashed key and not under the
    // original one.
    EXPECT_DOUBLE_EQ(doc["data"][key][0].get<double>(), now);
    EXPECT_EQ(doc["data"][key][1], cyr());
    const std::string unscrambled = _decrypt_bytes(test::read_file(file));
    EXPECT_EQ(unscrambled.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
}

TEST_F(CacheTest, ConcurrentStoresAllReachTheFile) {
    auto c = open();
    std::vector<std::thread> writers;
    // The numbers do not overlap between threads: thread 3, for example, writes 300 to 324. Eight
    // threads with 25 keys make 200 entries, and a smaller count would mean that one save
    // overwrote another's.
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([&c, t] {
            for (int i = 0; i < 25; ++i)
                c->set("match_full_football_" + std::to_string(t * 100 + i) + "_v23", cyr());
        });
    for (auto& w : writers) w.join();
    auto again = open();
    EXPECT_EQ(again->size(), 200u);
    for (int t = 0; t < 8; ++t)
        for (int i = 0; i < 25; ++i)
            EXPECT_EQ(again->get("match_full_football_" + std::to_string(t * 100 + i) + "_v23"), cyr());
    // The backup is a complete earlier file, never a torn one.
    auto from_bak = std::make_unique<Cache>(ttl, bak(), [this] { return now; });
    // How many entries the backup holds is left open; that it loads as a cache and is not empty is
    // enough to show a complete earlier file.
    EXPECT_GT(from_bak->size(), 0u);
}

TEST_F(CacheTest, StoreAgainKeepsOneEntryAndTheFileHoldsIt) {
    auto c = open();
    c->set("a", "1");
    c->set("b", "2");
    // Moving the clock makes the second store of "a" carry a different time, so the check below
    // can tell that the time was renewed along with the text.
    now += 5;
    c->set("a", "3");
    EXPECT_EQ(c->size(), 2u);
    const Json doc = read_doc(file);
    ASSERT_EQ(doc["data"].size(), 2u);
    EXPECT_EQ(doc["data"].begin().key(), Cache::_key("a"));  // keeps its place
    EXPECT_EQ(doc["data"][Cache::_key("a")][1], "3");
    EXPECT_DOUBLE_EQ(doc["data"][Cache::_key("a")][0].get<double>(), now);
}

TEST_F(CacheTest, KeysIgnoreParameterOrderAndEmptyMaps) {
    const Json empty = Json::object();
    // An empty parameter map yields the same key as no map at all, so both forms of a call share
    // one entry.
    EXPECT_EQ(Cache::_key("u", &empty), Cache::_key("u"));
    const Json ab = Json::parse(R"({"a":1,"b":"ж"})");
    const Json ba = Json::parse(R"({"b":"ж","a":1})");
    EXPECT_EQ(Cache::_key("u", &ab), Cache::_key("u", &ba));
    EXPECT_NE(Cache::_key("u", &ab), Cache::_key("u"));
    // MD5 of the text with the sorted, ASCII-escaped JSON appended.
    EXPECT_EQ(Cache::_key("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(CacheTest, AgeEqualToTheLifetimeIsStale) {
    auto c = open();
    c->set("k", "v");
    // With a lifetime of 3600 the entry is 3599 seconds old here and still valid; one second later
    // its age equals the lifetime and it is stale.
    now += static_cast<double>(ttl) - 1;
    EXPECT_EQ(c->get("k"), "v");
    now += 1;
    EXPECT_EQ(c->get("k"), std::nullopt);
    EXPECT_EQ(c->size(), 0u);  // dropped from memory

    // On load: one entry of age ttl - 1 and one of age ttl; only the first survives.
    Json doc = Json::object();
    doc["version"] = CACHE_VERSION;
    doc["data"] = Json::object();
    // These keys are not hashes, so get() could not find them, and the test counts entries
    // instead. The first is 3599 seconds old and the second 3600.
    doc["data"]["young"] = Json::array({now - static_cast<double>(ttl) + 1, "y"});
    doc["data"]["old"] = Json::array({now - static_cast<double>(ttl), "o"});
    write_doc(file, doc);
    auto loaded = open();
    EXPECT_EQ(loaded->size(), 1u);
}

TEST_F(CacheTest, LoadFailuresAndTheBackup) {
    // One situation at load time: prepare() lays out the files, and the rest is what must come of
    // it. Warnings are compared as prefixes because the reason inside them can come from a
    // library, while infos must match in full.
    struct Case {
        std::string name;
        std::function<void(CacheTest&)> prepare;
        std::size_t entries;
        std::vector<std::string> warnings;  // prefixes
        std::vector<std::string> infos;
    };
    // The entries are stamped with the fixture's current time, so they are never dropped for age
    // and the expected counts depend only on version and damage.
    auto good_doc = [](CacheTest& t, int version, int n) {
        Json doc = Json::object();
        doc["version"] = version;
        doc["data"] = Json::object();
#pragma GCC diagnostic push
        // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
        for (int i = 0; i < n; ++i) doc["data"]["k" + std::to_string(i)] = Json::array({t.now, "v"});
#pragma GCC diagnostic pop
        return doc;
    };
    const std::string not_found = "Кэш не найден (" + file.string() + "), начинаем с пустого";
    const std::vector<Case> cases = {
        // A first start has no cache: nothing is damaged, so nothing to warn of.
        {"no files", [](CacheTest&) {}, 0, {}, {not_found}},
        {"no main file, good backup", [&](CacheTest& t) { t.write_doc(t.bak(), good_doc(t, 23, 2)); }, 2, {},
         {not_found, "Кэш восстановлен из резервной копии (2 записей)"}},
        {"nine bytes", [](CacheTest& t) { test::write_file(t.file, "123456789"); }, 0,
         {"Кэш повреждён (Файл кэша слишком мал), пробуем резервную копию"}, {}},
        {"ten bytes", [](CacheTest& t) { test::write_file(t.file, "1234567890"); }, 0,
         {"Кэш повреждён ("}, {}},
        {"other version",
         [&](CacheTest& t) {
             // An outdated main file is not a damaged one: loading stops with an empty cache and
             // does not turn to the backup, though that holds two usable entries.
             t.write_doc(t.file, good_doc(t, 22, 1));
             t.write_doc(t.bak(), good_doc(t, 23, 2));
         },
         0, {}, {"Кэш устарел, игнорируем"}},
        {"damaged main, good backup",
         [&](CacheTest& t) {
             test::write_file(t.file, "garbage garbage garbage");
             t.write_doc(t.bak(), good_doc(t, 23, 2));
         },
         2, {"Кэш повреждён ("}, {"Кэш восстановлен из резервной копии (2 записей)"}},
        {"damaged main, backup of another version",
         [&](CacheTest& t) {
             // The backup reads well but has another version, so it yields no entries, and no
             // message beyond the warning about the main file.
             test::write_file(t.file, "garbage garbage garbage");
             t.write_doc(t.bak(), good_doc(t, 22, 2));
         },
         0, {"Кэш повреждён ("}, {}},
        {"both damaged",
         [&](CacheTest& t) {
             test::write_file(t.file, "garbage garbage garbage");
             test::write_file(t.bak(), "junk");
         },
         0, {"Кэш повреждён (", "Резервная копия кэша тоже не читается: "}, {}},
        {"entry not a pair",
         [&](CacheTest& t) {
             // A single malformed entry rejects the whole file, so the well-formed entry beside it
             // is not loaded either and the count is 0.
             Json doc = good_doc(t, 23, 1);
             doc["data"]["bad"] = Json::array({1.0});
             t.write_doc(t.file, doc);
         },
         0, {"Кэш повреждён ("}, {}},
        {"time not a number",
         [&](CacheTest& t) {
             Json doc = good_doc(t, 23, 0);
             doc["data"]["bad"] = Json::array({"x", "v"});
             t.write_doc(t.file, doc);
         },
         0, {"Кэш повреждён ("}, {}},
        {"missing data member",
         [&](CacheTest& t) {
             // A document of the right version without "data" counts as an empty cache and is
             // loaded silently.
             Json doc = Json::object();
             doc["version"] = 23;
             t.write_doc(t.file, doc);
         },
         0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder, so both files are removed first; a backup left by an earlier
        // case would otherwise supply entries.
        std::filesystem::remove(file);
        std::filesystem::remove(bak());
        c.prepare(*this);
        // Capturing starts after prepare() and before open(), so the lists contain what loading
        // says and nothing from the setup.
        LogCapture logs;
        auto loaded = open();
        EXPECT_EQ(loaded->size(), c.entries);
        const auto warnings = logs.texts(spdlog::level::warn);
        // This has to stop the test on a mismatch, because the loop below indexes the expected
        // list by the position of the actual warning.
        ASSERT_EQ(warnings.size(), c.warnings.size());
        for (std::size_t i = 0; i < warnings.size(); ++i) {
            EXPECT_EQ(warnings[i].rfind(c.warnings[i], 0), 0u) << warnings[i];
        }
        // The short prefix leaves the reason in the parentheses open, so the rest of the sentence
        // is checked separately.
        if (!warnings.empty() && c.warnings[0] == "Кэш повреждён (") {
            EXPECT_NE(warnings[0].find("), пробуем резервную копию"), std::string::npos);
        }
        EXPECT_EQ(logs.texts(spdlog::level::info), c.infos);
    }
}

TEST_F(CacheTest, StoreCopiesTheMainFileToTheBackup) {
    auto c = open();
    c->set("a", "1");
    // The first store has no earlier file to preserve, so a backup appears only with the second.
    EXPECT_FALSE(std::filesystem::exists(bak()));
    const std::string first = test::read_file(file);
    c->set("b", "2");
    // The backup is byte for byte the main file from before the second store, so it holds "a"
    // without "b".
    EXPECT_EQ(test::read_file(bak()), first);
    EXPECT_EQ(read_doc(file)["data"].size(), 2u);
    // No temporary file is left behind.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    }
}

TEST_F(CacheTest, TheBackupIsNeverWrittenThroughALinkAtItsName) {
    // Someone plants a symlink at the backup's name: the rotation must replace the link,
    // not write the cache into whatever it points at.
    TempDir outside;
    const auto victim = outside / "victim.txt";
    test::write_file(victim, "precious");
    auto c = open();
    c->set("a", "1");
    // The link can be planted here because the first store leaves the backup's name free; the next
    // store is the first that rotates.
    std::filesystem::create_symlink(victim, bak());
    c->set("b", "2");
    EXPECT_EQ(test::read_file(victim), "precious");
    EXPECT_FALSE(std::filesystem::is_symlink(bak()));
    EXPECT_TRUE(read_doc(bak())["data"].contains(Cache::_key("a")));
}

TEST_F(CacheTest, FilesThatAreNotThisUsersOwnAreIgnored) {
    // A valid cache document, then the same bytes behind a symlink or under another owner:
    // none of them may feed entries into the cache.
    Json doc = Json::object();
    doc["version"] = CACHE_VERSION;
    // The key is hashed as the cache would do it, so if the file were accepted, get("planted")
    // would find the entry.
    doc["data"] = Json::object({{Cache::_key("planted"), Json::array({now, "evil"})}});
    TempDir outside;
    write_doc(outside / "real.dat", doc);
    struct Case {
        const char* name;
        std::function<bool()> make;  // false: cannot be set up here
    };
    const Case cases[] = {
        {"symlinked main file",
         [&] {
             std::filesystem::create_symlink(outside / "real.dat", file);
             return true;
         }},
        {"main file of another user",
         [&] {
             write_doc(file, doc);
             // The user check comes first because changing a file's owner needs root. When it
             // fails the case reports false and is left out.
             return ::geteuid() == 0 && ::chown(file.c_str(), 65534, 65534) == 0;
         }},
        {"backup of another user",
         [&] {
             // The main file is made unreadable so that loading goes on to the backup, whose owner
             // is what this case is about.
             test::write_file(file, "broken");
             write_doc(bak(), doc);
             return ::geteuid() == 0 && ::chown(bak().c_str(), 65534, 65534) == 0;
         }},
    };
    int ran = 0;
    for (const auto& c : cases) {
        // remove() deletes a symlink itself and not its target, so the document outside the cache
        // folder is left alone.
        std::filesystem::remove(file);
        std::filesystem::remove(bak());
        if (!c.make()) continue;
        ++ran;
        LogCapture logs;
        auto cache = open();
        EXPECT_EQ(cache->get("planted"), std::nullopt) << c.name;
        EXPECT_EQ(cache->size(), 0u) << c.name;
        EXPECT_GE(logs.count_containing("Кэш повреждён"), 1u) << c.name;
    }
    // Comes after the loop, so the symlink case has been checked even where the run is then marked
    // as skipped.
    if (ran < 3) GTEST_SKIP() << "the cases with another owner need root (chown)";
}

TEST_F(CacheTest, AMainFileThatDoesNotReadNeverReplacesAGoodBackup) {
    auto c = open();
    // Two stores are needed before there is a backup: it then holds the file with "a", which is
    // the state that must survive.
    c->set("a", "1");
    c->set("b", "2");
    const std::string good_bak = test::read_file(bak());
    test::write_file(file, "damaged by another program");
    // The store goes through although the main file cannot be read: the rotation is left out and a
    // new main file is written.
    c->set("c", "3");
    EXPECT_EQ(test::read_file(bak()), good_bak);
    EXPECT_TRUE(read_doc(file)["data"].contains(Cache::_key("c")));
    c->set("d", "4");  // the file it wrote itself rotates as before
    EXPECT_TRUE(read_doc(bak())["data"].contains(Cache::_key("c")));
}

TEST_F(CacheTest, UncompressedFileIsPlainJsonUnderTheScrambler) {
    SETTINGS.set("COMPRESS_CACHE", false);
    auto c = open();
    c->set("k", "v");
    const std::string plain = _decrypt_bytes(test::read_file(file));
    // Anchoring the search at position 0 makes it a prefix test. It fixes the member order and the
    // spacing of the text.
    EXPECT_EQ(plain.rfind("{\"version\": 23, \"data\": {", 0), 0u) << plain;
    EXPECT_EQ(open()->get("k"), "v");
    // The same file is unreadable once compression is switched back on.
    SETTINGS.set("COMPRESS_CACHE", true);
    // A single store has made no backup, so the load can only fail on the main file and ends with
    // an empty cache.
    LogCapture logs;
    EXPECT_EQ(open()->size(), 0u);
    EXPECT_EQ(logs.count_containing("Кэш повреждён ("), 1u);
}

TEST_F(CacheTest, TwoCachesOfOneFileKeepEachOthersEntries) {
    // Two processes (cron beside the window) each load the file, then store: each save must
    // keep what the other stored meanwhile, and the newer text of a shared key wins.
    auto first = open();
    auto second = open();
    first->set("only_first", "1");
    first->set("shared", "old");
    // The steps of ten seconds give the two texts of "shared" different times, and the time
    // decides which one wins a merge.
    now += 10;
    second->set("only_second", "2");
    second->set("shared", "new");
    now += 10;
    first->set("later_first", "3");
    auto fresh = open();
    // The entries are only_first, only_second, later_first and one shared.
    EXPECT_EQ(fresh->size(), 4u);
    EXPECT_EQ(fresh->get("only_first"), "1");
    EXPECT_EQ(fresh->get("only_second"), "2");
    EXPECT_EQ(fresh->get("later_first"), "3");
    EXPECT_EQ(fresh->get("shared"), "new");
    // What the save read is in memory as well.
    EXPECT_EQ(first->get("only_second"), "2");
    EXPECT_EQ(first->get("shared"), "new");
    // An older text on disk never replaces a newer one in memory.
    now += 10;
    first->set("shared", "newest");
    // This cache still remembers "new" for the shared key, stored 20 seconds before "newest".
    // Saving an unrelated key must not write that older text back.
    second->set("x", "y");
    EXPECT_EQ(open()->get("shared"), "newest");
}

TEST_F(CacheTest, TwoProcessesStoringAtOnceLoseNoEntryAndLeaveAWholeFile) {
    // With a slowed write the read-merge-write of one process overlaps the other's: without
    // the file lock one save renamed over a file holding entries it never read.
    constexpr int kKeys = 20;
    // Set before the children start, so they take the slowed write over from the parent.
    set_atomic_write_delay_for_test(1);
    {
        test::ChildProcesses kids(2, [this](int k) {
            auto c = open();
#pragma GCC diagnostic push
            // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
            for (int i = 0; i < kKeys; ++i) c->set("p" + std::to_string(k) + "_" + std::to_string(i), cyr());
#pragma GCC diagnostic pop
            return 0;
        });
        // The parent reads without taking part in the children's locking. It can still expect a
        // whole document whenever the file exists, since a save replaces the file in one step.
        for (int reads = 0; kids.running(); ++reads) {
            if (!std::filesystem::exists(file)) continue;
            // The last argument turns parse exceptions off, so a broken document is reported as
            // discarded together with the number of the read.
            const auto doc = Json::parse(decode_cache_bytes(test::read_file(file)), nullptr, false);
            ASSERT_FALSE(doc.is_discarded()) << "read " << reads;
        }
        EXPECT_EQ(kids.failed(), 0);
    }
    set_atomic_write_delay_for_test(0);
    auto c = open();
    // Two processes with 20 keys of their own make 40 entries; the key contains the process
    // number, so none can hide the loss of another.
    EXPECT_EQ(c->size(), 2u * kKeys);
#pragma GCC diagnostic push
    // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < kKeys; ++i)
            EXPECT_EQ(c->get("p" + std::to_string(k) + "_" + std::to_string(i)), cyr()) << k << " " << i;
#pragma GCC diagnostic pop
}

TEST_F(CacheTest, SaveFailureIsLoggedAndTheEntryStaysInMemory) {
    test::write_file(dir / "not_a_folder", "x");
    // The parent of this path is a regular file, so the cache file can be neither read nor created
    // there, even by root, whom folder permissions would not stop.
    file = dir / "not_a_folder" / "api_cache.dat";
    auto c = open();
    // Capturing begins after the cache is opened, so the one error counted below belongs to the
    // save.
    LogCapture logs;
    c->set("k", "v");
    const auto errors = logs.texts(spdlog::level::err);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Ошибка сохранения кэша: ", 0), 0u);
    EXPECT_EQ(c->get("k"), "v");
}

}  // namespace
}  // namespace tp
