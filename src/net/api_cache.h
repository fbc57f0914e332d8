#pragma once
// The persistent API response cache: key -> (time stored, text), each entry living `ttl`
// seconds, mirrored after every store to one scrambled file with a ".bak" companion.
//
// File layers, inside out: JSON {"version": 23, "data": {key: [ts, text], ...}} written
// ASCII-only; UTF-8; when COMPRESS_CACHE is on, zlib then base64; the local-data scrambler.

#include <cstdint>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/clock.h"
#include "records/json.h"

namespace tp {

inline constexpr int CACHE_VERSION = 23;

/// Which version of a file was seen: a rename over the name gives it a new inode.
struct FileStamp {
    std::uint64_t dev = 0, ino = 0, size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

class Cache {
public:
    /// `ttl` < 0: the CACHE_TTL setting. An empty `filepath`: the program's CACHE_FILE.
    /// Loads the file at once; never fails because of it.
    explicit Cache(long long ttl = -1, std::filesystem::path filepath = {},
                   WallClock wall_clock = wall_time_seconds);

    /// The text of a fresh entry; a stale one is dropped from memory.
    std::optional<std::string> get(std::string_view url, const Json* params = nullptr);
    /// Stores `data` now and rewrites the file (a write failure is logged, not thrown).
    void set(std::string_view url, std::string data, const Json* params = nullptr);

    /// MD5 hex of `url` followed by the sorted-key JSON of non-empty `params`.
    static std::string _key(std::string_view url, const Json* params = nullptr);

    std::size_t size() const;
    const std::filesystem::path& filepath() const { return filepath_; }
    long long ttl() const { return ttl_; }

private:
    struct Entry {
        std::string key;
        double ts = 0.0;
        std::string data;
    };
    struct OnDisk {
        std::string bytes;
        FileStamp stamp;
    };
    void _load();
    bool _load_backup();
    /// Writes the file unless a save of generation `gen` or later has already written it.
    void _save(std::uint64_t gen);
    /// Fresh entries of one file; throws with the reason when it cannot be read.
    std::vector<Entry> _read_file(const std::filesystem::path& path, bool check_size,
                                  bool& outdated) const;
    std::vector<Entry> _parse(std::string_view raw, bool check_size, bool& outdated) const;
    void _replace(std::vector<Entry> entries);
    /// Under the file lock: takes into memory what another process stored in the file since
    /// this cache last wrote it. The file's bytes when it reads (a backup may copy them).
    std::optional<OnDisk> _merge_from_disk();
    /// Copies the file that was read to ".bak" (by temporary file and rename).
    void _rotate_backup(const OnDisk& current);
    bool _fresh(double ts, double now) const { return now - ts < static_cast<double>(ttl_); }

    long long ttl_;
    std::filesystem::path filepath_;
    WallClock wall_clock_;
    mutable std::mutex lock_;
    std::list<Entry> memory_;  // insertion order
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
    std::uint64_t generation_ = 0;  // changes made (under lock_)
    // Saves run one at a time; a save that finds its change already written by a later
    // snapshot is skipped, so concurrent collectors neither pile up copies of the whole
    // cache in memory nor race on the ".bak" copy.
    std::mutex save_mu_;
    std::uint64_t saved_generation_ = 0;  // under save_mu_
    // The file this cache last wrote (under save_mu_).
    std::optional<FileStamp> written_;
};

/// The one cache of the process, made (and loaded) on first use.
Cache& cache();

/// The cache file's outer layers (compression per COMPRESS_CACHE, then the scrambler) and back.
std::string encode_cache_bytes(std::string_view json_text);
std::string decode_cache_bytes(std::string_view file_bytes);

}  // namespace tp
