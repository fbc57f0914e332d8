#include "services/single_instance.h"

#include <system_error>
#include <thread>

#include "app/logging.h"
#include "app/paths.h"
#include "app/settings.h"
#include "net/clock.h"
#include "platform/files.h"
#include "platform/loopback.h"
#include "platform/process.h"
#include "records/safe.h"
#include "services/activation_channel.h"

namespace fs = std::filesystem;

namespace tp {

namespace {
// A record is one short line; anything far larger is not one of ours.
constexpr std::size_t MAX_RECORD_BYTES = 64 * 1024;
}  // namespace

Json read_single_instance_info(const fs::path& file) {
    try {
        // Only a regular file is a record: a FIFO, a device or a folder at the name is stale,
        // and opening one must not wait for a writer that never comes.
        const auto bytes = platform::read_regular_file(file, MAX_RECORD_BYTES);
        if (!bytes) return Json::object();
        auto info = json_try_parse(*bytes);
        if (!info || !info->is_object()) return Json::object();
        return std::move(*info);
    } catch (...) {
        return Json::object();
    }
}

long slot_pid(const Json& info) {
    auto pid = safe_int_opt(json_member(info, "pid"));
    return pid ? static_cast<long>(*pid) : 0;
}

int slot_port(const Json& info) {
    auto port = safe_int_opt(json_member(info, "port"));
    if (!port || *port < 1 || *port > 65535) return 0;
    return static_cast<int>(*port);
}

unsigned long long slot_start_ticks(const Json& info) {
    auto t = safe_int_opt(json_member(info, "start_ticks"));
    return t && *t > 0 ? static_cast<unsigned long long>(*t) : 0;
}

std::string slot_token(const Json& info) {
    const Json& t = json_member(info, "token");
    return t.is_string() ? t.get<std::string>() : std::string();
}

std::string single_instance_record(long pid, int port, double started_at, const SlotIdentity& id) {
    Json r = Json::object();
    r["pid"] = pid;
    r["port"] = port;
    r["started_at"] = started_at;
    if (id.start_ticks) r["start_ticks"] = id.start_ticks;
    if (!id.token.empty()) r["token"] = id.token;
    return json_dump(r);
}

namespace {

// A reused pid names some other program (a sleep, init after a reboot); only a copy of
// this program started when the record says holds the slot.
bool runs_this_program(long pid, const Json& record) {
    const fs::path exe = platform::process_executable(pid);
    if (exe.empty() || exe != platform::process_executable(platform::current_pid())) return false;
    const unsigned long long ticks = slot_start_ticks(record);
    return ticks == 0 || ticks == platform::process_start_ticks(pid);
}

SlotClaim claim_of(bool owned, Json info, std::string error = {}) {
    SlotClaim c;
    c.owned = owned;
    c.info = std::move(info);
    c.error = std::move(error);
    return c;
}

bool answers_on(int port) {
    std::error_code ec;
    return platform::send_to_loopback(port, "", std::chrono::seconds(1), ec);
}

}  // namespace

SingleInstanceSlot::SingleInstanceSlot(fs::path file) : SingleInstanceSlot(std::move(file), {}) {}

SingleInstanceSlot::SingleInstanceSlot(fs::path file, Hooks hooks)
    : file_(std::move(file)), own_pid_(hooks.own_pid ? hooks.own_pid : platform::current_pid()),
      hooks_(std::move(hooks)) {
    if (!hooks_.pid_alive) hooks_.pid_alive = [](long pid) { return platform::pid_alive(pid); };
    if (!hooks_.now) hooks_.now = [] { return wall_time_seconds(); };
    if (!hooks_.runs_this_program) hooks_.runs_this_program = runs_this_program;
    if (!hooks_.answers) hooks_.answers = answers_on;
    identity_.start_ticks = platform::process_start_ticks(own_pid_);
    identity_.token = hooks_.token.empty() ? platform::random_hex(16) : hooks_.token;
}

// Writes the record to the temporary sibling and links it to the slot name (which fails
// when the slot exists) or renames it over the slot. The caller holds the lock.
bool SingleInstanceSlot::publish(const std::string& record, bool replace, std::error_code& ec) {
    const fs::path tmp = file_.string() + ".tmp";
    std::error_code ignored;
    fs::remove(tmp, ignored);  // left by a start that died half way
    // Not flushed to disk: the record means something only while this process lives, and one
    // a power loss leaves incomplete reads as stale. The flush cost the start ~1.5 ms, more
    // while the database's set-up writes beside it.
    ec = platform::write_new_private_file(tmp, record, platform::Flush::none);
    if (ec) return false;
    if (replace) fs::rename(tmp, file_, ec);
    else fs::create_hard_link(tmp, file_, ec);
    fs::remove(tmp, ignored);
    return !ec;
}

SlotClaim SingleInstanceSlot::acquire() {
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    FileLock lock(file_);
    const std::string record = single_instance_record(own_pid_, 0, hooks_.now(), identity_);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (hooks_.before_attempt) hooks_.before_attempt(attempt);
        if (publish(record, false, ec)) return claim_of(true, read_single_instance_info(file_));
        Json info = read_single_instance_info(file_);
        const long pid = slot_pid(info);
        const int port = slot_port(info);
        if (pid != 0 && pid != own_pid_ && hooks_.pid_alive(pid) && hooks_.runs_this_program(pid, info) &&
            (port == 0 || hooks_.answers(port)))
            return claim_of(false, info);  // a live copy holds it, whether or not we could write
        if (ec != std::errc::file_exists) {
            logger().debug("Single-instance: слот недоступен ({})", ec.message());
            return claim_of(false, Json::object(), ec.message());
        }
        if (attempt == 1) return claim_of(false, info);
        // Stale: its owner is gone (or it never held a complete record). One that cannot be
        // removed means the folder cannot be written, not that a copy runs.
        if (!fs::remove(file_, ec) && ec) {
            logger().debug("Single-instance: устаревший слот не удалён ({})", ec.message());
            return claim_of(false, info, ec.message());
        }
    }
    return {};
}

bool SingleInstanceSlot::write_port(int port, std::string* error) {
    FileLock lock(file_);
    const long holder = slot_pid(read_single_instance_info(file_));
    if (holder != own_pid_) {
        if (error) *error = "слот принадлежит процессу " + std::to_string(holder);
        return false;
    }
    std::error_code ec;
    if (publish(single_instance_record(own_pid_, port, hooks_.now(), identity_), true, ec)) return true;
    if (error) *error = ec.message();
    return false;
}

void SingleInstanceSlot::release() {
    try {
        FileLock lock(file_);
        if (slot_pid(read_single_instance_info(file_)) != own_pid_) return;
        std::error_code ec;
        fs::remove(file_, ec);
    } catch (...) {
        // Nothing to report: the next start finds a stale record at worst.
    }
}

std::string slot_unwritable_line(const fs::path& folder, std::string_view reason) {
    return "❌ Папка данных " + folder.string() + " недоступна для записи (" + std::string(reason) +
           "), запуск прерван";
}

bool claim_window_slot(SingleInstanceSlot& slot, std::ostream& out, std::chrono::milliseconds port_wait) {
    SlotClaim claim = slot.acquire();
    if (!claim.error.empty()) throw PathsError(slot_unwritable_line(slot.file().parent_path(), claim.error));
    // A holder without a port is still building its window: give it a moment to listen (or
    // to die, which makes the slot stale).
    const auto deadline = std::chrono::steady_clock::now() + port_wait;
    while (!claim.owned && claim.error.empty() && slot_port(claim.info) == 0 && slot_pid(claim.info) != 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        claim = slot.acquire();
        if (!claim.error.empty())
            throw PathsError(slot_unwritable_line(slot.file().parent_path(), claim.error));
    }
    if (claim.owned) return true;
    const bool raised = activate_running_instance(slot.file());
    out << (raised ? ALREADY_RUNNING_RAISED : ALREADY_RUNNING) << std::endl;
    return false;
}

}  // namespace tp
