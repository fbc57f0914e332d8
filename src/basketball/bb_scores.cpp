#include "basketball/bb_scores.h"

#include <algorithm>
#include <chrono>

#include "basketball/bb_html.h"
#include "basketball/bb_selectors.h"
#include "basketball/bb_site.h"
#include "basketball/bb_text.h"

namespace tp {

BbListCache BB_LIST_CACHE;

std::vector<BB_Match> BbListCache::list_for(const std::string& date_path) {
    const std::string key = date_path.empty() ? "today" : date_path;
    {
        std::lock_guard lock(mu_);
        auto it = lists_.find(key);
        if (it != lists_.end()) return it->second;
    }
    // Read outside the lock: a page read may take many seconds. An error stores nothing.
    std::vector<BB_Match> list = BB_fetch_match_list(date_path);
    std::lock_guard lock(mu_);
    return lists_.emplace(key, std::move(list)).first->second;
}

void BbListCache::clear() {
    std::lock_guard lock(mu_);
    lists_.clear();
}

bool BbListCache::contains(const std::string& key) const {
    std::lock_guard lock(mu_);
    return lists_.count(key) != 0;
}

std::vector<BB_Match> BB_list_for_date(const std::string& date_path) { return BB_LIST_CACHE.list_for(date_path); }

namespace {

bool _digit(char32_t c) { return c >= U'0' && c <= U'9'; }

std::optional<int> _decimal_int(const std::string& s) {
    const std::string t = bb_strip(s);
    std::size_t i = 0;
    if (i < t.size() && t[i] == '+') ++i;
    if (i == t.size()) return std::nullopt;
    long v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
        v = v * 10 + (t[i] - '0');
        if (v > 1000000000L) return std::nullopt;
    }
    return static_cast<int>(v);
}

std::vector<std::string> _split_score(const std::string& score) {
    std::vector<std::string> parts(1);
    for (char c : score) {
        if (c == ':' || c == '-') parts.emplace_back();
        else parts.back().push_back(c);
    }
    return parts;
}

// Digits from position i (at most `max_len`); returns the count read, value in *v.
std::size_t _read_digits(const std::u32string& s, std::size_t i, std::size_t max_len, int* v) {
    std::size_t n = 0;
    *v = 0;
    while (i + n < s.size() && n < max_len && _digit(s[i + n])) {
        *v = *v * 10 + static_cast<int>(s[i + n] - U'0');
        ++n;
    }
    return n;
}

std::size_t _digit_run(const std::u32string& s, std::size_t i) {
    std::size_t n = 0;
    while (i + n < s.size() && _digit(s[i + n])) ++n;
    return n;
}

std::size_t _skip_spaces(const std::u32string& s, std::size_t i) {
    while (i < s.size() && bb_is_space(s[i])) ++i;
    return i;
}

// "\s*[:\-]\s*" then digits: position of the second number or npos.
std::size_t _separator(const std::u32string& s, std::size_t i) {
    i = _skip_spaces(s, i);
    if (i >= s.size() || (s[i] != U':' && s[i] != U'-')) return std::u32string::npos;
    i = _skip_spaces(s, i + 1);
    return i < s.size() && _digit(s[i]) ? i : std::u32string::npos;
}

// marker + "[^0-9]{0,30}(\d{1,3})\s*[:\-]\s*(\d{1,3})" at the first place it matches, where
// the gap holds no letters: "Итог: 88 - 77" names a score, "Финал. Начало в 19:30" does not.
std::optional<std::pair<int, int>> _after_marker(const std::u32string& text, const std::u32string& marker) {
    for (std::size_t pos = text.find(marker); pos != std::u32string::npos; pos = text.find(marker, pos + 1)) {
        std::size_t i = pos + marker.size();
        std::size_t gap = 0;
        while (i < text.size() && !_digit(text[i]) && gap <= 30) ++i, ++gap;
        if (gap > 30 || i >= text.size()) continue;
        bool words_between = false;
        for (std::size_t k = pos + marker.size(); k < i; ++k) words_between = words_between || bb_is_word(text[k]);
        if (words_between) continue;
        const std::size_t run = _digit_run(text, i);
        if (run > 3) continue;
        int a = 0;
        _read_digits(text, i, 3, &a);
        const std::size_t j = _separator(text, i + run);
        if (j == std::u32string::npos) continue;
        int b = 0;
        _read_digits(text, j, 3, &b);
        return std::pair{a, b};
    }
    return std::nullopt;
}

bool _plausible(int a, int b) { return a + b > 0 && std::max(a, b) <= 250; }

// Whether the digits at `i` follow a start-time word ("Начало в 19:30", "tip-off 20:00").
bool _after_time_word(const std::u32string& text, std::size_t i) {
    std::size_t end = i;
    while (end > 0 && !bb_is_word(text[end - 1]) && text[end - 1] != U'-') --end;
    std::size_t begin = end;
    while (begin > 0 && (bb_is_word(text[begin - 1]) || text[begin - 1] == U'-')) --begin;
    static const std::u32string kTimeWords[] = {U"в", U"В", U"Начало", U"начало", U"tip-off", U"at", U"Start", U"start"};
    const std::u32string word = text.substr(begin, end - begin);
    for (const auto& w : kTimeWords) {
        if (word == w) return true;
    }
    return false;
}

// "\b(\d{2,3})\s*[:\-]\s*(\d{2,3})\b" at its first match that reads as a score: in range, and
// not a start time.
std::optional<std::pair<int, int>> _bare_score(const std::u32string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!_digit(text[i]) || (i > 0 && bb_is_word(text[i - 1]))) continue;
        const std::size_t run = _digit_run(text, i);
        if (run < 2 || run > 3) continue;
        const std::size_t j = _separator(text, i + run);
        if (j == std::u32string::npos) continue;
        const std::size_t run_b = _digit_run(text, j);
        if (run_b < 2 || run_b > 3) continue;
        if (j + run_b < text.size() && bb_is_word(text[j + run_b])) continue;
        int a = 0;
        int b = 0;
        _read_digits(text, i, 3, &a);
        _read_digits(text, j, 3, &b);
        if (!_plausible(a, b) || _after_time_word(text, i)) continue;
        return std::pair{a, b};
    }
    return std::nullopt;
}

}  // namespace

std::optional<BbScore> BB_score_from_list(const std::string& url) {
    const std::chrono::sys_days today{BB_SCRAPER()->today()};
    std::vector<std::string> dates = {""};
    for (int back = 0; back <= 4; ++back) {
        dates.push_back(bb_day_text(std::chrono::year_month_day{today - std::chrono::days{back}}));
    }
    for (const auto& d : dates) {
        try {
            for (const BB_Match& rec : BB_list_for_date(d)) {
                if (rec.url != url || rec.data_type != "ended" || rec.score.empty()) continue;
                const auto parts = _split_score(rec.score);
                if (parts.size() == 2) {
                    const auto a = _decimal_int(parts[0]);
                    const auto b = _decimal_int(parts[1]);
                    if (a && b) return BbScore{*a, *b, false};
                }
                if (rec.winner == 1) return BbScore{1, 0, true};
                if (rec.winner == 2) return BbScore{0, 1, true};
            }
        } catch (...) {
            // A day whose list cannot be read is passed over; the next day may hold the game.
        }
    }
    return std::nullopt;
}

bool bb_page_says_finished(const std::string& page_text) {
    const std::u32string text = bb_utf8_decode(page_text);
    // Words that say the game is over; "Final"/"Финал" are left out, as they also name a
    // tournament stage ("Final Four", "Финал. Начало в 19:30").
    static const std::u32string kFinished[] = {U"Завершён", U"завершён", U"Завершен", U"завершен",
                                               U"Окончен",  U"окончен",  U"Finished", U"finished"};
    for (const auto& f : kFinished) {
        for (std::size_t pos = text.find(f); pos != std::u32string::npos; pos = text.find(f, pos + 1)) {
            // A whole word's start: "незавершённый" is the opposite.
            if (pos == 0 || !bb_is_word(text[pos - 1])) return true;
        }
    }
    return false;
}

std::optional<BbScore> bb_score_from_page_text(const std::string& page_text) {
    const std::string cleaned = BB_clean(page_text);
    if (!bb_page_says_finished(cleaned)) return std::nullopt;
    const std::u32string text = bb_utf8_decode(cleaned);
    static const std::u32string kMarkers[] = {U"Итог", U"Финал", U"Final", U"Счёт"};
    for (const auto& marker : kMarkers) {
        const auto m = _after_marker(text, marker);
        if (m && _plausible(m->first, m->second)) return BbScore{m->first, m->second, false};
    }
    if (const auto m = _bare_score(text)) return BbScore{m->first, m->second, false};
    return std::nullopt;
}

std::optional<BbScore> BB_score_from_detail(const std::string& url) {
    const auto page = BB_get(url);
    if (!page || page->empty()) return std::nullopt;
    const HtmlDocument soup(*page);
    // The page's own text, without the teams' recent games: their rows carry scores and
    // statuses of other games.
    const std::string own_text = html_text_except(soup.root(), soup.select(bb_sel::DETAIL_OTHER_GAMES));
    // An unplayed or live game has no result yet: it stays pending and is asked again later.
    if (!bb_page_says_finished(BB_clean(own_text))) return std::nullopt;
    std::vector<int> nums;
    auto elements = soup.select(bb_sel::DETAIL_SCORE);
    if (elements.size() > 2) elements.resize(2);
    for (HtmlNode el : elements) {
        std::u32string compact;
        for (char32_t c : bb_utf8_decode(html_text(el))) {
            if (!bb_is_space(c)) compact.push_back(c);
        }
        int v = 0;
        if (_read_digits(compact, 0, 3, &v) > 0) nums.push_back(v);
    }
    if (nums.size() == 2 && _plausible(nums[0], nums[1])) return BbScore{nums[0], nums[1], false};
    return bb_score_from_page_text(own_text);
}

std::optional<BbScore> BB_fetch_final_score(const std::string& url) {
    if (auto s = BB_score_from_list(url)) return s;
    return BB_score_from_detail(url);
}

}  // namespace tp
