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

// marker + "[^0-9]{0,30}(\d{1,3})\s*[:\-]\s*(\d{1,3})" at the first place it matches.
std::optional<std::pair<int, int>> _after_marker(const std::u32string& text, const std::u32string& marker) {
    for (std::size_t pos = text.find(marker); pos != std::u32string::npos; pos = text.find(marker, pos + 1)) {
        std::size_t i = pos + marker.size();
        std::size_t gap = 0;
        while (i < text.size() && !_digit(text[i]) && gap <= 30) ++i, ++gap;
        if (gap > 30 || i >= text.size()) continue;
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

// "\b(\d{2,3})\s*[:\-]\s*(\d{2,3})\b" at its first match.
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

std::optional<BbScore> bb_score_from_page_text(const std::string& page_text) {
    const std::u32string text = bb_utf8_decode(BB_clean(page_text));
    static const std::u32string kFinished[] = {U"Завершена", U"Завершён", U"Окончен", U"Finished", U"Final"};
    bool finished = false;
    for (const auto& f : kFinished) finished = finished || text.find(f) != std::u32string::npos;
    static const std::u32string kMarkers[] = {U"Итог", U"Финал", U"Final", U"Счёт"};
    for (const auto& marker : kMarkers) {
        const auto m = _after_marker(text, marker);
        if (m && m->first <= 250 && m->second <= 250 && m->first + m->second > 0) {
            return BbScore{m->first, m->second, false};
        }
    }
    if (finished) {
        if (const auto m = _bare_score(text)) return BbScore{m->first, m->second, false};
    }
    return std::nullopt;
}

std::optional<BbScore> BB_score_from_detail(const std::string& url) {
    const auto page = BB_get(url);
    if (!page || page->empty()) return std::nullopt;
    const HtmlDocument soup(*page);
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
    if (nums.size() == 2 && nums[0] + nums[1] > 0 && std::max(nums[0], nums[1]) <= 250) {
        return BbScore{nums[0], nums[1], false};
    }
    return bb_score_from_page_text(html_text(soup.root()));
}

std::optional<BbScore> BB_fetch_final_score(const std::string& url) {
    if (auto s = BB_score_from_list(url)) return s;
    return BB_score_from_detail(url);
}

}  // namespace tp
