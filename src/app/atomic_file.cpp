/*
 * Replaces a file by writing a temporary sibling and renaming it over the target, so a reader
 * finds either the old or the new bytes whole. The order is create, set mode, write, sync, close,
 * rename, sync the folder; a failure before the rename removes the temporary and leaves the target
 * alone. An option allows a plain overwrite when the rename fails, without that guarantee. A
 * separate lock class serialises cooperating processes, and the write function does not take it
 * itself.
 */
#include "app/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tp {
namespace {

std::atomic<int> g_delay_ms{0};
// Nonzero makes atomic_write_file skip the real rename and act as if it had failed with this errno
// value.
std::atomic<int> g_rename_error{0};

// Loops because write may accept fewer bytes than asked. On false, errno holds the reason, which
// callers read.
bool write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            // A zero return sets no errno, so one is supplied for the message.
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Always returns false so callers can return it directly; err is passed in because later calls may
// change errno.
bool fail(std::string* error, const char* what, const fs::path& path, int err) {
    if (error) *error = std::string(what) + ": " + std::strerror(err) + ": '" + path.string() + "'";
    return false;
}

// The rename changes the directory, so the directory needs its own fsync to survive a crash.
void sync_folder(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);  // best effort: the rename has happened either way
        ::close(fd);
    }
}

// Writes, syncs (when `sync`) and always closes `fd`; the first failure wins.
bool write_sync_close(int fd, std::string_view bytes, const fs::path& path, std::string* error,
                      bool sync = true) {
    bool ok = true;
    int err = 0;
    const char* what = "write";
    const int delay = g_delay_ms.load();
    if (delay > 0) {
        // The pause falls between two halves, leaving a partly written file visible meanwhile: 5
        // bytes go out as 2, then 3.
        const std::size_t half = bytes.size() / 2;
        ok = write_all(fd, bytes.substr(0, half));
        if (ok) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        ok = ok && write_all(fd, bytes.substr(half));
    } else {
        ok = write_all(fd, bytes);
    }
    // Saved before close, which could overwrite errno.
    if (!ok) err = errno;
    if (ok && sync && ::fsync(fd) != 0) {
        ok = false;
        err = errno;
        what = "fsync";
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
        what = "close";
    }
    return ok || fail(error, what, path, err);
}

bool write_in_place(const fs::path& path, std::string_view bytes, unsigned mode, std::string* error) {
    // The mode counts only when this call creates the file, and the umask applies to it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return fail(error, "open", path, errno);
    return write_sync_close(fd, bytes, path, error);
}

}  // namespace

bool atomic_write_file(const fs::path& path, std::string_view bytes, std::string* error,
                       const AtomicWriteOptions& options) {
    // A bare file name has no parent. The temporary must share the target's folder because rename
    // cannot cross file systems.
    const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    // The writer's pid in the name: a start can tell a killed writer's leftover from a live one's.
    std::string tmp =
        (dir / (path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-XXXXXX")).string();
    // Fills in the XXXXXX inside tmp itself, so tmp names the real file from here on.
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) return fail(error, "create", tmp, errno);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // mkstemp already creates the file as 0600, so only other modes need the call.
    if ((options.mode & 07777) != 0600 && ::fchmod(fd, static_cast<mode_t>(options.mode & 07777)) != 0) {
        int e = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail(error, "chmod", tmp, e);
    }
    if (!write_sync_close(fd, bytes, tmp, error, options.durable)) {
        ::unlink(tmp.c_str());
        return false;
    }
    int rename_err = g_rename_error.load();
    if (rename_err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) rename_err = errno;
    if (rename_err != 0) {
        ::unlink(tmp.c_str());
        // Kept local so that error stays untouched by the rename failure if the overwrite
        // succeeds.
        std::string why;
        fail(&why, "rename", path, rename_err);
        if (options.in_place_when_rename_fails) {
            std::string direct;
            if (write_in_place(path, bytes, options.mode, &direct)) return true;
            why += "; " + direct;
        }
        if (error) *error = why;
        return false;
    }
    if (options.durable) sync_folder(dir);
    return true;
}

void set_atomic_write_delay_for_test(int ms) { g_delay_ms.store(ms > 0 ? ms : 0); }
void set_atomic_rename_error_for_test(int err) { g_rename_error.store(err); }

FileLock::FileLock(const fs::path& path) {
    // The lock sits on a sibling because a rename gives the target a new inode, and a lock on the
    // old one would not exclude later openers.
    std::string lock_path = path.string() + ".lock";
    fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    // Blocks until the lock is free, retrying when a signal interrupts the wait.
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

}  // namespace tp
