/*
 * Turns match records into what a table shows: cell texts, tier tags, filtered lists and sort
 * order. A filter pass asks a MatchIndex which rows mention the folded search text, tests the
 * compact row keys next, and opens the record itself for the rows still standing. table_rows then
 * sorts what is left, reading the JSON-held keys through the same index. The index fills its
 * caches on first use inside const methods and without a lock, so two threads must not make those
 * first calls together, and the records must not change while an index over them is in use.
 */
#include "ui/table/match_rows.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <set>
#include <tuple>

#include <locale.h>
#include <wctype.h>

#include "records/safe.h"
#include "records/utf8.h"

namespace tp {

namespace {

const std::string DASH = "—";

// An empty string counts as missing, just like null, and gives `def`; a value of another type is
// shown as its JSON text.
std::string text_of(const Json& v, const std::string& def) {
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        return s.empty() ? def : s;
    }
    if (v.is_null()) return def;
    return json_dump(v);
}

bool is_basketball(const MatchFull& m) { return m.sport == "basketball"; }

std::string status_icon(std::string_view status) {
    if (status == "live") return "● LIVE";
    if (status == "scheduled") return "◌";
    if (status == "finished") return "○";
    return "   ";
}

// The home-win probability of the 1X2 entry (pick, text, home, draw, away); 0 without one.
double home_win_prob(const MatchFull& m) {
    const Json& e = json_member(m.predictions, "1x2");
    // The size test guards the read of index 2: an entry holding just a pick and a text counts as
    // having no probability.
    if (!e.is_array() || e.size() < 3) return 0.0;
    return safe_float(e[2]);
}

std::string with_prob(std::string head, double p) {
    // Zero stands for "no probability", so the text then stays without a percentage.
    if (p != 0.0) head += " " + safe_format(p, ".0%");
    return head;
}

std::string trim(std::string_view s) {
    const char* ws = " \t\n\r\f\v";
    const auto b = s.find_first_not_of(ws);
    // Text of blanks only has no first non-blank; leaving here keeps npos out of the length
    // arithmetic below.
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(ws);
    return std::string(s.substr(b, e - b + 1));
}

}  // namespace

namespace {

// The lower case of `text` appended to `out`.
void append_lower_utf8(std::string& out, std::string_view text) {
    // Case mapping of every script from glibc's built-in C.UTF-8 locale, whatever the
    // process locale is; bytes that are not UTF-8 are kept as they are.
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    // ASCII and the Cyrillic capitals (most names here) keep their byte length: written in
    // place up to the first other character, the rest goes through the general mapping.
    const std::size_t base = out.size();
    // The text is copied first and then changed in place from `base` on. What `out` held before
    // stays untouched, which fold() needs as it appends text after text to one buffer. The pointer
    // is taken after the append because the append may move the storage.
    out.append(text);
    char* const o = out.data() + base;
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(o[i]);
        if (c < 0x80) {
            if (c >= 'A' && c <= 'Z') o[i] = static_cast<char>(c + 0x20);
            ++i;
            continue;
        }
        // A lead byte at the very end has no partner to look at, so the general loop below decides
        // about it.
        if (i + 1 >= text.size()) break;
        const unsigned char d = static_cast<unsigned char>(o[i + 1]);
        if (c == 0xD0 && d >= 0x80 && d <= 0xBF) {
            // In UTF-8 this block moves to another lead byte: Ё is D0 81 and becomes D1 91.
            // Further down, А (D0 90) becomes D0 B0 with the lead kept, and Р (D0 A0) becomes D1
            // 80. Second bytes from B0 up are already small letters and fall through unchanged.
            if (d <= 0x8F) {  // Ѐ..Џ -> ѐ..џ
                o[i] = static_cast<char>(0xD1);
                o[i + 1] = static_cast<char>(d + 0x10);
            } else if (d <= 0x9F) {  // А..П -> а..п
                o[i + 1] = static_cast<char>(d + 0x20);
            } else if (d <= 0xAF) {  // Р..Я -> р..я
                o[i] = static_cast<char>(0xD1);
                o[i + 1] = static_cast<char>(d - 0x20);
            }
            i += 2;
            continue;
        }
        if (c == 0xD1 && d >= 0x80 && d <= 0x9F) {  // а..я, ѐ..џ: already small
            i += 2;
            continue;
        }
        break;
    }
    if (i == text.size()) return;
    // Drops the part not converted yet, so the general loop can append from exactly `i`. It
    // appends rather than overwrites because a lower-case character may take a different number of
    // bytes.
    out.resize(base + i);
    for (; i < text.size();) {
        std::size_t pos = i;
        const long cp = utf8_next(text, pos);
        // Only one byte is kept and skipped, so decoding starts again at the next byte and valid
        // text after a broken sequence is still folded.
        if (cp < 0) {
            out += text[i++];
            continue;
        }
        char32_t c = static_cast<char32_t>(cp);
        if (c < 0x80) {
            if (c >= U'A' && c <= U'Z') c += 0x20;
        } else if (loc) {
            const wint_t l = towlower_l(static_cast<wint_t>(c), loc);
            // A result that is zero, a surrogate or beyond Unicode is ignored and the character
            // stays as it was. Without a locale, only the ASCII letters change in this loop.
            if (l > 0 && l < 0x110000 && !(l >= 0xD800 && l <= 0xDFFF)) c = static_cast<char32_t>(l);
        }
        utf8_append(out, c);
        i = pos;
    }
}

}  // namespace

std::string lower_utf8(std::string_view text) {
    std::string out;
    append_lower_utf8(out, text);
    return out;
}

std::vector<std::string> _bb_cells(const MatchFull& m) {
    // Four dashes rather than an empty list, so the row keeps its number of columns.
    if (!m.bb_predictions.is_object() || m.bb_predictions.empty()) return {DASH, DASH, DASH, DASH};
    const Json& bp = m.bb_predictions;
    std::string pick = text_of(json_member(bp, "pick"), "");
    // The pick is compared in upper case, so "p1" also names the home team, while an unknown pick
    // is shown in its own spelling.
    std::string upper = pick;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    std::string winner;
    if (upper == "P1") winner = m.basic.home;
    else if (upper == "P2") winner = m.basic.away;
    else if (upper == "SKIP") winner = "Пропуск";
    else winner = pick.empty() ? DASH : pick;
    // Unlike the pick, the confidence must match in exact case; an unknown word is shown as it
    // stands.
    const std::string conf = text_of(json_member(bp, "confidence"), "");
    std::string conf_word;
    if (conf == "High") conf_word = "Высокая";
    else if (conf == "Medium") conf_word = "Средняя";
    else if (conf == "Low") conf_word = "Низкая";
    else if (conf == "Skip") conf_word = "Слабый сигнал";
    else conf_word = conf.empty() ? DASH : conf;
    return {with_prob(text_of(json_member(bp, "total_pick"), DASH), m.prob_bb_total),
            with_prob(winner, m.prob_bb_winner),
            with_prob(text_of(json_member(bp, "handicap_pick"), DASH), m.prob_bb_handicap), conf_word};
}

std::string_view shown_status(const MatchBasic& b, std::optional<std::chrono::sys_days> today) {
    // The comparison is strict: a live game of `today` itself, or one without a start day, keeps
    // its stored status.
    if (today && b.status == "live")
        if (const auto day = start_day(b); day && *day < *today) return "finished";
    // The result views either a literal or `b.status`, so it must not outlive the record.
    return b.status;
}

std::vector<std::string> _row_values(const MatchFull& m, bool is_bb_view,
                                     std::optional<std::chrono::sys_days> first_day,
                                     std::optional<std::chrono::sys_days> today) {
    const MatchBasic& b = m.basic;
    std::vector<std::string> cells{status_icon(shown_status(b, today)), is_bb_view ? bb_time_cell(b, first_day) : b.time,
                                   b.home + " - " + b.away, b.league};
    if (is_bb_view) {
        for (std::string& c : _bb_cells(m)) cells.push_back(std::move(c));
        return cells;
    }
    // In the football cells a zero means there is no value and shows as a dash, not as 0.0%.
    cells.push_back(m.prob_tb15 != 0.0 ? safe_format(m.prob_tb15, ".1%") : DASH);
    const Json& e = json_member(m.predictions, "1x2");
    const double home = home_win_prob(m);
    if (e.is_array() && !e.empty() && home != 0.0)
        cells.push_back(text_of(e[0], "") + " " + safe_format(home, ".0%"));
    else
        cells.push_back(DASH);
    const double kelly = safe_float(json_member(m.value_1x2, "kelly_home"));
    cells.push_back(kelly != 0.0 ? safe_format(kelly, ".1%") : DASH);
    return cells;
}

double _row_signal(const MatchFull& m) {
    if (!is_basketball(m)) return m.prob_tb15;
    double s = std::max({m.prob_bb_winner, m.prob_bb_total, m.prob_bb_handicap, 0.0});
    // The cap moves a skipped match down a tier: a best probability of 0.7 would be tier_mid in
    // _row_tags, but 0.5 gives tier_low.
    if (text_of(json_member(m.bb_predictions, "confidence"), "") == "Skip") s = std::min(s, 0.5);
    return s;
}

std::vector<std::string> _row_tags(double signal, std::size_t idx, bool live) {
    std::vector<std::string> tags{idx % 2 == 0 ? "zebra_even" : "zebra_odd"};
    // The bounds are inclusive and tested from the top: 0.75 is high, 0.74 and 0.6 are mid, 0.59
    // is low. Zero gets tier_none.
    if (signal >= 0.75) tags.emplace_back("tier_high");
    else if (signal >= 0.6) tags.emplace_back("tier_mid");
    else if (signal > 0) tags.emplace_back("tier_low");
    else tags.emplace_back("tier_none");
    if (live) tags.emplace_back("row_live");
    return tags;
}

double _bb_signal(const MatchFull& m) {
    const std::string conf = text_of(json_member(m.bb_predictions, "confidence"), "");
    // The zero fails the strong-only test in filter_matches, whose floor is above zero in either
    // case.
    if (conf != "High" && conf != "Medium") return 0.0;
    return std::max({m.prob_bb_winner, m.prob_bb_total, m.prob_bb_handicap});
}

std::string_view table_sport(const MatchFull& m) { return m.sport.empty() ? std::string_view("football") : std::string_view(m.sport); }

std::optional<std::string> focus_after_switch(std::string_view focus, std::string_view hidden,
                                              std::string_view shown) {
    // The empty focus is turned away first, as it would otherwise equal an empty `hidden`. Equal
    // tables mean nothing was switched.
    if (focus.empty() || focus != hidden || hidden == shown) return std::nullopt;
    return std::string(shown);
}

MatchIndex::MatchIndex(const std::shared_ptr<const std::vector<MatchFull>>& list)
    : list_(list), refs_(match_refs(list)) {}

// Without a list json_key has nothing to look up and returns nullopt, so sort_matches reads the
// keys from the records.
MatchIndex::MatchIndex(std::vector<MatchRef> refs) : refs_(std::move(refs)) {}

void MatchIndex::fold() const {
    // A non-empty folded_at_ is the "done" mark. The closing entry added at the end makes it hold
    // for an index without rows too.
    if (!folded_at_.empty()) return;
    folded_.clear();
    folded_at_.reserve(refs_.size() + 1);
    for (const MatchRef& r : refs_) {
        std::array<std::size_t, 3> at{};
        const std::string_view texts[3] = {r->basic.home, r->basic.away, r->basic.league};
        for (std::size_t k = 0; k < 3; ++k) {
            at[k] = folded_.size();
            append_lower_utf8(folded_, texts[k]);
            // The NUL keeps a search from matching across the end of one text and the start of the
            // next.
            folded_ += '\0';
        }
        folded_at_.push_back(at);
    }
    // For one row "Ab", "C", "D" the buffer is ab·c·d· with NULs at the dots: the row's starts are
    // 0, 3, 5 and this entry is 7. It lets the last row find its end like the others.
    folded_at_.push_back({folded_.size(), folded_.size(), folded_.size()});  // where the rows end
}

std::array<std::string_view, 3> MatchIndex::folded(std::size_t i) const {
    fold();
    const std::string_view all = folded_;
    const auto& at = folded_at_[i];
    // `i` must be below the number of rows; the entry after it then exists. Each length leaves out
    // the closing NUL, and the views stay valid as long as the index does.
    const std::size_t end = folded_at_[i + 1][0];
    return {all.substr(at[0], at[1] - at[0] - 1), all.substr(at[1], at[2] - at[1] - 1),
            all.substr(at[2], end - at[2] - 1)};
}

const std::vector<MatchIndex::RowKeys>& MatchIndex::row_keys() const {
    if (row_keys_.size() != refs_.size()) {
        row_keys_.clear();
        row_keys_.reserve(refs_.size());
        for (const MatchRef& r : refs_) {
            const std::string_view sport = table_sport(*r);
            // Every other sport shares code 2, so filter_matches has to compare the sport's name
            // as well for those rows.
            const std::uint8_t code = sport == kSportFootball ? 0 : sport == kSportBasketball ? 1 : 2;
            row_keys_.push_back({code, r->prob_tb15, r->prob_bb_total});
        }
    }
    return row_keys_;
}

std::vector<bool> MatchIndex::mentioning(std::string_view q) const {
    const std::size_t n = refs_.size();
    std::vector<bool> hit(n, q.empty());
    if (q.empty()) return hit;
    fold();
    if (q.find('\0') != std::string_view::npos) {  // it could span two texts of the buffer
        for (std::size_t i = 0; i < n; ++i) {
            const auto [home, away, league] = folded(i);
            hit[i] = home.find(q) != std::string_view::npos || away.find(q) != std::string_view::npos ||
                     league.find(q) != std::string_view::npos;
        }
        return hit;
    }
    // One scan of the whole buffer; after a row's first hit the search goes on at the next row.
    const std::boyer_moore_horspool_searcher searcher(q.begin(), q.end());
    const auto begin = folded_.cbegin(), end = folded_.cend();
    std::size_t row = 0;
    for (auto from = begin; row < n;) {
        const auto found = std::search(from, end, searcher);
        if (found == end) break;
        // The hit belongs to the row whose successor starts beyond it. With row starts 0, 7 and
        // 15, a hit at 9 moves `row` from 0 to 1. The closing entry stops the walk, since a hit
        // lies before the buffer's end.
        const auto at = static_cast<std::size_t>(found - begin);
        while (folded_at_[row + 1][0] <= at) ++row;
        hit[row] = true;
        // Steps to the next row and reads its start in one go; after the last row this is the
        // closing entry, and the loop ends on `row < n`.
        from = begin + static_cast<std::ptrdiff_t>(folded_at_[++row][0]);
    }
    return hit;
}

namespace {

double kelly_of(const MatchFull& m) { return safe_float(json_member(m.value_1x2, "kelly_home")); }

int confidence_rank(const MatchFull& m) {
    const std::string c = text_of(json_member(m.bb_predictions, "confidence"), "");
    return c == "High" ? 3 : c == "Medium" ? 2 : c == "Low" ? 1 : 0;
}

double json_key_of(const MatchFull& m, MatchIndex::JsonKey key) {
    switch (key) {
        case MatchIndex::JsonKey::Kelly: return kelly_of(m);
        case MatchIndex::JsonKey::HomeWin: return home_win_prob(m);
        case MatchIndex::JsonKey::Confidence: return confidence_rank(m);
    }
    return 0.0;
}

}  // namespace

std::optional<double> MatchIndex::json_key(const MatchFull& m, JsonKey key) const {
    // std::less orders pointers into unrelated objects consistently, which the built-in comparison
    // does not promise.
    const std::less<const MatchFull*> before;
    // Membership goes by address, so an equal copy of a record held elsewhere gives nullopt and
    // the caller reads the key itself.
    if (!list_ || list_->empty() || before(&m, list_->data()) || !before(&m, list_->data() + list_->size()))
        return std::nullopt;
    // One array per JsonKey value, filled for the whole list at once. A new enumerator needs a
    // larger keys_ and a case in json_key_of.
    std::vector<double>& keys = keys_[static_cast<std::size_t>(key)];
    if (keys.size() != list_->size()) {
        keys.clear();
        keys.reserve(list_->size());
        for (const MatchFull& r : *list_) keys.push_back(json_key_of(r, key));
    }
    return keys[static_cast<std::size_t>(&m - list_->data())];
}

std::vector<MatchRef> filter_matches(const MatchIndex& index, const FilterState& f) {
    std::vector<MatchRef> out;
    const std::vector<MatchRef>& matches = index.refs();
    if (matches.empty()) return out;
    // The query goes through the same folding as the index texts, or the two would not compare.
    // Blanks alone trim to an empty query, which every row passes.
    const std::string q = lower_utf8(trim(f.search));
    const std::vector<bool> mentioned = index.mentioning(q);
    const bool football = f.sport == "football";
    const std::uint8_t sport = football ? 0 : f.sport == kSportBasketball ? 1 : 2;
    const bool by_status = f.status != "all";
    const bool by_league = f.league != "Все лиги";
    // The thresholds come in per cent and the records hold fractions: 55 becomes 0.55. At zero or
    // below a threshold is off.
    const double tb = f.tb15_threshold / 100.0;
    const double bbt = f.bb_threshold / 100.0;
    const std::vector<MatchIndex::RowKeys>& keys = index.row_keys();
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const MatchIndex::RowKeys& k = keys[i];
        if (k.sport != sport || !mentioned[i]) continue;
        if (football) {
            // Written as "not at least" rather than "less than", so that a NaN probability fails
            // the threshold too.
            if (tb > 0 && !(k.prob_tb15 >= tb)) continue;
        } else if (bbt > 0 && !(k.prob_bb_total >= bbt)) {
            continue;
        }
        // The rest reads the record itself, for the few rows and filters that need it.
        const MatchRef& ref = matches[i];
        const MatchFull& m = *ref;
        if (sport == 2 && table_sport(m) != f.sport) continue;
        // Judged by the status the row shows: yesterday's game still stored as live passes
        // "finished" and not "live".
        if (by_status && shown_status(m.basic, f.today) != f.status) continue;
        if (by_league && m.basic.league != f.league) continue;
        // With no total threshold the floor is 0.55: "High" with a best market of 0.57 stays,
        // while "Low" goes whatever its probabilities.
        if (!football && f.bb_only_high && !(_bb_signal(m) >= (bbt > 0 ? bbt : BB_STRONG_FLOOR))) continue;
        out.push_back(ref);
    }
    return out;
}

std::string bb_only_high_caption() {
    // Rounded, because a product such as 0.29 * 100 lands just under the whole number and a plain
    // cast would cut it to 28.
    return "Только ББ ≥ " + std::to_string(static_cast<int>(std::lround(BB_STRONG_FLOOR * 100))) + "%";
}

FilterState reliable_bb_filters(FilterState f) {
    // The league, the football threshold and the day keep the values the caller passed.
    f.sport = std::string(kSportBasketball);
    f.bb_threshold = 0.0;
    f.bb_only_high = true;
    f.status = "all";
    f.search.clear();
    return f;
}

std::vector<MatchRef> filter_matches(const std::vector<MatchRef>& matches, const FilterState& f) {
    // The index lives for this call only, so texts and keys are read anew each time; repeated
    // filtering of one list is cheaper with a kept index.
    return filter_matches(MatchIndex(matches), f);
}

void sort_matches(std::vector<MatchRef>& rows, std::string_view col, bool reverse, const MatchIndex* index) {
    // Each row's key is computed once, not in every comparison; the stable sort over the
    // keys in row order gives the order a sort comparing the rows themselves gives.
    auto by_key = [&](auto key, bool descending) {
        using Key = decltype(key(*rows.front()));
        std::vector<std::pair<Key, std::size_t>> keyed;
        keyed.reserve(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) keyed.emplace_back(key(*rows[i]), i);
        // Descending swaps the operands instead of reversing the result, so ties keep their row
        // order both ways: A 0.6, B 0.7, C 0.6 becomes B, A, C. The position in the pair takes no
        // part in the comparison.
        std::stable_sort(keyed.begin(), keyed.end(), [descending](const auto& a, const auto& b) {
            return descending ? b.first < a.first : a.first < b.first;
        });
        std::vector<MatchRef> sorted;
        sorted.reserve(rows.size());
        // Each position occurs once in `keyed`, so no row is moved from twice.
        for (const auto& k : keyed) sorted.push_back(std::move(rows[k.second]));
        rows = std::move(sorted);
    };
    if (rows.empty()) return;
    auto order = [&](auto key) { by_key(key, reverse); };
    auto value = [&](auto key) { by_key(key, !reverse); };  // largest first on the first click
    auto status_rank = [](const MatchFull& m) {
        const std::string& s = m.basic.status;
        return s == "live" ? 0 : s == "scheduled" ? 1 : s == "finished" ? 2 : 3;
    };
    if (col == "status") {
        order(status_rank);
    } else if (col == "time") {
        // The first number is the group: live, then not yet finished, then finished. Only the
        // middle group is ordered by start, with an unknown start at its end; the others tie and
        // keep their row order. A reversed sort turns the groups round as well.
        order([](const MatchFull& m) {
            if (m.basic.status == "live") return std::pair<int, long long>{0, 0};
            if (m.basic.status == "finished") return std::pair<int, long long>{2, 0};
            if (!m.basic.start_dt) return std::pair<int, long long>{1, std::numeric_limits<long long>::max()};
            const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                m.basic.start_dt->instant.time_since_epoch());
            return std::pair<int, long long>{1, secs.count()};
        });
    } else if (col == "home_away") {
        order([](const MatchFull& m) { return m.basic.home + " " + m.basic.away; });
    } else if (col == "league") {
        order([](const MatchFull& m) { return m.basic.league; });
    } else if (col == "prob_tb15") {
        value([](const MatchFull& m) { return m.prob_tb15; });
    } else if (col == "bb_total") {
        value([](const MatchFull& m) { return m.prob_bb_total; });
    } else if (col == "bb_winner") {
        value([](const MatchFull& m) { return m.prob_bb_winner; });
    } else if (col == "bb_handicap") {
        value([](const MatchFull& m) { return m.prob_bb_handicap; });
    } else if (col == "out_1x2") {
        // The index is asked first; a row outside its list, or a call without an index, falls back
        // to reading the record's JSON.
        value([index](const MatchFull& m) {
            const auto k = index ? index->json_key(m, MatchIndex::JsonKey::HomeWin) : std::nullopt;
            return k ? *k : home_win_prob(m);
        });
    } else if (col == "kelly") {
        value([index](const MatchFull& m) {
            const auto k = index ? index->json_key(m, MatchIndex::JsonKey::Kelly) : std::nullopt;
            return k ? *k : kelly_of(m);
        });
    } else if (col == "bb_conf") {
        value([index](const MatchFull& m) {
            const auto k = index ? index->json_key(m, MatchIndex::JsonKey::Confidence) : std::nullopt;
            // The cache holds doubles; the ranks 0 to 3 come back from them exactly.
            return k ? static_cast<int>(*k) : confidence_rank(m);
        });
    }
}

std::vector<MatchRef> table_rows(const MatchIndex& index, const FilterState& f,
                                 const std::optional<std::string>& sort_col, bool sort_reverse) {
    // The filter starts from list order each time, so the order of ties does not depend on earlier
    // sorts.
    std::vector<MatchRef> rows = filter_matches(index, f);
    if (sort_col) sort_matches(rows, *sort_col, sort_reverse, &index);
    return rows;
}

std::vector<std::string> league_list(const std::vector<MatchFull>& matches) {
    // The set drops duplicates and sorts by bytes, which for UTF-8 is code-point order.
    std::set<std::string> leagues;
    for (const MatchFull& m : matches) leagues.insert(m.basic.league);
    // filter_matches takes this same text to mean "no league filter", so both must change
    // together.
    std::vector<std::string> out{"Все лиги"};
    out.insert(out.end(), leagues.begin(), leagues.end());
    return out;
}

}  // namespace tp
