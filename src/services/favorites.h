#pragma once
// The favourites list: entries "home vs away" in the order they were added, kept in a small
// scrambled, compressed JSON file in the data folder. No Tk here.
//
// File layers, outside in: every byte scrambled; one zlib stream (default level); the list as
// one-line ASCII JSON (["a", "b"], non-ASCII as \u escapes). Zero bytes mean an empty list.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"

namespace tp {

/// One row of the saved-matches tab: the entry, its icon, and the match of the list it
/// names (null when none does).
struct FavoriteRow {
    std::string entry;
    std::string icon;  // "🏀" for a basketball match, else "⚽"
    MatchRef match;
};

/// The rows for `entries` in their order, each resolved against `matches` by "home vs away"
/// (of several matches with the same text the last in the list wins).
std::vector<FavoriteRow> favorite_rows(const std::vector<std::string>& entries,
                                       const std::shared_ptr<const std::vector<MatchFull>>& matches);

/// The file's bytes for a list.
std::string encode_favorites(const std::vector<std::string>& entries);

/// The list in a file's bytes. Bytes that do not decode to a JSON array give nullopt; the
/// array's elements that are not texts are dropped (`*dropped` then says so).
std::optional<std::vector<std::string>> decode_favorites(std::string_view bytes,
                                                         bool* dropped = nullptr);

struct FavoritesSaveResult {
    bool ok = true;
    bool written = false;  // false also when there was nothing to write
    std::string error;
};

class FavoritesStore {
public:
    explicit FavoritesStore(std::filesystem::path file);

    /// Replaces the list with the file's content. A missing or empty file gives an empty
    /// list; a damaged one (unreadable, not a zlib stream, not a JSON array of texts) gives
    /// the texts it still holds, or none, and is moved aside as "<name>.corrupt-<time>" by
    /// the next save, before that save replaces it.
    void load();
    /// Appends `entry` unless it is already listed; true when it was added.
    bool add(const std::string& entry);
    /// Removes the first occurrence; true when there was one.
    bool remove(const std::string& entry);
    bool contains(std::string_view entry) const;
    /// Writes the list (temporary sibling, synced, renamed). An empty list creates no file
    /// but is written over an existing one. The list is unchanged whatever happens.
    FavoritesSaveResult save();

    const std::vector<std::string>& entries() const { return entries_; }
    const std::filesystem::path& file() const { return file_; }
    /// True between loading a damaged file and the save that moves it aside.
    bool damaged() const { return damaged_; }

private:
    std::filesystem::path file_;
    std::vector<std::string> entries_;
    bool damaged_ = false;
};

}  // namespace tp
