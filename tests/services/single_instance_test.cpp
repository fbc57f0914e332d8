// The single-instance slot file: who owns it after a start, what the file holds after each
// kind of earlier record, the owner's rewrite with its port, and the release.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <system_error>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/paths.h"
#include "platform/process.h"
#include "records/json.h"
#include "services/single_instance.h"
#include "support/test_support.h"

namespace tp {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// A quarter of a second has an exact binary form, so the time appears in the record's text without
// rounding digits.
constexpr double NOW = 1766760000.25;

// Fixed, so that the expected records can be compared byte for byte.
const std::string TOKEN = "00112233445566778899aabbccddeeff";

// This process and its parent stand for live copies of this program that answers on its port; the
// real tests of program and port are in the activation channel's tests.
SingleInstanceSlot::Hooks at_now(long own_pid = 0) {
    SingleInstanceSlot::Hooks h;
    // Zero leaves the slot on the real process id: starts made with at_now() are expected to write
    // getpid(). Another value lets one test process act as a second program.
    h.own_pid = own_pid;
    h.now = [] { return NOW; };
    h.runs_this_program = [](long pid, const Json&) { return pid == ::getppid() || pid == ::getpid(); };
    // Every port counts as answering, so records with port 41000 need no listener behind them.
    h.answers = [](int) { return true; };
    h.token = TOKEN;
    return h;
}

// The exact text a successful start must leave. Acquiring writes port 0; a real port comes only
// with write_port. The start ticks and the token follow the three basic members.
std::string own_record(int port = 0) {
    return single_instance_record(::getpid(), port, NOW, {platform::process_start_ticks(::getpid()), TOKEN});
}

// A file that cannot be examined gives 0, so comparing with 0600 also fails when the file is
// missing.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

TEST(SingleInstanceRecord, OneLineInTheFixedMemberOrder) {
    // Without start ticks and token the record has just these three members. The text is compared,
    // not the parsed value, so member order and spacing count, and a whole number of seconds keeps
    // its ".0".
    EXPECT_EQ(single_instance_record(4242, 0, 1766760000.25),
              R"({"pid": 4242, "port": 0, "started_at": 1766760000.25})");
    EXPECT_EQ(single_instance_record(7, 51234, 2.0), R"({"pid": 7, "port": 51234, "started_at": 2.0})");
}

TEST(SingleInstanceRecord, PidAndPortReadLeniently) {
    struct Case {
        const char* json;
        long pid;
        int port;
    };
    // Numbers may be given as text. Whatever is missing, null or not a number reads as 0, and so
    // does a port outside 0 to 65535: 65535 is kept, 65536 and -1 become 0.
    const Case cases[] = {
        {R"({"pid": 12, "port": 4000})", 12, 4000},
        {R"({"pid": "12", "port": "4000"})", 12, 4000},
        {R"({"port": 0})", 0, 0},
        {R"({"pid": null, "port": 65536})", 0, 0},
        {R"({"pid": 12, "port": -1})", 12, 0},
        {R"({"pid": "x", "port": "y"})", 0, 0},
        {R"({"pid": 12, "port": 65535})", 12, 65535},
        {"{}", 0, 0},
    };
    for (const auto& c : cases) {
        Json info = json_parse(c.json);
        EXPECT_EQ(slot_pid(info), c.pid) << c.json;
        EXPECT_EQ(slot_port(info), c.port) << c.json;
    }
}

// Callers need no separate error path: an empty object yields pid 0 and port 0, which names no
// holder.
TEST(SingleInstanceRecord, UnreadableFilesReadAsAnEmptyObject) {
    TempDir t;
    EXPECT_EQ(read_single_instance_info(t / "missing.json"), Json::object());
    // "[1, 2]", "\"text\"" and "null" are valid JSON but not objects, so a successful parse alone
    // is not enough.
    for (const char* bytes : {"", "[1, 2]", "\"text\"", "{\"pid\": 1", "\xff\xfe{}", "null"}) {
        write_file(t / "slot.json", bytes);
        EXPECT_EQ(read_single_instance_info(t / "slot.json"), Json::object()) << bytes;
    }
    fs::create_directory(t / "dir.json");
    EXPECT_EQ(read_single_instance_info(t / "dir.json"), Json::object());
}

// One start against each kind of earlier slot file: whether it owns the slot afterwards,
// and the file's content after it.
TEST(SingleInstanceSlotTest, AcquisitionAgainstEachKindOfEarlierRecord) {
    const long live_other = ::getppid();  // alive, and not this process
    // A child that has ended and been waited for leaves a pid that no process holds, unless the
    // system hands it out again.
    const long dead = test::reaped_child_pid();
    const std::string live_port0 = single_instance_record(live_other, 0, 5.0);
    const std::string live_port = single_instance_record(live_other, 41000, 5.0);
    struct Case {
        const char* name;
        std::optional<std::string> before;  // nullopt: no file
        bool owned;
        std::string after;
        bool leftover_tmp = false;  // the temporary file of a start killed half way is there
    };
    // Rows that end owned expect a fresh record; rows with a live holder expect the earlier bytes
    // untouched. The pid 4294967297 is 2^32 + 1: cut to 32 bits it would turn into 1, the pid of a
    // running process, so it must be read as out of range.
    const Case cases[] = {
        {"missing", std::nullopt, true, own_record()},
        {"missing, a killed start's temporary file left", std::nullopt, true, own_record(), true},
        {"stale pid, a killed start's temporary file left", single_instance_record(dead, 41000, 5.0), true,
         own_record(), true},
        {"stale pid", single_instance_record(dead, 41000, 5.0), true, own_record()},
        {"own pid", single_instance_record(::getpid(), 41000, 5.0), true, own_record()},
        {"empty", std::string(), true, own_record()},
        {"not an object", std::string("[1, 2, 3]"), true, own_record()},
        {"half written", std::string("{\"pid\": "), true, own_record()},
        {"no pid", std::string(R"({"port": 41000})"), true, own_record()},
        {"pid out of range", std::string(R"({"pid": 4294967297})"), true, own_record()},
        {"live pid, port 0", live_port0, false, live_port0},
        {"live pid with a port", live_port, false, live_port},
        {"live pid as text", std::string(R"({"pid": ")" + std::to_string(live_other) + R"("})"),
         false, R"({"pid": ")" + std::to_string(live_other) + R"("})"},
    };
    for (const auto& c : cases) {
        TempDir t;
        // In the first row this subfolder does not exist, so acquire has to create it before it
        // can place the lock and the record.
        const fs::path file = t / "kqt9" / "running_instance.json";
        if (c.before) {
            fs::create_directories(file.parent_path());
            write_file(file, *c.before);
        }
        if (c.leftover_tmp) {
            fs::create_directories(file.parent_path());
            write_file(file.string() + ".tmp", "{\"pid\": ");
        }
        SingleInstanceSlot slot(file, at_now());
        SlotClaim claim = slot.acquire();
        EXPECT_EQ(claim.owned, c.owned) << c.name;
        EXPECT_EQ(read_file(file), c.after) << c.name;
        if (c.owned) {
            EXPECT_EQ(claim.info, json_parse(own_record())) << c.name;
            EXPECT_EQ(mode_of(file), 0600u) << c.name;
        } else {
            // A refused claim hands back the holder's record, from which the caller can read the
            // pid and port.
            EXPECT_EQ(claim.info, json_parse(c.after)) << c.name;
        }
        // Holds for refused starts and for the two rows that begin with a leftover, which must not
        // block or outlive the new start.
        EXPECT_FALSE(fs::exists(file.string() + ".tmp")) << c.name;
        // The lock file is a separate file that stays beside the slot, also after a refused claim.
        // Deleting it would let two starts lock different files under the same name.
        EXPECT_EQ(mode_of(file.string() + ".lock"), 0600u) << c.name;
    }
}

TEST(SingleInstanceSlotTest, ARecordThatReappearsAfterTheStaleOneWasDeletedWins) {
    TempDir t;
    const fs::path file = t / "running_instance.json";
    write_file(file, single_instance_record(test::reaped_child_pid(), 0, 1.0));
    const std::string other = single_instance_record(::getppid(), 0, 2.0);
    auto hooks = at_now();
    std::vector<int> attempts;
    // Attempt 0 finds the dead pid and clears the record. The hook runs before attempt 1 and puts
    // a live record in the gap, so the second attempt must look at the file again and not assume
    // it is still absent.
    hooks.before_attempt = [&](int attempt) {
        attempts.push_back(attempt);
        if (attempt == 1) write_file(file, other);  // a start that ignores the lock
    };
    SlotClaim claim = SingleInstanceSlot(file, hooks).acquire();
    EXPECT_FALSE(claim.owned);
    EXPECT_EQ(claim.info, json_parse(other));
    EXPECT_EQ(read_file(file), other);
    // Attempts count from 0, and the live record ends the loop on the second one.
    EXPECT_EQ(attempts, (std::vector<int>{0, 1}));
}

TEST(SingleInstanceSlotTest, ASecondStaleRecordOnTheLastAttemptIsLeftInPlace) {
    TempDir t;
    const fs::path file = t / "running_instance.json";
    write_file(file, "[]");
    auto hooks = at_now();
    // "[]" is cleared on attempt 0, then "{}" appears before attempt 1. There is no third attempt,
    // so the claim ends unowned and the second stale record stays as it is.
    hooks.before_attempt = [&](int attempt) {
        if (attempt == 1) write_file(file, "{}");
    };
    SlotClaim claim = SingleInstanceSlot(file, hooks).acquire();
    EXPECT_FALSE(claim.owned);
    EXPECT_EQ(read_file(file), "{}");
}

TEST(SingleInstanceSlotTest, AFolderThatCannotHoldTheSlotMeansNotOwned) {
    TempDir t;
    // A regular file stands where the folder should be, so neither creating the folder nor opening
    // anything below it can succeed.
    write_file(t / "not-a-folder", "x");
    SlotClaim claim = SingleInstanceSlot(t / "not-a-folder" / "running_instance.json", at_now()).acquire();
    EXPECT_FALSE(claim.owned);
    EXPECT_EQ(claim.info, Json::object());
    // The expected text comes from the same error category and not from a literal, because its
    // wording belongs to the C library.
    EXPECT_EQ(claim.error, std::error_code(ENOTDIR, std::generic_category()).message());
}

// A slot that cannot be written is told apart from one a live copy holds: the claim carries
// the reason, and only a live holder's record counts as taken.
TEST(SingleInstanceSlotTest, ASlotThatCannotBeWrittenSaysWhyUnlessALiveCopyHoldsIt) {
    const std::string live = single_instance_record(::getppid(), 41000, 5.0);
    const std::string dead = single_instance_record(test::reaped_child_pid(), 41000, 5.0);
    struct Case {
        const char* name;
        std::optional<std::string> before;  // the slot file's record; nullopt: none
        bool full_disk;                     // no file may grow (writes fail with EFBIG)
        bool busy_dir;                      // a folder with a file in it at the slot path
        std::string error;                  // empty: not a failure
        std::string info;                   // the record the claim carries
    };
    const std::string too_large = std::error_code(EFBIG, std::generic_category()).message();
    const std::string not_empty = std::error_code(ENOTEMPTY, std::generic_category()).message();
    // Finding a live holder needs no writing, so a full disk does not hide it: that row has no
    // error and carries the record. In the other rows the error is set and the info is empty,
    // which is how a caller tells the two outcomes apart.
    const Case cases[] = {
        {"full disk, no slot", std::nullopt, true, false, too_large, "{}"},
        {"full disk, a stale record", dead, true, false, too_large, "{}"},
        {"full disk, a live copy's record", live, true, false, "", live},
        {"a stale folder that cannot be removed", std::nullopt, false, true, not_empty, "{}"},
    };
    for (const auto& c : cases) {
        TempDir t;
        const fs::path file = t / "running_instance.json";
        if (c.before) write_file(file, *c.before);
        if (c.busy_dir) {
            fs::create_directory(file);
            write_file(file / "x", "x");
        }
        SlotClaim claim;
        {
            // The optional applies the limit only in the rows that ask for it. The inner block
            // ends it before the checks, since the next row has to write its own files.
            std::optional<test::FileSizeLimit> full;
            if (c.full_disk) full.emplace(0);
            claim = SingleInstanceSlot(file, at_now()).acquire();
        }
        EXPECT_FALSE(claim.owned) << c.name;
        EXPECT_EQ(claim.error, c.error) << c.name;
        EXPECT_EQ(claim.info, json_parse(c.info)) << c.name;
        // A start that cannot write its own record must not delete the stale one either; the
        // earlier bytes remain.
        if (c.before) {
            EXPECT_EQ(read_file(file), *c.before) << c.name;
        } else if (!c.busy_dir) {
            // No empty or partial slot file may be left behind by the failed write.
            EXPECT_FALSE(fs::exists(file)) << c.name;
        }
        EXPECT_FALSE(fs::exists(file.string() + ".tmp")) << c.name;
    }
}

// The start tells the user why it ends instead of claiming another copy runs.
TEST(SingleInstanceSlotTest, AWindowStartOnAFullDiskEndsWithTheFolderAndTheReason) {
    TempDir t;
    const fs::path file = t / "kqt9" / "running_instance.json";
    // The folder exists before the limit is set, so the failure comes from writing a file and not
    // from a missing folder.
    fs::create_directories(file.parent_path());
    SingleInstanceSlot slot(file, at_now());
    std::ostringstream out;
    std::string line;
    {
        test::FileSizeLimit full(0);
        try {
            // If nothing is thrown, the line stays empty and the comparison below fails, so the
            // missing exception needs no check of its own.
            claim_window_slot(slot, out, std::chrono::milliseconds(200));
        } catch (const PathsError& e) {
            line = e.what();
        }
    }
    // The message names the data folder, not the slot file, followed by the system's reason in
    // brackets.
    EXPECT_EQ(line, "❌ Папка данных " + file.parent_path().string() + " недоступна для записи (" +
                        std::error_code(EFBIG, std::generic_category()).message() + "), запуск прерван");
    EXPECT_EQ(out.str(), "");  // not "Программа уже запущена"
    EXPECT_FALSE(fs::exists(file));
}

// A FIFO at the slot path held every start inside open() waiting for a writer. Whatever is
// there and not a regular file is read as no record, so the slot is stale and taken.
TEST(SingleInstanceSlotTest, ANonRegularFileAtTheSlotPathIsStaleAndNeverBlocks) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    // Links are not followed: the third row points at a record with a live pid, yet the slot
    // counts as stale and is taken. The assertions inside these functions leave only the function
    // they are in, not the whole test.
    const Case cases[] = {
        {"fifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
        {"empty folder", [](const fs::path& f) { fs::create_directory(f); }},
        {"symlink to a live copy's record", [](const fs::path& f) {
             write_file(f.string() + ".elsewhere", single_instance_record(::getppid(), 41000, 5.0));
             fs::create_symlink(f.string() + ".elsewhere", f);
         }},
        {"symlink to a fifo", [](const fs::path& f) {
             ASSERT_EQ(::mkfifo((f.string() + ".elsewhere").c_str(), 0600), 0);
             fs::create_symlink(f.string() + ".elsewhere", f);
         }},
    };
    for (const auto& c : cases) {
        TempDir t;
        const fs::path file = t / "running_instance.json";
        c.make(file);
        Json seen;
        SlotClaim claim;
        // Reading, claiming and releasing all run inside the watched call, because each has to
        // look at whatever is at the slot path. The second argument lists both places where a row
        // may have put its FIFO.
        const bool ended = test::ends_without_a_writer(
            [&] {
                seen = read_single_instance_info(file);
                SingleInstanceSlot slot(file, at_now());
                claim = slot.acquire();
                slot.release();
            },
            {file, file.string() + ".elsewhere"});
        EXPECT_TRUE(ended) << c.name << ": the start was stuck opening the slot";
        EXPECT_EQ(seen, Json::object()) << c.name;
        EXPECT_TRUE(claim.owned) << c.name;
        EXPECT_EQ(claim.info, json_parse(own_record())) << c.name;
        // The status of the link itself is asked for; plain exists() follows a link and would
        // report one with a missing target as gone.
        EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << c.name << ": released";
    }
}

// Threads stand in for processes: each has its own pid and its own open lock file, and
// every other "process" counts as alive.
TEST(SingleInstanceSlotTest, ExactlyOneOfManySimultaneousStartsOwnsTheSlot) {
    // The outcome of a race depends on timing, so one passing round shows little; each round
    // begins with a new folder.
    for (int round = 0; round < 10; ++round) {
        TempDir t;
        const fs::path file = t / "running_instance.json";
        constexpr int starts = 20;
        std::atomic<int> ready{0};
        // Each thread writes only its own element. A vector of bool would pack several flags into
        // one byte and turn these writes into a data race.
        std::vector<int> owned(starts, 0);
        std::vector<std::thread> threads;
        for (int i = 0; i < starts; ++i) {
            threads.emplace_back([&, i] {
                SingleInstanceSlot::Hooks h;
                h.own_pid = 100000 + i;
                // The pids are 100000 to 100019 and belong to no real child, so liveness is
                // decided by range. Every thread therefore sees any other thread's record as held.
                h.pid_alive = [](long pid) { return pid >= 100000 && pid < 100000 + starts; };
                h.runs_this_program = [](long, const Json&) { return true; };
                SingleInstanceSlot slot(file, h);
                ready.fetch_add(1);
                while (ready.load() < starts) std::this_thread::yield();
                owned[static_cast<std::size_t>(i)] = slot.acquire().owned ? 1 : 0;
            });
        }
        // The flags are plain ints; joining is what makes the threads' writes visible to the count
        // below.
        for (auto& th : threads) th.join();
        int owners = 0, owner = -1;
        for (int i = 0; i < starts; ++i)
            if (owned[static_cast<std::size_t>(i)]) owners++, owner = i;
        // Must end the test on failure: without exactly one owner, the index used below is -1 or
        // just the last of several.
        ASSERT_EQ(owners, 1) << "round " << round;
        // The winner's claim and the file have to agree: if thread 7 owns the slot, the record
        // names pid 100007.
        EXPECT_EQ(slot_pid(read_single_instance_info(file)), 100000 + owner) << "round " << round;
    }
}

TEST(SingleInstanceSlotTest, TheOwnersRewriteCarriesThePortAndSparesAnotherOwnersRecord) {
    TempDir t;
    const fs::path file = t / "running_instance.json";
    double now = NOW;
    auto hooks = at_now();
    // The clock reads a local variable, so the test can move time between the claim and the
    // rewrite.
    hooks.now = [&] { return now; };
    SingleInstanceSlot slot(file, hooks);
    ASSERT_TRUE(slot.acquire().owned);
    now = NOW + 3.5;
    ASSERT_TRUE(slot.write_port(45678));
    // The rewrite replaces the whole record: started_at becomes the time of write_port, 3.5
    // seconds after the claim, while ticks and token stay the same.
    EXPECT_EQ(read_file(file), single_instance_record(::getpid(), 45678, NOW + 3.5,
                                                      {platform::process_start_ticks(::getpid()), TOKEN}));
    EXPECT_EQ(mode_of(file), 0600u);

    const std::string other = single_instance_record(::getppid(), 1234, 9.0);
    // Another owner's record replaces ours behind the slot's back. The rewrite must read the file
    // first and not rely on having acquired it earlier.
    write_file(file, other);
    std::string why;
    EXPECT_FALSE(slot.write_port(45679, &why));
    // The reason has to name the pid that now holds the slot.
    EXPECT_NE(why.find(std::to_string(::getppid())), std::string::npos) << why;
    EXPECT_EQ(read_file(file), other);

    // A record that has vanished is not created again: write_port updates an existing claim and
    // never makes a new one.
    fs::remove(file);
    EXPECT_FALSE(slot.write_port(45679));
    EXPECT_FALSE(fs::exists(file));
}

TEST(SingleInstanceSlotTest, ReleaseRemovesOnlyARecordThatNamesThisProcess) {
    struct Case {
        const char* name;
        std::optional<std::string> content;
        bool gone;
    };
    // What counts is the pid in the file, read as leniently as elsewhere, so a pid given as text
    // is recognised. A half-written record reads as pid 0, which is not ours, and stays.
    const Case cases[] = {
        {"own", own_record(41000), true},
        {"own pid as text", R"({"pid": ")" + std::to_string(::getpid()) + R"("})", true},
        {"another pid", single_instance_record(::getppid(), 41000, 1.0), false},
        {"unparsable", std::string("{\"pid\": "), false},
        {"missing", std::nullopt, true},
    };
    for (const auto& c : cases) {
        TempDir t;
        const fs::path file = t / "running_instance.json";
        if (c.content) write_file(file, *c.content);
        // This slot object never acquired anything; release decides by the file alone.
        SingleInstanceSlot(file, at_now()).release();
        EXPECT_EQ(!fs::exists(file), c.gone) << c.name;
        if (!c.gone) {
            EXPECT_EQ(read_file(file), *c.content) << c.name;
        }
    }
}

TEST(SingleInstanceSlotTest, TakenReleasedAndTakenAgain) {
    TempDir t;
    const fs::path file = t / "running_instance.json";
    SingleInstanceSlot first(file, at_now());
    ASSERT_TRUE(first.acquire().owned);
    // The parent's pid stands for a second program on the same file.
    SingleInstanceSlot::Hooks other = at_now(::getppid());
    EXPECT_FALSE(SingleInstanceSlot(file, other).acquire().owned);  // this process is alive
    first.release();
    EXPECT_FALSE(fs::exists(file));
    // The temporary slot object is gone after this statement, but its record stays: only release
    // removes it, not the end of the object.
    EXPECT_TRUE(SingleInstanceSlot(file, other).acquire().owned);
    // The first slot did own the file once, yet a second release must leave the new owner's record
    // alone.
    first.release();  // now names the other owner
    EXPECT_EQ(slot_pid(read_single_instance_info(file)), ::getppid());
}

// A program the window starts (the browser opener) must not inherit the slot's lock.
TEST(SingleInstanceSlotTest, TheLockFileIsCloseOnExec) {
    TempDir t;
    const fs::path file = t / "running_instance.json";
    auto hooks = at_now();
    std::vector<std::string> flags;
    // The hook runs during acquire, while the lock file is open, so its descriptor can be found
    // among those of this process.
    hooks.before_attempt = [&](int) {
        for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
            // A descriptor can be closed between listing and reading. The error code keeps that
            // from throwing, and the empty path that results matches no name.
            std::error_code ec;
            if (fs::read_symlink(fd.path(), ec).filename() != "running_instance.json.lock") continue;
            std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
            // The entries are read as pairs of key and value. The flags stand near the top, before
            // any line with more than two words could shift the pairs.
            std::string key, value;
            while (info >> key >> value)
                if (key == "flags:") flags.push_back(value);
        }
    };
    ASSERT_TRUE(SingleInstanceSlot(file, hooks).acquire().owned);
    // One attempt with one open descriptor. Zero would mean the lock was not open when the hook
    // ran, and the check below would have nothing to examine.
    ASSERT_EQ(flags.size(), 1u);
    // The kernel prints these flags in octal, hence base 8.
    EXPECT_NE(std::stoul(flags[0], nullptr, 8) & 02000000u, 0u) << flags[0];  // O_CLOEXEC
}

}  // namespace
}  // namespace tp
