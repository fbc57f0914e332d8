#pragma once
// The basketball prediction history file (".bb_predictor_history.dat" in the data folder):
// "KQ9B1", then a zlib stream XOR-ed with SALT, holding a JSON array of entries. Saves rotate
// the previous file to ".bak" and replace the file atomically (a unique temporary sibling);
// every read-change-write holds an in-process mutex and the file's inter-process lock; a legacy
// plain-JSON file is migrated once. Also the settlement of pending entries and the counts.
//
// Unreadable bytes are never destroyed: a save that would replace an unreadable history file
// (or rotate over an unreadable ".bak") first keeps those bytes under a unique sibling name.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "basketball/bb_records.h"
#include "records/json.h"

namespace tp {

/// The repeating XOR key of the history file's body (23 ASCII characters).
inline constexpr std::string_view SALT = "Tablora-KQ9-bb-salt-v01";
static_assert(SALT.size() == 23);

inline constexpr std::string_view BB_HISTORY_MAGIC = "KQ9B1";

/// Magic plus the scrambled zlib stream of `raw` (UTF-8 JSON).
std::string _bb_history_pack(std::string_view raw);
/// The UTF-8 JSON inside a whole file; throws std::invalid_argument("bad history header") or
/// std::runtime_error for a damaged stream.
std::string _bb_history_unpack(std::string_view blob);
/// Packs and writes through a unique temporary sibling, synced and renamed; throws on failure.
void _bb_history_atomic_write(const std::string& path, std::string_view raw);

/// The stored history; empty when nothing can be read. Never throws.
std::vector<BB_HistoryEntry> BB_load_history();
/// Replaces the stored history; throws when the new file cannot be written.
void BB_save_history(const std::vector<BB_HistoryEntry>& entries);
/// Records a prediction as a new pending entry, or returns the entry that already records the
/// same game, pick and total text.
BB_HistoryEntry BB_add_entry(const BB_Match& match, const BB_Prediction& pred);

/// Settles a pending entry from the game's final score (unchanged when none is found).
BB_HistoryEntry& BB_verify_entry(BB_HistoryEntry& entry);

/// The outcome of a winner pick ("P1", "P2") at a final score: "won" or "lost"; "void" for a
/// level score and for a pick that is no bet ("SKIP", or none).
std::string bb_settled_status(std::string_view pick, int p1_points, int p2_points);

/// What one verification run settled, by outcome.
struct BbSettledCounts {
    int won = 0;
    int lost = 0;
    int voided = 0;
    void add(std::string_view status);
    bool operator==(const BbSettledCounts&) const = default;
};

struct BbVerifyResult {
    std::vector<BB_HistoryEntry> entries;
    int updated = 0;
    /// Prediction-store rows settled that no history entry settled.
    int store_settled = 0;
    /// The run's settlements: the history entries and those store rows together.
    BbSettledCounts settled;
};
/// Settles every pending entry of the stored history and saves it back (always). The look-ups
/// run on a snapshot without the history lock; the settlements are then merged into the file
/// as it stands, so entries added meanwhile are kept.
BbVerifyResult BB_verify_all();

/// Where a real final score found by BB_verify_all is also recorded: the prediction store's
/// row "bb_" + url, with the entry's pick and "home:away". Replaceable for tests; an empty
/// function restores the store.
using BbStoreSettler =
    std::function<void(const std::string& match_id, const std::string& pick, const std::string& score)>;
void set_bb_store_settler(BbStoreSettler settler);

struct bb_history_stats {
    int won = 0;
    int lost = 0;
    int pending = 0;
    int void_ = 0;  // "void"
    int total_checked = 0;
    double win_rate = 0.0;
    bool operator==(const bb_history_stats&) const = default;
};
bb_history_stats BB_stats(const std::vector<BB_HistoryEntry>& entries);
/// The six keys in order: won, lost, pending, void, total_checked, win_rate.
Json to_json(const bb_history_stats& s);

/// The JSON text of the entries as the history file holds it (2-space indent, UTF-8).
std::string bb_history_json(const std::vector<BB_HistoryEntry>& entries);
/// Entries rebuilt from that JSON text; throws on any error.
std::vector<BB_HistoryEntry> bb_history_from_json(std::string_view text);

}  // namespace tp
