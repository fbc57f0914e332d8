/*
 * Converts quarters and history rows to JSON objects and rebuilds history rows from them. Writing
 * is a plain copy of fields into keys. Reading is strict: one shared template first rejects
 * foreign keys, then pulls each field through a helper that checks presence and kind. Two public
 * overloads feed that template, and the constness of their argument decides whether texts are
 * copied or moved.
 */
#include "basketball/bb_records.h"

#include <array>
#include <stdexcept>
#include <string_view>
#include <type_traits>

namespace tp {

Json to_json(const bb_quarter& q) {
    Json j = Json::object();
    j["quarter"] = q.quarter;
    j["p1"] = q.p1;
    j["p2"] = q.p2;
    j["total"] = q.total;
    j["margin"] = q.margin;
    j["line"] = q.line;
    j["pick"] = q.pick;
    j["winner"] = q.winner;
    return j;
}

Json to_json(const BB_HistoryEntry& e) {
    Json j = Json::object();
    j["created_at"] = e.created_at;
    j["url"] = e.url;
    j["p1"] = e.p1;
    j["p2"] = e.p2;
    j["pick"] = e.pick;
    j["p1_prob"] = e.p1_prob;
    j["p2_prob"] = e.p2_prob;
    j["total_line"] = e.total_line;
    j["expected_total"] = e.expected_total;
    j["confidence"] = e.confidence;
    j["status"] = e.status;
    j["final_score"] = e.final_score;
    j["checked_at"] = e.checked_at;
    return j;
}

namespace {

// The keys `_entry_from` accepts. A field added to the history's `to_json` must be added here and
// read below too, or rows written with it are refused as unexpected.
constexpr std::array<std::string_view, 13> kEntryKeys = {
    "created_at", "url",  "p1",    "p2",          "pick",       "p1_prob",   "p2_prob",
    "total_line", "expected_total", "confidence", "status", "final_score", "checked_at"};

// A text field of an entry object; from an object the caller gives up (J not const) the text
// is moved out, so a long stored text is never held twice.
template <class J>
std::string _text_field(J& obj, const char* key, bool required, std::string def = {}) {
    auto it = obj.find(key);
    if (it == obj.end()) {
        if (required) throw std::invalid_argument(std::string("missing history field '") + key + "'");
        return def;
    }
    // An optional field may be absent, but a present one must still be text: `final_score` holding
    // null throws instead of taking the default.
    if (!it->is_string()) throw std::invalid_argument(std::string("history field '") + key + "' is not text");
    if constexpr (std::is_const_v<J>) return it->template get<std::string>();
    else return std::move(it->template get_ref<std::string&>());
}

double _real_field(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) throw std::invalid_argument(std::string("missing history field '") + key + "'");
    // Integers pass this test as well, so a probability stored as 1 reads back as 1.0.
    if (!it->is_number()) throw std::invalid_argument(std::string("history field '") + key + "' is not a number");
    return it->get<double>();
}

// `J` is deduced as `const Json` or `Json`. With the latter a throw on a late field leaves the
// texts read before it already moved out of `obj`.
template <class J>
BB_HistoryEntry _entry_from(J& obj) {
    if (!obj.is_object()) throw std::invalid_argument("history entry is not an object");
    for (const auto& item : obj.items()) {
        bool known = false;
        for (auto k : kEntryKeys) known = known || item.key() == k;
        if (!known) throw std::invalid_argument("unexpected history field '" + item.key() + "'");
    }
    BB_HistoryEntry e;
    e.created_at = _text_field(obj, "created_at", true);
    e.url = _text_field(obj, "url", true);
    e.p1 = _text_field(obj, "p1", true);
    e.p2 = _text_field(obj, "p2", true);
    e.pick = _text_field(obj, "pick", true);
    e.p1_prob = _real_field(obj, "p1_prob");
    e.p2_prob = _real_field(obj, "p2_prob");
    e.total_line = _text_field(obj, "total_line", true);
    e.expected_total = _real_field(obj, "expected_total");
    e.confidence = _text_field(obj, "confidence", true);
    e.status = _text_field(obj, "status", false, kBbPending);
    e.final_score = _text_field(obj, "final_score", false);
    e.checked_at = _text_field(obj, "checked_at", false);
    return e;
}

}  // namespace

BB_HistoryEntry bb_history_entry_from_json(const Json& obj) { return _entry_from(obj); }
// `obj` is a named, non-const lvalue here, so `J` becomes `Json` and the moving branch is chosen.
BB_HistoryEntry bb_history_entry_from_json(Json&& obj) { return _entry_from(obj); }

}  // namespace tp
