/*
 * Round-trips the persistent config through disk: update_persistent_config writes it,
 * load_persistent_config reads it, and the tests inspect or replace the raw bytes in between. The
 * stored file is a 64-character hex signature followed by a zlib body; the signature covers the
 * compressed bytes and is keyed by a separate key file. A bad signature or an unusable body gives
 * the default config, so the tests forge files with deflate and _sign_data to reach each
 * rejection. The later tests check that concurrent threads and processes lose no updates.
 */
#include <filesystem>
#include <thread>


#include <zlib.h>

#include "app/atomic_file.h"
#include "app/state_file.h"
#include "app_test_util.h"
#include "records/json.h"

namespace tp::test {
namespace {

namespace fs = std::filesystem;

// Returns a marker string instead of failing, so a mismatch shows up in the caller's comparison.
// Output over 1 MiB does not fit the buffer and yields the marker too.
std::string inflate(const std::string& in) {
    std::string out(1 << 20, '\0');
    uLongf len = static_cast<uLongf>(out.size());
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(in.data()),
                   static_cast<uLong>(in.size())) != Z_OK)
        return "<not zlib>";
    // uncompress has replaced len with the real size; without the cut, trailing NULs would break
    // every comparison.
    out.resize(len);
    return out;
}

// compressBound gives the worst-case size, so the buffer is large enough for any input. In this
// namespace the name hides zlib's own deflate.
std::string deflate(const std::string& in) {
    uLongf len = compressBound(static_cast<uLong>(in.size()));
    std::string out(len, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(in.data()),
             static_cast<uLong>(in.size()));
    out.resize(len);
    return out;
}

class StateFileTest : public DataDirTest {
protected:
    // Read from disk on each call, so a test sees the key as it is now, even after a replacement.
    std::string key() const { return read_file(p().STATE_KEY_FILE); }
    std::string log() const { return read_file(p().LOG_FILE); }
    void write_state(const std::string& body) { write_file(p().PERSISTENT_CONFIG_PATH, _sign_data(body, key()) + body); }
};

TEST(SignData, KnownHmacSha256) {
    // RFC 4231 test case 2.
    EXPECT_EQ(_sign_data("what do ya want for nothing?", "Jefe"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST_F(StateFileTest, NoFileGivesTheDefaultWritesNothingAndLogsNothing) {
    EXPECT_EQ(json_dump(load_persistent_config()), R"({"league_avg_cache": {}})");
    // A read alone must not create the state file or its key: a fresh start stays clean.
    EXPECT_FALSE(fs::exists(p().PERSISTENT_CONFIG_PATH));
    EXPECT_FALSE(fs::exists(p().STATE_KEY_FILE));
    // A missing file is the normal first start, so unlike a signed but unusable body it is not an
    // error.
    EXPECT_EQ(log(), "");
}

TEST_F(StateFileTest, WrittenFileIsSignedZlibOfAsciiJsonAndReadsBack) {
    ASSERT_TRUE(update_persistent_config([](Json& s) {
        s["league_avg_cache"]["Премьер-лига"] = 2.75;
        s["other"] = Json::array({1, 2});
    }));
    std::string bytes = read_file(p().PERSISTENT_CONFIG_PATH);
    // Must stop the test here: substr(64) throws on a shorter string.
    ASSERT_GT(bytes.size(), 64u);
    // SHA-256 gives 32 bytes, hence 64 hex characters.
    std::string sig = bytes.substr(0, 64), body = bytes.substr(64);
    EXPECT_EQ(sig, _sign_data(body, key()));
    EXPECT_EQ(sig.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(inflate(body),
              R"({"league_avg_cache": {"\u041f\u0440\u0435\u043c\u044c\u0435\u0440-\u043b\u0438\u0433\u0430": 2.75}, "other": [1, 2]})");
    Json back = load_persistent_config();
    EXPECT_EQ(back["league_avg_cache"]["Премьер-лига"], 2.75);
    EXPECT_EQ(back["other"], Json::array({1, 2}));
    EXPECT_EQ(key().size(), 32u);
    EXPECT_EQ(fs::status(p().STATE_KEY_FILE).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
}

TEST_F(StateFileTest, DamagedOrForeignFilesGiveTheDefault) {
    ASSERT_TRUE(update_persistent_config([](Json& s) { s["league_avg_cache"]["A"] = 3.0; }));
    const std::string good = read_file(p().PERSISTENT_CONFIG_PATH);
    struct Case {
        const char* name;
        std::string bytes;
        // True when the signature verifies but the body cannot be used; a signature mismatch or a
        // file too short to hold one falls back silently.
        bool logged;
    };
    std::string flipped = good;
    // Index 70 is the seventh byte of the body, so the signature stays intact but no longer
    // matches.
    flipped[70] = static_cast<char>(flipped[70] ^ 0x01);
    std::string upper = good;
    for (std::size_t i = 0; i < 64; ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
    const Case cases[] = {
        {"one flipped body byte", flipped, false},
        {"upper-case signature", upper, false},
        {"63 bytes", good.substr(0, 63), false},
        {"signature of an empty body", _sign_data("", key()), true},
        {"signed array", _sign_data(deflate("[1, 2]"), key()) + deflate("[1, 2]"), true},
        {"signed broken json", _sign_data(deflate("{\"a\": "), key()) + deflate("{\"a\": "), true},
    };
    for (const auto& c : cases) {
        // Emptied for each case, so an error logged by an earlier one cannot count for this one.
        write_file(p().LOG_FILE, "");
        setup_logging();
        write_file(p().PERSISTENT_CONFIG_PATH, c.bytes);
        EXPECT_EQ(json_dump(load_persistent_config()), R"({"league_avg_cache": {}})") << c.name;
        bool logged = log().find("[ERROR] __main__ - Ошибка чтения конфига: ") != std::string::npos;
        EXPECT_EQ(logged, c.logged) << c.name << ": " << log();
    }
}

TEST_F(StateFileTest, AFileSignedWithAnotherKeyIsIgnored) {
    ASSERT_TRUE(update_persistent_config([](Json& s) { s["league_avg_cache"]["A"] = 3.0; }));
    // A well-formed body, signed below with a 32-byte key of the usual length, so the key's value
    // is the one reason to reject it. Neither 9.0 nor the earlier 3.0 may come back.
    std::string body = deflate(R"({"league_avg_cache": {"A": 9.0}})");
    write_file(p().PERSISTENT_CONFIG_PATH, _sign_data(body, "some other installation's key!!!") + body);
    EXPECT_EQ(json_dump(load_persistent_config()), R"({"league_avg_cache": {}})");
}

TEST_F(StateFileTest, FailedWriteIsLoggedAndReportedFalse) {
    // A file cannot be renamed over a directory, so this fails even for root, where a permission
    // bit would not.
    fs::create_directory(p().PERSISTENT_CONFIG_PATH);  // a folder where the file should go
    EXPECT_FALSE(update_persistent_config([](Json& s) { s["x"] = 1; }));
    EXPECT_NE(log().find("Ошибка записи персистентного конфига: "), std::string::npos) << log();
}

TEST_F(StateFileTest, EightThreadsOfReadModifyWritesLoseNothing) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            // Each thread writes 200 keys of its own, 8 * 200 = 1600 in all. If two updates read
            // the same state, the later write would drop the other's key and the count would fall
            // short.
            for (int i = 0; i < 200; ++i)
                update_persistent_config([&](Json& s) {
#pragma GCC diagnostic push
                    // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
                    s["league_avg_cache"]["L" + std::to_string(t) + "-" + std::to_string(i)] = t + i / 1000.0;
#pragma GCC diagnostic pop
                });
        });
    for (auto& th : threads) th.join();
    Json cache = load_persistent_config()["league_avg_cache"];
    EXPECT_EQ(cache.size(), 1600u);
    EXPECT_EQ(cache["L7-199"], 7.199);
}

TEST_F(StateFileTest, AKeyOfTheWrongSizeIsReplacedWithAWarning) {
    // A key file cut short (or grown) must not stop the league averages from being stored.
    for (const std::string& bad : {std::string(), std::string(5, 'k'), std::string(33, 'k')}) {
        write_file(p().STATE_KEY_FILE, bad);
        // Removed so that each round starts with the bad key and no state from the round before.
        fs::remove(p().PERSISTENT_CONFIG_PATH);
        write_file(p().LOG_FILE, "");
        setup_logging();
        ASSERT_TRUE(update_persistent_config([](Json& s) { s["league_avg_cache"]["A"] = 2.5; }))
            << bad.size() << ": " << log();
        EXPECT_EQ(key().size(), 32u) << bad.size();
        EXPECT_NE(key(), bad);
        // Reading the value back proves the file was signed with the key now on disk.
        EXPECT_EQ(load_persistent_config()["league_avg_cache"]["A"], 2.5) << bad.size();
        EXPECT_NE(log().find("[WARNING] __main__ - Ключ состояния"), std::string::npos) << log();
        EXPECT_EQ(fs::status(p().STATE_KEY_FILE).permissions() & (fs::perms::group_all | fs::perms::others_all),
                  fs::perms::none);
        for (const auto& n : file_names(p().TEMP_DATA_DIR)) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
    }
    // A good key stays as it is.
    const std::string good = key();
    // Replacing a valid key would make the existing state fail its signature check.
    ASSERT_TRUE(update_persistent_config([](Json& s) { s["league_avg_cache"]["B"] = 1.5; }));
    EXPECT_EQ(key(), good);
}

TEST_F(StateFileTest, TwoProcessesWritingAtOnceAlwaysLeaveAReadableFile) {
    // A slowed write in both processes: with one shared temporary name the later writer
    // truncated the earlier one's file, which was then renamed into place half-written.
    ASSERT_TRUE(update_persistent_config([](Json& s) { s["league_avg_cache"]["seed"] = 1.0; }));
    // Set before the children start, because a later change here would not reach them.
    set_atomic_write_delay_for_test(1);
    constexpr int kRounds = 20;
    ChildProcesses kids(2, [](int k) {
        bool all = true;
        // The update stands to the left of &&, so a failed round is remembered without skipping
        // the rounds after it.
        for (int i = 0; i < kRounds; ++i)
            all = update_persistent_config([&](Json& s) {
                      Json& c = s["league_avg_cache"];
#pragma GCC diagnostic push
                      // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
                      c["P" + std::to_string(k) + "-" + std::to_string(i)] = i + 0.5;
#pragma GCC diagnostic pop
                      // Padding makes the file larger and the writes longer, so the two processes
                      // overlap more.
                      for (int pad = 0; pad < 200; ++pad) c["pad" + std::to_string(pad)] = pad * 1.25 + k;
                  }) && all;
        // The exit status carries the result, since a failed expectation inside a child would not
        // reach this process.
        return all ? 0 : 3;
    });
    // Meanwhile this process keeps reading: every read is the whole, signed file.
    for (int reads = 0; kids.running(); ++reads)
        EXPECT_TRUE(load_persistent_config()["league_avg_cache"].contains("seed")) << "read " << reads;
    EXPECT_EQ(kids.failed(), 0);
    // The delay is process-wide, so it is cleared for tests that run later.
    set_atomic_write_delay_for_test(0);
    Json cache = load_persistent_config()["league_avg_cache"];
#pragma GCC diagnostic push
    // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < kRounds; ++i)
            EXPECT_TRUE(cache.contains("P" + std::to_string(k) + "-" + std::to_string(i))) << k << " " << i;
#pragma GCC diagnostic pop
    EXPECT_EQ(log().find("Ошибка"), std::string::npos) << log();
}

}  // namespace
}  // namespace tp::test
