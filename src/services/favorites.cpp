/*
 * Turns the favourites list into file bytes and back, pairs its entries with the loaded matches,
 * and holds the list in memory between load and save. The store reads through decode_favorites and
 * writes through encode_favorites, so the two must stay inverses. load sets a damage flag that
 * save acts on by renaming the damaged file before writing the new one. add and remove change
 * memory only; a caller has to call save for a change to reach the disk.
 */
#include "services/favorites.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "app/atomic_file.h"
#include "app/compression.h"
#include "app/logging.h"
#include "records/json.h"
#include "records/safe.h"

namespace tp {

namespace fs = std::filesystem;

namespace {
// A list of a few thousand names is well under a megabyte.
constexpr std::size_t FAVORITES_INFLATE_LIMIT = std::size_t{16} << 20;
}  // namespace

// The JSON is compressed first and scrambled last. decode_favorites undoes the layers in the
// opposite order, so a change to either step needs its counterpart there.
std::string encode_favorites(const std::vector<std::string>& entries) {
    Json list = Json::array();
    for (const std::string& e : entries) list.push_back(e);
    JsonWriteOptions o;
    o.ensure_ascii = true;
    return _encrypt_bytes(zlib_compress(json_dump(list, o)));
}

std::optional<std::vector<std::string>> decode_favorites(std::string_view bytes, bool* dropped) {
    if (dropped) *dropped = false;
    if (bytes.empty()) return std::vector<std::string>{};
    std::string text;
    try {
        text = zlib_decompress(_decrypt_bytes(bytes), TrailingBytes::refuse, FAVORITES_INFLATE_LIMIT);
    } catch (const std::exception&) {
        // A failure in either layer, unscrambling or inflating, becomes the same nullopt, so load
        // needs a single test for a file it cannot decode.
        return std::nullopt;
    }
    std::optional<Json> value = json_try_parse(text);
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const Json& e : *value) {
        // An array holding "a", 5 and "b" gives a and b with *dropped true; one odd element does
        // not cost the user the rest.
        if (e.is_string())
            out.push_back(e.get<std::string>());
        else if (dropped)
            *dropped = true;
    }
    return out;
}

std::vector<FavoriteRow> favorite_rows(const std::vector<std::string>& entries,
                                       const std::shared_ptr<const std::vector<MatchFull>>& matches) {
    // The key is compared as exact text, so " vs ", letter case and spacing must be the same here
    // as in the stored entries, or a row loses its match.
    std::map<std::string, MatchRef, std::less<>> by_name;
    if (matches)
        for (const MatchRef& m : match_refs(matches)) by_name[m->basic.home + " vs " + m->basic.away] = m;
    std::vector<FavoriteRow> rows;
    for (const std::string& e : entries) {
        FavoriteRow r{e, "⚽", nullptr};
        if (auto it = by_name.find(e); it != by_name.end()) {
            r.match = it->second;
            if (r.match->sport == "basketball") r.icon = "🏀";
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

FavoritesStore::FavoritesStore(fs::path file) : file_(std::move(file)) {}

// List and flag are reset first, so each early return leaves an empty list. A missing file is not
// damage.
void FavoritesStore::load() {
    entries_.clear();
    damaged_ = false;
    std::error_code ec;
    if (!fs::exists(file_, ec)) return;
    std::ifstream in(file_, std::ios::binary);
    std::ostringstream ss;
    if (in) ss << in.rdbuf();
    const std::string bytes = ss.str();
    // The test is on in, not on ss: inserting an empty buffer sets the fail bit of ss only, so a
    // zero-byte file passes and decodes to an empty list.
    if (!in || in.bad()) {
        damaged_ = true;
        logger().warn("Избранное не прочитано: {}", file_.string());
        return;
    }
    bool dropped = false;
    std::optional<std::vector<std::string>> list = decode_favorites(bytes, &dropped);
    if (!list) {
        damaged_ = true;
        logger().warn("Файл избранного повреждён, список пуст: {}", file_.string());
        return;
    }
    entries_ = std::move(*list);
    // The readable texts are kept, yet the flag is set, so the next save puts the original aside
    // with the elements that were dropped.
    if (dropped) {
        damaged_ = true;
        logger().warn("Файл избранного содержит не только тексты: {}", file_.string());
    }
}

bool FavoritesStore::add(const std::string& entry) {
    if (contains(entry)) return false;
    entries_.push_back(entry);
    return true;
}

// Erases one occurrence. add refuses duplicates but load does not filter them, so an entry
// repeated in the file can still be listed after a removal.
bool FavoritesStore::remove(const std::string& entry) {
    auto it = std::find(entries_.begin(), entries_.end(), entry);
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
}

bool FavoritesStore::contains(std::string_view entry) const {
    return std::find(entries_.begin(), entries_.end(), entry) != entries_.end();
}

FavoritesSaveResult FavoritesStore::save() {
    FavoritesSaveResult r;
    std::error_code ec;
    const bool exists = fs::exists(file_, ec);
    if (entries_.empty() && !exists) return r;
    if (damaged_ && exists) {
        // Whatever the damaged file still held is kept for the user, not overwritten.
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
        fs::path aside = file_.string() + ".corrupt-" + stamp;
        // The stamp counts whole seconds, so a second damaged file within one second would get the
        // same name. The loop tries -1, -2 and so on, because a POSIX rename silently replaces an
        // existing target.
        for (int n = 1; fs::exists(aside, ec); ++n)
            aside = file_.string() + ".corrupt-" + stamp + "-" + std::to_string(n);
        fs::rename(file_, aside, ec);
        // Returning before the write leaves the damaged file in place, and the flag stays set so
        // the next save tries the move again.
        if (ec) {
            r.ok = false;
            r.error = "не удалось отложить повреждённый файл: " + ec.message();
            logger().error("Ошибка сохранения избранного: {}", r.error);
            return r;
        }
        logger().warn("Повреждённый файл избранного сохранён как {}", aside.string());
        damaged_ = false;
    }
    std::string bytes;
    try {
        bytes = encode_favorites(entries_);
    } catch (const std::exception& e) {
        r.ok = false;
        r.error = e.what();
        logger().error("Ошибка сохранения избранного: {}", r.error);
        return r;
    }
    if (!atomic_write_file(file_, bytes, &r.error)) {
        r.ok = false;
        logger().error("Ошибка сохранения избранного: {}", r.error);
        return r;
    }
    r.written = true;
    return r;
}

}  // namespace tp
