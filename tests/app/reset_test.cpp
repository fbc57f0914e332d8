#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "app/reset.h"
#include "app_test_util.h"

namespace tp::test {
namespace {

namespace fs = std::filesystem;

class ResetTest : public DataDirTest {
protected:
    void touch(const fs::path& f) { write_file(f, "x"); }
    void touch(const fs::path& f, const char* suffix) { write_file(f.string() + suffix, "x"); }
};

TEST_F(ResetTest, NothingThereRemovesNothing) {
    auto removed = reset_local_data();
    EXPECT_TRUE(removed.empty());
    EXPECT_EQ(reset_summary(removed), "Удалено: ничего (данных не было)");
}

TEST_F(ResetTest, RemovesInTheFixedOrderAndLeavesOtherFiles) {
    for (const fs::path* f : {&p().CACHE_FILE, &p().MATCHES_FILE, &p().FAVORITES_FILE, &p().SETTINGS_FILE,
                              &p().PERSISTENT_CONFIG_PATH, &p().BB_HISTORY_FILE, &p().DB_PATH})
        touch(*f);
    touch(p().CACHE_FILE, ".bak");
    touch(p().DB_PATH, "-wal");
    touch(p().MATCHES_FILE, ".bak-wal");
    // Not the reset's business:
    touch(p().DB_PATH, "-shm");
    touch(p().SETTINGS_FILE, ".bak");
    touch(p().CRASH_LOG);
    touch(p().SINGLE_INSTANCE_FILE);

    auto removed = reset_local_data();
    EXPECT_EQ(removed, (std::vector<std::string>{"кэш API", "кэш матчей", "избранное", "настройки", "состояние",
                                                 "история BB", "резервная копия", "WAL-файл", "резервная копия",
                                                 "история прогнозов"}));
    EXPECT_EQ(reset_summary({"кэш API", "история прогнозов"}), "Удалено: кэш API, история прогнозов");
    for (const char* left : {"predictions.db-shm", "settings.json.bak", "crash.log", "running_instance.json"})
        EXPECT_TRUE(fs::exists(p().TEMP_DATA_DIR / left)) << left;
    EXPECT_FALSE(fs::exists(p().DB_PATH));
    EXPECT_FALSE(fs::exists(p().CACHE_FILE));
}

TEST_F(ResetTest, TheStateKeyGoesWithTheStateFile) {
    // The signing key belongs to the state file: a reset that kept it would leave the next
    // start bound to a key of a wiped installation.
    touch(p().PERSISTENT_CONFIG_PATH);
    touch(p().STATE_KEY_FILE);
    auto removed = reset_local_data();
    EXPECT_EQ(removed, (std::vector<std::string>{"состояние"}));
    EXPECT_FALSE(fs::exists(p().STATE_KEY_FILE));
    // A key with no state file beside it is removed as well.
    touch(p().STATE_KEY_FILE);
    reset_local_data();
    EXPECT_FALSE(fs::exists(p().STATE_KEY_FILE));
}

TEST_F(ResetTest, AFileThatCannotBeRemovedIsLoggedAndSkipped) {
    fs::create_directory(p().SETTINGS_FILE);  // a non-empty folder in its place cannot be removed
    touch(p().SETTINGS_FILE / "inner");
    touch(p().FAVORITES_FILE);
    auto removed = reset_local_data();
    EXPECT_EQ(removed, (std::vector<std::string>{"избранное"}));
    EXPECT_NE(read_file(p().LOG_FILE).find("[WARNING] __main__ - Не удалось удалить настройки: "),
              std::string::npos);
}

TEST_F(ResetTest, OnlyAnotherLiveProcessHoldsTheSlot) {
    struct Case {
        std::string slot;
        bool held;
    };
    const Case cases[] = {
        {"{\"pid\": " + std::to_string(::getppid()) + ", \"port\": 0}", true},
        {"{\"pid\": \"" + std::to_string(::getppid()) + "\"}", true},
        {"{\"pid\": " + std::to_string(::getpid()) + "}", false},
        {"{\"pid\": " + std::to_string(reaped_child_pid()) + "}", false},
        {"{\"port\": 5}", false},
        {"[1]", false},
        {"not json", false},
    };
    EXPECT_EQ(other_live_instance_pid(), std::nullopt);  // no slot file
    for (const auto& c : cases) {
        write_file(p().SINGLE_INSTANCE_FILE, c.slot);
        EXPECT_EQ(other_live_instance_pid().has_value(), c.held) << c.slot;
    }
    // A FIFO at the slot path is no record, and reading it must not wait for a writer.
    fs::remove(p().SINGLE_INSTANCE_FILE);
    ASSERT_EQ(::mkfifo(p().SINGLE_INSTANCE_FILE.c_str(), 0600), 0);
    std::optional<long> held = 1;
    EXPECT_TRUE(ends_without_a_writer([&] { held = other_live_instance_pid(); }, {p().SINGLE_INSTANCE_FILE}));
    EXPECT_EQ(held, std::nullopt);
}

}  // namespace
}  // namespace tp::test
