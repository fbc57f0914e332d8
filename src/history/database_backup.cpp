#include "history/database_backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tp {
namespace fs = std::filesystem;

namespace {

struct Db {
    sqlite3* h = nullptr;
    ~Db() {
        if (h) sqlite3_close_v2(h);
    }
};

void check(int rc, sqlite3* h, const char* what) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE) return;
    throw std::runtime_error(std::string(what) + ": " + (h ? sqlite3_errmsg(h) : sqlite3_errstr(rc)));
}

void sync_path(const fs::path& p, int flags) {
    const int fd = ::open(p.c_str(), flags | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("open " + p.string() + ": " + std::strerror(errno));
    const int rc = ::fsync(fd);
    const int saved = errno;
    ::close(fd);
    if (rc != 0 && flags != O_RDONLY) throw std::runtime_error("fsync: " + std::string(std::strerror(saved)));
}

}  // namespace

BackupOutcome backup_database(const fs::path& db, const fs::path& backup_in, std::string* error) {
    std::error_code ec;
    if (!fs::is_regular_file(db, ec)) return BackupOutcome::NoDatabase;
    const fs::path backup = backup_in.empty() ? fs::path(db.string() + ".bak") : backup_in;
    static std::atomic<unsigned> counter{0};
    const fs::path tmp = backup.parent_path() /
                         (backup.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                          std::to_string(counter++));
    try {
        {
            Db src, dst;
            // Read-write where it may: the close's copy is the database's last connection,
            // and only a writer that closes last takes the -wal and -shm files away with it
            // (a read-only one even creates them and leaves them).
            if (sqlite3_open_v2(db.c_str(), &src.h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
                sqlite3_close_v2(src.h);
                src.h = nullptr;
                check(sqlite3_open_v2(db.c_str(), &src.h, SQLITE_OPEN_READONLY, nullptr), src.h,
                      "open database");
            }
            sqlite3_busy_timeout(src.h, 5000);
            check(sqlite3_open_v2(tmp.c_str(), &dst.h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                  nullptr),
                  dst.h, "open backup");
            // The copy is synced once, below, before it takes the backup's name; until then
            // it is a temporary file that a crash leaves for the start's sweep.
            check(sqlite3_exec(dst.h, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr), dst.h,
                  "synchronous");
            sqlite3_backup* b = sqlite3_backup_init(dst.h, "main", src.h, "main");
            if (!b) check(sqlite3_errcode(dst.h), dst.h, "backup");
            const int rc = sqlite3_backup_step(b, -1);
            const int fin = sqlite3_backup_finish(b);
            if (rc != SQLITE_DONE) check(rc, dst.h, "backup step");
            check(fin, dst.h, "backup finish");
            // The copy keeps the source's WAL mark; a backup is read alone, as one file.
            check(sqlite3_exec(dst.h, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr),
                  dst.h, "journal mode");
        }
        struct stat st{};
        if (::stat(db.c_str(), &st) == 0) ::chmod(tmp.c_str(), st.st_mode & 07777);
        sync_path(tmp, O_RDWR);
        fs::rename(tmp, backup);
        sync_path(backup.parent_path().empty() ? fs::path(".") : backup.parent_path(), O_RDONLY);
        return BackupOutcome::Written;
    } catch (const std::exception& e) {
        fs::remove(tmp, ec);
        fs::remove(tmp.string() + "-journal", ec);
        if (error) *error = e.what();
        return BackupOutcome::Failed;
    }
}

}  // namespace tp
