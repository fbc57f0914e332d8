// The main of every test binary. Before any test runs, the process is sealed from the user's
// environment: the program's variables (KQ9_*), the XDG folders and DISPLAY are cleared, and
// HOME, the XDG folders, the API cache folder and the temporary folder point into one
// private folder of this process, removed at exit. So an exported KQ9_JSON_LOG=0 or
// KQ9_APP_DATA_DIR changes no result, nothing lands in the user's folders or beside the
// program, and a GUI test can only reach the private X server it starts itself.

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::vector<std::string> sealed_names() {
    std::vector<std::string> names;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name.rfind("KQ9_", 0) == 0 || name.rfind("XDG_", 0) == 0 || name == "DISPLAY" ||
            name == "XAUTHORITY" || name == "TABLORA_PRIVATE_DISPLAY")
            names.push_back(name);
    }
    return names;
}

class PrivateFolder : public ::testing::Environment {
public:
    explicit PrivateFolder(fs::path root) : root_(std::move(root)) {}
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

private:
    fs::path root_;
};

}  // namespace

int main(int argc, char** argv) {
    // A death test's child is this binary started again by the sealed parent: it keeps the
    // parent's environment, its private folder and its private X server.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0) {
            ::testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }

    for (const auto& name : sealed_names()) ::unsetenv(name.c_str());

    // Under the build folder rather than the shared /tmp; mkdtemp makes it 0700 whatever the
    // umask.
    const fs::path base = fs::path(TABLORA_BINARY_DIR) / "test-tmp";
    std::error_code ec;
    fs::create_directories(base, ec);
    std::string tmpl = (base / "run-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
        std::perror("test main: cannot make a private folder");
        return 1;
    }
    const fs::path root = tmpl;
    // 0700 whatever the umask: the program refuses data folders that others can write.
    for (const char* sub : {"home", "tmp", "state", "cache", "api-cache"}) {
        fs::create_directories(root / sub, ec);
        ::chmod((root / sub).c_str(), 0700);
    }
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::setenv("KQ9_APP_DATA_DIR", (root / "api-cache").c_str(), 1);

    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new PrivateFolder(root));
    const int rc = RUN_ALL_TESTS();
    fs::remove_all(root, ec);
    return rc;
}
