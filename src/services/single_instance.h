#pragma once
// One window per user: the slot file "running_instance.json" in the data folder names the
// process that runs the window and the loopback port of its activation listener.
//
// Every look at and change of the slot happens under an exclusive lock on the sibling file
// "running_instance.json.lock", so of any number of simultaneous starts exactly one takes
// the slot. The record is written completely to a temporary sibling first and then linked
// (first write) or renamed (rewrite) to the slot name, so no reader ever sees it empty.

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "records/json.h"

namespace tp {

/// The slot record, or an empty object when the file is missing, unreadable, not UTF-8 or
/// JSON, or not a JSON object. Never throws.
Json read_single_instance_info(const std::filesystem::path& file);

/// "pid" of a record as an integer: 0 when absent or not convertible.
long slot_pid(const Json& info);

/// "port" of a record: 0 when absent, not convertible or outside 1..65535.
int slot_port(const Json& info);

/// "start_ticks" of a record (when its process started, see platform::process_start_ticks):
/// 0 when absent or not convertible.
unsigned long long slot_start_ticks(const Json& info);

/// "token" of a record: the secret an activation message must carry; empty when absent.
std::string slot_token(const Json& info);

/// What besides the pid tells the owner apart: its start time and the activation token.
struct SlotIdentity {
    unsigned long long start_ticks = 0;
    std::string token;
};

/// The record's text: one line, members "pid", "port", "started_at" in this order, then
/// "start_ticks" and "token" when given; separators ", " and ": ".
std::string single_instance_record(long pid, int port, double started_at, const SlotIdentity& id = {});

struct SlotClaim {
    bool owned = false;
    /// The record read back (owned), the live owner's record, or an empty object when the
    /// slot could not be used at all.
    Json info = Json::object();
    /// Why the slot could not be written (the file cannot be created or written, or a stale
    /// record cannot be removed); empty when the answer is an owner, free or taken.
    std::string error;
};

class SingleInstanceSlot {
public:
    struct Hooks {
        long own_pid = 0;                       // 0: this process
        std::function<bool(long)> pid_alive;    // default: the system's liveness test
        std::function<double()> now;            // default: wall-clock seconds
        /// Runs before each creation attempt (0 and 1) while the lock is held.
        std::function<void(int attempt)> before_attempt;
        /// Whether the live process `pid` is a copy of this program, the one `record` names.
        /// Default: the same program file, and the record's start time when it has one.
        std::function<bool(long pid, const Json& record)> runs_this_program;
        /// Whether something accepts connections on the loopback port. Default: a connect.
        std::function<bool(int port)> answers;
        std::string token;  // empty: 16 random bytes
    };

    explicit SingleInstanceSlot(std::filesystem::path file);
    SingleInstanceSlot(std::filesystem::path file, Hooks hooks);

    /// Takes the slot when it is free or stale (no file, an unreadable record, pid 0, this
    /// process's id, a process that is not alive or is not this program, or a recorded port
    /// nothing answers on); otherwise leaves the file alone.
    SlotClaim acquire();
    /// The owner's rewrite with its listener port. False (the file left alone) when the
    /// record no longer names this process or the write failed; `error` says why.
    bool write_port(int port, std::string* error = nullptr);
    /// Removes the file when, and only when, its record names this process. Never throws.
    void release();

    const std::filesystem::path& file() const { return file_; }
    long own_pid() const { return own_pid_; }
    /// The token this process writes into its record.
    const std::string& token() const { return identity_.token; }

private:
    bool publish(const std::string& record, bool replace, std::error_code& ec);

    std::filesystem::path file_;
    long own_pid_;
    Hooks hooks_;
    SlotIdentity identity_;
};

/// The start's line for a data folder in which the slot cannot be written.
std::string slot_unwritable_line(const std::filesystem::path& folder, std::string_view reason);

/// The start of a window run: takes the slot; when another copy holds it, asks that copy
/// to come forward, prints the hand-over line to `out` and returns false (the start ends
/// there with exit code 0). A holder still building its window (port 0) is waited for, at
/// most `port_wait`. A slot that cannot be written throws PathsError with
/// slot_unwritable_line: the start ends with exit code 1, as for any unusable data folder.
bool claim_window_slot(SingleInstanceSlot& slot, std::ostream& out,
                       std::chrono::milliseconds port_wait = std::chrono::seconds(10));

inline constexpr std::string_view ALREADY_RUNNING_RAISED =
    "Программа уже запущена — окно выведено на передний план";
inline constexpr std::string_view ALREADY_RUNNING = "Программа уже запущена";

}  // namespace tp
