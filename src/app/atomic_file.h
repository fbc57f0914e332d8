#pragma once
// The one way a file that matters is replaced: a uniquely named temporary sibling, written,
// synced and closed, renamed over the target, the folder synced. Two processes writing the
// same file at once never share a temporary file, so neither can rename a torn one into place.

#include <filesystem>
#include <string>
#include <string_view>

namespace tp {

struct AtomicWriteOptions {
    /// Permission bits of the new file.
    unsigned mode = 0600;
    /// When only the final rename fails (a target held open or bind-mounted), write the
    /// target in place instead. A failure before the rename never touches the target.
    bool in_place_when_rename_fails = false;
    /// Sync the file and its folder to disk. Off only for copies that can be lost in a
    /// power cut without harm (a cache's backup): readers still never see a torn file.
    bool durable = true;
};

/// Replaces `path` with `bytes`. False with the reason in *error on failure; the temporary
/// file is then removed and `path` is unchanged (unless the in-place fallback ran).
bool atomic_write_file(const std::filesystem::path& path, std::string_view bytes,
                       std::string* error = nullptr, const AtomicWriteOptions& options = {});

/// Tests only: sleep this long between the two halves of every temporary file's content, so
/// that overlapping writers really overlap (0 turns it off).
void set_atomic_write_delay_for_test(int ms);
/// Tests only: make the final rename fail with this errno (0 turns it off).
void set_atomic_rename_error_for_test(int err);

/// Holds an exclusive flock on `path` + ".lock" for its lifetime (blocking): the
/// inter-process lock of every read-merge-write of a shared file. flock locks belong to the
/// open file, so two holders in one process exclude each other as well.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    /// False when the lock file could not be opened (the caller goes ahead unlocked).
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace tp
