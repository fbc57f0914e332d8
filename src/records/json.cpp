/*
 * Turns JSON text into Json values and back, whole or in pieces. Reader moves one offset through a
 * borrowed text: value() dispatches on the next character, containers call it again one level
 * deeper, and a breach of the grammar ends in a throw. For a large array, json_split_array first
 * scans for element boundaries without parsing, and json_parse_array_part then reads one run of
 * elements and reports whether it ended where the next one begins. Writing goes the other way
 * through JsonTextWriter, which appends to the caller's string and shares its layout of reals with
 * repr_double.
 */
#include "records/json.h"

// The reader is a plain recursive-descent parser of RFC 8259 plus the bare words NaN,
// Infinity and -Infinity, building nlohmann::ordered_json directly. The writer follows
// Python's json.dumps layout (", " / ": " separators, indent with "," at line ends, lower-case
// \u escapes) so that files stay byte-compatible with those the program wrote before.

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "records/c_locale.h"
#include "records/utf8.h"

namespace tp {
namespace {

// Deep enough for every file of the program, shallow enough that hostile input cannot
// exhaust the stack.
constexpr int kMaxDepth = 512;

// Holds only a view, so the text must outlive the reader. pos_ is the index of the next unread
// byte. The methods that read a value expect it on the value's first character and leave it just
// past the last one; skipping blanks around a value is up to the caller.
class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    Json document() {
        if (s_.size() >= 3 && s_.substr(0, 3) == "\xEF\xBB\xBF")
            fail("unexpected UTF-8 byte order mark");
        skip_ws();
        Json v = value(0);
        skip_ws();
        // value() stops after one complete value, so leftovers show up here: 01 reads as 0 and the
        // remaining 1 is refused.
        if (pos_ != s_.size()) fail("extra data");
        return v;
    }

    /// The document's array elements one at a time; false (nothing handed over) when the
    /// document is not an array.
    bool each_element(const std::function<void(Json&&)>& each) {
        if (s_.size() >= 3 && s_.substr(0, 3) == "\xEF\xBB\xBF")
            fail("unexpected UTF-8 byte order mark");
        skip_ws();
        if (pos_ >= s_.size() || s_[pos_] != '[') return false;
        elements(0, each);
        skip_ws();
        if (pos_ != s_.size()) fail("extra data");
        return true;
    }

    /// One run of elements from `part.begin` (see json_parse_array_part).
    JsonPartEnd part_elements(const JsonArrayPart& part, std::size_t next_begin,
                              const std::function<void(Json&&)>& each) {
        // Starts in the middle of the full text, not in a cut-out piece, so offsets in error
        // messages still count from the start of the document.
        pos_ = part.begin;
        for (std::size_t n = 1;; ++n) {
            skip_ws();
            // Level 1 is the depth that elements(0, ...) gives these values, so the nesting limit
            // falls at the same place whether or not the array was split.
            each(value(1));
            skip_ws();
            if (pos_ < s_.size() && s_[pos_] == ',') {
                ++pos_;
                // The count ends a run only when another part follows; with next_begin at npos the
                // run goes on to the closing bracket. With count 3 and a following part, the comma
                // after the third element ends the loop.
                if (n < part.count || next_begin == std::string_view::npos) continue;
                skip_ws();
                // json_split_array records each begin after skipping blanks, as done here, so both
                // offsets name the first character of an element. A difference means the quick
                // scan and the parser disagree on where the elements lie.
                return pos_ == next_begin ? JsonPartEnd::next : JsonPartEnd::misaligned;
            }
            // The bracket may come before count elements were read; that too is returned as
            // array_end.
            if (pos_ < s_.size() && s_[pos_] == ']') {
                ++pos_;
                skip_ws();
                if (pos_ != s_.size()) fail("extra data");
                return JsonPartEnd::array_end;
            }
            fail("expecting ',' delimiter");
        }
    }

private:
    // The offset in the message is pos_ at the time of the call, a zero-based byte index and not a
    // character count.
    [[noreturn]] void fail(const std::string& what) const {
        throw JsonError(what + " at offset " + std::to_string(pos_));
    }

    void skip_ws() {
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }

    // Consumes the word only on a full match; a mismatch leaves pos_ alone. What follows the word
    // is not looked at: for nullx the caller meets the x and fails there.
    bool take(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    // Expects blanks to be skipped already. depth counts the containers around this value, 0 at
    // the top, and is checked before any recursion so that the stack use stays bounded. A case
    // whose word does not match breaks out to the common error at the end.
    Json value(int depth) {
        if (depth > kMaxDepth) fail("nesting too deep");
        if (pos_ >= s_.size()) fail("expecting value");
        switch (s_[pos_]) {
            case '{': return object(depth);
            case '[': return array(depth);
            case '"': return Json(string());
            case 't':
                if (take("true")) return Json(true);
                break;
            case 'f':
                if (take("false")) return Json(false);
                break;
            case 'n':
                if (take("null")) return Json(nullptr);
                break;
            case 'N':
                if (take("NaN")) return Json(std::numeric_limits<double>::quiet_NaN());
                break;
            case 'I':
                if (take("Infinity")) return Json(std::numeric_limits<double>::infinity());
                break;
            case '-':
                if (take("-Infinity")) return Json(-std::numeric_limits<double>::infinity());
                return number();
            default:
                if (s_[pos_] >= '0' && s_[pos_] <= '9') return number();
        }
        fail("expecting value");
    }

    Json object(int depth) {
        ++pos_;
        // Members are gathered first and moved into the object once: growing an ordered
        // object in place copies every member already in it (its keys are const).
        std::vector<std::pair<std::string, Json>> members;
        skip_ws();
        if (pos_ < s_.size() && s_[pos_] == '}') {
            ++pos_;
            return Json::object();
        }
        for (;;) {
            skip_ws();
            // This also runs after a comma, so a comma before the closing brace, as in {"a":1,},
            // is refused.
            if (pos_ >= s_.size() || s_[pos_] != '"')
                fail("expecting property name enclosed in double quotes");
            std::string key = string();
            skip_ws();
            if (pos_ >= s_.size() || s_[pos_] != ':') fail("expecting ':' delimiter");
            ++pos_;
            skip_ws();
            members.emplace_back(std::move(key), value(depth + 1));
            skip_ws();
            if (pos_ < s_.size() && s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < s_.size() && s_[pos_] == '}') {
                ++pos_;
                return build_object(members);
            }
            fail("expecting ',' delimiter");
        }
    }

    // A repeated name keeps its first place and takes the last value, as Python's dict does.
    static Json build_object(std::vector<std::pair<std::string, Json>>& members) {
        Json obj = Json::object();
        // ordered_map is a vector of pairs underneath. Appending to it directly avoids the linear
        // key search that its own insertion makes for each member.
        auto& map = obj.get_ref<Json::object_t&>();
        map.reserve(members.size());
        std::unordered_map<std::string_view, std::size_t> index;
        // Up to 16 members, a linear scan finds repeated names without the cost of a hash table;
        // from 17 on, the index keeps the work from growing with the square of the member count.
        const bool use_index = members.size() > 16;
        for (auto& [key, val] : members) {
            // map.size() stands for "not found". For {"a":1,"b":2,"a":3} the third pair finds
            // index 0, so a becomes 3 and stays ahead of b.
            std::size_t found = map.size();
            if (use_index) {
                if (auto it = index.find(key); it != index.end()) found = it->second;
            } else {
                for (std::size_t i = 0; i < map.size(); ++i)
                    if ((map.begin() + static_cast<std::ptrdiff_t>(i))->first == key) {
                        found = i;
                        break;
                    }
            }
            if (found < map.size()) {
                (map.begin() + static_cast<std::ptrdiff_t>(found))->second = std::move(val);
                continue;
            }
            map.emplace_back(std::move(key), std::move(val));
            // Stable: the storage was reserved, so the key does not move.
            if (use_index) index.emplace(map.back().first, map.size() - 1);
        }
        return obj;
    }

    Json array(int depth) {
        Json arr = Json::array();
        elements(depth, [&](Json&& v) { arr.push_back(std::move(v)); });
        return arr;
    }

    // The elements of the array at '[', each handed to `each` as it is read.
    template <class Each>
    void elements(int depth, Each&& each) {
        ++pos_;
        skip_ws();
        if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            return;
        }
        // Each round demands a value, which is why the empty array is dealt with before the loop
        // and why [1,] fails: value() does not accept the bracket after the comma.
        for (;;) {
            skip_ws();
            each(value(depth + 1));
            skip_ws();
            if (pos_ < s_.size() && s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < s_.size() && s_[pos_] == ']') {
                ++pos_;
                return;
            }
            fail("expecting ',' delimiter");
        }
    }

    // Shifts in four hex digits of either case, one nibble at a time. pos_ moves only when all
    // four are good, so an error names the offset of the first digit.
    unsigned hex4() {
        if (pos_ + 4 > s_.size()) fail("invalid \\uXXXX escape");
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = s_[pos_ + static_cast<std::size_t>(i)];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
            else fail("invalid \\uXXXX escape");
        }
        pos_ += 4;
        return v;
    }

    // Decodes up to the closing quote in three ways: escapes one by one, plain ASCII in runs, and
    // other characters through utf8_next, which checks them. The result is therefore UTF-8
    // whichever way a character was spelled.
    std::string string() {
        ++pos_;  // opening quote
        std::string out;
        for (;;) {
            if (pos_ >= s_.size()) fail("unterminated string");
            const auto c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c < 0x20) fail("invalid control character in string");
            if (c == '\\') {
                ++pos_;
                if (pos_ >= s_.size()) fail("unterminated string");
                const char e = s_[pos_++];
                switch (e) {
                    case '"': out += '"'; break;
                    case '\\': out += '\\'; break;
                    case '/': out += '/'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    case 'u': {
                        unsigned cp = hex4();
                        // A high surrogate with another escape behind it may be half of a pair.
                        // D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                        if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
                            const std::size_t save = pos_;
                            pos_ += 2;
                            const unsigned lo = hex4();
                            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                            } else {
                                // Not a pair after all: stepping back lets the second escape be
                                // decoded in its own turn, perhaps as the start of another pair.
                                pos_ = save;
                            }
                        }
                        // A lone surrogate has no UTF-8 form; keep the text readable.
                        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
                        utf8_append(out, static_cast<char32_t>(cp));
                        break;
                    }
                    // pos_ already stands past the escape letter; stepping back makes the error
                    // name that letter.
                    default: --pos_; fail("invalid \\escape");
                }
                continue;
            }
            if (c < 0x80) {
                // A run of plain characters at once: a long text is then allocated once, not
                // grown (and copied) step by step.
                std::size_t end = pos_ + 1;
                while (end < s_.size()) {
                    const auto d = static_cast<unsigned char>(s_[end]);
                    if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\') break;
                    ++end;
                }
                out.append(s_.data() + pos_, end - pos_);
                pos_ = end;
                continue;
            }
            const std::size_t start = pos_;
            // utf8_next moves pos_ past the character, so the original bytes can be copied from
            // start without encoding them again.
            if (utf8_next(s_, pos_) < 0) fail("invalid UTF-8 in string");
            out.append(s_.substr(start, pos_ - start));
        }
    }

    // Finds the end of the token by the JSON grammar before converting, because from_chars alone
    // would accept 01. Text that does not fit is left unread for the caller to refuse: 1.x yields
    // 1 and leaves .x behind.
    Json number() {
        const std::size_t start = pos_;
        if (s_[pos_] == '-') ++pos_;
        if (pos_ >= s_.size() || s_[pos_] < '0' || s_[pos_] > '9') fail("expecting value");
        if (s_[pos_] == '0') {
            ++pos_;
        } else {
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        }
        bool is_real = false;
        if (pos_ + 1 < s_.size() && s_[pos_] == '.' && s_[pos_ + 1] >= '0' && s_[pos_ + 1] <= '9') {
            is_real = true;
            ++pos_;
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            // Looks ahead with p and commits pos_ only when a digit follows, so 1e+ reads as the
            // integer 1 with e+ left over.
            std::size_t p = pos_ + 1;
            if (p < s_.size() && (s_[p] == '+' || s_[p] == '-')) ++p;
            if (p < s_.size() && s_[p] >= '0' && s_[p] <= '9') {
                is_real = true;
                while (p < s_.size() && s_[p] >= '0' && s_[p] <= '9') ++p;
                pos_ = p;
            }
        }
        const std::string_view tok = s_.substr(start, pos_ - start);
        const char* first = tok.data();
        const char* last = tok.data() + tok.size();
        if (!is_real) {
            // Signed is tried first, then unsigned for the range above it: 9223372036854775808
            // misses int64 but fits uint64. A negative number below the int64 range fails both,
            // since from_chars takes no minus sign for unsigned types, and becomes a real.
            std::int64_t i = 0;
            auto r = std::from_chars(first, last, i);
            if (r.ec == std::errc() && r.ptr == last) return Json(i);
            std::uint64_t u = 0;
            r = std::from_chars(first, last, u);
            if (r.ec == std::errc() && r.ptr == last) return Json(u);
            // Beyond 64 bits: fall through and keep it as the nearest real.
        }
        double d = 0.0;
        auto r = std::from_chars(first, last, d);
        if (r.ec == std::errc::result_out_of_range) {
            // Overflow gives ±inf and underflow ±0, as Python's float() does.
            const std::string copy(tok);
            // strtod_l needs a terminated string, which a view into the text is not, hence the
            // copy. The fixed locale keeps the point as the decimal sign whatever the process
            // locale is.
            d = strtod_l(copy.c_str(), nullptr, c_locale());
        } else if (r.ec != std::errc() || r.ptr != last) {
            fail("invalid number");
        }
        return Json(d);
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

// The shortest round-trip digits of a finite `v` laid out as Python's repr does, written to
// `out` (room for 32 characters); returns the length.
std::size_t repr_finite(double v, char* out) {
    // Scientific form first, e.g. "-1.2345e-05", then positional for decimal exponents
    // -4 <= e < 16, otherwise e-notation with a signed exponent of at least two digits.
    char buf[40];
    // This yields the fewest digits that read back as v, so the rest of the function only
    // rearranges digits and never rounds.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const char* p = buf;
    char* o = out;
    if (*p == '-') {
        *o++ = '-';
        ++p;
    }
    const char* e = p;
    while (*e != 'e') ++e;
    // Collects the significant digits without the point: 1.2345e-05 leaves 12345 with nd = 5 and
    // exp10 = -5. The shortest form of a double has at most 17 digits, so the array has room to
    // spare.
    char digits[24];
    int nd = 0;
    for (const char* q = p; q < e; ++q)
        if (*q != '.') digits[nd++] = *q;
    int exp10 = 0;
    // from_chars rejects a leading plus sign, so it is stepped over; a minus sign is read as part
    // of the number.
    std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), r.ptr, exp10);
    const auto put = [&o](const char* from, int n) {
        for (int i = 0; i < n; ++i) *o++ = from[i];
    };
    if (exp10 >= -4 && exp10 < 16) {
        if (exp10 < 0) {
            *o++ = '0';
            *o++ = '.';
            // 0.00012 arrives as digits 12 with exp10 = -4, so three zeros follow the point and
            // then 12.
            for (int i = 0; i < -exp10 - 1; ++i) *o++ = '0';
            put(digits, nd);
        } else if (exp10 + 1 >= nd) {
            put(digits, nd);
            // A whole number is padded up to its units place and given ".0", which keeps it a real
            // when read back: digit 1 with exp10 = 2 becomes 100.0.
            for (int i = 0; i < exp10 + 1 - nd; ++i) *o++ = '0';
            *o++ = '.';
            *o++ = '0';
        } else {
            // The point falls inside the digits: 12345 with exp10 = 2 splits into 123 and 45,
            // giving 123.45.
            put(digits, exp10 + 1);
            *o++ = '.';
            put(digits + exp10 + 1, nd - exp10 - 1);
        }
        return static_cast<std::size_t>(o - out);
    }
    *o++ = digits[0];
    if (nd > 1) {
        *o++ = '.';
        put(digits + 1, nd - 1);
    }
    *o++ = 'e';
    *o++ = exp10 < 0 ? '-' : '+';
    const int a = exp10 < 0 ? -exp10 : exp10;
    // Pads one-digit exponents, as in 1e-05; an exponent of three digits, such as 308, is written
    // in full.
    if (a < 10) *o++ = '0';
    o = std::to_chars(o, o + 4, a).ptr;
    return static_cast<std::size_t>(o - out);
}

}  // namespace

Json json_parse(std::string_view text) {
    return Reader(text).document();
}

// Scans once for the first character of each element, tracking only strings and bracket depth,
// then divides the elements into runs of nearly equal count. An empty result means no split: fewer
// than two parts asked for, a byte order mark, no array, an empty one, or too few elements. The
// grammar is not checked here; that is left to the parser that reads the parts.
std::vector<JsonArrayPart> json_split_array(std::string_view s, std::size_t parts, std::size_t min_count) {
    std::vector<JsonArrayPart> out;
    if (parts < 2 || (s.size() >= 3 && s.substr(0, 3) == "\xEF\xBB\xBF")) return out;
    const auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::size_t pos = 0;
    while (pos < s.size() && is_ws(s[pos])) ++pos;
    if (pos >= s.size() || s[pos] != '[') return out;
    ++pos;
    while (pos < s.size() && is_ws(s[pos])) ++pos;
    if (pos >= s.size() || s[pos] == ']') return out;
    std::vector<std::size_t> starts{pos};
    int depth = 0;
    while (pos < s.size()) {
        const char c = s[pos];
        // Brackets and commas inside a string must not count as structure, so the string is jumped
        // over whole.
        if (c == '"') {
            // To the closing quote: one with an even run of backslashes before it.
            for (;;) {
                const void* q = std::memchr(s.data() + pos + 1, '"', s.size() - pos - 1);
                if (!q) {
                    pos = s.size();
                    break;
                }
                pos = static_cast<std::size_t>(static_cast<const char*>(q) - s.data());
                // The opening quote stops this walk at the latest. One backslash before the quote
                // means the quote is escaped and the search goes on; two are an escaped backslash,
                // so the quote closes the string.
                std::size_t b = pos;
                while (s[b - 1] == '\\') --b;
                if ((pos - b) % 2 == 0) break;
            }
            ++pos;
        } else if (c == '{' || c == '[') {
            ++depth;
            ++pos;
        } else if (c == '}' || c == ']') {
            if (depth == 0) break;  // the array's end
            --depth;
            ++pos;
        } else if (c == ',' && depth == 0) {
            ++pos;
            while (pos < s.size() && is_ws(s[pos])) ++pos;
            if (pos < s.size()) starts.push_back(pos);
        } else {
            ++pos;
        }
    }
    // Keeps at least min_count elements in each run; a min_count of 0 is taken as 1 to avoid
    // dividing by zero. Ten elements with parts = 4 and min_count = 3 give n = 3.
    const std::size_t n = std::min(parts, starts.size() / std::max<std::size_t>(min_count, 1));
    if (n < 2) return out;
    for (std::size_t i = 0; i < n; ++i) {
        // Neighbouring runs share their bounds, so no element is skipped or taken twice: ten
        // elements in three runs start at 0, 3 and 6 and hold 3, 3 and 4.
        const std::size_t first = starts.size() * i / n, last = starts.size() * (i + 1) / n;
        out.push_back({starts[first], last - first});
    }
    return out;
}

JsonPartEnd json_parse_array_part(std::string_view text, const JsonArrayPart& part, std::size_t next_begin,
                                  const std::function<void(Json&&)>& each) {
    return Reader(text).part_elements(part, next_begin, each);
}

bool json_parse_array_elements(std::string_view text, const std::function<void(Json&&)>& each) {
    return Reader(text).each_element(each);
}

std::optional<Json> json_try_parse(std::string_view text, std::string* error) {
    // The handler takes any std::exception, so a failed allocation also ends as nullopt and not
    // only a JsonError. On success *error is left as it was.
    try {
        return json_parse(text);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
}

// An indent overrides compact_separators: items are then parted by a bare comma, because a line
// break follows, while names keep ": ". The writer refers to the caller's string, which must
// outlive it.
JsonTextWriter::JsonTextWriter(std::string& out, const JsonWriteOptions& o) : o_(o), out_(out) {
    if (o_.indent < 0 && o_.compact_separators) {
        item_sep_ = ",";
        key_sep_ = ":";
    } else if (o_.indent >= 0) {
        item_sep_ = ",";
    }
}

// level is the nesting of v itself and matters only for indented output. The text is appended as
// the walk proceeds, so a throw from deep inside leaves the part written so far in the buffer.
void JsonTextWriter::value(const Json& v, int level) {
    switch (v.type()) {
        case Json::value_t::null: out_ += "null"; break;
        case Json::value_t::boolean: out_ += v.get<bool>() ? "true" : "false"; break;
        case Json::value_t::number_integer: integer(v.get<std::int64_t>()); break;
        case Json::value_t::number_unsigned: {
            char buf[24];
            out_.append(buf, std::to_chars(buf, buf + sizeof buf, v.get<std::uint64_t>()).ptr);
            break;
        }
        case Json::value_t::number_float: real(v.get<double>()); break;
        case Json::value_t::string: string(v.get_ref<const std::string&>()); break;
        case Json::value_t::array: array(v, level); break;
        case Json::value_t::object: object(v, level); break;
        case Json::value_t::binary: throw JsonError("Object of type bytes is not JSON serializable");
        case Json::value_t::discarded: throw JsonError("discarded value cannot be written");
    }
}

void JsonTextWriter::newline(int level) {
    if (o_.indent < 0) return;
    out_ += '\n';
    // Indent 2 at level 3 gives six spaces; indent 0 gives the line break alone.
    out_.append(static_cast<std::size_t>(o_.indent) * static_cast<std::size_t>(level), ' ');
}

void JsonTextWriter::real(double d) {
    // Non-finite values must be sorted out first, because repr_finite searches for an exponent
    // letter that their text does not have.
    if (std::isnan(d)) {
        out_ += "NaN";
    } else if (std::isinf(d)) {
        out_ += d > 0 ? "Infinity" : "-Infinity";
    } else {
        char buf[40];
        out_.append(buf, repr_finite(d, buf));
    }
}

void JsonTextWriter::integer(std::int64_t v) {
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void JsonTextWriter::array(const Json& v, int level) {
    if (v.empty()) {
        out_ += "[]";
        return;
    }
    out_ += '[';
    bool first = true;
    for (const auto& e : v) {
        if (!first) out_ += item_sep_;
        first = false;
        newline(level + 1);
        value(e, level + 1);
    }
    // The closing bracket returns to the array's own level, while its elements stand one deeper.
    // Empty arrays returned earlier and so stay [] even with an indent.
    newline(level);
    out_ += ']';
}

void JsonTextWriter::object(const Json& v, int level) {
    if (v.empty()) {
        out_ += "{}";
        return;
    }
    out_ += '{';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out_ += item_sep_;
        first = false;
        newline(level + 1);
        string(it.key());
        out_ += key_sep_;
        value(it.value(), level + 1);
    }
    newline(level);
    out_ += '}';
}

// Writes just the low 16 bits of u, so string() has to split characters beyond that range into two
// calls.
void JsonTextWriter::hex_escape(unsigned u) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char e[6] = {'\\', 'u', kHex[(u >> 12) & 0xF], kHex[(u >> 8) & 0xF], kHex[(u >> 4) & 0xF],
                       kHex[u & 0xF]};
    out_.append(e, sizeof e);
}

void JsonTextWriter::string(std::string_view s) {
    out_ += '"';
    // Bytes that need no escape are appended in runs; `run` is where the pending run starts.
    std::size_t pos = 0, run = 0;
    // flush does not move run; after writing a replacement, the code below sets run past the bytes
    // replaced, or they would be appended a second time.
    const auto flush = [&](std::size_t end) { out_.append(s.data() + run, end - run); };
    while (pos < s.size()) {
        const auto c = static_cast<unsigned char>(s[pos]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            ++pos;
            continue;
        }
        if (c >= 0x80) {
            const std::size_t start = pos;
            // Two-byte sequences (Cyrillic, Latin accents) are checked here; utf8_next does
            // the rest.
            if (c >= 0xC2 && c <= 0xDF && pos + 1 < s.size() &&
                (static_cast<unsigned char>(s[pos + 1]) & 0xC0) == 0x80 && !o_.ensure_ascii) {
                pos += 2;
                continue;
            }
            const long cp = utf8_next(s, pos);
            if (cp < 0) throw JsonError("text is not valid UTF-8 at byte " + std::to_string(start));
            // The character is valid and may stand as it is, so its bytes simply stay in the
            // pending run.
            if (!o_.ensure_ascii) continue;
            flush(start);
            if (cp < 0x10000) {
                hex_escape(static_cast<unsigned>(cp));
            } else {
                // Reverses the reader's pairing: 0x1F600 leaves v = 0xF600, whose bits above the
                // low ten give D83D and whose low ten give DE00.
                const auto v = static_cast<unsigned>(cp) - 0x10000;
                hex_escape(0xD800 + (v >> 10));
                hex_escape(0xDC00 + (v & 0x3FF));
            }
            run = pos;
            continue;
        }
        if (c == 0x7F && !o_.ensure_ascii) {
            ++pos;
            continue;
        }
        flush(pos);
        switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            case '\b': out_ += "\\b"; break;
            case '\f': out_ += "\\f"; break;
            default: hex_escape(c);
        }
        run = ++pos;
    }
    flush(pos);
    out_ += '"';
}

std::string json_dump(const Json& value, const JsonWriteOptions& options) {
    std::string out;
    JsonTextWriter(out, options).value(value, 0);
    return out;
}

std::string repr_double(double v) {
    // These lower-case words follow Python's repr; real() writes NaN and Infinity for JSON
    // instead.
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[40];
    return std::string(buf, repr_finite(v, buf));
}

bool json_truthy(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer()) return v.get<std::int64_t>() != 0;
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() != 0;
    // NaN compares unequal to zero and so counts as true, while -0.0 counts as false.
    if (v.is_number_float()) return v.get<double>() != 0.0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    return !v.empty();
}

std::string json_text(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "None";
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    if (v.is_number_float()) return repr_double(v.get<double>());
    // Integers, lists and objects end up here. Inside a container the JSON spelling holds, so a
    // list with one null gives [null], whereas a bare null gives None.
    return json_dump(v);
}

const Json& json_member(const Json& obj, std::string_view key) {
    // One shared null answers both kinds of miss, so a caller cannot tell a missing key from a
    // stored null.
    static const Json absent;
    if (!obj.is_object()) return absent;
    auto it = obj.find(key);
    return it == obj.end() ? absent : *it;
}

}  // namespace tp
