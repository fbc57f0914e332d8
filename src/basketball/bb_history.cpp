#include "basketball/bb_history.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "app/atomic_file.h"
#include "app/compression.h"
#include "app/logging.h"
#include "app/paths.h"
#include "basketball/bb_scores.h"
#include "basketball/bb_store_verify.h"
#include "basketball/bb_text.h"
#include "history/prediction_store.h"
#include "records/safe.h"
#include "records/utf8.h"

namespace tp {

namespace fs = std::filesystem;

namespace {

std::string _xor_salt(std::string_view data) {
    std::string out(data);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ SALT[i % SALT.size()]);
    return out;
}

std::string _read_bytes(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error(std::string("[Errno ") + std::to_string(errno) + "] " + std::strerror(errno) + ": '" +
                                 p.string() + "'");
    }
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            throw std::system_error(err, std::generic_category(), "read " + p.string());
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

// Writes all bytes to an open descriptor; false (errno set) on failure.
bool _write_all(int fd, std::string_view bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        off += static_cast<std::size_t>(w);
    }
    return true;
}

std::vector<BB_HistoryEntry> _entries_from_blob(std::string_view blob) {
    return bb_history_from_json(_bb_history_unpack(blob));
}

bool _readable(const std::string& bytes) {
    try {
        _entries_from_blob(bytes);
        return true;
    } catch (...) {
        return false;
    }
}

fs::path _bak_of(const fs::path& p) { return fs::path(p.string() + ".bak"); }

std::string _now_text() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
    return buf;
}

// A unique sibling name "<name>.unreadable-<time>[-n]" that does not exist yet.
std::string _unreadable_name(const fs::path& p, int n) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    const std::string base = p.string() + ".unreadable-" + stamp;
    return n == 0 ? base : base + "-" + std::to_string(n);
}

// Copies bytes that could not be read to a unique sibling before anything may replace them;
// throws when they cannot be kept.
void _keep_unreadable(const fs::path& p, const std::string& bytes) {
    for (int n = 0; n < 1000; ++n) {
        const std::string name = _unreadable_name(p, n);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            break;
        }
        bool ok = _write_all(fd, bytes);
        ok = ::fsync(fd) == 0 && ok;
        ok = ::close(fd) == 0 && ok;
        if (!ok) break;
        logger().error("История ББ: нечитаемый файл {} сохранён как {}", p.string(), name);
        return;
    }
    throw std::runtime_error("cannot keep the unreadable history file " + p.string());
}

// A file whose bytes cannot even be read is renamed aside instead of being replaced.
void _move_aside(const fs::path& p) {
    for (int n = 0; n < 1000; ++n) {
        const std::string name = _unreadable_name(p, n);
        std::error_code ec;
        if (fs::exists(name, ec)) continue;
        if (::rename(p.c_str(), name.c_str()) != 0) break;
        logger().error("История ББ: нечитаемый файл {} переименован в {}", p.string(), name);
        return;
    }
    throw std::runtime_error("cannot move the unreadable history file " + p.string() + " aside");
}

// The backup is replaced like the file itself; a failure leaves the save to go on without it.
void _copy_to(const fs::path& p, const std::string& bytes) { atomic_write_file(p, bytes); }

// The history is read, changed and written by the collection's pool threads, the window's
// verification and other processes (cron beside the window). Every read-change-write holds
// the in-process mutex and the file's inter-process lock; only the outermost holder on a
// thread takes the file lock (a second flock on it from the same thread would wait forever).
std::recursive_mutex g_history_mu;
thread_local int t_history_depth = 0;

class HistoryLock {
public:
    HistoryLock() : lock_(g_history_mu) {
        if (t_history_depth++ == 0) file_lock_.emplace(paths().BB_HISTORY_FILE);
    }
    ~HistoryLock() {
        file_lock_.reset();
        --t_history_depth;
    }
    HistoryLock(const HistoryLock&) = delete;
    HistoryLock& operator=(const HistoryLock&) = delete;

private:
    std::unique_lock<std::recursive_mutex> lock_;
    std::optional<FileLock> file_lock_;
};

// One entry is the same prediction as another: same game, pick, line and creation time.
bool _same_prediction(const BB_HistoryEntry& a, const BB_HistoryEntry& b) {
    return a.url == b.url && a.pick == b.pick && a.total_line == b.total_line && a.created_at == b.created_at;
}

void _settle_in_store(const std::string& match_id, const std::string& pick, const std::string& score) {
    resolve_basketball_final_score(match_id, pick, score);
}

std::mutex g_settler_mu;
BbStoreSettler g_settler = _settle_in_store;

}  // namespace

std::string bb_history_json(const std::vector<BB_HistoryEntry>& entries) {
    Json arr = Json::array();
    for (const auto& e : entries) arr.push_back(to_json(e));
    JsonWriteOptions opts;
    opts.indent = 2;
    return json_dump(arr, opts);
}

std::vector<BB_HistoryEntry> bb_history_from_json(std::string_view text) {
    // One element at a time, its texts moved into the entry: the whole document never stands
    // in memory beside the entries.
    std::vector<BB_HistoryEntry> out;
    if (json_parse_array_elements(text, [&](Json&& obj) { out.push_back(bb_history_entry_from_json(std::move(obj))); }))
        return out;
    json_parse(text);  // a text that is no JSON at all fails in the parser's words
    throw std::invalid_argument("history is not a list");
}

std::string _bb_history_pack(std::string_view raw) {
    return std::string(BB_HISTORY_MAGIC) + _xor_salt(zlib_compress(raw));
}

namespace {
// Years of daily entries stay far below this.
constexpr std::size_t BB_HISTORY_INFLATE_LIMIT = std::size_t{256} << 20;
}  // namespace

std::string _bb_history_unpack(std::string_view blob) {
    if (blob.substr(0, BB_HISTORY_MAGIC.size()) != BB_HISTORY_MAGIC) throw std::invalid_argument("bad history header");
    std::string raw = zlib_decompress(_xor_salt(blob.substr(BB_HISTORY_MAGIC.size())), TrailingBytes::ignore,
                                      BB_HISTORY_INFLATE_LIMIT);
    // Checked in place: the file may inflate to hundreds of MB.
    if (!utf8_valid(raw)) throw std::invalid_argument("history is not valid UTF-8");
    return raw;
}

void _bb_history_atomic_write(const std::string& path, std::string_view raw) {
    std::string error;
    if (!atomic_write_file(path, _bb_history_pack(raw), &error)) throw std::runtime_error(error);
}

std::vector<BB_HistoryEntry> BB_load_history() {
    HistoryLock lock;  // the migration below writes
    const fs::path file = paths().BB_HISTORY_FILE;
    const fs::path legacy = paths().BB_HISTORY_LEGACY;
    std::error_code ec;
    if (fs::exists(file, ec)) {
        for (const fs::path& cand : {file, _bak_of(file)}) {
            if (cand != file && !fs::exists(cand, ec)) continue;
            try {
                return _entries_from_blob(_read_bytes(cand));
            } catch (const std::exception& e) {
                logger().error("Ошибка чтения истории ББ ({}): {}", cand.string(), e.what());
            }
        }
    }
    if (fs::exists(legacy, ec)) {
        try {
            std::vector<BB_HistoryEntry> entries = bb_history_from_json(_read_bytes(legacy));
            BB_save_history(entries);
            logger().info("История ББ мигрирована из .json: {} записей", entries.size());
            return entries;
        } catch (const std::exception& e) {
            logger().error("Ошибка миграции истории ББ: {}", e.what());
            return {};
        }
    }
    return {};
}

void BB_save_history(const std::vector<BB_HistoryEntry>& entries) {
    HistoryLock lock;
    const std::string raw = bb_history_json(entries);
    const fs::path file = paths().BB_HISTORY_FILE;
    const fs::path bak = _bak_of(file);
    std::error_code ec;
    if (fs::exists(file, ec)) {
        std::optional<std::string> current;
        try {
            current = _read_bytes(file);
        } catch (...) {
            _move_aside(file);  // nothing to rotate, and its bytes cannot be copied
        }
        if (current && _readable(*current)) {
            bool rotate = true;
            if (fs::exists(bak, ec)) {
                try {
                    const std::string old_bak = _read_bytes(bak);
                    if (!_readable(old_bak)) _keep_unreadable(bak, old_bak);
                } catch (...) {
                    rotate = false;  // an unreadable backup that could not be kept stays as it is
                }
            }
            if (rotate) _copy_to(bak, *current);
        } else if (current) {
            // Never rotate a file that fails to read over the backup; keep its bytes instead.
            _keep_unreadable(file, *current);
        }
    }
    _bb_history_atomic_write(file.string(), raw);
}

BB_HistoryEntry BB_add_entry(const BB_Match& match, const BB_Prediction& pred) {
    HistoryLock lock;
    std::vector<BB_HistoryEntry> entries = BB_load_history();
    for (const auto& e : entries) {
        if (e.url == match.url && e.pick == pred.pick && e.total_line == pred.total_line) return e;
    }
    BB_HistoryEntry e;
    e.created_at = _now_text();
    e.url = match.url;
    e.p1 = match.p1;
    e.p2 = match.p2;
    e.pick = pred.pick;
    e.p1_prob = pred.p1_win_prob;
    e.p2_prob = pred.p2_win_prob;
    e.total_line = pred.total_line;
    e.expected_total = pred.expected_total;
    e.confidence = pred.confidence;
    entries.push_back(e);
    BB_save_history(entries);
    return e;
}

namespace {

std::optional<BbScore> _settle(BB_HistoryEntry& entry) {
    if (entry.status != kBbPending) return std::nullopt;
    const auto score = BB_fetch_final_score(entry.url);
    if (!score) return std::nullopt;
    const int a = score->p1;
    const int b = score->p2;
    entry.final_score = std::to_string(a) + ":" + std::to_string(b);
    entry.checked_at = _now_text();
    entry.status = bb_settled_status(entry.pick, a, b);
    return score;
}

}  // namespace

std::string bb_settled_status(std::string_view pick, int p1_points, int p2_points) {
    // A no-bet neither wins nor loses: counting it lost would lower the win rate.
    if (p1_points == p2_points || (pick != "P1" && pick != "P2")) return "void";
    const char* winner = p1_points > p2_points ? "P1" : "P2";
    return pick == winner ? "won" : "lost";
}

void BbSettledCounts::add(std::string_view status) {
    if (status == "won") ++won;
    else if (status == "lost") ++lost;
    else if (status == "void") ++voided;
}

BB_HistoryEntry& BB_verify_entry(BB_HistoryEntry& entry) {
    _settle(entry);
    return entry;
}

void set_bb_store_settler(BbStoreSettler settler) {
    std::lock_guard lock(g_settler_mu);
    g_settler = settler ? std::move(settler) : BbStoreSettler(_settle_in_store);
}

BbVerifyResult BB_verify_all() {
    BbVerifyResult r;
    // A snapshot: the score look-ups below go to the network and hold no lock.
    std::vector<BB_HistoryEntry> snapshot = BB_load_history();
    BB_LIST_CACHE.clear();
    BbStoreSettler settler;
    {
        std::lock_guard lock(g_settler_mu);
        settler = g_settler;
    }
    std::vector<BB_HistoryEntry> settled;
    std::map<std::string, std::optional<BbScore>> looked_up;
    for (auto& entry : snapshot) {
        if (entry.status != kBbPending) continue;
        const auto score = _settle(entry);
        looked_up.emplace(entry.url, score);
        if (entry.status == kBbPending) continue;
        ++r.updated;
        r.settled.add(entry.status);
        settled.push_back(entry);
        // The winner-mark pair (1:0 / 0:1) is no score: the prediction store is not told.
        if (score && !score->from_winner_mark && settler) settler("bb_" + entry.url, entry.pick, entry.final_score);
    }
    // The store's own pending rows, which collection runs fill without history entries.
    r.store_settled = bb_settle_store_rows(looked_up, settler, &r.settled);
    // Merge into the file as it is now: entries added meanwhile (by a run, or another
    // process) stay; an entry settled meanwhile elsewhere keeps that settlement.
    HistoryLock lock;
    r.entries = BB_load_history();
    for (const auto& done : settled) {
        for (auto& e : r.entries) {
            if (e.status == kBbPending && _same_prediction(e, done)) {
                e.status = done.status;
                e.final_score = done.final_score;
                e.checked_at = done.checked_at;
                break;
            }
        }
    }
    BB_save_history(r.entries);
    return r;
}

bb_history_stats BB_stats(const std::vector<BB_HistoryEntry>& entries) {
    auto count = [](const std::vector<const BB_HistoryEntry*>& seq, std::string_view status) {
        int n = 0;
        for (const auto* e : seq) n += e->status == status ? 1 : 0;
        return n;
    };
    std::vector<const BB_HistoryEntry*> all;
    std::vector<const BB_HistoryEntry*> finished;
    for (const auto& e : entries) {
        all.push_back(&e);
        if (e.status == "won" || e.status == "lost") finished.push_back(&e);
    }
    bb_history_stats s;
    s.won = count(finished, "won");
    s.lost = static_cast<int>(finished.size()) - s.won;
    s.pending = count(all, kBbPending);
    s.void_ = count(all, "void");
    s.total_checked = static_cast<int>(finished.size());
    const double rate = finished.empty() ? 0.0 : static_cast<double>(s.won) / static_cast<double>(finished.size()) * 100;
    s.win_rate = round_half_even(rate, 1);
    return s;
}

Json to_json(const bb_history_stats& s) {
    Json j = Json::object();
    j["won"] = s.won;
    j["lost"] = s.lost;
    j["pending"] = s.pending;
    j["void"] = s.void_;
    j["total_checked"] = s.total_checked;
    j["win_rate"] = s.win_rate;
    return j;
}

}  // namespace tp
