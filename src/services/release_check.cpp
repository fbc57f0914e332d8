/*
 * Finds out whether a newer release exists and which address may be opened for it. Version texts
 * are parsed into parts and ordered step by step, and feed and download addresses have to pass
 * form checks before use. The update check looks at the user's switch first, then at an answer
 * stored less than a day ago, and only then asks the feed, with retries, and stores what it learns
 * in the settings. Tags and links pass the same checks whether they come from the feed or from the
 * settings. A failed attempt is retried, while an answer of the wrong shape ends the lookup at
 * once.
 */
#include "services/release_check.h"

#include <cmath>

#include <openssl/evp.h>

#include "app/logging.h"
#include "app/settings.h"
#include "net/http_client.h"
#include "records/json.h"
#include "records/utf8.h"

namespace tp {

// ---- versions ----

namespace {

// Gives each number one form, which compare_numbers relies on: "007" becomes "7", and "000" or an
// empty text becomes "0". Numbers stay text, so none can overflow.
std::string strip_zeros(std::string digits) {
    const std::size_t nz = digits.find_first_not_of('0');
    return nz == std::string::npos ? "0" : digits.substr(nz);
}

// Digit texts without leading zeros, compared as numbers of any length.
int compare_numbers(const std::string& a, const std::string& b) {
    // Without leading zeros the longer text is the larger number: "10" beats "9" by length
    // although it sorts lower as text. Equal lengths compare digit by digit.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// False for an empty text, which lets simple_parts refuse "1." and "".
bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// One step of the order: the stage (what kind of value is there) first, then the number.
struct Step {
    int rank;
    std::string number;
};

// The number counts only between equal ranks, so a missing value never competes by its placeholder
// "0".
int compare_steps(const Step& a, const Step& b) {
    if (a.rank != b.rank) return a.rank < b.rank ? -1 : 1;
    return compare_numbers(a.number, b.number);
}

// Present values use ranks 0 to 2, so both limits must stay outside that range.
constexpr int BELOW = -100;  // sorts before every value of the step
constexpr int ABOVE = 100;   // sorts after every value

}  // namespace

namespace {

// A left-to-right reader of the version grammar: one look at each character, no recursion,
// so a text of any length costs only its length (std::regex recursed once per character).
class VersionScanner {
public:
    // Keeps only a view: the scanned text must outlive the scanner.
    explicit VersionScanner(std::string_view s) : s_(s) {}

    bool at_end() const { return i_ == s_.size(); }
    void skip_blanks() {
        while (i_ < s_.size() && is_blank(s_[i_])) ++i_;
    }
    // Only the input is folded to lower case, so `c` must be given in lower case: take('v')
    // accepts "V" as well.
    bool take(char c) {
        if (i_ < s_.size() && lower(s_[i_]) == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool peek_digit(std::size_t ahead = 0) const {
        return i_ + ahead < s_.size() && s_[i_ + ahead] >= '0' && s_[i_ + ahead] <= '9';
    }
    bool peek_separator() const { return i_ < s_.size() && is_separator(s_[i_]); }
    // At least one digit or nothing; without a digit the position does not move.
    std::optional<std::string> digits() {
        const std::size_t b = i_;
        while (peek_digit()) ++i_;
        if (b == i_) return std::nullopt;
        return std::string(s_.substr(b, i_ - b));
    }
    /// The first of `words` (longest first) at the current place, after one optional
    /// separator; nothing is consumed when none is there.
    std::optional<std::string> keyword(std::initializer_list<std::string_view> words) {
        // Remembered so that a separator is given back when no word follows it. The longest-first
        // order matters: with "a" ahead of "alpha", the text "alpha1" would stop at "a" and leave
        // "lpha1" unread.
        const std::size_t b = i_;
        if (peek_separator()) ++i_;
        for (std::string_view w : words)
            if (matches_at(i_, w)) {
                i_ += w.size();
                return std::string(w);
            }
        i_ = b;
        return std::nullopt;
    }
    /// One optional separator, then optional digits.
    std::optional<std::string> trailing_number() {
        // The separator stays consumed even when no digit follows. In "1.0a.dev1" the second "."
        // is taken here, and "dev" is then read without one, as keyword allows.
        if (peek_separator()) ++i_;
        return digits();
    }
    /// [a-z0-9]+ joined by single separators.
    std::optional<std::string> label() {
        const std::size_t b = i_;
        for (;;) {
            const std::size_t part = i_;
            while (i_ < s_.size() && is_alnum(s_[i_])) ++i_;
            if (i_ == part) return std::nullopt;  // empty part: no match
            // A separator is taken only with a letter or digit behind it. In "ab." the "." stays
            // unread, and the parser's end check then refuses the text.
            if (!(peek_separator() && i_ + 1 < s_.size() && is_alnum(s_[i_ + 1]))) break;
            ++i_;
        }
        return std::string(s_.substr(b, i_ - b));
    }

private:
    static bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
    static bool is_separator(char c) { return c == '.' || c == '-' || c == '_'; }
    static bool is_alnum(char c) {
        return (c >= '0' && c <= '9') || (lower(c) >= 'a' && lower(c) <= 'z');
    }
    static char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
    bool matches_at(std::size_t at, std::string_view w) const {
        // The position never passes the end of the text, so this subtraction cannot wrap.
        if (s_.size() - at < w.size()) return false;
        for (std::size_t k = 0; k < w.size(); ++k)
            if (lower(s_[at + k]) != w[k]) return false;
        return true;
    }

    // View and position are the whole state. The parser looks ahead on a copy and assigns it back
    // only when the attempt succeeds.
    std::string_view s_;
    std::size_t i_ = 0;
};

}  // namespace

// Reads epoch, release, pre-release, post-release, development number and local label in that
// order, then builds the normalised result. Only the first number is required.
// "v1!2.0.0rc1.post2.dev3+Ab.01" gives epoch 1, release [2], pre (2, "1"), post 2, dev 3 and local
// ["ab", "01"]. Text that does not fit the grammar gives nullopt.
std::optional<StandardVersion> parse_standard_version(std::string_view text) {
    VersionScanner in(text);
    in.skip_blanks();
    in.take('v');
    std::optional<std::string> first = in.digits();
    if (!first) return std::nullopt;
    std::optional<std::string> epoch;
    // The first number turns out to be an epoch only once "!" follows; a release number must then
    // come after it.
    if (in.take('!')) {
        epoch = first;
        first = in.digits();
        if (!first) return std::nullopt;
    }
    std::string release = *first;
    while (true) {
        // ".N" continues the release; a "." before anything else belongs to what follows.
        VersionScanner probe = in;
        if (!probe.take('.') || !probe.peek_digit()) break;
        in = probe;
        release += "." + *in.digits();
    }
    std::optional<std::string> pre_word, pre_number;
    if ((pre_word = in.keyword({"alpha", "beta", "preview", "pre", "rc", "a", "b", "c"})))
        pre_number = in.trailing_number();
    std::optional<std::string> post_dash, post_word, post_number;
    {
        // "-1" directly after the release or pre-release is the short form of a post-release. The
        // copy is needed because "-" may also stand before a word, as in "1.0-post1" or
        // "1.0-dev1", where it must still be there for keyword.
        VersionScanner probe = in;
        if (probe.take('-') && probe.peek_digit()) {
            in = probe;
            post_dash = in.digits();
        } else if ((post_word = in.keyword({"post", "rev", "r"}))) {
            post_number = in.trailing_number();
        }
    }
    std::optional<std::string> dev_word, dev_number;
    if ((dev_word = in.keyword({"dev"}))) dev_number = in.trailing_number();
    std::optional<std::string> local;
    if (in.take('+')) {
        local = in.label();
        if (!local) return std::nullopt;
    }
    // Blanks may surround the version; any other text left over refuses the whole.
    in.skip_blanks();
    if (!in.at_end()) return std::nullopt;

    StandardVersion v;
    if (epoch) v.epoch = strip_zeros(*epoch);
    std::size_t b = 0;
    // The release begins and ends with a digit, so no part is empty. After the last part `b` is
    // size + 1, which ends the loop.
    while (b <= release.size()) {
        std::size_t dot = release.find('.', b);
        if (dot == std::string::npos) dot = release.size();
        v.release.push_back(strip_zeros(release.substr(b, dot - b)));
        b = dot + 1;
    }
    while (v.release.size() > 1 && v.release.back() == "0") v.release.pop_back();
    // A release of nothing but zeros becomes empty, so "0" and "0.0" have the same form; the
    // comparison reads absent parts as "0".
    if (v.release.size() == 1 && v.release.back() == "0") v.release.clear();
    if (pre_word) {
        const std::string& l = *pre_word;
        // Spellings of one stage share a number: a and alpha are 0, b and beta 1, while rc, c, pre
        // and preview are 2.
        const int kind = (l == "a" || l == "alpha") ? 0 : (l == "b" || l == "beta") ? 1 : 2;
        // A stage word without a number counts as 0, so "1.0rc" equals "1.0rc0"; post and dev
        // follow the same rule.
        v.pre = std::make_pair(kind, pre_number ? strip_zeros(*pre_number) : std::string("0"));
    }
    if (post_dash) v.post = strip_zeros(*post_dash);
    else if (post_word) v.post = post_number ? strip_zeros(*post_number) : std::string("0");
    if (dev_word) v.dev = dev_number ? strip_zeros(*dev_number) : std::string("0");
    if (local) {
        const std::string l = lower_ascii(*local);
        std::size_t at = 0;
        while (at <= l.size()) {
            std::size_t e = l.find_first_of("-_.", at);
            if (e == std::string::npos) e = l.size();
            // Number parts keep their leading zeros here; the comparison strips them.
            v.local.push_back(l.substr(at, e - at));
            at = e + 1;
        }
    }
    return v;
}

// The first step that differs decides: epoch, release, pre-release, post-release, development
// number, local label. This gives 1.0.dev1 < 1.0a1 < 1.0rc1 < 1.0 < 1.0+x < 1.0.post1. The result
// is negative, zero or positive.
int compare_standard_versions(const StandardVersion& a, const StandardVersion& b) {
    if (int c = compare_numbers(a.epoch, b.epoch)) return c;
    const std::size_t n = std::max(a.release.size(), b.release.size());
    for (std::size_t i = 0; i < n; ++i) {
        // The shorter release is padded with zeros: 1.2 against 1.2.1 compares "0" with "1" in the
        // third place.
        const std::string& x = i < a.release.size() ? a.release[i] : std::string("0");
        const std::string& y = i < b.release.size() ? b.release[i] : std::string("0");
        if (int c = compare_numbers(x, y)) return c;
    }
    // A development release of the plain version comes before its pre-releases; the plain
    // version (no pre-release) after them.
    auto pre_step = [](const StandardVersion& v) {
        // Only a development release without pre or post goes to the front; 1.0.post1.dev2 still
        // sorts after 1.0.
        if (!v.pre && !v.post && v.dev) return Step{BELOW, "0"};
        if (!v.pre) return Step{ABOVE, "0"};
        return Step{v.pre->first, v.pre->second};
    };
    if (int c = compare_steps(pre_step(a), pre_step(b))) return c;
    // No post-release comes before every post-release, so 1.0 is older than 1.0.post0.
    auto post_step = [](const StandardVersion& v) { return v.post ? Step{0, *v.post} : Step{BELOW, "0"}; };
    if (int c = compare_steps(post_step(a), post_step(b))) return c;
    // The other way round from post: a version without a development number is the finished one,
    // so 1.0a1.dev1 comes before 1.0a1.
    auto dev_step = [](const StandardVersion& v) { return v.dev ? Step{0, *v.dev} : Step{ABOVE, "0"}; };
    if (int c = compare_steps(dev_step(a), dev_step(b))) return c;
    if (a.local.empty() != b.local.empty()) return a.local.empty() ? -1 : 1;
    // Local labels: part by part, a word before a number, numbers by value, words by text.
    const std::size_t ln = std::min(a.local.size(), b.local.size());
    for (std::size_t i = 0; i < ln; ++i) {
        const bool xn = all_digits(a.local[i]), yn = all_digits(b.local[i]);
        if (xn != yn) return xn ? 1 : -1;
        // By value, "01" equals "1"; words were lowered by the parser, so case plays no part.
        const int c = xn ? compare_numbers(strip_zeros(a.local[i]), strip_zeros(b.local[i]))
                         : a.local[i].compare(b.local[i]);
        if (c) return c < 0 ? -1 : 1;
    }
    // With equal common parts the longer label is newer: 1.0+ab comes before 1.0+ab.1.
    if (a.local.size() != b.local.size()) return a.local.size() < b.local.size() ? -1 : 1;
    return 0;
}

// If either text is not a standard version, both are compared as plain text. "1.10-x" is then not
// newer than "1.9-x", because "1" sorts before "9".
bool is_newer_standard(std::string_view ver1, std::string_view ver2) {
    auto a = parse_standard_version(ver1);
    auto b = parse_standard_version(ver2);
    if (a && b) return compare_standard_versions(*a, *b) > 0;
    // UTF-8 byte order is code point order.
    return ver1.compare(ver2) > 0;
}

namespace {

// Reads each part between dots as a whole number: surrounding blanks are dropped and one sign is
// allowed. Anything else throws VersionError, and so does an empty text, which counts as one empty
// part.
std::vector<std::string> simple_parts(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t b = 0;
    while (b <= text.size()) {
        std::size_t e = text.find('.', b);
        if (e == std::string_view::npos) e = text.size();
        std::string_view part = trim_whitespace(text.substr(b, e - b));
        std::string_view digits = part;
        if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
        if (!all_digits(digits))
            throw VersionError("invalid literal for int() with base 10: '" + std::string(part) + "'");
        std::string n = strip_zeros(std::string(digits));
        // "-0" becomes "0", so zero has a single form. The part is not empty here, because
        // all_digits has already refused that.
        parts.push_back(part[0] == '-' && n != "0" ? "-" + n : n);
        b = e + 1;
    }
    return parts;
}

// Any negative number sorts below the others. Between two negatives the order of the digits is
// turned round: 3 > 2, so -3 < -2.
int compare_signed(const std::string& a, const std::string& b) {
    const bool an = a[0] == '-', bn = b[0] == '-';
    if (an != bn) return an ? -1 : 1;
    const int c = compare_numbers(an ? a.substr(1) : a, bn ? b.substr(1) : b);
    return an ? -c : c;
}

}  // namespace

// Both texts are parsed in full first, so a bad part throws even where an earlier one would
// decide. When the common parts are equal the longer version is newer, so here "1.0.0" is newer
// than "1.0", unlike in is_newer_standard.
bool is_newer_simple(std::string_view ver1, std::string_view ver2) {
    const auto a = simple_parts(ver1);
    const auto b = simple_parts(ver2);
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (int c = compare_signed(a[i], b[i])) return c > 0;
    return a.size() > b.size();
}

// The order check_for_updates uses for fresh and stored tags alike; a change here affects both.
bool _is_newer(std::string_view ver1, std::string_view ver2) { return is_newer_standard(ver1, ver2); }

// The length is tested first, which bounds the work on an outside text. The character loop is
// needed as well as the parser, which would itself accept blanks around a version.
bool is_acceptable_release_tag(std::string_view tag) {
    if (tag.empty() || tag.size() > MAX_RELEASE_TAG_BYTES) return false;
    // Printable ASCII only: no blanks, control or bidirectional characters reach the question.
    for (unsigned char c : tag)
        if (c <= 0x20 || c >= 0x7f) return false;
    return parse_standard_version(tag).has_value();
}

// ---- addresses ----

namespace {

constexpr std::size_t MAX_URL_BYTES = 2048;

// No blank, no C0 control or DEL, and no C1 control (U+0080..U+009F, "\xc2\x80".."\xc2\x9f").
bool clean_text(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c <= 0x20 || c == 0x7f) return false;
        // Byte 0xC2 leads U+0080 to U+00BF, and a second byte up to 0x9F marks the control half.
        // U+00A0 and above pass; broken UTF-8 is left to utf8_valid.
        if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9f) return false;
    }
    return true;
}

// The host part after "scheme://": up to the first "/", "?" or "#", without user info.
std::string_view host_of(std::string_view rest) {
    // Cut at the first "/", "?" or "#" before looking for "@", so an "@" in the path is not taken
    // for user info. The last "@" counts: "x@y@host:80/p" gives "host:80", with the port kept.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    return authority;
}

// "http://127.0.0.1", an optional ":port" of one to five digits, an optional path without
// blanks, "?" or "#".
bool is_loopback_http(std::string_view base) {
    constexpr std::string_view head = "http://127.0.0.1";
    if (base.substr(0, head.size()) != head) return false;
    std::string_view rest = base.substr(head.size());
    if (!rest.empty() && rest.front() == ':') {
        rest.remove_prefix(1);
        // The minimum turns "no other character" into the length of the rest: for ":80" n is 2,
        // and a lone ":" gives 0 and is refused.
        const std::size_t n = std::min(rest.find_first_not_of("0123456789"), rest.size());
        if (n < 1 || n > 5) return false;
        rest.remove_prefix(n);
    }
    if (rest.empty()) return true;
    // What follows the address and port must be a path. This refuses a longer host name that
    // merely begins with the loopback address.
    if (rest.front() != '/') return false;
    for (unsigned char c : rest)
        if (c == '?' || c == '#' || c == ' ' || (c >= '\t' && c <= '\r')) return false;
    return true;
}

// owner/name, each of letters, digits, "_", "." and "-".
bool is_repo_form(std::string_view repo) {
    // The first "/" must have text on both sides. It is also the only one the loop allows, so
    // "a/b/c" is refused.
    const std::size_t slash = repo.find('/');
    if (slash == 0 || slash == std::string_view::npos || slash + 1 == repo.size()) return false;
    for (std::size_t i = 0; i < repo.size(); ++i) {
        const char c = repo[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '.' || c == '-' || i == slash;
        if (!ok) return false;
    }
    return true;
}

}  // namespace

// Requires https in either letter case, a bounded length, valid UTF-8 without blanks or controls,
// and a host. The scheme alone is too short, and an authority starting with ":" has a port but no
// host.
bool is_openable_url(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() > MAX_URL_BYTES || url.size() <= scheme.size()) return false;
    if (lower_ascii(std::string(url.substr(0, scheme.size()))) != scheme) return false;
    if (!clean_text(url) || !utf8_valid(url)) return false;
    const std::string_view host = host_of(url.substr(scheme.size()));
    return !host.empty() && host.front() != ':' && host.front() != '-';
}

// Builds the address of the latest release, or gives nullopt with the reason in *why when `why` is
// set. The base is checked before the repository, so with both at fault the reason names the base.
std::optional<std::string> release_feed_url(std::string_view base, std::string_view repo,
                                            std::string* why) {
    auto refuse = [&](std::string reason) -> std::optional<std::string> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    // The base is not checked yet at this point, so what goes into a message is at most 200 bytes
    // of it, and escaped.
    const std::string shown = escaped_for_log(base.substr(0, 200));
    // Both forms, the https one and the loopback one of the tests.
    if (!clean_text(base) || !utf8_valid(base))
        return refuse("адрес ленты релизов с управляющими или недопустимыми символами: " + shown);
    const bool https = is_openable_url(base);
    if (!https && !is_loopback_http(base)) return refuse("адрес ленты релизов не https: " + shown);
    // The path is appended as text; behind a "?" or "#" it would become part of the query or
    // fragment.
    if (base.find_first_of("?#") != std::string_view::npos)
        return refuse("адрес ленты релизов с параметрами: " + shown);
    const std::string r(repo);
    if (r.empty()) return refuse("репозиторий не задан");
    // The allowed characters include the dot, so "a/.." would have the right form yet point to
    // another path; ".." is refused anywhere, also in "a..b".
    if (!is_repo_form(r) || r.find("..") != std::string::npos)
        return refuse("репозиторий не вида владелец/имя: " + escaped_for_log(r.substr(0, 200)));
    return std::string(base) + "/repos/" + r + "/releases/latest";
}

// ---- lookup and decision ----

namespace {

// One attempt's failure: logged and retried.
struct AttemptFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr std::size_t MAX_ANSWER_BYTES = 1u << 20;

// Shared by the feed lookup and the download in verify_update_hash, which raises the body limit
// for itself.
SessionOptions feed_session_options(Sleeper* sleeper) {
    SessionOptions o;
    o.default_headers = {{"User-Agent", USER_AGENTS().front()}, {"Accept", "application/json"}};
    o.retry.total = 0;  // the lookup counts its own attempts
    o.sleeper = sleeper;
    o.max_body_bytes = MAX_ANSWER_BYTES;
    o.max_redirects = 3;
    return o;
}

// Takes the tag and one link from the answer. The link is that of the first asset whose name ends
// in `asset_pattern`, otherwise "html_url". Fields of the wrong type throw ReleaseShapeError,
// which is not retried; an asset without its name or address throws AttemptFailure, which is.
// Without "tag_name" the tag stays empty.
ReleaseLookup read_release(const Json& answer, const std::string& asset_pattern) {
    if (!answer.is_object()) throw ReleaseShapeError("the release answer is not a JSON object");
    ReleaseLookup r;
    if (auto it = answer.find("tag_name"); it != answer.end()) {
        if (!it->is_string()) throw ReleaseShapeError("\"tag_name\" is not text");
        const std::string& raw = it->get_ref<const std::string&>();
        // Measured before anything reads it: the answer may be a megabyte of one tag.
        if (raw.size() > MAX_RELEASE_TAG_BYTES)
            throw ReleaseShapeError("\"tag_name\" of " + std::to_string(raw.size()) + " bytes");
        r.tag = raw;
        // Drops every leading "v": "v1.2" becomes "1.2". For a text of nothing but "v" the search
        // finds no end, and the minimum makes it erase the whole text.
        r.tag.erase(0, std::min(r.tag.size(), r.tag.find_first_not_of('v')));
        // An empty tag passes here; check_for_updates treats it as nothing newer.
        if (!r.tag.empty() && !is_acceptable_release_tag(r.tag))
            throw ReleaseShapeError("\"tag_name\" is not a version (" + std::to_string(raw.size()) + " bytes)");
    }
    Json assets = Json::array();
    if (auto it = answer.find("assets"); it != answer.end()) {
        if (!it->is_array()) throw ReleaseShapeError("\"assets\" is not an array");
        assets = *it;
    }
    for (const Json& asset : assets) {
        if (!asset.is_object()) throw ReleaseShapeError("an asset is not an object");
        auto name = asset.find("name");
        if (name == asset.end()) throw AttemptFailure("an asset without \"name\"");
        if (!name->is_string()) throw ReleaseShapeError("an asset's \"name\" is not text");
        const std::string n = name->get<std::string>();
        // Compares the end of the name only. An empty pattern therefore matches the first asset.
        if (n.size() < asset_pattern.size() ||
            n.compare(n.size() - asset_pattern.size(), asset_pattern.size(), asset_pattern) != 0)
            continue;
        auto url = asset.find("browser_download_url");
        if (url == asset.end()) throw AttemptFailure("the asset " + n + " has no \"browser_download_url\"");
        if (!url->is_string()) throw ReleaseShapeError("\"browser_download_url\" is not text");
        r.link = url->get<std::string>();
        return r;
    }
    // Only a fallback, so a value of another type is passed over rather than refused, and the link
    // stays unset.
    if (auto html = answer.find("html_url"); html != answer.end() && html->is_string())
        r.link = html->get<std::string>();
    return r;
}

// An address the check hands on only when it may be opened.
std::optional<std::string> openable_or_nothing(const std::optional<std::string>& url,
                                               bool* refused = nullptr) {
    // No address is not a refusal: nothing is logged and the flag stays as it was, so
    // manual_check_message can tell "unknown" from "refused".
    if (!url || url->empty()) return std::nullopt;
    if (is_openable_url(*url)) return url;
    logger().warn("Адрес релиза отклонён: {}", escaped_for_log(url->substr(0, 200)));
    if (refused) *refused = true;
    return std::nullopt;
}

// A newer release, with the address to open or why there is none.
UpdateResult newer_release(const std::optional<std::string>& url) {
    UpdateResult r{UpdateOutcome::newer, std::nullopt};
    r.url = openable_or_nothing(url, &r.url_refused);
    return r;
}

}  // namespace

// Holds the options and picks each dependency at the moment of use: the one given in the options,
// otherwise the program's own.
struct ReleaseChecker::Impl {
    Options options;
    std::unique_ptr<HttpSession> own_session;
    HttpSession& session() {
        if (options.session) return *options.session;
        // Created with the first request and kept for later attempts; a check answered from the
        // settings creates no session.
        if (!own_session) own_session = std::make_unique<HttpSession>(feed_session_options(options.sleeper));
        return *own_session;
    }
    Settings& settings() { return options.settings ? *options.settings : SETTINGS; }
    Sleeper& sleeper() { return options.sleeper ? *options.sleeper : real_sleeper(); }

    // One request and its reading. No answer, a status of 400 or above and a body that is not JSON
    // become AttemptFailure; what read_release throws passes through.
    ReleaseLookup attempt(const std::string& url) {
        HttpRequest request;
        request.url = url;
        request.timeout = options.request_timeout;
        HttpResult result = session().perform(request);
        if (!result.answered()) throw AttemptFailure(result.error.empty() ? "no answer" : result.error);
        if (result.response->status >= 400)
            throw AttemptFailure("HTTP " + std::to_string(result.response->status));
        std::string why;
        auto answer = json_try_parse(result.response->body, &why);
        if (!answer) throw AttemptFailure("not JSON: " + why);
        return read_release(*answer, options.asset_pattern);
    }
};

ReleaseChecker::ReleaseChecker() : ReleaseChecker(Options{}) {}

ReleaseChecker::ReleaseChecker(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    // Empty callables are filled in here, so check_for_updates can call both without testing them.
    if (!impl_->options.now) impl_->options.now = [] { return wall_time_seconds(); };
    if (!impl_->options.save) impl_->options.save = [] { return save_settings(); };
}

// Defined here because the unique_ptr needs the complete Impl to delete it.
ReleaseChecker::~ReleaseChecker() = default;

// Makes up to three attempts and returns the first success. ReleaseShapeError is not caught, since
// asking again would not change the shape; check_for_updates handles it.
std::optional<ReleaseLookup> ReleaseChecker::get_latest_release_asset(const std::string& feed_url) {
    std::string error;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        try {
            return impl_->attempt(feed_url);
        } catch (const AttemptFailure& e) {
            error = e.what();
        }
        logger().warn("Ошибка получения релиза (попытка {}/3): {}", attempt, error);
        // Waits 1 second after the first failure and 2 after the second, and not at all after the
        // third.
        if (attempt < 3 &&
            !impl_->sleeper().sleep_for(Seconds(std::pow(2.0, attempt - 1)), program_stop_token()))
            return std::nullopt;  // the program is closing
    }
    logger().error("Не удалось получить релиз после 3 попыток: {}", error);
    return std::nullopt;
}

// The settings change only after the feed has given a usable answer. A failed lookup leaves
// LAST_UPDATE_CHECK alone, so the next call asks again instead of waiting a day.
UpdateResult ReleaseChecker::check_for_updates(const std::string& current_version, bool force) {
    Settings& s = impl_->settings();
    // The manual check obeys the switch as well: it is the user's "no requests to the feed".
    if (!s.get_bool("AUTO_UPDATE_CHECK")) return {UpdateOutcome::disabled, std::nullopt};
    const double now = impl_->options.now();
    const double last = s.get_double("LAST_UPDATE_CHECK");
    // A day in seconds: a check 79000 seconds after the last one uses the stored answer, unless
    // `force` is set.
    if (!force && now - last < 86400.0) {
        const Json latest = s.get("LATEST_VERSION");
        // The stored tag is checked and compared anew, because the settings may hold any value and
        // the program may have been updated since; a tag equal to the running version then counts
        // as current.
        if (latest.is_string() && is_acceptable_release_tag(latest.get<std::string>()) &&
            _is_newer(latest.get<std::string>(), current_version)) {
            const Json url = s.get("LATEST_URL");
            return newer_release(url.is_string() ? std::optional(url.get<std::string>()) : std::nullopt);
        }
        return {UpdateOutcome::current, std::nullopt};
    }
    std::string why;
    auto feed = release_feed_url(s.get_string("UPDATE_API_BASE_URL"), s.get_string("UPDATE_REPO"), &why);
    // The repository is tested directly because release_feed_url may have stopped at the base
    // address first. An empty repository means "not configured" whatever the base holds.
    if (!feed && s.get_string("UPDATE_REPO").empty()) {
        // The shipped state: not a failure, and not worth a line at every start.
        logger().debug("Проверка обновлений не настроена: {}", why);
        return {UpdateOutcome::not_configured, std::nullopt};
    }
    if (!feed) {
        logger().warn("Проверка обновлений не выполнена: {}", why);
        return {UpdateOutcome::failed, std::nullopt};
    }
    std::optional<ReleaseLookup> found;
    try {
        found = get_latest_release_asset(*feed);
    } catch (const ReleaseShapeError&) {
        log_exception(spdlog::level::err, "Ответ ленты релизов неожиданного вида");
        return {UpdateOutcome::failed, std::nullopt};
    }
    if (!found) return {UpdateOutcome::failed, std::nullopt};
    // The time taken before the request is stored, and only once an answer was read.
    s.set("LAST_UPDATE_CHECK", now);
    if (!found->tag.empty() && _is_newer(found->tag, current_version)) {
        UpdateResult newer = newer_release(found->link);
        s.set("LATEST_VERSION", found->tag);
        // A refused or absent address is stored as null, so the settings do not receive one that
        // may not be opened.
        s.set("LATEST_URL", newer.url ? Json(*newer.url) : Json());
        impl_->options.save();
        return newer;
    }
    // Clears what an earlier check found; otherwise the stored-answer branch could go on offering
    // a release the feed no longer gives.
    s.set("LATEST_VERSION", Json());
    s.set("LATEST_URL", Json());
    impl_->options.save();
    return {UpdateOutcome::current, std::nullopt};
}

// Gives the text for a check the user started. Nullopt for a newer release with an address means
// that the caller should ask update_question instead.
std::optional<UpdateMessage> manual_check_message(const UpdateResult& result,
                                                  std::string_view latest_version) {
    switch (result.outcome) {
        case UpdateOutcome::newer:
            if (result.has_url()) return std::nullopt;  // the question is asked instead
            if (result.url_refused)
                return UpdateMessage{"warning", "Доступна новая версия " + std::string(latest_version) +
                                                    ", но адрес её страницы загрузки отклонён, открыть его "
                                                    "нельзя. Подробности в журнале."};
            return UpdateMessage{"warning", "Доступна новая версия " + std::string(latest_version) +
                                                ", но адрес её страницы загрузки неизвестен."};
        case UpdateOutcome::current: return UpdateMessage{"info", std::string(UP_TO_DATE_TEXT)};
        case UpdateOutcome::failed: return UpdateMessage{"warning", std::string(CHECK_FAILED_TEXT)};
        case UpdateOutcome::disabled: return UpdateMessage{"info", std::string(CHECKS_DISABLED_TEXT)};
        case UpdateOutcome::not_configured:
            return UpdateMessage{"info", std::string(CHECKS_NOT_CONFIGURED_TEXT)};
    }
    return std::nullopt;
}

std::string update_question(std::string_view current_version, std::string_view latest_version) {
    return "Доступна новая версия программы!\n\nТекущая версия: " + std::string(current_version) +
           "\nНовая версия: " + std::string(latest_version) + "\n\nПерейти на страницу загрузки?";
}

// Downloads the whole file into memory and compares its SHA-256 with the expected text. Every
// failure on the way, exceptions included, gives false. The comparison is exact and the computed
// text is lower case, so an upper-case digest does not match.
bool verify_update_hash(const std::string& url, const std::string& expected_sha256) {
    try {
        SessionOptions options = feed_session_options(nullptr);
        // 512 MiB, replacing the 1 MiB limit of a feed answer.
        options.max_body_bytes = 512u << 20;  // an installer, not a feed answer
        HttpSession session(options);
        HttpRequest request;
        request.url = url;
        request.timeout = std::chrono::seconds(10);
        request.redirect_to_other_hosts = true;  // downloads are served from elsewhere
        HttpResult result = session.perform(request);
        if (!result.answered()) return false;
        // The unique_ptr frees the context on each of the returns below.
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return false;
        const std::string& body = result.response->body;
        // Feeds the body in pieces of 8192 bytes, the last one shorter: 20000 bytes go in as 8192,
        // 8192 and 3616.
        for (std::size_t at = 0; at < body.size(); at += 8192)
            if (EVP_DigestUpdate(ctx.get(), body.data() + at, std::min<std::size_t>(8192, body.size() - at)) != 1)
                return false;
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) return false;
        static const char* hex = "0123456789abcdef";
        std::string text;
        for (unsigned int i = 0; i < len; ++i) {
            // The high half of the byte comes first: 0x3f gives "3f", and the 32 bytes of the
            // digest give 64 characters.
            text += hex[digest[i] >> 4];
            text += hex[digest[i] & 0xF];
        }
        return text == expected_sha256;
    } catch (...) {
        return false;
    }
}

}  // namespace tp
