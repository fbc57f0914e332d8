// Version texts and their order, the addresses the update check accepts, and the question's
// text.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "records/utf8.h"
#include "services/release_check.h"

namespace tp {
namespace {

// One row of a comparison table. The flag is strict: equal versions expect false, so false alone
// can mean older or the same.
struct Pair {
    const char* newer_candidate;
    const char* running;
    bool newer;
};

TEST(VersionOrder, StandardForm) {
    // Equality shows only when both directions are false, which is why pairs such as "1.2.0" and
    // "1.2" appear both ways round. "1.10" against "1.9" is newer because 10 and 9 compare as
    // numbers; as text the order would be reversed.
    const Pair cases[] = {
        {"1.2.0", "1.2", false},  {"1.2", "1.2.0", false},  {"1.3rc1", "1.2", true},
        {"1.2rc1", "1.2", false}, {"1.10", "1.9", true},    {"1.9", "1.10", false},
        {"1.3", "1.2", true},     {"1.2", "1.2", false},    {"1.2", "1.3", false},
        // Pre-releases in their order, then the release, then its post-releases.
        {"1.3a2", "1.3a1", true}, {"1.3b1", "1.3a9", true}, {"1.3rc1", "1.3b9", true},
        {"1.3", "1.3rc9", true},  {"1.3.post1", "1.3", true}, {"1.3-1", "1.3", true},
        {"1.3.post2", "1.3-1", true}, {"1.3rev1", "1.3.post0", true},
        // Spellings: alpha/beta/c/pre/preview, separators, case, a leading v, blanks.
        {"1.3.alpha.1", "1.3a1", false}, {"1.3a1", "1.3.alpha.1", false},
        {"1.3beta2", "1.3b1", true}, {"1.3c1", "1.3rc1", false}, {"1.3preview1", "1.3rc1", false},
        {"1.3_RC_2", "1.3rc1", true}, {"V1.4", "1.3", true}, {"  1.4  ", "1.3", true},
        {"v1.3", "1.3", false},
        // Development releases: before the pre-releases of the same version, and just
        // before the same version without ".dev".
        {"1.3a1", "1.3.dev5", true}, {"1.3.dev1", "1.2", true}, {"1.3.dev9", "1.3", false},
        {"1.3a1.dev1", "1.3a1", false}, {"1.3a1", "1.3a1.dev1", true},
        {"1.3.post1.dev1", "1.3.post1", false}, {"1.3.post1.dev1", "1.3", true},
        // Epochs beat releases; local labels sort after the same version.
        {"1!0.1", "2.0", true}, {"2.0", "1!0.1", false}, {"1.3+local", "1.3", true},
        {"1.3", "1.3+local", false}, {"1.3+1", "1.3+abc", true}, {"1.3+abc.2", "1.3+abc", true},
        {"1.3+ABC", "1.3+abc", false},
        // Numbers of any length.
        {"1.99999999999999999999999", "1.9", true}, {"1.0001", "1.2", false}, {"01.3", "1.2", true},
        // Not valid identifiers: the plain texts decide ("l" sorts after "1").
        {"latest", "1.2", true}, {"1.2", "latest", false}, {"", "1.2", false},
        {"1.2 beta", "1.2", true}, {"1.3.x", "1.2", true}, {"1.3!", "1.2", true},
        {"nightly", "1.2", true}, {"0.9-final", "1.2", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_is_newer(c.newer_candidate, c.running), c.newer)
            << c.newer_candidate << " against " << c.running;
}

// Surrounding blanks are trimmed before parsing, so " 1.2\n" is valid, and a pre, post or dev
// marker may lack its number. A bare dash is different: "1.2-3" is a post-release, while "1.2-"
// has nothing to read after the dash.
TEST(VersionOrder, WhatReadsAsAStandardIdentifier) {
    for (const char* valid : {"1", "1.2", "v1.2", "1!2.0", "1.2a", "1.2.rc.3", "1.2-3", "1.2.post",
                              "1.2.dev", "1.2+abc-1_x.2", " 1.2\n", "1.2B1", "1.2RC1.POST2.DEV3"})
        EXPECT_TRUE(parse_standard_version(valid).has_value()) << valid;
    // Blanks inside the text, empty components and a second pre-release marker ("1.2a1b1") fail
    // the whole parse; no valid prefix is returned.
    for (const char* invalid : {"", "latest", "1.", ".1", "1..2", "1.2+", "1.2+a..b", "vv1.2",
                                "1.2.x", "1.2 3", "one", "1.2-", "-1.2", "1.2a1b1"})
        EXPECT_FALSE(parse_standard_version(invalid).has_value()) << invalid;
    auto v = parse_standard_version("2!1.02.0.0rc03.post004.dev5+Ubuntu.7");
    // The checks below dereference the result, so an empty one has to end the test here.
    ASSERT_TRUE(v);
    EXPECT_EQ(v->epoch, "2");
    EXPECT_EQ(v->release, (std::vector<std::string>{"1", "2"}));
    // The pre-release is a pair of a rank for its kind and its number as text; every spelling of
    // rc must give rank 2 for the ordering to treat them alike.
    EXPECT_EQ(v->pre, std::make_pair(2, std::string("3")));
    EXPECT_EQ(v->post, std::optional<std::string>("4"));
    EXPECT_EQ(v->dev, std::optional<std::string>("5"));
    EXPECT_EQ(v->local, (std::vector<std::string>{"ubuntu", "7"}));
}

TEST(VersionOrder, VersionsOfAnyLengthAreReadWithoutRecursion) {
    // The regular expression this replaces recursed once per character and overflowed the
    // stack on these.
    const std::string digits(1 << 20, '7');
    // The first "1" and 100000 times ".1" make 100001 release components, the count expected
    // further down.
    std::string dotted = "1";
    for (int i = 0; i < 100000; ++i) dotted += ".1";
    const auto a = parse_standard_version(digits);
    ASSERT_TRUE(a);
    // All 1048576 digits must survive. They are sevens, so stripping leading zeros cannot shorten
    // them.
    EXPECT_EQ(a->release.front().size(), digits.size());
    const auto b = parse_standard_version(dotted + "rc1.post2.dev3+" + std::string(100000, 'x'));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->release.size(), 100001u);
    // The error stands at the very end, so the parser has to get through all components before it
    // can refuse the text.
    EXPECT_FALSE(parse_standard_version(dotted + "."));
    // A number this long fits no built-in integer type, so the comparison has to work on the
    // digits themselves.
    EXPECT_TRUE(_is_newer(digits, "1.2"));
}

// Stricter than the parser: a blank at the end is trimmed when parsing "1.2\n" but makes a tag
// unacceptable. Invisible direction marks (U+202E, U+200F), control bytes and broken UTF-8 are
// refused too.
TEST(VersionOrder, WhatTheCheckAcceptsAsAReleaseTag) {
    for (const char* ok : {"1.3", "1.3rc1", "2!1.0.post1.dev2+abc.1", "V1.3"})
        EXPECT_TRUE(is_acceptable_release_tag(ok)) << ok;
    // Two characters and 63 zeros make 65, one more than a tag may have.
    const std::string too_long = "1." + std::string(63, '0');
    for (const std::string& bad : {std::string(), std::string("latest"), std::string("1.3 "),
                                   std::string("1.3\t"), std::string("1.3\x7f"), std::string("1.3\u202e"),
                                   std::string("\u200f1.3"), std::string("1.3\xff"), too_long})
        EXPECT_FALSE(is_acceptable_release_tag(bad)) << bad;
    // With 62 zeros the tag is exactly 64 characters long, the longest accepted.
    EXPECT_TRUE(is_acceptable_release_tag("1." + std::string(62, '0')));
}

// Here components are compared as plain integer lists, without dropping trailing zeros: 1.2.0 is
// newer than 1.2 because the longer list wins after an equal start. The standard order treats the
// two as the same.
TEST(VersionOrder, SimpleForm) {
    // Each component is read as an integer with blanks around it allowed. Hence "1.02" equals
    // "1.2", " 1 . 3 " is 1.3, and "1.-1" is accepted with a last component of -1, which is below
    // 0.
    const Pair cases[] = {
        {"1.2.0", "1.2", true}, {"1.2", "1.2.0", false}, {"1.10", "1.9", true},
        {"1.2", "1.2", false},  {"1.3", "1.2", true},    {"2", "1.99", true},
        {"1.02", "1.2", false}, {" 1 . 3 ", "1.2", true}, {"1.-1", "1.0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_newer_simple(c.newer_candidate, c.running), c.newer)
            << c.newer_candidate << " against " << c.running;
    // Unlike the standard comparison there is no fallback to plain text order: a component that is
    // no integer throws.
    for (const char* bad : {"1.3b", "", "1..2", "v1.2", "1.2rc1", "latest"})
        EXPECT_THROW(is_newer_simple(bad, "1.2"), VersionError) << bad;
    // The running version goes through the same parse, so a caller must expect the exception for
    // either argument.
    EXPECT_THROW(is_newer_simple("1.2", "1.x"), VersionError);
}

TEST(UpdateAddresses, OnlyPlainHttpsAddressesAreOpened) {
    // The scheme is matched without regard to case and needs a host that does not begin with a
    // dash. The prefix has 20 characters, so 2020 are accepted and 2120 refused. The bytes C2 85
    // are the control character U+0085 and are refused; C2 A0 is a no-break space and passes.
    const std::pair<std::string, bool> cases[] = {
        {"https://example.org/dl/Setup-1.3.exe", true},
        {"https://example.org", true},
        {"HTTPS://example.org/x", true},
        {"https://user@example.org/x?a=1&b=$(id);c#top", true},
        {"https://example.org/" + std::string(2000, 'a'), true},
        {"https://example.org/" + std::string(2100, 'a'), false},
        {"http://example.org/x", false},
        {"file:///etc/passwd", false},
        {"-x", false},
        {"--help", false},
        {"javascript:alert(1)", false},
        {"https://", false},
        {"https:///path", false},
        {"https://-oProxyCommand=x/", false},
        {"https://example.org/a b", false},
        {"https://example.org/a\tb", false},
        {"https://example.org/\n", false},
        {std::string("https://example.org/\x7f"), false},
        {"https://example.org/\xff", false},
        {"https://example.org/\xc2\x85", false},
        {"https://example.org/\xc2\xa0", true},
        {" https://example.org/", false},
        {"", false},
    };
    for (const auto& [url, ok] : cases) EXPECT_EQ(is_openable_url(url), ok) << url;
}

TEST(UpdateAddresses, FeedAddressFromBaseAndRepository) {
    // A url of nullopt means the pair is refused. The base is a std::string because some rows
    // contain a zero byte, which would end a plain C string early; the s suffix on those literals
    // keeps their full length.
    struct Case {
        std::string base;
        const char* repo;
        std::optional<std::string> url;
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {"https://api.example.org", "owner/name", "https://api.example.org/repos/owner/name/releases/latest"},
        {"https://api.example.org/", "Own-er_1/na.me", "https://api.example.org/repos/Own-er_1/na.me/releases/latest"},
        {"https://ghe.example.org/api/v3", "o/n", "https://ghe.example.org/api/v3/repos/o/n/releases/latest"},
        {"http://127.0.0.1:8080", "o/n", "http://127.0.0.1:8080/repos/o/n/releases/latest"},
        {"http://127.0.0.1", "o/n", "http://127.0.0.1/repos/o/n/releases/latest"},
        {"http://api.example.org", "o/n", std::nullopt},
        {"http://127.0.0.1.evil.example", "o/n", std::nullopt},
        {"http://localhost:8080", "o/n", std::nullopt},
        {"file:///tmp", "o/n", std::nullopt},
        {"https://api.example.org?x=1", "o/n", std::nullopt},
        {"https://api.example.org", "", std::nullopt},
        {"https://api.example.org", "owner", std::nullopt},
        {"https://api.example.org", "../../x/y", std::nullopt},
        {"https://api.example.org", "o/n/extra", std::nullopt},
        {"https://api.example.org", "o/n?x=1", std::nullopt},
        {"https://api.example.org", "o/..", std::nullopt},
        {"https://api.example.org", "o /n", std::nullopt},
        // Control bytes and broken UTF-8 are refused in both forms.
        {"http://127.0.0.1:8080/a\0b"s, "o/n", std::nullopt},
        {"http://127.0.0.1:8080\0"s, "o/n", std::nullopt},
        {"http://127.0.0.1:8080/\x1b[31m", "o/n", std::nullopt},
        {"http://127.0.0.1:8080/\x7f", "o/n", std::nullopt},
        {"http://127.0.0.1:8080/\xff\xfe", "o/n", std::nullopt},
        {"http://127.0.0.1:8080/\xc2\x85", "o/n", std::nullopt},
        {"https://api.example.org/\x1b[31m", "o/n", std::nullopt},
        {"https://api.example.org/\0"s, "o/n", std::nullopt},
        {"http://127.0.0.1:8080/пути", "o/n", "http://127.0.0.1:8080/пути/repos/o/n/releases/latest"},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(release_feed_url(c.base, c.repo, &why), c.url) << escaped_for_log(c.base) << " " << c.repo;
        // A refusal must come with a reason; for an accepted address the text is not checked.
        if (!c.url) {
            EXPECT_FALSE(why.empty()) << escaped_for_log(c.base) << " " << c.repo;
            // The reason goes into the log: no raw control byte, no broken UTF-8.
            EXPECT_TRUE(utf8_valid(why)) << escaped_for_log(why);
            // The byte is taken as unsigned: with a signed char, the bytes of Cyrillic letters
            // would be negative and count as below 0x20.
            EXPECT_EQ(std::count_if(why.begin(), why.end(), [](unsigned char b) { return b < 0x20 || b == 0x7f; }), 0)
                << escaped_for_log(why);
        }
    }
}

TEST(UpdateAddresses, LoggedTextShowsControlBytesEscaped) {
    using namespace std::string_literals;
    const std::pair<std::string, std::string> cases[] = {
        {"plain/путь", "plain/путь"},
        {"a\0b"s, "a\\x00b"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {"del\x7f", "del\\x7f"},
        {"tab\tnl\n", "tab\\x09nl\\x0a"},
        {"bad\xff\xfe", "bad\\xff\\xfe"},
        {"cut\xd0", "cut\\xd0"},
        {"c1\xc2\x85", "c1\\u0085"},
        {"back\\slash", "back\\\\slash"},
    };
    for (const auto& [raw, shown] : cases) EXPECT_EQ(escaped_for_log(raw), shown) << shown;
}

TEST(UpdateQuestion, SixLines) {
    EXPECT_EQ(update_question("1.2", "1.3"),
              "Доступна новая версия программы!\n\nТекущая версия: 1.2\nНовая версия: 1.3\n\n"
              "Перейти на страницу загрузки?");
    // An empty version still keeps its line and the blank after the colon, so the layout stays at
    // six lines.
    EXPECT_EQ(update_question("1.2", ""),
              "Доступна новая версия программы!\n\nТекущая версия: 1.2\nНовая версия: \n\n"
              "Перейти на страницу загрузки?");
}

}  // namespace
}  // namespace tp
