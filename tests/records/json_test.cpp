/*
 * Checks the JSON reader and writer mostly by exact text: values are built or parsed, written with
 * json_dump and compared with literal strings, and often parsed again to show that nothing was
 * lost. Further tests cover the helpers that judge a value's truth, give its text form and look up
 * a member. The last two deal with arrays read piece by piece: json_split_array cuts a text into
 * runs, json_parse_array_part reads one run, and the runs joined must give the same elements as
 * json_parse_array_elements does in one pass.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "records/json.h"

namespace tp {
namespace {

// The list mixes forms that are easily confused: 1.0 must keep its fraction so that it reads back
// as a real, while 2 stays an integer.
TEST(JsonCodec, CompactAsciiOutputAndReadBack) {
    Json v = Json::object();
    v["a"] = std::numeric_limits<double>::quiet_NaN();
    v["b"] = Json::array({1.0, 2, 1e-05, 1e+16, 0.1});
    v["c"] = "\u00e9";
    JsonWriteOptions ascii;
    ascii.ensure_ascii = true;
    const std::string text = json_dump(v, ascii);
    EXPECT_EQ(text, R"({"a": NaN, "b": [1.0, 2, 1e-05, 1e+16, 0.1], "c": "\u00e9"})");

    const Json back = json_parse(text);
    ASSERT_TRUE(back.is_object());
    // These names are also in alphabetical order, so it is MemberOrderAndRepeatedNames that tells
    // written order from sorted order.
    std::string keys;
    for (auto it = back.begin(); it != back.end(); ++it) keys += it.key();
    EXPECT_EQ(keys, "abc");
    EXPECT_TRUE(back["a"].is_number_float());
    EXPECT_TRUE(std::isnan(back["a"].get<double>()));
    const Json& b = back["b"];
    ASSERT_EQ(b.size(), 5u);
    EXPECT_TRUE(b[0].is_number_float());
    EXPECT_TRUE(b[1].is_number_integer());
    EXPECT_EQ(b[1].get<int>(), 2);
    for (std::size_t i : {2u, 3u, 4u}) EXPECT_TRUE(b[i].is_number_float()) << i;
    EXPECT_EQ(b[2].get<double>(), 1e-05);
    EXPECT_EQ(back["c"].get<std::string>(), "\u00e9");
}

// The cases sit on both sides of each change of notation: 0.0001 is plain but 1e-05 has an
// exponent, and 1e15 is plain but 1e16 has one. Whole values written plainly keep a ".0", and
// minus zero keeps its sign.
TEST(JsonCodec, ReprOfDoubles) {
    struct Case {
        double v;
        const char* text;
    } cases[] = {
        {0.0, "0.0"},          {-0.0, "-0.0"},       {1.0, "1.0"},
        {0.1, "0.1"},          {1e-05, "1e-05"},     {0.0001, "0.0001"},
        {1e16, "1e+16"},       {1e15, "1000000000000000.0"},
        {1.5e300, "1.5e+300"}, {5e-324, "5e-324"},   {0.30000000000000004, "0.30000000000000004"},
        {123456789012345678.0, "1.2345678901234568e+17"}, {-2.5, "-2.5"}, {12.0, "12.0"},
        {1e22, "1e+22"},
    };
    for (const auto& c : cases) EXPECT_EQ(repr_double(c.v), c.text) << c.text;
    // These spellings differ from the Infinity, -Infinity and NaN that json_dump writes. They are
    // not JSON input either: the parser refuses "nan".
    EXPECT_EQ(repr_double(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(repr_double(-std::numeric_limits<double>::infinity()), "-inf");
    EXPECT_EQ(repr_double(std::numeric_limits<double>::quiet_NaN()), "nan");
}

// Equality is exact, without a tolerance, so the written digits must identify one double. The
// values reach from the smallest subnormal, 5e-324, to the largest finite double.
TEST(JsonCodec, RealsRoundTripExactly) {
    const double values[] = {0.1, 1.0 / 3.0, 2.0 / 3.0, 1e-300, 6.02214076e23, -123.456, 5e-324,
                             std::numeric_limits<double>::max()};
    for (double d : values) {
        const Json back = json_parse(json_dump(Json(d)));
        ASSERT_TRUE(back.is_number_float());
        EXPECT_EQ(back.get<double>(), d);
    }
}

TEST(JsonCodec, NonFiniteTokens) {
    const Json v = json_parse("[NaN, Infinity, -Infinity, -1.5, -0]");
    EXPECT_TRUE(std::isnan(v[0].get<double>()));
    EXPECT_EQ(v[1].get<double>(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(v[2].get<double>(), -std::numeric_limits<double>::infinity());
    // Without a fraction or exponent, -0 counts as an integer, and integers have no minus zero, so
    // it is written back as 0. The real -0.0 would keep its sign.
    EXPECT_TRUE(v[4].is_number_integer());
    EXPECT_EQ(json_dump(v), "[NaN, Infinity, -Infinity, -1.5, 0]");
}

TEST(JsonCodec, IndentedLayoutAsPython) {
    // The input holds an empty list and an empty object because these stay on one line as [] and
    // {} even when the text is indented.
    const Json v = json_parse(R"({"a": [1, {"b": []}], "c": "é", "d": {}})");
    JsonWriteOptions o;
    o.indent = 2;
    EXPECT_EQ(json_dump(v, o),
              "{\n  \"a\": [\n    1,\n    {\n      \"b\": []\n    }\n  ],\n  \"c\": \"é\",\n  \"d\": {}\n}");
    // An indent of 0 still puts each element on its own line, only without leading spaces.
    o.indent = 0;
    EXPECT_EQ(json_dump(json_parse(R"({"a": [2]})"), o), "{\n\"a\": [\n2\n]\n}");
    JsonWriteOptions tight;
    tight.compact_separators = true;
    EXPECT_EQ(json_dump(json_parse(R"({"a": [1, 2]})"), tight), R"({"a":[1,2]})");
}

TEST(JsonCodec, StringEscapes) {
    const Json v = std::string("q\"b\\n\n\t\x01\x7f") + "\xF0\x9F\x98\x80" + "й";
    // By default 0x7f and the text beyond ASCII pass through as raw bytes; the quote, the
    // backslash and the control characters below 0x20 used here are escaped.
    EXPECT_EQ(json_dump(v), "\"q\\\"b\\\\n\\n\\t\\u0001\x7f\xF0\x9F\x98\x80й\"");
    JsonWriteOptions ascii;
    ascii.ensure_ascii = true;
    // With ensure_ascii, 0x7f is escaped as well. The emoji is U+1F600, too large for one
    // four-digit escape, so it becomes the surrogate pair d83d, de00.
    EXPECT_EQ(json_dump(v, ascii), R"("q\"b\\n\n\t\u0001\u007f\ud83d\ude00\u0439")");
    // Surrogate pairs and escapes read back to the same UTF-8.
    EXPECT_EQ(json_parse(json_dump(v, ascii)), v);
    EXPECT_EQ(json_parse(R"("\u00E9\/")").get<std::string>(), "é/");
    // A lone surrogate has no UTF-8 form: it reads as U+FFFD.
    EXPECT_EQ(json_parse(R"("a\ud800b")").get<std::string>(), "a\xEF\xBF\xBD" "b");
}

TEST(JsonCodec, InvalidUtf8FailsTheWrite) {
    // In order: a byte that UTF-8 does not use, a sequence cut short, an overlong form of the
    // slash, an encoded surrogate, and U+110000, one past the last code point.
    for (const char* bad : {"\xff", "ab\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
        EXPECT_THROW(json_dump(Json(std::string(bad))), JsonError) << bad;
        Json obj = Json::object();
        // A member name must pass the same check as a value.
        obj[std::string(bad)] = 1;
        EXPECT_THROW(json_dump(obj), JsonError);
    }
}

TEST(JsonCodec, RejectsMalformedTexts) {
    const char* bad[] = {
        "\xEF\xBB\xBF{}",  // byte order mark
        "{} x",            // trailing garbage
        "[1,]",  "{\"a\":1,}", "[01]", "1.", ".5", "+1", "nan", "-NaN", "[1 2]", "{'a': 1}",
        "\"tab\there\"", "\"bad \\x escape\"", "\"\\u12\"", "\"unterminated", "", "  ",
        "{\"a\" 1}", "tru", "[\"\xff\"]", "{1: 2}",
    };
    for (const char* t : bad) {
        EXPECT_THROW(json_parse(t), JsonError) << t;
        // The reason is declared afresh for each text, so one left from an earlier text cannot
        // satisfy the check below.
        std::string why;
        EXPECT_FALSE(json_try_parse(t, &why).has_value()) << t;
        EXPECT_FALSE(why.empty());
    }
}

TEST(JsonCodec, NumbersKeepTheirKind) {
    // Spelling and size decide the kind. Whole numbers up to 18446744073709551615, the top of the
    // unsigned 64-bit range, stay integers, while an exponent makes a real, so 1e2 is 100.0. A
    // real too large for a double, such as 1e400, becomes infinity and is not an error.
    const Json v = json_parse("[0, -7, 9223372036854775807, 18446744073709551615, 1e2, 1E-2, "
                              "100000000000000000000, 1e400, -1e400, 2.50]");
    EXPECT_TRUE(v[0].is_number_integer());
    EXPECT_EQ(v[1].get<std::int64_t>(), -7);
    EXPECT_EQ(v[2].get<std::int64_t>(), 9223372036854775807LL);
    EXPECT_EQ(v[3].get<std::uint64_t>(), 18446744073709551615ULL);
    EXPECT_TRUE(v[4].is_number_float());
    EXPECT_EQ(v[4].get<double>(), 100.0);
    EXPECT_EQ(v[5].get<double>(), 0.01);
    EXPECT_TRUE(v[6].is_number_float());  // beyond 64 bits: nearest real
    EXPECT_EQ(v[7].get<double>(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(v[8].get<double>(), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(json_dump(v[4]), "100.0");
    EXPECT_EQ(json_dump(v[9]), "2.5");
}

// A repeated name keeps the place of its first appearance and takes the last value: "a" stays
// second but holds 4.
TEST(JsonCodec, MemberOrderAndRepeatedNames) {
    const Json v = json_parse(R"({"z": 1, "a": 2, "m": 3, "a": 4})");
    EXPECT_EQ(json_dump(v), R"({"z": 1, "a": 4, "m": 3})");

    // A large object takes the same rule.
    std::string text = "{";
    std::string expected = "{";
    // k7 is written with 7 here and again after the loop with -1, so expected has -1 in the eighth
    // place. Each member in text can end with a comma because that second k7 follows.
    for (int i = 0; i < 40; ++i) {
        text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
        expected += std::string(i ? ", " : "") + "\"k" + std::to_string(i) + "\": " +
                    std::to_string(i == 7 ? -1 : i);
    }
    text += "\"k7\": -1}";
    expected += "}";
    EXPECT_EQ(json_dump(json_parse(text)), expected);
}

// Nesting of 100000 levels must end in an ordinary JsonError, while 200 levels must still parse.
// The exact limit between them is not fixed by this test.
TEST(JsonCodec, DeepNestingIsRefusedNotACrash) {
    const std::string deep(100000, '[');
    EXPECT_THROW(json_parse(deep), JsonError);
    const std::string ok = std::string(200, '[') + std::string(200, ']');
    EXPECT_NO_THROW(json_parse(ok));
}

// Texts and containers count as true when they are not empty, whatever they hold, so "0" and [0]
// are true. NaN is true because it is not equal to zero.
TEST(JsonValues, PythonTruthiness) {
    const struct {
        const char* what;
        Json value;
        bool want;
    } cases[] = {
        {"null", nullptr, false},
        {"false", false, false},
        {"true", true, true},
        {"zero", 0, false},
        {"negative integer", -3, true},
        {"unsigned", Json(std::uint64_t{18446744073709551615ULL}), true},
        {"zero real", 0.0, false},
        {"small real", 1e-300, true},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), true},
        {"empty text", "", false},
        {"text 0", "0", true},
        {"empty list", Json::array(), false},
        {"list of a zero", Json::array({0}), true},
        {"empty object", Json::object(), false},
        {"object", Json{{"a", nullptr}}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(json_truthy(c.value), c.want) << c.what;
}

// A value on its own takes Python's spelling, such as None or True, and a text has no quotes.
// Inside a list or object the JSON form applies, so "x" is quoted there.
TEST(JsonValues, TextFormAsPythonStr) {
    const struct {
        Json value;
        const char* want;
    } cases[] = {
        {"ab", "ab"},
        {"", ""},
        {nullptr, "None"},
        {true, "True"},
        {false, "False"},
        {12, "12"},
        {-7, "-7"},
        {Json(std::uint64_t{18446744073709551615ULL}), "18446744073709551615"},
        {2.5, "2.5"},
        {2.0, "2.0"},
        {1e-05, "1e-05"},
        {Json::array({1, "x"}), "[1, \"x\"]"},
        {Json{{"a", 1.0}}, "{\"a\": 1.0}"},
    };
    for (const auto& c : cases) EXPECT_EQ(json_text(c.value), c.want) << json_dump(c.value);
}

// Lookup works on any kind of value: a list or a text gives null just as a missing name does. A
// stored null therefore cannot be told from an absent member.
TEST(JsonValues, MemberOrNull) {
    const Json obj = {{"a", 1}, {"b", Json::array({2})}, {"n", nullptr}};
    EXPECT_EQ(json_member(obj, "a"), Json(1));
    EXPECT_EQ(&json_member(obj, "b"), &obj["b"]);  // the member itself, not a copy
    EXPECT_TRUE(json_member(obj, "n").is_null());
    EXPECT_TRUE(json_member(obj, "missing").is_null());
    EXPECT_TRUE(json_member(Json::array({1, 2}), "a").is_null());
    EXPECT_TRUE(json_member(Json("a"), "a").is_null());
}

}  // namespace
}  // namespace tp

namespace tp {
namespace {

TEST(JsonArrayElements, HandsOverEachElementInOrder) {
    std::vector<std::string> got;
    auto collect = [&](Json&& v) { got.push_back(json_dump(v)); };
    EXPECT_TRUE(json_parse_array_elements(" [1, {\"a\": [NaN]}, \"x\" ] \n", collect));
    EXPECT_EQ(got, (std::vector<std::string>{"1", "{\"a\": [NaN]}", "\"x\""}));
    // collect only appends, so the earlier elements must go before the next call is judged.
    got.clear();
    EXPECT_TRUE(json_parse_array_elements("[]", collect));
    EXPECT_TRUE(got.empty());
    // Not an array: nothing handed over, the caller parses it whole.
    for (const char* other : {"{\"matches\": [1]}", "null", "5"}) {
        EXPECT_FALSE(json_parse_array_elements(other, collect)) << other;
        EXPECT_TRUE(got.empty());
    }
    // Faults throw like json_parse; what came before them was handed over.
    EXPECT_THROW(json_parse_array_elements("[1, 2", collect), JsonError);
    EXPECT_EQ(got, (std::vector<std::string>{"1", "2"}));
    // False is kept for texts that are not arrays. A broken array throws, even when the fault
    // comes after the closing bracket, as in "[1] x".
    for (const char* bad : {"[1] x", "\xEF\xBB\xBF[1]", "[1 2]", "[,]"})
        EXPECT_THROW(json_parse_array_elements(bad, [](Json&&) {}), JsonError) << bad;
}

TEST(JsonArrayParts, RunsMeetAtElementStartsPastTrickyStrings) {
    // Quotes after even and odd runs of backslashes, brackets and commas inside strings.
    const std::string elements[] = {
        R"({"a": "x\\", "b": [1, {"c": "],["}]})", R"("\"], [")", R"([[], {}, "\\\\"])", R"({"k\"": "\\\"}"})",
        "null", R"("\\")", R"({"d": [NaN, -Infinity, 1e5]})", R"(", {\"")",
    };
    std::string text = " [ ";
    std::vector<std::size_t> starts;
    // Sixteen rounds use each of the eight samples twice, with two kinds of separator. starts
    // notes the offset of each element's first character, after the separator, which is where a
    // run may begin.
    for (std::size_t i = 0; i < 16; ++i) {
        if (i) text += i % 3 ? ", " : " ,\n\t";
        starts.push_back(text.size());
        text += elements[i % std::size(elements)];
    }
    text += " ]\r\n";
    std::vector<std::string> whole;
    json_parse_array_elements(text, [&](Json&& v) { whole.push_back(json_dump(v)); });
    for (std::size_t parts = 2; parts <= 5; ++parts) {
        SCOPED_TRACE(parts);
        const auto split = json_split_array(text, parts, 3);
        // The counts tried stop at 5, so each request is met in full; sixteen elements in runs of
        // at least three allow no more.
        ASSERT_EQ(split.size(), std::min<std::size_t>(parts, 5));
        std::vector<std::string> got;
        std::size_t index = 0;
        for (std::size_t i = 0; i < split.size(); ++i) {
            // index is the number of elements in the earlier runs. If the first run counts 8, the
            // second must begin at starts[8].
            EXPECT_EQ(split[i].begin, starts[index]);
            index += split[i].count;
            // A run is read up to the start of the one after it. The last has no successor, gets
            // npos, and must end at the closing bracket instead.
            const std::size_t next = i + 1 < split.size() ? split[i + 1].begin : std::string_view::npos;
            const JsonPartEnd end =
                json_parse_array_part(text, split[i], next, [&](Json&& v) { got.push_back(json_dump(v)); });
            EXPECT_EQ(end, i + 1 < split.size() ? JsonPartEnd::next : JsonPartEnd::array_end);
        }
        // Together these two checks show that no element is lost or read twice where runs meet.
        EXPECT_EQ(index, starts.size());
        EXPECT_EQ(got, whole);
    }
    // Nothing to split: too short, not an array, a byte order mark.
    for (const std::string& other : {std::string("[1, 2, 3, 4, 5]"), std::string("{\"a\": [1, 2, 3, 4, 5, 6]}"),
                                    "\xEF\xBB\xBF" + text, std::string("[]")})
        EXPECT_TRUE(json_split_array(other, 4, 3).empty()) << other;
}

}  // namespace
}  // namespace tp
