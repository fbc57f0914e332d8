/*
 * Writes a new file in full or removes it, and reads a file whole or not at all. Both loops
 * continue after partial transfers and retry after EINTR.
 */
#include "platform/files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tp::platform {

std::error_code write_new_private_file(const std::filesystem::path& path, std::string_view bytes, Flush flush) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // An existing file ends the call here, before the unlink below could remove it.
    if (fd < 0) return {errno, std::system_category()};
    std::error_code error;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = {errno, std::system_category()};
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (!error && flush == Flush::to_disk && ::fsync(fd) != 0) error = {errno, std::system_category()};
    // Some file systems report a failed write only at close, so that counts too; an earlier error
    // is kept as the cause.
    if (::close(fd) != 0 && !error) error = {errno, std::system_category()};
    if (error) ::unlink(path.c_str());
    return error;
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= max_bytes) {
        out.emplace();
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            // The file may grow after fstat, so the limit is checked again: with max_bytes 5000
            // and 4096 bytes held, a read of 905 would make 5001 and drops everything.
            if (n < 0 || out->size() + static_cast<std::size_t>(n) > max_bytes) {
                out.reset();
                break;
            }
            if (n == 0) break;
            out->append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return out;
}

}  // namespace tp::platform
