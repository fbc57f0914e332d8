#include "services/match_cache.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/atomic_file.h"
#include "app/logging.h"
#include "app/paths.h"
#include "app/threads.h"
#include "football/pipeline.h"
#include "history/file_output.h"
#include "platform/memory.h"
#include "records/utf8.h"
#include "services/match_cache_writer.h"

namespace tp {
namespace {

namespace fs = std::filesystem;

// The collection worker, the close sequence and the live refresh all save the cache; the
// rotation and the write are one step for them, and (through the file lock) for another
// process saving the same cache.
std::mutex g_cache_write_mutex;

// The text this process last wrote to the cache file or read from it as valid JSON (under
// g_cache_write_mutex), by its path, length and hash. A main file that still holds it goes to
// ".bak" without being parsed again; any other content (another writer's, a torn file) is
// checked first.
struct WrittenFile {
    fs::path path;
    std::size_t size = 0;
    std::size_t hash = 0;
};
std::optional<WrittenFile> g_last_written;

std::size_t text_hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

WrittenFile written_file(const fs::path& path, std::string_view text) {
    return {path, text.size(), text_hash(text)};
}

bool is_last_written(const fs::path& file, std::size_t size, std::size_t hash) {
    return g_last_written && g_last_written->path == file && g_last_written->size == size &&
           g_last_written->hash == hash;
}

// Makes `bak` a second name of `file` (through a temporary name, so `bak` is always whole):
// the rename of the new main file that follows leaves `bak` alone with the old text, with no
// bytes copied. False when the file system has no hard links; `bak` is then unchanged.
bool link_as_backup(const fs::path& file, const fs::path& bak) {
    static std::atomic<unsigned> counter{0};
    const fs::path tmp = sibling_path(bak, ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    if (::linkat(AT_FDCWD, file.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
    const bool renamed = ::rename(tmp.c_str(), bak.c_str()) == 0;
    // A rename between two names of one file does nothing: the temporary name is still there.
    ::unlink(tmp.c_str());
    return renamed;
}

// The first `n` code points of a text (bytes that do not decode count one each).
std::string first_chars(std::string_view text, std::size_t n) {
    std::size_t pos = 0, count = 0;
    while (pos < text.size() && count < n) {
        std::size_t p = pos;
        if (utf8_next(text, p) < 0) p = pos + 1;
        pos = p;
        ++count;
    }
    return std::string(text.substr(0, pos));
}

// Local date and time in ISO 8601 extended form, microseconds unless they are zero.
std::string now_iso_local() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out(buf);
    if (us != 0) {
        std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(us));
        out += buf;
    }
    return out;
}

// The id of an element's basic object as its text, "unknown" when there is none.
std::string element_id(const Json& element) {
    if (!element.is_object()) return "unknown";
    auto b = element.find("basic");
    if (b == element.end() || !b->is_object()) return "unknown";
    auto id = b->find("id");
    if (id == b->end()) return "unknown";
    if (id->is_string()) return id->get<std::string>();
    if (id->is_null()) return "None";
    return json_dump(*id);
}

void append_error_line(const std::string& match_id, const std::string& error) {
    const fs::path path = paths().CACHE_LOAD_ERRORS_LOG;
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out) throw std::runtime_error("cannot open " + path.string());
    out << now_iso_local() << ": " << first_chars(error, 200) << " | match_id=" << match_id
        << "\n";
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A record from one element of the record array. A basic part that is not an object, or
// that cannot be rebuilt, becomes a basic record with empty id, home and away.
MatchFull rebuild(Json copy) {
    if (!copy.is_object() || !copy.contains("basic")) return from_dict<MatchFull>(copy);
    Json& basic = copy["basic"];
    bool usable = basic.is_object();
    if (usable) {
        try {
            (void)from_dict<MatchBasic>(basic);
        } catch (const RecordError& e) {
            logger().error("Ошибка преобразования в MatchBasic: {}", e.what());
            usable = false;
        }
    }
    if (!usable) basic = Json{{"id", ""}, {"home", ""}, {"away", ""}};
    return from_dict<MatchFull>(copy);
}

// Read in one piece of the file's size: a stream grown by doubling and then copied out
// would hold three times the file at once.
std::string read_whole(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open file");
    constexpr std::size_t kStep = 1 << 16;
    std::string out;
    struct stat st{};
    // Sized once from the file's length (with room to find the end without growing again);
    // a file that grows meanwhile is still read to its end.
    const std::size_t expected = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    out.reserve(expected + kStep);
    out.resize(expected);
    std::size_t got = 0;
    for (;;) {
        if (got == out.size()) out.resize(got + kStep);
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            throw std::runtime_error("read error");
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out.resize(got);
    return out;
}

/// One cache file as read: the records of a record array, built while the file is read so
/// the whole document never stands in memory, or the parsed value of any other layout.
struct CacheFileContent {
    bool is_array = false;
    std::vector<MatchFull> records;
    /// Elements that did not rebuild: their id and the reason, logged once the whole file
    /// has read (a file that turns out unreadable leaves no lines).
    std::vector<std::pair<std::string, std::string>> failed;
    Json other;
};

void build_record(Json&& element, const CacheCompletion& complete, CacheFileContent& out) {
    // The id is taken first: a failed rebuild logs it, and the element is moved into it.
    std::string id = element_id(element);
    try {
        MatchFull m = rebuild(std::move(element));
        if (!m.predictions.is_object()) m.predictions = Json::object();
        // Basketball records carry their own model outputs; the football model has
        // nothing to work on there.
        if (!m.is_basketball() && m.sport != kSportBasketball) complete(m);
        out.records.push_back(std::move(m));
    } catch (const std::exception& e) {
        out.failed.emplace_back(std::move(id), e.what());
    }
}

void remember_valid(const fs::path& path, std::string_view text) {
    std::lock_guard lock(g_cache_write_mutex);
    g_last_written = written_file(path, text);
}

std::optional<CacheFileContent> read_cache_content(const fs::path& path, const CacheCompletion& complete) {
    try {
        const std::string text = read_whole(path);
        CacheFileContent content;
        content.is_array = json_parse_array_elements(
            text, [&](Json&& element) { build_record(std::move(element), complete, content); });
        if (content.is_array) {
            remember_valid(path, text);
            return content;
        }
        std::string error;
        auto parsed = json_try_parse(text, &error);
        if (!parsed) throw std::runtime_error(error);
        remember_valid(path, text);
        if (parsed->is_null()) return std::nullopt;
        content.other = std::move(*parsed);
        return content;
    } catch (const std::exception& e) {
        logger().error("Кэш {} не читается: {}", path.string(), e.what());
        return std::nullopt;
    }
}

}  // namespace

bool _save_matches_to_cache(const std::vector<MatchFull>& matches) {
    if (matches.empty()) return true;
    std::lock_guard lock(g_cache_write_mutex);
    const fs::path file = paths().MATCHES_FILE;
    try {
        fs::create_directories(file.parent_path());
        FileLock file_lock(file);
        // The previous file is read, and its hash taken, while the new text is written.
        std::optional<std::string> previous;
        std::size_t previous_hash = 0;
        const auto read_previous = [&] {
            std::error_code ec;
            if (!fs::exists(file, ec)) return;
            try {
                previous = read_whole(file);
                previous_hash = text_hash(*previous);
            } catch (const std::exception&) {
                previous.reset();  // unreadable: it is neither kept nor compared
            }
        };
        std::string text;
        {
            std::jthread reader;
            try {
                reader = start_thread("kq9-cache-read", [&read_previous](std::stop_token) { read_previous(); });
            } catch (const std::system_error&) {
                read_previous();
            }
            text = match_cache_text(matches);
        }  // the reader is joined
        const fs::path bak = sibling_path(file, ".bak");
        const bool unchanged = previous && *previous == text;
        if (previous) {
            // The previous version goes to ".bak"; a failed copy only costs the fallback and
            // is not reported. A main file that does not read is never copied: it would
            // replace the one good copy left.
            try {
                if (unchanged) {
                    // The file holds this very text already and stays as it is; the backup
                    // becomes its copy, as after a rewrite. The copy need not survive a power
                    // cut: the main file does.
                    AtomicWriteOptions copy;
                    copy.durable = false;
                    atomic_write_file(bak, text, nullptr, copy);
                } else if (is_last_written(file, previous->size(), previous_hash) || json_try_parse(*previous)) {
                    if (!link_as_backup(file, bak)) write_file_atomic(bak, *previous, nullptr, 0600);
                }
            } catch (const std::exception&) {
            }
        }
        previous.reset();
        if (!unchanged) {
            std::string error;
            g_last_written.reset();
            if (!write_file_atomic(file, text, &error, 0600)) throw std::runtime_error(error);
            g_last_written = written_file(file, text);
        }
        logger().info("Кэш сохранён: {}", file.string());
        return true;
    } catch (const std::exception& e) {
        logger().error("Ошибка сохранения кэша: {}", e.what());
        return false;
    }
}

std::optional<Json> _read_cache_file(const fs::path& path) {
    try {
        const std::string text = read_whole(path);
        std::string error;
        auto parsed = json_try_parse(text, &error);
        if (!parsed) throw std::runtime_error(error);
        if (parsed->is_null()) return std::nullopt;
        return parsed;
    } catch (const std::exception& e) {
        logger().error("Кэш {} не читается: {}", path.string(), e.what());
        return std::nullopt;
    }
}

CacheCompletion default_cache_completion() {
    return [](MatchFull& m) { run_match_pipeline(m, PipelineRun::MatchCacheLoad); };
}

CacheLoadResult _load_matches_from_cache(const CacheCompletion& complete_in) {
    CacheLoadResult result;
    const CacheCompletion complete = complete_in ? complete_in : default_cache_completion();
    const fs::path main_file = paths().MATCHES_FILE;
    const fs::path bak_file = sibling_path(main_file, ".bak");
    std::error_code ec;
    // The day's records share their repeated texts and each league's table.
    std::optional<RecordSharing> sharing(std::in_place);

    std::optional<CacheFileContent> data;
    const bool main_exists = fs::exists(main_file, ec);
    if (main_exists) data = read_cache_content(main_file, complete);
    if (!data && fs::exists(bak_file, ec)) {
        if (main_exists) logger().warn("Основной кэш повреждён — пробуем .bak");
        data = read_cache_content(bak_file, complete);
        if (data) {
            logger().warn("Основной кэш повреждён — восстановлен из .bak");
            result.restored_from_bak = true;
        }
    }
    if (!data) {
        result.status = "Кэш не найден, выполните загрузку матчей";
        return result;
    }

    try {
        if (!data->is_array) {
            Json& other = data->other;
            Json records;
            if (other.is_object() && other.contains("matches")) {
                records = std::move(other["matches"]);
            } else if (other.is_object() &&
                       (other.contains("basic") || other.contains("h2h") || other.contains("standings"))) {
                records = Json::array({std::move(other)});
            } else if (other.is_object()) {
                result.status = "Кэш повреждён (неизвестная структура)";
                return result;
            } else {
                result.status = "Кэш повреждён (не список и не словарь)";
                return result;
            }
            if (!records.is_array()) throw std::runtime_error("'matches' is not a list");
            for (Json& element : records) build_record(std::move(element), complete, *data);
        }
        for (const auto& [id, error] : data->failed) append_error_line(id, error);
        result.replace = true;
        result.matches = std::move(data->records);
        result.matches.shrink_to_fit();  // grown by doubling while the file was read
        data.reset();
        sharing.reset();
        // The file's text and the parse were the load's peak; only the records stay.
        release_free_memory();
        const std::size_t n = result.matches.size();
        if (n > 0) {
            result.refresh = true;
            result.status = result.restored_from_bak
                                ? "⚠️ Кэш восстановлен из резервной копии (" + std::to_string(n) + " матчей)"
                                : "✅ Загружено " + std::to_string(n) + " матчей из кэша";
        } else {
            result.status = "Кэш пуст или повреждён, выполните загрузку";
        }
        return result;
    } catch (const std::exception& e) {
        logger().error("Ошибка загрузки кэша: {}", e.what());
        result = CacheLoadResult{};
        result.replace = true;  // the list becomes empty
        result.status = "Ошибка кэша: " + first_chars(e.what(), 50);
        return result;
    }
}

}  // namespace tp
