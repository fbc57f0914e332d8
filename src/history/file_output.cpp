/*
 * Writes whole files to disk, either straight to their final name or through a temporary file
 * renamed into place. The direct way can leave a partly written file behind on failure, while the
 * commit path syncs the data before the rename. Functions that can fail return false and put the
 * reason in *error when the caller gave one.
 */
#include "history/file_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/atomic_file.h"
#include "app/paths.h"

namespace tp {
namespace {

bool fail(std::string* error, const std::string& what, const std::filesystem::path& path,
          int err) {
    // The error number comes as an argument because cleanup calls may change errno before this
    // runs.
    if (error) *error = what + ": " + std::strerror(err) + ": '" + path.string() + "'";
    return false;
}

bool write_all(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        // write may accept only part of the bytes, so the loop moves on by what was taken; a call
        // interrupted by a signal is simply repeated.
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Writes and closes; with `sync` also forces the data to disk first.
unsigned resolve_mode(unsigned mode) { return mode == USER_FILE_MODE ? user_file_mode() : mode; }

bool write_fd_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                   bool sync, std::string* error) {
    mode = resolve_mode(mode);
    struct stat before {};
    // Asked before open, since O_CREAT makes the file exist either way. A file that was already
    // there keeps its permissions.
    const bool existed = ::stat(path.c_str(), &before) == 0;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                    static_cast<mode_t>(mode));
    if (fd < 0) return fail(error, "open", path, errno);
    // The process umask is the data folder's 077; a new file gets the mode asked for.
    if (!existed) ::fchmod(fd, static_cast<mode_t>(mode));
    if (!write_all(fd, bytes)) {
        int e = errno;
        ::close(fd);
        return fail(error, "write", path, e);
    }
    if (sync && ::fsync(fd) != 0) {
        int e = errno;
        ::close(fd);
        return fail(error, "fsync", path, e);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0) return fail(error, "close", path, errno);
    return true;
}

void sync_parent(const std::filesystem::path& path) {
    auto dir = path.parent_path();
    // A bare file name has no parent part; its folder is the current one.
    if (dir.empty()) dir = ".";
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);  // best effort: the rename is already done
        ::close(fd);
    }
}

}  // namespace

std::filesystem::path sibling_path(const std::filesystem::path& path, std::string_view suffix) {
    std::filesystem::path p = path;
    // += extends the file name itself, where /= would add a path component: "a.csv" with ".tmp"
    // gives "a.csv.tmp".
    p += std::string(suffix);
    return p;
}

bool write_file_direct(const std::filesystem::path& path, std::string_view bytes,
                       std::string* error, unsigned mode) {
    return write_fd_file(path, bytes, mode, false, error);
}

bool write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                       std::string* error, unsigned mode) {
    AtomicWriteOptions how;
    how.mode = resolve_mode(mode);
    return atomic_write_file(path, bytes, error, how);
}

bool commit_temp_file(const std::filesystem::path& tmp, const std::filesystem::path& target,
                      std::string* error) {
    // Takes over a finished temporary file: whichever step fails, the temporary file is unlinked
    // and the target stays as it was.
    int fd = ::open(tmp.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return fail(error, "open", tmp, e);
    }
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete content.
    if (::fsync(fd) != 0) {
        int e = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail(error, "fsync", tmp, e);
    }
    ::fchmod(fd, static_cast<mode_t>(user_file_mode()));
    ::close(fd);
    // rename replaces an existing target in one step but works only within one file system, so the
    // temporary file must be on the target's.
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return fail(error, "rename", target, e);
    }
    sync_parent(target);
    return true;
}

}  // namespace tp
