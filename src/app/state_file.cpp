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
#include <zlib.h>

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

// The key of the last key file read, so a lookup reads one file, not two.
fs::path g_key_path;
std::string g_key;

std::optional<std::string> read_key() {
    const fs::path& kf = paths().STATE_KEY_FILE;
    if (!g_key.empty() && g_key_path == kf && fs::exists(kf)) return g_key;
    auto key = read_bytes(kf);
    if (!key || key->size() != kKeyBytes) return std::nullopt;
    add_secret(to_hex(reinterpret_cast<const unsigned char*>(key->data()), key->size()));
    g_key_path = kf;
    g_key = *key;
    return key;
}

// The key, created (O_EXCL, 0600) when missing; a key file of the wrong size is replaced.
std::string read_or_create_key() {
    if (auto key = read_key()) return *key;
    std::array<unsigned char, kKeyBytes> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("RAND_bytes failed");
    const fs::path& kf = paths().STATE_KEY_FILE;
    std::string tmp = kf.string() + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + tmp + ": " + std::strerror(errno));
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
              ::fsync(fd) == 0;
    ::close(fd);
    // link() fails if another process made the key meanwhile: then theirs is used.
    if (!ok || (::link(tmp.c_str(), kf.c_str()) != 0 && errno != EEXIST)) {
        ::unlink(tmp.c_str());
        throw std::runtime_error("cannot write " + kf.string());
    }
    ::unlink(tmp.c_str());
    if (auto key = read_key()) return *key;
    throw std::runtime_error("cannot read " + kf.string());
}

std::string inflate_all(std::string_view in) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) throw std::runtime_error("zlib init failed");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    std::string out;
    std::array<char, 16384> buf{};
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf.data());
        zs.avail_out = static_cast<uInt>(buf.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf.data(), buf.size() - zs.avail_out);
        if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("Error -3 while decompressing data: invalid zlib stream");
    return out;
}

void write_file_atomically(const fs::path& path, const std::string& bytes) {
    std::string tmp = path.string() + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error(tmp + ": " + std::strerror(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            throw std::runtime_error(tmp + ": " + std::strerror(e));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(tmp.c_str());
        throw std::runtime_error(tmp + ": " + std::strerror(errno));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        throw std::runtime_error(path.string() + ": " + std::strerror(e));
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
        Json parsed = json_parse(inflate_all(body));
        if (!parsed.is_object()) throw std::runtime_error("содержимое не является объектом JSON");
        return parsed;
    } catch (const std::exception& e) {
        logger().error("Ошибка чтения конфига: {}", e.what());
        return default_state();
    }
}

bool _write_persistent_config(const Json& data) {
    std::lock_guard lock(g_mu);
    try {
        JsonWriteOptions opts;
        opts.ensure_ascii = true;
        std::string body = zlib_compress(json_dump(data, opts));
        std::string key = read_or_create_key();
        write_file_atomically(paths().PERSISTENT_CONFIG_PATH, _sign_data(body, key) + body);
        return true;
    } catch (const std::exception& e) {
        logger().error("Ошибка записи персистентного конфига: {}", e.what());
        return false;
    }
}

Json load_persistent_config() { return _read_persistent_config(); }

bool update_persistent_config(const std::function<void(Json&)>& change) {
    std::lock_guard lock(g_mu);
    Json state = _read_persistent_config();
    change(state);
    return _write_persistent_config(state);
}

void register_state_key_secret() {
    std::lock_guard lock(g_mu);
    read_key();
}

}  // namespace tp
