/*
 * Renders a JSON value as Python literal text by recursing through arrays and objects, and cuts a
 * UTF-8 text after a given number of characters. Strings and object keys share one quoting
 * routine, so both follow the same escape rules. Both public functions build a new string and keep
 * no state between calls.
 */
#include "ensemble/json_repr.h"

#include "records/utf8.h"

namespace tp {
namespace {

std::string _repr_text(const std::string& s) {
    // Python picks double quotes only when the text holds a single quote and no double one.
    const bool dq = s.find('\'') != std::string::npos && s.find('"') == std::string::npos;
    const char q = dq ? '"' : '\'';
    std::string out(1, q);
    // Bytes are read as unsigned so that UTF-8 bytes from 0x80 up fail the `c < 0x20` test and are
    // copied unchanged; as negative chars they would be hex-escaped.
    for (unsigned char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == static_cast<unsigned char>(q)) (out += '\\') += static_cast<char>(c);
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7f) {
            // Two digits from the high and low half of the byte: 0x1b becomes \x1b.
            static const char* hex = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else out += static_cast<char>(c);
    }
    out += q;
    return out;
}

}  // namespace

std::string json_repr(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "None";
        case Json::value_t::boolean: return v.get<bool>() ? "True" : "False";
        case Json::value_t::string: return _repr_text(v.get<std::string>());
        case Json::value_t::number_float: return repr_double(v.get<double>());
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return v.dump();
        case Json::value_t::array: {
            std::string out = "[";
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ", ";
                first = false;
                out += json_repr(e);
            }
            return out + "]";
        }
        case Json::value_t::object: {
            std::string out = "{";
            bool first = true;
            for (const auto& [k, e] : v.items()) {
                if (!first) out += ", ";
                first = false;
                out += _repr_text(k) + ": " + json_repr(e);
            }
            return out + "}";
        }
        default: return v.dump();
    }
}

std::string text_prefix(std::string_view text, std::size_t n) {
    std::size_t pos = 0;
    // Stops at `n` characters or at the end, so a short text comes back whole. For "é!" and n = 1
    // the cut falls after both bytes of "é".
    for (std::size_t count = 0; count < n && pos < text.size(); ++count) {
        std::size_t p = pos;
        if (utf8_next(text, p) < 0) p = pos + 1;  // a stray byte counts as one character
        pos = p;
    }
    return std::string(text.substr(0, pos));
}

}  // namespace tp
