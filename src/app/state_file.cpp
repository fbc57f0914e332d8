#include "app/state_file.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "app/atomic_file.h"
#include "app/compression.h"
#include "app/logging.h"
#include "app/paths.h"
#include "app/secrets.h"

namespace fs = std::filesystem;

namespace tp {
namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kSigChars = 64;

std::recursive_mutex g_mu;

Json default_state() {
    Json j = Json::object();
    j["league_avg_cache"] = Json::object();
    return j;
}

std::string to_hex(const unsigned char* p, std::size_t n) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out += hex[p[i] >> 4];
        out += hex[p[i] & 15];
    }
    return out;
}

std::optional<std::string> read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The key last read, so that it is registered as a secret once, not on every read.
std::string g_key;

// Read from the file every time: a key replaced on disk (by another process, or a reset)
// must not be answered from memory.
std::optional<std::string> read_key() {
    auto key = read_bytes(paths().STATE_KEY_FILE);
    if (!key || key->size() != kKeyBytes) return std::nullopt;
    if (*key != g_key) {
        add_secret(to_hex(reinterpret_cast<const unsigned char*>(key->data()), key->size()));
        g_key = *key;
    }
    return key;
}

// The key, created (0600) when missing. A key file of the wrong size is replaced (with a
// warning): keeping it would stop every later write. Under the key's inter-process lock, so
// two processes starting together agree on one key.
std::string read_or_create_key() {
    if (auto key = read_key()) return *key;
    const fs::path& kf = paths().STATE_KEY_FILE;
    FileLock lock(kf);
    if (auto key = read_key()) return *key;  // another process made it meanwhile
    std::error_code ec;
    if (fs::exists(kf, ec))
        logger().warn("Ключ состояния {} неверного размера ({} байт), создаётся новый", kf.string(),
                      fs::file_size(kf, ec));
    std::array<unsigned char, kKeyBytes> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("RAND_bytes failed");
    std::string error;
    if (!atomic_write_file(kf, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                           &error))
        throw std::runtime_error("cannot write " + kf.string() + ": " + error);
    if (auto key = read_key()) return *key;
    throw std::runtime_error("cannot read " + kf.string());
}

// The write itself; the caller holds g_mu and the state file's inter-process lock.
bool write_locked(const Json& data) {
    try {
        JsonWriteOptions opts;
        opts.ensure_ascii = true;
        std::string body = zlib_compress(json_dump(data, opts));
        std::string key = read_or_create_key();
        std::string error;
        if (!atomic_write_file(paths().PERSISTENT_CONFIG_PATH, _sign_data(body, key) + body, &error))
            throw std::runtime_error(error);
        return true;
    } catch (const std::exception& e) {
        logger().error("Ошибка записи персистентного конфига: {}", e.what());
        return false;
    }
}

}  // namespace

std::string _sign_data(std::string_view data, std::string_view key) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &len);
    return to_hex(mac, len);
}

Json _read_persistent_config() {
    std::lock_guard lock(g_mu);
    const fs::path& file = paths().PERSISTENT_CONFIG_PATH;
    std::error_code ec;
    if (!fs::exists(file, ec)) return default_state();
    try {
        auto bytes = read_bytes(file);
        if (!bytes) throw std::runtime_error("не удалось открыть " + file.string());
        if (bytes->size() < kSigChars) return default_state();
        std::string_view sig(bytes->data(), kSigChars);
        std::string_view body(bytes->data() + kSigChars, bytes->size() - kSigChars);
        auto key = read_key();
        // No key means the file was not written by this installation: treat as foreign.
        if (!key || _sign_data(body, *key) != sig) return default_state();
        // A few settings and flags: a larger text is no file of ours.
        Json parsed = json_parse(zlib_decompress(body, TrailingBytes::ignore, std::size_t{4} << 20));
        if (!parsed.is_object()) throw std::runtime_error("содержимое не является объектом JSON");
        return parsed;
    } catch (const std::exception& e) {
        logger().error("Ошибка чтения конфига: {}", e.what());
        return default_state();
    }
}

bool _write_persistent_config(const Json& data) {
    std::lock_guard lock(g_mu);
    FileLock file_lock(paths().PERSISTENT_CONFIG_PATH);
    return write_locked(data);
}

Json load_persistent_config() { return _read_persistent_config(); }

bool update_persistent_config(const std::function<void(Json&)>& change) {
    std::lock_guard lock(g_mu);
    // Another process (a cron run beside the window) may change the file between our read
    // and our write; the file lock makes the read-change-write one step for both.
    FileLock file_lock(paths().PERSISTENT_CONFIG_PATH);
    Json state = _read_persistent_config();
    change(state);
    return write_locked(state);
}

void register_state_key_secret() {
    std::lock_guard lock(g_mu);
    read_key();
}

}  // namespace tp
