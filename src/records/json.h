#pragma once
// The one JSON value type of the program and the text codec for its file dialect.
//
// Stored files carry NaN, Infinity and -Infinity as bare tokens and keep integers and reals
// apart; nlohmann's own reader rejects those tokens and its writer turns them into null, so
// every JSON text of the program is read and written through json_parse / json_dump.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tp {

using Json = nlohmann::ordered_json;

struct JsonError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct JsonWriteOptions {
    /// < 0: one line. >= 0: that many spaces per level (0: members on their own lines).
    int indent = -1;
    /// Every non-ASCII character as \uXXXX (surrogate pairs beyond the basic plane).
    bool ensure_ascii = false;
    /// Separators "," and ":" instead of ", " and ": " (one-line form only).
    bool compact_separators = false;
};

/// Parses one JSON text: member order kept, integers (no fraction, no exponent) as integers,
/// other numbers as reals, NaN / Infinity / -Infinity accepted. A leading BOM, trailing
/// non-space text or invalid UTF-8 is an error. Throws JsonError.
Json json_parse(std::string_view text);

/// For a text whose value is an array: reads it one element at a time and hands each to
/// `each`, so the whole document never stands in memory at once. Returns false, handing
/// nothing over, when the value is not an array. Throws JsonError as json_parse does (the
/// elements before the fault have been handed over by then).
bool json_parse_array_elements(std::string_view text, const std::function<void(Json&&)>& each);

/// As json_parse, but returns nullopt (and the reason in *error when given) instead of throwing.
std::optional<Json> json_try_parse(std::string_view text, std::string* error = nullptr);

/// Writes a value: reals always with a fraction or an exponent in the shortest round-trip
/// form (1.0, 1e-05, 1e+16, 0.1), non-finite reals as NaN / Infinity / -Infinity, separators
/// ", " and ": " like Python's json module. Throws JsonError on a text that is not valid UTF-8.
std::string json_dump(const Json& value, const JsonWriteOptions& options = {});

/// json_dump's writer, appending to a buffer, for code that lays out its own objects (a
/// record written field by field) in the same text without building a Json tree first.
class JsonTextWriter {
public:
    JsonTextWriter(std::string& out, const JsonWriteOptions& options = {});

    /// `v` as json_dump writes it when it stands at nesting `level` of the document.
    void value(const Json& v, int level = 0);
    /// A text as a JSON string. Throws JsonError when it is not valid UTF-8.
    void string(std::string_view s);
    void real(double d);
    void integer(std::int64_t v);
    /// The line break and indent before a member or element at nesting `level` (nothing in
    /// the one-line form).
    void newline(int level);
    /// Between two members or elements ("," or ", ").
    void item_separator() { out_ += item_sep_; }
    /// Between a member's name and its value (": " or ":").
    void key_separator() { out_ += key_sep_; }

private:
    void array(const Json& v, int level);
    void object(const Json& v, int level);
    void hex_escape(unsigned u);

    JsonWriteOptions o_;
    std::string& out_;
    std::string_view item_sep_ = ", ";
    std::string_view key_sep_ = ": ";
};

/// The shortest text that reads back as the same double, Python repr style (0.1, 1e-05,
/// 1e+16, 2.0, nan, inf, -inf).
std::string repr_double(double v);

/// Python truthiness: false, null, 0, "", [] and {} are false.
bool json_truthy(const Json& v);

/// The text form of a value placed into a text, as Python's str() gives it: a string as it
/// is, a number as Python prints it, True / False, null as "None", a list or an object as its
/// JSON text (throws JsonError where json_dump does).
std::string json_text(const Json& v);

/// The entry under `key` of an object, or a null value when `obj` is not an object or lacks
/// the key (the reference stays valid as long as `obj` does).
const Json& json_member(const Json& obj, std::string_view key);

}  // namespace tp
