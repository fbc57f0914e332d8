/*
 * Tests the stored list of basketball predictions from packing to settlement. A fixture points the
 * program's paths at a temporary folder, so the tests write damaged, legacy or good files there
 * and then load, save, add or verify. Verification reads result pages from a fake site whose
 * transport maps URLs to HTML. The list cache, the store settler and the write delay are shared by
 * the whole process, so tests that touch them put them back. Log text is checked through a
 * capturing sink, and child processes cover concurrent writers and memory use.
 */
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include <sys/resource.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "app/atomic_file.h"
#include "app/logging.h"
#include "app/paths.h"
#include "basketball/bb_engine.h"
#include "basketball/bb_history.h"
#include "basketball/bb_model.h"
#include "basketball/bb_scores.h"
#include "basketball/bb_test_site.h"
#include "history/prediction_store.h"
#include "history/resolved_samples.h"
#include "support/test_support.h"

namespace tp {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Collects the program logger's records while it lives.
class LogCapture {
public:
    // The sink is attached for the object's lifetime only, so its scope decides which messages a
    // test sees. Create it after the setup steps whose messages should not count.
    LogCapture() : sink_(std::make_shared<Sink>()) { attach_log_sink(sink_); }
    ~LogCapture() { detach_log_sink(sink_); }
    // Returns a copy made under the lock, so a caller can walk it while other threads go on
    // logging.
    std::vector<std::pair<spdlog::level::level_enum, std::string>> records() {
        std::lock_guard lock(sink_->records_mu);
        return sink_->records;
    }
    // The level must be equal, but the text may be any part of the message. Each call takes a
    // fresh snapshot.
    bool has(spdlog::level::level_enum level, const std::string& text) {
        for (const auto& [l, msg] : records()) {
            if (l == level && msg.find(text) != std::string::npos) return true;
        }
        return false;
    }

private:
    // The base class calls `sink_it_` with its own mutex held, but that mutex is protected. The
    // list therefore has a second one, which the outer class can lock for reading.
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::lock_guard lock(records_mu);
            // The payload is a view into the logging call's buffer and must be copied before the
            // call returns. It is the bare message, without the time and level a formatter would
            // add.
            records.emplace_back(msg.level, std::string(msg.payload.data(), msg.payload.size()));
        }
        void flush_() override {}
        std::mutex records_mu;
        std::vector<std::pair<spdlog::level::level_enum, std::string>> records;
    };
    std::shared_ptr<Sink> sink_;
};

// Leaves status, final score and check time at their defaults, which the layout test below shows
// as "pending" and two empty strings. The fixed creation time matters to the verification tests,
// whose dated pages lie around 2026-12-20.
BB_HistoryEntry entry(const std::string& url, const std::string& pick, const std::string& p1 = "Химки",
                      const std::string& p2 = "ЦСКА") {
    BB_HistoryEntry e;
    e.created_at = "2026-12-20 18:00";
    e.url = url;
    e.p1 = p1;
    e.p2 = p2;
    e.pick = pick;
    e.p1_prob = 0.41;
    e.p2_prob = 0.59;
    e.total_line = "Тотал очков БОЛЬШЕ 160.5";
    e.expected_total = 161.2;
    e.confidence = "Low";
    return e;
}

// Googletest builds a new fixture object for each test, so each one starts with its own folder and
// no history file.
class BasketballHistory : public ::testing::Test {
protected:
    // Must run before the first history call. The three helpers below ask `paths()` on each use,
    // so they name the same files as the code under test.
    void SetUp() override { set_paths_for_test(dir.path()); }
    fs::path file() const { return paths().BB_HISTORY_FILE; }
    // The suffix is added to the full name and does not replace the extension.
    fs::path bak() const { return fs::path(file().string() + ".bak"); }
    fs::path legacy() const { return paths().BB_HISTORY_LEGACY; }
    // Finds copies that were set aside, by the mark in the name and by identical content.
    // Comparing the bytes proves that the damaged data itself survived, not just that some file
    // was renamed.
    std::vector<std::string> siblings_with(const std::string& bytes) const {
        std::vector<std::string> out;
        for (const auto& p : fs::directory_iterator(file().parent_path())) {
            if (p.path().filename().string().find(".unreadable-") != std::string::npos && read_file(p.path()) == bytes) {
                out.push_back(p.path().string());
            }
        }
        return out;
    }
    test::TempDir dir;
};

// Packing the same text twice gives the same bytes, and a first save has no earlier file to
// rotate, so no backup appears.
TEST_F(BasketballHistory, EmptyListFileLayout) {
    BB_save_history({});
    const std::string blob = read_file(file());
    EXPECT_EQ(blob.substr(0, 5), "KQ9B1");
    EXPECT_EQ(_bb_history_unpack(blob), "[]");
    EXPECT_EQ(_bb_history_pack("[]"), blob);
    EXPECT_TRUE(BB_load_history().empty());
    EXPECT_FALSE(fs::exists(bak()));
}

// Saves two entries, one pending and one settled, and checks both the loaded values and the exact
// JSON text. A change of key order, indentation or number format fails here even if loading still
// works.
TEST_F(BasketballHistory, RoundTripKeepsCyrillicAndKeyOrder) {
    std::vector<BB_HistoryEntry> list = {entry("http://bb.test/g/1", "P1"), entry("http://bb.test/g/2", "SKIP", "Зенит")};
    list[1].status = "won";
    list[1].final_score = "90:80";
    list[1].checked_at = "2026-12-21 09:00";
    BB_save_history(list);
    EXPECT_EQ(BB_load_history(), list);
    const std::string json = _bb_history_unpack(read_file(file()));
    // The text is cut before the first closing brace followed by a comma, so the expected string
    // covers the opening bracket and the first entry up to the indentation of its brace.
    EXPECT_EQ(json.substr(0, json.find("},")),
              "[\n  {\n    \"created_at\": \"2026-12-20 18:00\",\n    \"url\": \"http://bb.test/g/1\",\n"
              "    \"p1\": \"Химки\",\n    \"p2\": \"ЦСКА\",\n    \"pick\": \"P1\",\n    \"p1_prob\": 0.41,\n"
              "    \"p2_prob\": 0.59,\n    \"total_line\": \"Тотал очков БОЛЬШЕ 160.5\",\n"
              "    \"expected_total\": 161.2,\n    \"confidence\": \"Low\",\n    \"status\": \"pending\",\n"
              "    \"final_score\": \"\",\n    \"checked_at\": \"\"\n  ");
    // The body is scrambled: neither the zlib header nor the names show in the file.
    EXPECT_EQ(read_file(file()).find("Химки"), std::string::npos);

    // A second save rotates the previous bytes to ".bak".
    const std::string first = read_file(file());
    // Dropping an entry makes the second save differ from the first, so the backup can be told
    // apart from the new main file.
    list.pop_back();
    BB_save_history(list);
    EXPECT_EQ(read_file(bak()), first);
    EXPECT_EQ(BB_load_history(), list);
}

// Two saves leave one entry in the backup and two in the main file. The number loaded therefore
// tells which was read: one means the backup, two the main file.
TEST_F(BasketballHistory, DamagedFileFallsBackToBackup) {
    BB_save_history({entry("http://bb.test/g/1", "P1")});
    BB_save_history({entry("http://bb.test/g/1", "P1"), entry("http://bb.test/g/2", "P2")});
    struct Case { const char* what; std::string bytes; const char* error; };
    const std::string good = read_file(file());
    // Each case breaks a different stage: the first five bytes, the whole body after a valid
    // header, or the second half of the file. For the last two only the start of the error text is
    // compared.
    const std::vector<Case> cases = {
        {"bad header", "XXXXX" + good.substr(5), "bad history header"},
        {"damaged stream", good.substr(0, 5) + std::string(40, 'z'), "Error"},
        {"truncated", good.substr(0, good.size() / 2), "Error"},
    };
    for (const auto& c : cases) {
        write_file(file(), c.bytes);
        // A new capture for each case keeps an earlier case's message from satisfying this check.
        LogCapture log;
        const auto loaded = BB_load_history();
        ASSERT_EQ(loaded.size(), 1u) << c.what;
        EXPECT_TRUE(log.has(spdlog::level::err, "Ошибка чтения истории ББ (" + file().string() + "): " + c.error))
            << c.what;
        EXPECT_EQ(read_file(file()), c.bytes) << c.what;  // the loader repairs nothing
    }
    // A leftover ".tmp" is never read.
    write_file(file(), good);
    write_file(file().string() + ".tmp", "garbage");
    EXPECT_EQ(BB_load_history().size(), 2u);
}

// The backup stands in for a damaged main file, not for an absent one. With no main file the
// history simply counts as empty, and nothing is logged.
TEST_F(BasketballHistory, BackupAloneIsNotRead) {
    BB_save_history({entry("http://bb.test/g/1", "P1")});
    fs::rename(file(), bak());
    LogCapture log;
    EXPECT_TRUE(BB_load_history().empty());
    EXPECT_TRUE(log.records().empty());
}

// The first load converts the old JSON list into the packed file and leaves the original in place.
// Later loads must prefer the packed file, or the migration would repeat.
TEST_F(BasketballHistory, LegacyMigrationRunsOnce) {
    Json legacy_list = Json::array();
    for (int i = 0; i < 3; ++i) legacy_list.push_back(to_json(entry("http://bb.test/g/" + std::to_string(i), "P1")));
    // Entries without the three result fields must still load, with the status falling back to
    // "pending".
    legacy_list[2].erase("status");
    legacy_list[2].erase("final_score");
    legacy_list[2].erase("checked_at");
    write_file(legacy(), json_dump(legacy_list));
    {
        LogCapture log;
        const auto loaded = BB_load_history();
        ASSERT_EQ(loaded.size(), 3u);
        EXPECT_EQ(loaded[2].status, "pending");
        EXPECT_TRUE(log.has(spdlog::level::info, "История ББ мигрирована из .json: 3 записей"));
    }
    EXPECT_TRUE(fs::exists(file()));
    EXPECT_FALSE(fs::exists(bak()));
    EXPECT_TRUE(fs::exists(legacy()));
    // The first capture has ended with its block, so an empty list here means that the second load
    // logged nothing and did not migrate again.
    LogCapture again;
    EXPECT_EQ(BB_load_history().size(), 3u);
    EXPECT_TRUE(again.records().empty());
}

// One text is broken JSON, the other is valid but has an unknown key. Both are refused as a whole,
// and no packed file is written that would hide the legacy file from the next load.
TEST_F(BasketballHistory, BadLegacyFileWritesNothing) {
    Json extra = Json::array({to_json(entry("http://bb.test/g/1", "P1"))});
    extra[0]["note"] = "x";
    for (const std::string& text : {std::string("{not json"), json_dump(extra)}) {
        write_file(legacy(), text);
        LogCapture log;
        EXPECT_TRUE(BB_load_history().empty());
        EXPECT_TRUE(log.has(spdlog::level::err, "Ошибка миграции истории ББ: "));
        EXPECT_FALSE(fs::exists(file()));
    }
}

// An entry is identified by game, pick and total line together. Repeating all three returns the
// stored entry, while a new line for the same game and pick adds a second one.
TEST_F(BasketballHistory, AddEntryOnceByGamePickAndLine) {
    BB_Match game;
    game.url = "http://bb.test/g/7";
    game.p1 = "Химки";
    game.p2 = "ЦСКА";
    BB_Prediction pred;
    pred.pick = "P2";
    pred.p1_win_prob = 0.4;
    pred.p2_win_prob = 0.6;
    pred.total_line = "Тотал очков МЕНЬШЕ 150.5";
    pred.expected_total = 150.2;
    pred.confidence = "Medium";
    const BB_HistoryEntry first = BB_add_entry(game, pred);
    EXPECT_EQ(first.status, "pending");
    EXPECT_TRUE(std::regex_match(first.created_at, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2})")));
    EXPECT_EQ(first.p2_prob, 0.6);
    EXPECT_FALSE(fs::exists(bak()));
    const std::string bytes = read_file(file());

    // The repeated call must not even rewrite the file. Equal bytes alone would not show that, but
    // a save would also have left a backup.
    EXPECT_EQ(BB_add_entry(game, pred), first);
    EXPECT_EQ(read_file(file()), bytes);
    EXPECT_FALSE(fs::exists(bak()));

    pred.total_line = "Тотал очков БОЛЬШЕ 150.0";
    BB_add_entry(game, pred);
    EXPECT_EQ(BB_load_history().size(), 2u);
    EXPECT_EQ(read_file(bak()), bytes);
}

// The main file has the right header and a bad body, while the backup lacks even the header, so
// neither can be loaded. Verification ends with a save, which must first set both aside. The
// second run must not add further copies, hence exactly one of each.
TEST_F(BasketballHistory, UnreadableHistoryAndBackupSurviveTwoVerifications) {
    test::TestSite site;
    const std::string bad_main = "KQ9B1 not a stream";
    const std::string bad_bak = "not even a header";
    write_file(file(), bad_main);
    write_file(bak(), bad_bak);
    for (int run = 0; run < 2; ++run) {
        const auto r = BB_verify_all();
        EXPECT_TRUE(r.entries.empty());
        EXPECT_EQ(r.updated, 0);
    }
    EXPECT_EQ(siblings_with(bad_main).size(), 1u);
    EXPECT_EQ(siblings_with(bad_bak).size(), 1u);
    EXPECT_TRUE(BB_load_history().empty());
}

// Ordinary rotation would copy the damaged main file over the only readable backup. Instead the
// damaged bytes are set aside under another name, the backup stays as it was, and the loaded list
// becomes the new main file.
TEST_F(BasketballHistory, SaveNeverRotatesADamagedFileOverAGoodBackup) {
    BB_save_history({entry("http://bb.test/g/1", "P1")});
    BB_save_history({entry("http://bb.test/g/1", "P1"), entry("http://bb.test/g/2", "P2")});
    const std::string good_bak = read_file(bak());
    write_file(file(), "KQ9B1garbage");
    LogCapture log;
    const auto loaded = BB_load_history();  // from the backup
    ASSERT_EQ(loaded.size(), 1u);
    BB_save_history(loaded);
    EXPECT_EQ(read_file(bak()), good_bak);
    EXPECT_EQ(siblings_with("KQ9B1garbage").size(), 1u);
    EXPECT_EQ(BB_load_history(), loaded);
}

// Settles one entry per case against a finished game on the fake list page. A level score gives
// "void" even for a team pick, and a SKIP is void whatever the score.
TEST_F(BasketballHistory, VerifyEntryOutcomes) {
    test::TestSite site;
    const std::string root = test::kTestRoot;
    struct Case { const char* pick; const char* score_a; const char* score_b; const char* status; };
    const std::vector<Case> cases = {
        {"P1", "90", "80", "won"},  {"P2", "90", "80", "lost"}, {"SKIP", "90", "80", "void"},
        {"P2", "70", "80", "won"},  {"P1", "80", "80", "void"}, {"SKIP", "70", "80", "void"},
    };
    for (const auto& c : cases) {
        // The cases serve different scores under the same address. Without clearing the cache, a
        // later case would be settled with an earlier page.
        BB_LIST_CACHE.clear();
        site.transport->pages[site.list_url()] =
            "<div class='games-list-by-league'><div class='game-line' data-type='ended'>"
            "<a class='game-line__teams' href='/g/1'><span class='game-line__team'>A</span>"
            "<span class='game-line__team'>B</span></a><span class='game-line__score-sum'>" +
            std::string(c.score_a) + "</span><span class='game-line__score-sum'>" + c.score_b + "</span></div></div>";
        // The entry is updated in place; the call also returns it, as the settled case below uses.
        BB_HistoryEntry e = entry(root + "/g/1", c.pick);
        BB_verify_entry(e);
        EXPECT_EQ(e.status, c.status) << c.pick << " " << c.score_a << ":" << c.score_b;
        EXPECT_EQ(e.final_score, std::string(c.score_a) + ":" + c.score_b);
        EXPECT_TRUE(std::regex_match(e.checked_at, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2})")));
    }
    // A settled entry is not looked up again.
    BB_HistoryEntry done = entry(root + "/g/1", "P1");
    done.status = "won";
    // Both the request log and the cache are emptied first. Otherwise old requests would show up,
    // or a cached page could hide a lookup that should not happen.
    site.transport->requests.clear();
    BB_LIST_CACHE.clear();
    EXPECT_EQ(BB_verify_entry(done).status, "won");
    EXPECT_TRUE(site.transport->taken().empty());
    BB_LIST_CACHE.clear();
}

// Four entries cover a real score, a winner known only by its mark, a game found nowhere and one
// settled earlier. Only the first two change, and the returned list keeps the saved order.
TEST_F(BasketballHistory, VerifyAllSettlesAndTellsTheStoreOfRealScores) {
    test::TestSite site;
    const std::string root = test::kTestRoot;
    // `winner2` marks the second team as the winner in the markup, independently of the scores,
    // which may be empty.
    auto line = [](const std::string& href, const std::string& a, const std::string& b, bool winner2) {
        return "<div class='game-line' data-type='ended'><a class='game-line__teams' href='" + href +
               "'><span class='game-line__team'>A</span><span class='game-line__team" +
               (winner2 ? " game-line__team-winner" : "") + "'>B</span></a><span class='game-line__score-sum'>" + a +
               "</span><span class='game-line__score-sum'>" + b + "</span></div>";
    };
    site.transport->pages[site.list_url()] =
        "<div class='games-list-by-league'>" + line("/g/real", "101", "99", false) + line("/g/mark", "85", "", true) +
        "</div>";
    // These pages hold no games and run from three days before the entries' creation date to one
    // day after it. The "/g/none" entry is therefore found nowhere and stays pending.
    for (const char* d : {"2026-12-21", "2026-12-20", "2026-12-19", "2026-12-18", "2026-12-17"}) {
        site.transport->pages[site.list_url(d)] = "<html></html>";
    }
    BB_HistoryEntry settled = entry(root + "/g/old", "P1");
    settled.status = "lost";
    BB_save_history({entry(root + "/g/real", "P2"), entry(root + "/g/mark", "P2"), entry(root + "/g/none", "P1"),
                     settled});
    std::vector<std::tuple<std::string, std::string, std::string>> told;
    set_bb_store_settler([&](const std::string& id, const std::string& pick, const std::string& score) {
        told.emplace_back(id, pick, score);
    });
    const auto r = BB_verify_all();
    // The callback holds a reference to the local `told` and is kept in process-wide state, so it
    // must be removed before this test returns.
    set_bb_store_settler(nullptr);
    EXPECT_EQ(r.updated, 2);
    EXPECT_EQ(r.settled, (BbSettledCounts{1, 1, 0}));  // this run's, not the older "lost"
    ASSERT_EQ(r.entries.size(), 4u);
    EXPECT_EQ(r.entries[0].status, "lost");
    EXPECT_EQ(r.entries[0].final_score, "101:99");
    EXPECT_EQ(r.entries[1].status, "won");
    // One score is missing, so the result comes from the winner mark and is written as 0:1. That
    // is no real score, which is why the list of calls to the store below holds only 101:99.
    EXPECT_EQ(r.entries[1].final_score, "0:1");
    EXPECT_EQ(r.entries[2].status, "pending");
    EXPECT_EQ(r.entries[3].status, "lost");
    EXPECT_EQ(told, (std::vector<std::tuple<std::string, std::string, std::string>>{
                        {"bb_" + root + "/g/real", "P2", "101:99"}}));
    EXPECT_EQ(BB_load_history(), r.entries);
    BB_LIST_CACHE.clear();
}

TEST_F(BasketballHistory, VerifyAllKeepsAnEntryAddedDuringItsLookups) {
    // A run adds a prediction while the verification is fetching scores: the verification
    // must neither block it (no lock across the network) nor write it away afterwards.
    test::TestSite site;
    const std::string root = test::kTestRoot;
    site.transport->pages[site.list_url()] =
        "<div class='games-list-by-league'><div class='game-line' data-type='ended'>"
        "<a class='game-line__teams' href='/g/1'><span class='game-line__team'>A</span>"
        "<span class='game-line__team'>B</span></a><span class='game-line__score-sum'>90</span>"
        "<span class='game-line__score-sum'>80</span></div></div>";
    BB_save_history({entry(root + "/g/1", "P1")});
    bool added_in_time = false;
    // The settler is called in the middle of the verification, which makes it a handy point at
    // which to add an entry.
    set_bb_store_settler([&](const std::string&, const std::string&, const std::string&) {
        // The add runs on another thread, as a real concurrent run would. Capturing locals by
        // reference is fine, since the future returned by `std::async` waits for its task when
        // destroyed.
        auto other = std::async(std::launch::async, [&] {
            BB_Match game;
            game.url = root + "/g/new";
            BB_Prediction pred;
            pred.pick = "P2";
            pred.total_line = "Тотал очков МЕНЬШЕ 150.5";
            BB_add_entry(game, pred);
        });
        // If verification held the history lock here, the add could not finish and the wait would
        // time out after ten seconds.
        added_in_time = other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    });
    const auto r = BB_verify_all();
    set_bb_store_settler(nullptr);
    BB_LIST_CACHE.clear();
    EXPECT_TRUE(added_in_time);
    EXPECT_EQ(r.updated, 1);
    const auto stored = BB_load_history();
    // The settled result has to be merged into the list as it is now on disk, not the one read at
    // the start. The new entry therefore follows the settled one and also appears in the returned
    // list.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].status, "won");
    EXPECT_EQ(stored[0].final_score, "90:80");
    EXPECT_EQ(stored[1].url, root + "/g/new");
    EXPECT_EQ(stored[1].status, "pending");
    EXPECT_EQ(r.entries, stored);
}

// Two children add entries to one file while the parent keeps unpacking it. Unpacking throws on
// incomplete data, so a half-written file would be noticed.
TEST_F(BasketballHistory, TwoProcessesAddingAtOnceLoseNothingAndNeverTearTheFile) {
    BB_save_history({entry("http://bb.test/g/seed", "P1")});
    // Slows the atomic writes to make overlaps likelier. It is set before the children start so
    // that they run with it, and is reset afterwards.
    set_atomic_write_delay_for_test(1);
    constexpr int kRounds = 12;
    test::ChildProcesses kids(2, [](int k) {
        for (int i = 0; i < kRounds; ++i) {
            BB_Match game;
            game.url = "http://bb.test/p" + std::to_string(k) + "/" + std::to_string(i);
            BB_Prediction pred;
            pred.pick = "P1";
            BB_add_entry(game, pred);
        }
        return 0;
    });
    while (kids.running()) EXPECT_NO_THROW(_bb_history_unpack(read_file(file())));
    EXPECT_EQ(kids.failed(), 0);
    set_atomic_write_delay_for_test(0);
    const auto stored = BB_load_history();
    // One seed entry plus two children with twelve rounds each makes 25. The loop below also asks
    // for each address exactly once, so a lost entry cannot be masked by a duplicate.
    EXPECT_EQ(stored.size(), 1u + 2 * kRounds);
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < kRounds; ++i) {
            const std::string url = "http://bb.test/p" + std::to_string(k) + "/" + std::to_string(i);
            EXPECT_EQ(std::count_if(stored.begin(), stored.end(), [&](const auto& e) { return e.url == url; }), 1)
                << url;
        }
    for (const auto& n : test::file_names(dir.path())) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
}

// Verification saves even when there is nothing to verify, so an empty packed list appears.
TEST_F(BasketballHistory, VerifyAllWithoutHistoryLeavesAnEmptyFile) {
    test::TestSite site;
    const auto r = BB_verify_all();
    EXPECT_TRUE(r.entries.empty());
    EXPECT_EQ(r.updated, 0);
    EXPECT_EQ(_bb_history_unpack(read_file(file())), "[]");
}

TEST(BasketballHistoryStats, Counts) {
    // Expands pairs of status and count into that many entries; the other fields play no part in
    // the statistics.
    auto with = [](std::vector<std::pair<const char*, int>> spec) {
        std::vector<BB_HistoryEntry> out;
        for (const auto& [status, n] : spec) {
            for (int i = 0; i < n; ++i) {
                BB_HistoryEntry e = entry("u", "P1");
                e.status = status;
                out.push_back(e);
            }
        }
        return out;
    };
    struct Case { std::vector<BB_HistoryEntry> entries; bb_history_stats want; };
    // The rate is won divided by won plus lost, in percent with one decimal: 2 of 3 gives 66.7.
    // Exact halves go to the even digit, so 1 of 16 (6.25) becomes 6.2 and 3 of 16 (18.75) becomes
    // 18.8. Pending, void and unknown statuses stay out of the total, and a total of zero gives
    // 0.0.
    const std::vector<Case> cases = {
        {with({{"won", 2}, {"lost", 1}, {"pending", 4}, {"void", 1}}), {2, 1, 4, 1, 3, 66.7}},
        {with({{"won", 1}, {"lost", 15}}), {1, 15, 0, 0, 16, 6.2}},
        {with({{"won", 3}, {"lost", 13}}), {3, 13, 0, 0, 16, 18.8}},
        {with({{"pending", 2}, {"void", 3}, {"other", 1}}), {0, 0, 2, 3, 0, 0.0}},
        {{}, {0, 0, 0, 0, 0, 0.0}},
    };
    for (const auto& c : cases) EXPECT_EQ(BB_stats(c.entries), c.want);
    std::string keys;
    const Json j = to_json(BB_stats({}));
    for (const auto& item : j.items()) keys += item.key() + ",";
    EXPECT_EQ(keys, "won,lost,pending,void,total_checked,win_rate,");
}

}  // namespace
}  // namespace tp

namespace tp {
namespace {

// Follows one game through both places it is kept: the prediction database and the history file.
// No test settler is installed, so verification has to reach the real store.
TEST_F(BasketballHistory, VerificationSettlesTheStoredPrediction) {
    test::TestSite site;
    ASSERT_TRUE(init_db());
    const std::string url = std::string(test::kTestRoot) + "/g/real";
    BB_Match game;
    game.url = url;
    game.p1 = "A";
    game.p2 = "B";
    game.p1_form_wins = {1, 1, 1, 1};
    game.p1_form_pts = {90, 92, 95, 91};
    game.p1_form_opp = {80, 81, 82, 79};
    game.p2_form_wins = {0, 0, 0, 1};
    game.p2_form_pts = {78, 80, 79, 85};
    game.p2_form_opp = {88, 90, 91, 84};
    // The record's id is "bb_" plus the address, the same form verification passes on. With a
    // different id the stored prediction would not be matched.
    MatchFull rec = make_basketball_match("bb_" + url, "A", "B", "19:00", "upcoming", "L", url, "");
    calculate_basketball_predictions(rec, &game);
    save_prediction_sql(rec);
    BB_add_entry(game, BB_predict(game));
    site.transport->pages[site.list_url()] =
        "<div class='games-list-by-league'><div class='game-line' data-type='ended'><a class='game-line__teams' "
        "href='/g/real'><span class='game-line__team'>A</span><span class='game-line__team'>B</span></a>"
        "<span class='game-line__score-sum'>101</span><span class='game-line__score-sum'>90</span></div></div>";
    // The saved prediction has no result yet and so gives no sample. That makes the single sample
    // after verification the work of `BB_verify_all`.
    EXPECT_EQ(load_resolved_predictions("basketball")[1].samples.size(), 0u);
    const auto r = BB_verify_all();
    EXPECT_EQ(r.updated, 1);
    const auto samples = load_resolved_predictions("basketball");
    ASSERT_EQ(samples[1].market, "bb_winner");
    ASSERT_EQ(samples[1].samples.size(), 1u);
    EXPECT_EQ(samples[1].samples[0].y, 1);  // P1 picked, 101:90
    BB_LIST_CACHE.clear();
}

}  // namespace
}  // namespace tp

namespace tp {
namespace {

// Loading only reports an empty history; the save then has to clear the path for its new file
// without deleting what was there.
TEST_F(BasketballHistory, AFileThatCannotBeReadIsMovedAside) {
    // A folder in the history file's place cannot be read as bytes; it is kept, renamed.
    fs::create_directory(file());
    write_file(file() / "keep.txt", "user data");
    EXPECT_TRUE(BB_load_history().empty());
    BB_save_history({entry("http://bb.test/g/1", "P1")});
    EXPECT_EQ(BB_load_history().size(), 1u);
    // The load above has shown that the history path is a file again, so the one folder still
    // holding "keep.txt" is the renamed one.
    int kept = 0;
    for (const auto& p : fs::directory_iterator(file().parent_path())) {
        if (fs::is_directory(p.path()) && fs::exists(p.path() / "keep.txt")) ++kept;
    }
    EXPECT_EQ(kept, 1);
}

// What the process has mapped for data (heap and private mappings), in bytes.
std::size_t data_mapped() {
    // The label is seven characters long. `stoul` skips the blanks after it and stops before the
    // "kB" unit, and the factor of 1024 turns the figure into bytes. Without such a line the
    // result is 0.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmData:", 0) == 0) return std::stoul(line.substr(7)) * 1024;
    return 0;
}

TEST_F(BasketballHistory, AFileOfAHugeTextLoadsWithinASmallMultipleOfThatText) {
    // A small file may inflate to hundreds of MB below the loader's limit. Loading it may
    // take the text, the entries built from it and little else: a child loads it with its
    // data mappings capped at four times the text.
    if (test::kSanitizerBuild) GTEST_SKIP() << "the sanitizers map their own memory";
    constexpr std::size_t kName = std::size_t{48} << 20;
    {
        // The block frees the large strings before the child starts. A name of 48 MiB of one
        // repeated letter packs to under 100 KiB, which is what makes the small file inflate so
        // much.
        const std::string text = bb_history_json({entry("http://bb.test/g/1", "P1", std::string(kName, 'W'))});
        const std::string blob = _bb_history_pack(text);
        ASSERT_LT(blob.size(), std::size_t{100} << 10);
        write_file(file(), blob);
    }
    // The limit is set in a child because it applies to a whole process and would otherwise hold
    // for the remaining tests.
    test::ChildProcesses child(1, [&](int) {
        rlimit cap{};
        ::getrlimit(RLIMIT_DATA, &cap);
        // The cap is relative to what is already mapped: four times 48 MiB leaves 192 MiB for the
        // load. Only the soft limit changes, and the hard one keeps the value just read.
        cap.rlim_cur = data_mapped() + 4 * kName;
        if (::setrlimit(RLIMIT_DATA, &cap) != 0) return 3;
        const std::vector<BB_HistoryEntry> list = BB_load_history();
        if (list.size() != 1) return 1;
        // The exit codes tell the failures apart: 3 means the limit could not be set, 1 a wrong
        // number of entries and 2 a damaged name.
        return list[0].p1.size() == kName && list[0].p1.find_first_not_of('W') == std::string::npos ? 0 : 2;
    });
    child.wait_all();
    EXPECT_EQ(child.failed(), 0);
    // The check in place still refuses a text that is not UTF-8.
    std::string bad = bb_history_json({entry("http://bb.test/g/1", "P1", "Химки")});
    // The byte 0xFF occurs nowhere in UTF-8. It replaces the second byte of the first Cyrillic
    // letter, so the JSON punctuation stays intact and only the encoding check can object.
    bad[bad.find("Химки") + 1] = '\xFF';
    write_file(file(), _bb_history_pack(bad));
    LogCapture log;
    EXPECT_TRUE(BB_load_history().empty());
    EXPECT_TRUE(log.has(spdlog::level::err, "history is not valid UTF-8"));
}

}  // namespace
}  // namespace tp
