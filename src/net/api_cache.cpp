#include "net/api_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include <openssl/evp.h>

#include "app/atomic_file.h"
#include "app/compression.h"
#include "app/logging.h"
#include "app/paths.h"
#include "app/settings.h"
#include "platform/process.h"
#include "records/safe.h"

namespace tp {
namespace {

bool _compress_on() {
    const Json v = SETTINGS.get("COMPRESS_CACHE");
    return v.is_null() ? true : SETTINGS.get_bool("COMPRESS_CACHE");
}

std::string _md5_hex(std::string_view text) {
    unsigned char digest[16];
    size_t len = 0;
    if (!EVP_Q_digest(nullptr, "MD5", nullptr, text.data(), text.size(), digest, &len)) {
        throw std::runtime_error("MD5 unavailable");
    }
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::string _b64_encode(std::string_view in) {
    std::string out(4 * ((in.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(in.data()),
                                  static_cast<int>(in.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string _b64_decode(std::string_view in) {
    if (in.size() % 4 != 0) throw std::runtime_error("Incorrect padding");
    std::string out(in.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(in.data()),
                                  static_cast<int>(in.size()));
    if (n < 0) throw std::runtime_error("Invalid base64-encoded string");
    std::size_t len = static_cast<size_t>(n);
    if (!in.empty() && in.back() == '=') --len;
    if (in.size() > 1 && in[in.size() - 2] == '=') --len;
    out.resize(len);
    return out;
}

FileStamp _stamp_of(const struct stat& st) {
    return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

struct FileBytes {
    std::string bytes;
    FileStamp stamp;
};

// The bytes of a cache file of ours: a symlink at the name, something that is not a plain
// file, or a file of another user is never read (another user could plant entries).
FileBytes _read_all(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ELOOP) throw std::runtime_error("'" + path.string() + "' is a symbolic link");
        throw std::system_error(errno, std::generic_category(), "'" + path.string() + "'");
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != platform::current_uid()) {
        ::close(fd);
        throw std::runtime_error("'" + path.string() + "' is not a file of this user");
    }
    FileBytes out;
    out.stamp = _stamp_of(st);
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            throw std::system_error(err, std::generic_category(), "'" + path.string() + "'");
        }
        if (n == 0) break;
        out.bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace

std::string encode_cache_bytes(std::string_view json_text) {
    std::string bytes(json_text);
    if (_compress_on()) bytes = _b64_encode(zlib_compress(bytes));
    return _encrypt_bytes(bytes);
}

std::string decode_cache_bytes(std::string_view file_bytes) {
    // A busy day's answers stay well below this; a larger text counts as a damaged file.
    constexpr std::size_t inflate_limit = std::size_t{256} << 20;
    std::string bytes = _decrypt_bytes(file_bytes);
    if (_compress_on()) bytes = zlib_decompress(_b64_decode(bytes), TrailingBytes::ignore, inflate_limit);
    return bytes;
}

Cache::Cache(long long ttl, std::filesystem::path filepath, WallClock wall_clock)
    : ttl_(ttl >= 0 ? ttl : [] {
          const Json v = SETTINGS.get("CACHE_TTL");
          return v.is_null() ? 3600LL : static_cast<long long>(SETTINGS.get_int("CACHE_TTL"));
      }()),
      filepath_(filepath.empty() ? paths().CACHE_FILE : std::move(filepath)),
      wall_clock_(std::move(wall_clock)) {
    _load();
}

std::string Cache::_key(std::string_view url, const Json* params) {
    std::string text(url);
    if (params && !params->is_null() && !params->empty()) {
        // Sorted keys, ASCII escapes, ", " / ": " separators: the key of every earlier run.
        const nlohmann::json sorted = nlohmann::json::parse(params->dump());
        text += json_dump(Json::parse(sorted.dump()), {.indent = -1, .ensure_ascii = true});
    }
    return _md5_hex(text);
}

std::optional<std::string> Cache::get(std::string_view url, const Json* params) {
    const std::string key = _key(url, params);
    std::lock_guard lock(lock_);
    const auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    if (_fresh(it->second->ts, wall_clock_())) return it->second->data;
    memory_.erase(it->second);
    index_.erase(it);
    return std::nullopt;
}

void Cache::set(std::string_view url, std::string data, const Json* params) {
    const std::string key = _key(url, params);
    std::uint64_t gen = 0;
    {
        std::lock_guard lock(lock_);
        gen = ++generation_;
        const double now = wall_clock_();
        if (auto it = index_.find(key); it != index_.end()) {
            it->second->ts = now;
            it->second->data = std::move(data);
        } else {
            memory_.push_back(Entry{key, now, std::move(data)});
            index_.emplace(key, std::prev(memory_.end()));
        }
    }
    _save(gen);
}

std::size_t Cache::size() const {
    std::lock_guard lock(lock_);
    return memory_.size();
}

void Cache::_save(std::uint64_t gen) {
    std::lock_guard save_lock(save_mu_);
    if (saved_generation_ >= gen) return;
    // Another process (a cron run beside the window) stores into the same file: what it
    // wrote is read and kept under the file lock, so neither run drops the other's entries.
    FileLock file_lock(filepath_);
    const std::optional<OnDisk> current = _merge_from_disk();
    const double now = wall_clock_();
    Json persist = Json::object();
    std::uint64_t snapshot = 0;
    {
        std::lock_guard lock(lock_);
        snapshot = generation_;
        for (const Entry& e : memory_) {
            if (_fresh(e.ts, now)) persist[e.key] = Json::array({e.ts, e.data});
        }
    }
    try {
        Json payload = Json::object();
        payload["version"] = CACHE_VERSION;
        payload["data"] = std::move(persist);
        const std::string bytes =
            encode_cache_bytes(json_dump(payload, {.indent = -1, .ensure_ascii = true}));
        // A file that does not read never replaces a good backup.
        if (current) _rotate_backup(*current);
        std::string error;
        if (!atomic_write_file(filepath_, bytes, &error)) throw std::runtime_error(error);
        saved_generation_ = snapshot;
        struct stat st {};
        if (::lstat(filepath_.c_str(), &st) == 0) written_ = _stamp_of(st);
    } catch (const std::exception& e) {
        logger().error(std::string("Ошибка сохранения кэша: ") + e.what());
    }
}

std::optional<Cache::OnDisk> Cache::_merge_from_disk() {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(filepath_, ec))) return std::nullopt;
    try {
        FileBytes file = _read_all(filepath_);
        OnDisk current{std::move(file.bytes), file.stamp};
        // The file this cache wrote last reads and holds nothing new.
        if (written_ && *written_ == current.stamp) return current;
        bool outdated = false;
        std::vector<Entry> entries = _parse(current.bytes, true, outdated);
        if (outdated) return std::nullopt;
        std::lock_guard lock(lock_);
        for (Entry& e : entries) {
            const auto it = index_.find(e.key);
            if (it == index_.end()) {
                memory_.push_back(std::move(e));
                index_.emplace(memory_.back().key, std::prev(memory_.end()));
            } else if (e.ts > it->second->ts) {
                it->second->ts = e.ts;
                it->second->data = std::move(e.data);
            }
        }
        return current;
    } catch (const std::exception&) {
        return std::nullopt;  // damaged, foreign or unreadable: written over, never merged or kept
    }
}

void Cache::_rotate_backup(const OnDisk& current) {
    std::filesystem::path bak = filepath_;
    bak += ".bak";
    // A new file renamed over the name: a symlink planted there is replaced, not followed.
    AtomicWriteOptions how;
    how.durable = false;  // a backup of a cache: losing it in a power cut costs nothing
    if (!atomic_write_file(bak, current.bytes, nullptr, how)) return;  // the save itself goes on
    // The backup keeps the time of the file it copies.
    const std::chrono::sys_time<std::chrono::nanoseconds> when{std::chrono::nanoseconds(current.stamp.mtime_ns)};
    std::error_code ec;
    std::filesystem::last_write_time(bak, std::chrono::file_clock::from_sys(when), ec);
}

std::vector<Cache::Entry> Cache::_read_file(const std::filesystem::path& path, bool check_size,
                                            bool& outdated) const {
    return _parse(_read_all(path).bytes, check_size, outdated);
}

std::vector<Cache::Entry> Cache::_parse(std::string_view raw, bool check_size, bool& outdated) const {
    outdated = false;
    if (check_size && raw.size() < 10) throw std::runtime_error("Файл кэша слишком мал");
    const std::string text = decode_cache_bytes(raw);
    const Json doc = json_parse(text);
    if (!doc.is_object()) throw std::runtime_error("the cache document is not an object");
    const auto version = doc.find("version");
    if (version == doc.end() || !version->is_number_integer() ||
        version->get<long long>() != CACHE_VERSION) {
        outdated = true;
        return {};
    }
    const auto data = doc.find("data");
    std::vector<Entry> entries;
    if (data == doc.end()) return entries;
    if (!data->is_object()) throw std::runtime_error("'data' is not an object");
    const double now = wall_clock_();
    for (const auto& [key, value] : data->items()) {
        if (!value.is_array() || value.size() != 2) {
            throw std::runtime_error("an entry is not a pair (ts, data)");
        }
        if (!value[0].is_number() || value[0].is_boolean()) {
            throw std::runtime_error("a stored time is not a number");
        }
        if (!value[1].is_string()) throw std::runtime_error("a stored text is not a string");
        const double ts = value[0].get<double>();
        if (_fresh(ts, now)) entries.push_back(Entry{key, ts, value[1].get<std::string>()});
    }
    return entries;
}

void Cache::_replace(std::vector<Entry> entries) {
    std::lock_guard lock(lock_);
    memory_.clear();
    index_.clear();
    for (Entry& e : entries) {
        if (auto it = index_.find(e.key); it != index_.end()) {
            *it->second = std::move(e);
            continue;
        }
        memory_.push_back(std::move(e));
        index_.emplace(memory_.back().key, std::prev(memory_.end()));
    }
}

void Cache::_load() {
    std::error_code ec;
    // The name itself, not what a link points to: a planted link is refused as damage below.
    if (std::filesystem::symlink_status(filepath_, ec).type() == std::filesystem::file_type::not_found) {
        // A first start, or a cache the user removed: nothing is damaged. A backup left
        // behind is still worth its entries.
        logger().info("Кэш не найден (" + filepath_.string() + "), начинаем с пустого");
        if (!_load_backup()) _replace({});
        return;
    }
    try {
        bool outdated = false;
        auto entries = _read_file(filepath_, true, outdated);
        if (outdated) {
            logger().info("Кэш устарел, игнорируем");
            _replace({});
            return;
        }
        _replace(std::move(entries));
    } catch (const std::exception& e) {
        logger().warn(std::string("Кэш повреждён (") + e.what() + "), пробуем резервную копию");
        if (!_load_backup()) _replace({});
    }
}

bool Cache::_load_backup() {
    std::filesystem::path bak = filepath_;
    bak += ".bak";
    std::error_code ec;
    if (!std::filesystem::exists(bak, ec)) return false;
    try {
        bool outdated = false;
        auto entries = _read_file(bak, false, outdated);
        if (outdated) return false;
        _replace(std::move(entries));
        logger().info("Кэш восстановлен из резервной копии (" + std::to_string(size()) +
                      " записей)");
        return true;
    } catch (const std::exception& e) {
        logger().warn(std::string("Резервная копия кэша тоже не читается: ") + e.what());
        return false;
    }
}

Cache& cache() {
    static Cache instance;
    return instance;
}

}  // namespace tp
