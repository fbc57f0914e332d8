/*
 * Formats each record as a masked text line or JSON object and writes it to stderr or to
 * size-rotated files. One registry owns the loggers; their shared distributor starts with stderr
 * and is switched to the files by setup_logging. log_event and log_exception place their extra
 * data in the thread-local slot around the log call, where text_line and json_line pick it up.
 * Channels follow the root level unless set_channel_level pinned them, and ProblemWatch listens
 * through a second distributor that only the program logger feeds.
 */
#include "app/logging.h"

// Implementation details: every logger has the same single sink, a distributor whose list
// of real handlers setup_logging swaps under the distributor's lock, so loggers handed out
// before the set-up (or to other threads) never see a half-changed list. Structured fields
// and exception reports travel to the handlers in a thread-local slot: spdlog's loggers are
// synchronous, so the handlers run on the thread that logs, inside the same call.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <unistd.h>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>

#include "app/crash.h"
#include "app/paths.h"
#include "app/secrets.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using spdlog::level::level_enum;

namespace tp {
namespace {

// Borrowed pointers into the caller's stack frame, valid only while its ExtrasScope lives. The
// text log uses exc alone; the JSON log uses both.
struct RecordExtras {
    const Json* fields = nullptr;
    const std::string* exc = nullptr;
};
thread_local const RecordExtras* t_extras = nullptr;

// Restores the previous pointer, not null, so an outer record gets its extras back after a nested
// one, also when an exception unwinds the scope.
struct ExtrasScope {
    explicit ExtrasScope(const RecordExtras* e) : prev_(t_extras) { t_extras = e; }
    ~ExtrasScope() { t_extras = prev_; }
    ExtrasScope(const ExtrasScope&) = delete;
    ExtrasScope& operator=(const ExtrasScope&) = delete;
    const RecordExtras* prev_;
};

std::tm local_tm(spdlog::log_clock::time_point t, int* millis) {
    auto since = t.time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    // The milliseconds are what is left after whole seconds: 1714579200123 ms since the epoch
    // gives 123.
    if (millis)
        *millis = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(since - secs).count());
    std::time_t tt = static_cast<std::time_t>(secs.count());
    std::tm tm{};
    ::localtime_r(&tt, &tm);
    return tm;
}

std::string payload(const spdlog::details::log_msg& msg) {
    return std::string(msg.payload.data(), msg.payload.size());
}

// "2024-05-01 18:00:00,123 [INFO] __main__ - message", then an exception report, if any.
std::string text_line(const spdlog::details::log_msg& msg) {
    int ms = 0;
    std::tm tm = local_tm(msg.time, &ms);
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    // strftime has no milliseconds, so they are added here, padded to three digits: 7 becomes
    // "007".
    std::string line = fmt::format("{},{:03d} [{}] {} - {}", stamp, ms, level_name(msg.level),
                                   std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                                   payload(msg));
    if (t_extras && t_extras->exc && !t_extras->exc->empty()) {
        line += '\n';
        line += *t_extras->exc;
        while (!line.empty() && line.back() == '\n') line.pop_back();
    }
    // Masking comes last so that it covers the exception report as well as the message.
    return mask_secrets(std::move(line));
}

// One JSON object: ts, level, logger, msg, pid, exc (when present), then the fields; a field
// named like a member replaces that member where it stands.
bool json_line(const spdlog::details::log_msg& msg, std::string& out) {
    std::tm tm = local_tm(msg.time, nullptr);
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
    Json j = Json::object();
    j["ts"] = stamp;
    j["level"] = std::string(level_name(msg.level));
    j["logger"] = std::string(msg.logger_name.data(), msg.logger_name.size());
    j["msg"] = payload(msg);
    j["pid"] = platform::current_pid();
    if (t_extras && t_extras->exc && !t_extras->exc->empty()) j["exc"] = *t_extras->exc;
    if (t_extras && t_extras->fields && t_extras->fields->is_object())
        for (const auto& [k, v] : t_extras->fields->items()) j[k] = v;
    try {
        // Masks the finished text, so the fields and the exception report are covered along with
        // the message.
        out = mask_secrets(json_dump(j));
    } catch (const std::exception&) {
        return false;  // not representable: this record is left out of the JSON log only
    }
    return true;
}

using LineBuilder = std::function<bool(const spdlog::details::log_msg&, std::string&)>;

int open_append(const fs::path& path) {
    // O_APPEND puts each write at the file's current end, even when another process writes to it
    // too. O_CLOEXEC keeps the descriptor out of programs started by exec, and 0600 gives a new
    // file to its owner only.
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

bool write_all(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        // write may take fewer bytes than asked, so the loop goes on from done until the whole
        // line is out.
        ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A size-rotated file with backups named by appending ".1", ".2", ... (".1" newest). It
// rotates before a record when size + record length would reach the limit.
class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    RotatingFileSink(fs::path path, std::size_t max_bytes, int backups, LineBuilder build)
        : path_(std::move(path)), max_(max_bytes), backups_(backups), build_(std::move(build)) {
        fd_ = open_append(path_);
        // Thrown to setup_logging, which then falls back to stderr for the text log or goes
        // without the JSON log.
        if (fd_ < 0) throw spdlog::spdlog_ex("cannot open " + path_.string(), errno);
        std::error_code ec;
        // Counting starts from the existing length, so the limit holds across restarts.
        size_ = static_cast<std::size_t>(fs::file_size(path_, ec));
        if (ec) size_ = 0;
    }
    ~RotatingFileSink() override {
        if (fd_ >= 0) ::close(fd_);
    }
    RotatingFileSink(const RotatingFileSink&) = delete;
    RotatingFileSink& operator=(const RotatingFileSink&) = delete;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::string line;
        if (!build_(msg, line)) return;
        line += '\n';
        // The line's newline counts: with a limit of 1000 and 900 bytes in the file, a 100-byte
        // line rotates and a 99-byte line does not. An empty file never rotates, so an oversized
        // record is still written.
        if (size_ > 0 && size_ + line.size() >= max_) rotate();
        if (fd_ < 0) fd_ = open_append(path_);
        if (fd_ < 0) return;  // this record is lost; the next one tries again
        if (write_all(fd_, line)) size_ += line.size();
    }
    // Nothing to flush: write_all hands the bytes straight to the system. Patterns and formatters
    // are ignored below because build_ fixes the format.
    void flush_() override {}
    void set_pattern_(const std::string&) override {}
    void set_formatter_(std::unique_ptr<spdlog::formatter>) override {}

private:
    fs::path numbered(int i) const { return fs::path(path_.string() + "." + std::to_string(i)); }

    void rotate() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        std::error_code ec;
        fs::remove(numbered(backups_), ec);
        // Goes from the oldest down so that no backup is overwritten. With three backups, ".3" is
        // removed, ".2" becomes ".3", ".1" becomes ".2", and the live file then becomes ".1".
        for (int i = backups_ - 1; i >= 1; --i)
            if (fs::exists(numbered(i), ec)) fs::rename(numbered(i), numbered(i + 1), ec);
        if (backups_ > 0) fs::rename(path_, numbered(1), ec);
        else fs::remove(path_, ec);
        // O_TRUNC makes the zero size below true even if the rename failed and the old file is
        // still in place.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        size_ = 0;
    }

    fs::path path_;
    std::size_t max_;
    int backups_;
    LineBuilder build_;
    // -1 while no file is open. After construction, fd_ and size_ change only inside sink_it_,
    // which base_sink calls under its mutex, so they need no lock of their own.
    int fd_ = -1;
    std::size_t size_ = 0;
};

class StderrSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::string line = text_line(msg) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
    void flush_() override {}
    void set_pattern_(const std::string&) override {}
    void set_formatter_(std::unique_ptr<spdlog::formatter>) override {}
};

// The member order matters: dist and attached must be initialised before root and main, whose
// initialisers use them.
struct Registry {
    std::shared_ptr<spdlog::sinks::dist_sink_mt> dist = [] {
        auto d = std::make_shared<spdlog::sinks::dist_sink_mt>();
        d->set_sinks({std::make_shared<StderrSink>()});
        return d;
    }();
    // Sinks attached to the program logger alone, added and removed under their own lock.
    std::shared_ptr<spdlog::sinks::dist_sink_mt> attached = std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::mutex mu;
    level_enum root_level = level_enum::err;
    std::shared_ptr<spdlog::logger> root = make("root", level_enum::err);
    std::shared_ptr<spdlog::logger> main = [this] {
        auto l = make("__main__", level_enum::info);
        // A sink beside dist, so replacing dist's list in setup_logging leaves the attached sinks
        // in place.
        l->sinks().push_back(attached);
        return l;
    }();
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> channels;
    // Names whose level was set explicitly; only the presence of a key counts, and later root
    // level changes pass these channels by.
    std::map<std::string, bool, std::less<>> own_level;

    std::shared_ptr<spdlog::logger> make(const std::string& name, level_enum lvl) const {
        auto l = std::make_shared<spdlog::logger>(name, dist);
        l->set_level(lvl);
        l->flush_on(level_enum::trace);
        return l;
    }
};

// Never destroyed: a thread may still log while the process exits.
Registry& reg() {
    static Registry* r = new Registry;
    return *r;
}

void write_event(level_enum lvl, std::string_view event, const Json& fields) {
    // Works on a copy because "event" is added; a caller's field of that name is overwritten, and
    // fields that are not an object are dropped.
    Json all = fields.is_object() ? fields : Json::object();
    all["event"] = std::string(event);
    RecordExtras extras{&all, nullptr};
    try {
        ExtrasScope scope(&extras);
        // The event goes in as an argument, so braces in it are not read as format placeholders.
        logger().log(lvl, "{}", event);
    } catch (const std::exception&) {
        try {
            // The scope has ended by now, so the fields go into the message text instead; a second
            // failure is swallowed.
            logger().log(lvl, "{} {}", event, all.dump());
        } catch (const std::exception&) {
        }
    }
}

}  // namespace

spdlog::logger& logger() { return *reg().main; }
spdlog::logger& root_logger() { return *reg().root; }

std::string log_one_line(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Replaces character by character, so the length stays and "\r\n" becomes two spaces.
        if (c == '\n' || c == '\r') c = ' ';
    }
    return out;
}

void attach_log_sink(spdlog::sink_ptr sink) { reg().attached->add_sink(std::move(sink)); }
void detach_log_sink(const spdlog::sink_ptr& sink) { reg().attached->remove_sink(sink); }

// Keeps the first error and the first warning seen, and prefers the error: warning A, then errors
// B and C, give B.
class ProblemWatch::Sink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::string problem() {
        // The mutex base_sink holds around sink_it_, since another thread may be filling the
        // strings.
        std::lock_guard lock(mutex_);
        return error_.empty() ? warning_ : error_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::string& slot = msg.level >= spdlog::level::err ? error_ : warning_;
        if (msg.level >= spdlog::level::warn && slot.empty())
            slot.assign(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}

private:
    std::string error_;
    std::string warning_;
};

ProblemWatch::ProblemWatch() : sink_(std::make_shared<Sink>()) { attach_log_sink(sink_); }
// The distributor shares ownership of the sink, so it must be detached here or it would go on
// collecting.
ProblemWatch::~ProblemWatch() { detach_log_sink(sink_); }
// The sink stores the raw message, so masking happens on the way out.
std::string ProblemWatch::problem() const { return mask_secrets(sink_->problem()); }

spdlog::logger& channel(const std::string& name) {
    auto& r = reg();
    if (name == "__main__") return *r.main;
    if (name == "root") return *r.root;
    std::lock_guard lock(r.mu);
    auto it = r.channels.find(name);
    // A new channel takes the current root level. Entries are never erased and map nodes do not
    // move, so the returned reference stays valid.
    if (it == r.channels.end()) it = r.channels.emplace(name, r.make(name, r.root_level)).first;
    return *it->second;
}

void set_channel_level(const std::string& name, level_enum level) {
    // Must come before the lock below: channel() takes the same mutex, which is not recursive.
    auto& l = channel(name);
    auto& r = reg();
    std::lock_guard lock(r.mu);
    r.own_level[name] = true;
    l.set_level(level);
}

void log_event(std::string_view event, const Json& fields) {
    write_event(level_enum::info, event, fields);
}

void log_debug_event(std::string_view event, const Json& fields) {
    write_event(level_enum::debug, event, fields);
}

void log_exception(level_enum level, std::string_view message, std::exception_ptr error) {
    // Spares building the exception report when the record would be dropped anyway.
    if (!logger().should_log(level)) return;
    // A null error gives an empty report, which both formatters leave out.
    std::string report = error ? describe_exception(error).report : std::string();
    RecordExtras extras{nullptr, &report};
    try {
        ExtrasScope scope(&extras);
        logger().log(level, "{}", message);
    } catch (const std::exception&) {
    }
}

void setup_logging(const LoggingOptions& options) {
    const Paths& p = paths();
    std::vector<spdlog::sink_ptr> sinks;
    try {
        fs::create_directories(p.TEMP_DATA_DIR);
        sinks.push_back(std::make_shared<RotatingFileSink>(
            p.LOG_FILE, options.text_max_bytes, options.text_backups,
            [](const spdlog::details::log_msg& m, std::string& out) {
                out = text_line(m);
                return true;
            }));
    } catch (const std::exception& e) {
        std::printf("⚠️ Не удалось настроить файловый лог: %s, используется вывод в консоль\n",
                    e.what());
        std::fflush(stdout);
        // Only the text log falls back to stderr; the JSON file is still tried below.
        sinks.push_back(std::make_shared<StderrSink>());
    }
    const char* sw = std::getenv("KQ9_JSON_LOG");
    std::string_view v = sw ? sw : "1";
    // Unset means on, and only these exact spellings switch it off: "False" or an empty value
    // leaves it on.
    bool json_on = !(v == "0" || v == "false" || v == "no");
    if (json_on) {
        try {
            sinks.push_back(std::make_shared<RotatingFileSink>(p.JSON_LOG_FILE, options.json_max_bytes,
                                                               options.json_backups, json_line));
        } catch (const std::exception& e) {
            std::printf("⚠️ JSON-лог недоступен: %s\n", e.what());
            std::fflush(stdout);
        }
    }
    auto& r = reg();
    // The list is swapped in one step once complete, so no record meets a half-built set.
    r.dist->set_sinks(std::move(sinks));
    std::lock_guard lock(r.mu);
    r.root_level = level_enum::err;
    r.root->set_level(level_enum::err);
    r.main->set_level(level_enum::info);
    for (auto& [name, l] : r.channels)
        if (!r.own_level.count(name)) l->set_level(level_enum::err);
}

std::optional<level_enum> parse_level_name(std::string_view name) {
    std::string up(name);
    // Taken as unsigned char because toupper is undefined for negative values, which non-ASCII
    // bytes can be.
    std::transform(up.begin(), up.end(), up.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (up == "DEBUG") return level_enum::debug;
    if (up == "INFO") return level_enum::info;
    if (up == "WARNING" || up == "WARN") return level_enum::warn;
    if (up == "ERROR") return level_enum::err;
    if (up == "CRITICAL" || up == "FATAL") return level_enum::critical;
    if (up == "NOTSET") return level_enum::trace;
    return std::nullopt;
}

void set_root_level_by_name(std::string_view name) {
    // An unknown name gives the error level, the same as the default.
    level_enum lvl = parse_level_name(name).value_or(level_enum::err);
    auto& r = reg();
    std::lock_guard lock(r.mu);
    r.root_level = lvl;
    r.root->set_level(lvl);
    for (auto& [n, l] : r.channels)
        if (!r.own_level.count(n)) l->set_level(lvl);
    // The program logger is only opened up here, never quietened: "DEBUG" and "NOTSET" bring it to
    // debug, while "ERROR" leaves its level as it was.
    if (lvl < level_enum::info) r.main->set_level(level_enum::debug);
}

std::string_view level_name(level_enum level) {
    switch (level) {
        // Trace has no name of its own, so a level parsed from "NOTSET" prints as "DEBUG".
        case level_enum::trace:
        case level_enum::debug: return "DEBUG";
        case level_enum::info: return "INFO";
        case level_enum::warn: return "WARNING";
        case level_enum::err: return "ERROR";
        case level_enum::critical: return "CRITICAL";
        default: return "NOTSET";
    }
}

}  // namespace tp
