// The favourites file and store: exact bytes, round trips, damaged files kept aside, and the
// rows of the saved-matches tab.

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/atomic_file.h"
#include "app/compression.h"
#include "records/safe.h"
#include "services/favorites.h"
#include "support/test_support.h"

namespace tp::test {
namespace {

namespace fs = std::filesystem;

// Drives the favourites codec and FavoritesStore through files in a fresh temporary folder per
// test, and favorite_rows through a match list held in memory. A store is built on a path, filled
// by load or add, and put on disk by save, so the tests look at the folder after a save to see
// what really happened. This helper returns the bare file names in sorted order, because directory
// iteration has no fixed order; an extra name in its result gives away a kept-aside copy or a
// temporary file left behind.
std::vector<fs::path> siblings(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(FavoritesFile, BytesAreTheScrambledDeflatedAsciiJson) {
    // The entries cover the three kinds of character the JSON text must escape differently:
    // Cyrillic letters, quotes with a backslash, and an emoji beyond the 16-bit range.
    const std::vector<std::string> list{"Зенит vs ЦСКА", "A \"q\" vs B\\", "🏀 x vs y"};
    const std::string bytes = encode_favorites(list);
    // Unscrambled: a zlib stream at the default level (header 78 9C).
    const std::string stream = _decrypt_bytes(bytes);
    // Fatal, because the next two checks index the first two bytes.
    ASSERT_GE(stream.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(stream[0]), 0x78);
    EXPECT_EQ(static_cast<unsigned char>(stream[1]), 0x9C);
    EXPECT_EQ(zlib_decompress(stream),
              R"(["\u0417\u0435\u043d\u0438\u0442 vs \u0426\u0421\u041a\u0410", "A \"q\" vs B\\", )"
              R"("\ud83c\udfc0 x vs y"])");
    // The scrambler is a byte-for-byte map of the same length.
    EXPECT_EQ(bytes.size(), stream.size());
    // Equal length alone would also hold if the bytes were not scrambled at all.
    EXPECT_NE(bytes, stream);
    // An empty list still encodes to a full stream holding an empty array, not to zero bytes.
    EXPECT_EQ(zlib_decompress(_decrypt_bytes(encode_favorites({}))), "[]");
}

TEST(FavoritesFile, RoundTripKeepsCyrillicEmojiAndTclSpecials) {
    TempDir dir;
    const std::vector<std::string> list{"Спартак vs Динамо", "[exit 1] vs {x} $y", "a;b vs \"c\" \\d",
                                        "🏀 Химки vs ЦСКА 🔄", "Tab\tand\nnewline vs z"};
    FavoritesStore a(dir / "favorites.dat");
    for (const auto& e : list) EXPECT_TRUE(a.add(e));
    ASSERT_TRUE(a.save().ok);
    // A second store on the same path has only the file to go by, so nothing kept in the first
    // one's memory can make the comparison pass.
    FavoritesStore b(dir / "favorites.dat");
    b.load();
    EXPECT_EQ(b.entries(), list);
    EXPECT_FALSE(b.damaged());
}

TEST(FavoritesFile, DamagedEmptyAndNonArrayFiles) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> loaded;
        // Expected value of damaged(); below it also decides whether the save must leave a second
        // file in the folder.
        bool damaged;
    };
    const std::string bad_zlib = "this is not a stream";
    // A file of zero bytes counts as an empty list, not as damage. The mixed array shows that
    // damage and content can go together: its two strings are loaded in order while the number,
    // null and nested array are dropped. The last case is valid JSON in a valid stream, yet
    // damaged because it was never scrambled.
    const Case cases[] = {
        {"zero bytes", "", {}, false},
        {"not a zlib stream", bad_zlib, {}, true},
        {"truncated stream", encode_favorites({"a vs b", "c vs d"}).substr(0, 10), {}, true},
        {"not json", _encrypt_bytes(zlib_compress("hello")), {}, true},
        {"an object", _encrypt_bytes(zlib_compress(R"({"a": 1})")), {}, true},
        {"a text", _encrypt_bytes(zlib_compress(R"("a vs b")")), {}, true},
        {"mixed array", _encrypt_bytes(zlib_compress(R"(["a vs b", 1, null, ["x"], "c vs d"])")),
         {"a vs b", "c vs d"}, true},
        {"unscrambled", zlib_compress(R"(["a vs b"])"), {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir / "favorites.dat";
        write_file(file, c.bytes);
        FavoritesStore s(file);
        s.load();
        EXPECT_EQ(s.entries(), c.loaded);
        EXPECT_EQ(s.damaged(), c.damaged);
        // The next write keeps a damaged file aside, byte for byte, before replacing it.
        s.add("new vs entry");
        ASSERT_TRUE(s.save().ok);
        std::vector<fs::path> names = siblings(dir.path());
        if (c.damaged) {
            // Two names are the main file and one copy. The copy's name extends the main file's
            // name, so it sorts second.
            ASSERT_EQ(names.size(), 2u);
            EXPECT_EQ(names[0], "favorites.dat");
            // rfind with position 0 matches only at the start, so this is a prefix test; whatever
            // follows the prefix is left open.
            EXPECT_EQ(names[1].string().rfind("favorites.dat.corrupt-", 0), 0u) << names[1];
            EXPECT_EQ(read_file(dir.path() / names[1]), c.bytes);
        } else {
            EXPECT_EQ(names, std::vector<fs::path>{"favorites.dat"});
        }
        // New entries go after the ones that were loaded, so the mixed array ends up as "a vs b",
        // "c vs d", "new vs entry".
        std::vector<std::string> want = c.loaded;
        want.push_back("new vs entry");
        EXPECT_EQ(decode_favorites(read_file(file)), want);
        // Only once: the following save has nothing left to keep aside.
        ASSERT_TRUE(s.save().ok);
        // The count stays at two for a damaged file and at one otherwise.
        EXPECT_EQ(siblings(dir.path()).size(), names.size());
    }
}

TEST(FavoritesFile, AFileThatInflatesToAGibibyteIsDamaged) {
    TempDir dir;
    const fs::path file = dir / "favorites.dat";
    const std::string script =
        (fs::path(TABLORA_SOURCE_DIR) / "tests/data/hostile/favorites-inflate-bomb.py").string();
    // The script writes the file under test; if it fails there is nothing to load and the checks
    // below would mean nothing.
    ASSERT_EQ(run_command("/usr/bin/python3 '" + script + "' '" + file.string() + "'").exit_code, 0);
    // Guards the test itself: a small file here would mean the script did not produce the large
    // stream the load has to refuse.
    ASSERT_GT(fs::file_size(file), 500000u);
    FavoritesStore s(file);
    s.load();
    EXPECT_TRUE(s.damaged());
    EXPECT_TRUE(s.entries().empty());
}

TEST(FavoritesFile, MissingFileAndAnEmptyListWriteNothing) {
    TempDir dir;
    FavoritesStore s(dir / "favorites.dat");
    s.load();
    EXPECT_TRUE(s.entries().empty());
    FavoritesSaveResult r = s.save();
    EXPECT_TRUE(r.ok);
    // A save with nothing to store succeeds without creating a file, so ok and written have to be
    // read separately.
    EXPECT_FALSE(r.written);
    EXPECT_TRUE(siblings(dir.path()).empty());
}

TEST(FavoritesFile, AddTwiceKeepsOneAndRemovingTheLastWritesAnEmptyArray) {
    TempDir dir;
    const fs::path file = dir / "favorites.dat";
    FavoritesStore s(file);
    EXPECT_TRUE(s.add("Зенит vs ЦСКА"));
    // A duplicate is refused with false and leaves the list and its order as they were.
    EXPECT_FALSE(s.add("Зенит vs ЦСКА"));
    EXPECT_TRUE(s.add("A vs B"));
    EXPECT_EQ(s.entries(), (std::vector<std::string>{"Зенит vs ЦСКА", "A vs B"}));
    ASSERT_TRUE(s.save().ok);
    EXPECT_TRUE(s.remove("Зенит vs ЦСКА"));
    EXPECT_FALSE(s.remove("Зенит vs ЦСКА"));
    EXPECT_TRUE(s.remove("A vs B"));
    // Unlike the empty list with no file behind it, this one has to be written: the file still
    // names both entries, and skipping the write would bring them back at the next load.
    FavoritesSaveResult r = s.save();
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.written);
    EXPECT_EQ(zlib_decompress(_decrypt_bytes(read_file(file))), "[]");
    // The write went through a temporary sibling that is gone now; the file is private.
    EXPECT_EQ(siblings(dir.path()), std::vector<fs::path>{"favorites.dat"});
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FavoritesFile, AFailedWriteIsReportedAndLeavesFileAndListAlone) {
    TempDir dir;
    const fs::path file = dir / "favorites.dat";
    FavoritesStore s(file);
    s.add("A vs B");
    ASSERT_TRUE(s.save().ok);
    const std::string before = read_file(file);
    s.add("C vs D");
    // Makes the rename step of the atomic write fail with EIO. The setting outlives the call, so
    // it is cleared right after the save and before the checks.
    set_atomic_rename_error_for_test(EIO);
    FavoritesSaveResult r = s.save();
    set_atomic_rename_error_for_test(0);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(read_file(file), before);
    // The entry that could not be stored stays in the list, so memory is ahead of the file after a
    // failed save.
    EXPECT_EQ(s.entries(), (std::vector<std::string>{"A vs B", "C vs D"}));
}

// Builds a match with just the fields the rows need. The sport goes into both the record and its
// basic part, hence two copies and no move.
MatchFull named(std::string id, std::string home, std::string away, std::string sport) {
    MatchFull m;
    m.basic.id = std::move(id);
    m.basic.home = std::move(home);
    m.basic.away = std::move(away);
    m.sport = sport;
    m.basic.sport = sport;
    return m;
}

TEST(FavoritesRows, EntriesResolveByNameAndTheLastMatchWins) {
    // Two pairs of teams appear once per sport, in opposite orders. With basketball last for one
    // pair and football last for the other, a rule that favoured a sport or took the first match
    // would fail on one of them.
    auto list = std::make_shared<const std::vector<MatchFull>>(std::vector<MatchFull>{
        named("f1", "Химки", "ЦСКА", "football"), named("b1", "Химки", "ЦСКА", "basketball"),
        named("b2", "Урал", "Рубин", "basketball"), named("f2", "Урал", "Рубин", "football")});
    const std::vector<FavoriteRow> rows =
        favorite_rows({"Химки vs ЦСКА", "Урал vs Рубин", "Нет vs Такого"}, list);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].icon, "🏀");
    ASSERT_TRUE(rows[0].match);
    EXPECT_EQ(rows[0].match->basic.id, "b1");
    EXPECT_EQ(rows[1].icon, "⚽");
    ASSERT_TRUE(rows[1].match);
    EXPECT_EQ(rows[1].match->basic.id, "f2");
    // An entry with no match keeps its row and its text, with the football icon as the fallback
    // and a null match.
    EXPECT_EQ(rows[2].icon, "⚽");
    EXPECT_FALSE(rows[2].match);
    EXPECT_EQ(rows[2].entry, "Нет vs Такого");
}

}  // namespace
}  // namespace tp::test
