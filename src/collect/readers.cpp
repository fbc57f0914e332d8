/*
 * Turns decoded service answers into typed record parts without any network access. Small helpers
 * walk the JSON under one policy: an absent or null member becomes an empty object, list or
 * fallback text, while a container of the wrong kind throws CollectError. The parsers build on
 * them and return an empty result for an unusable answer. They share no changing state, so they
 * can be called in any order.
 */
#include "collect/readers.h"

#include "net/day_list.h"
#include "net/fetch.h"
#include "records/safe.h"

namespace tp {
namespace {

/// A member that is present and not null.
const Json* _get(const Json& obj, std::string_view name) {
    // The returned pointer refers into the given object and is valid just as long as that object
    // is.
    const auto it = obj.find(name);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

// A static object lets the helpers return a reference for a missing member without it dangling
// after the call.
const Json& _empty_object() {
    static const Json empty = Json::object();
    return empty;
}

const Json& _empty_array() {
    static const Json empty = Json::array();
    return empty;
}

/// The member as an object: absent or null give an empty one, another kind is an error.
const Json& _object(const Json& obj, std::string_view name) {
    // Because a missing member yields an empty object, calls can be nested: if "data" is absent,
    // looking up "game" inside it also gives an empty object.
    const Json* v = _get(obj, name);
    if (!v) return _empty_object();
    if (!v->is_object()) throw CollectError("'" + std::string(name) + "' is not an object");
    return *v;
}

/// The member as an array: absent or null give an empty one, another kind is an error.
const Json& _array(const Json& obj, std::string_view name) {
    const Json* v = _get(obj, name);
    if (!v) return _empty_array();
    if (!v->is_array()) throw CollectError("'" + std::string(name) + "' is not a list");
    return *v;
}

// List elements are treated more strictly than members: a null element is an error here, not an
// empty object.
const Json& _item_object(const Json& item, std::string_view what) {
    if (!item.is_object()) throw CollectError(std::string(what) + " is not an object");
    return item;
}

// The fallback covers absent and null members; a member that is present but empty stays empty.
std::string _text_or(const Json& obj, std::string_view name, std::string fallback) {
    const Json* v = _get(obj, name);
    return v ? json_text(*v) : fallback;
}

// Compares by value across number kinds: 2 and 2.0 both equal 2, while the text "2" and the
// boolean true match nothing.
bool _number_equals(const Json& v, double want) {
    return v.is_number() && !v.is_boolean() && v.get<double>() == want;
}

/// Python truthiness of a present value: empty texts, zero and empty containers are false.
bool _truthy(const Json* v) { return v && json_truthy(*v); }

}  // namespace

std::optional<std::string> season_uid(const std::optional<Json>& game_doc) {
    if (!is_usable_answer(game_doc)) return std::nullopt;
    const Json& season = _object(_object(_object(*game_doc, "data"), "game"), "season");
    const Json* uid = _get(season, "uid");
    // An id of 0 or an empty text would make a meaningless query, so it counts as no season.
    if (!_truthy(uid)) return std::nullopt;
    return json_text(*uid);
}

std::vector<StandingRow> parse_standings(const std::optional<Json>& answer) {
    std::vector<StandingRow> out;
    if (!is_usable_answer(answer)) return out;
    // Rows from several tables end up in one flat list, with no mark of the table they came from.
    for (const Json& table : _array(_object(*answer, "data"), "tables")) {
        for (const Json& item : _array(_item_object(table, "a table"), "rows")) {
            const Json& row = _item_object(item, "a table row");
            StandingRow r;
            // The name falls back from teamName to team to teamId. An empty teamName is passed
            // over, but teamId is taken as it is, so the id 0 gives the text "0".
            if (const Json* name = _get(row, "teamName"); _truthy(name)) {
                r.team = json_text(*name);
            } else if (const Json* team = _get(row, "team"); _truthy(team)) {
                r.team = json_text(*team);
            } else {
                r.team = _text_or(row, "teamId", "");
            }
            auto num = [&row](std::string_view key) {
                const Json* v = _get(row, key);
                // A missing count and one that cannot be converted both become 0, so a row is kept
                // even when its numbers are incomplete.
                return v ? safe_int(*v, 0) : 0;
            };
            r.played = num("played");
            r.goals_for = num("goalsFor");
            r.goals_against = num("goalsAgainst");
            out.push_back(std::move(r));
        }
    }
    return out;
}

std::vector<H2HMatch> parse_h2h(const std::optional<Json>& answer) {
    std::vector<H2HMatch> out;
    if (!is_usable_answer(answer)) return out;
    for (const Json& item : _array(*answer, "data")) {
        const Json& game = _item_object(item, "a game");
        H2HMatch m;
        m.date = _text_or(game, "date", "");
        m.home = _text_or(_object(game, "homeTeam"), "name", "");
        m.away = _text_or(_object(game, "awayTeam"), "name", "");
        // Missing results become empty text, so a game with neither gives "-" and is dropped. A
        // game with just a home result of 2 gives "2-" and is kept.
        m.score = _text_or(game, "homeFTResult", "") + "-" + _text_or(game, "awayFTResult", "");
        if (m.score == "-") continue;
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<FormMatch> parse_form(const std::optional<Json>& answer, std::int64_t team_id) {
    std::vector<FormMatch> out;
    if (!is_usable_answer(answer)) return out;
    const double want = static_cast<double>(team_id);
    for (const Json& item : _array(*answer, "data")) {
        const Json& game = _item_object(item, "a game");
        const Json& home = _object(game, "homeTeam");
        const Json& away = _object(game, "awayTeam");
        const Json* home_id = _get(home, "id");
        const Json* away_id = _get(away, "id");
        // Unlike the head-to-head reader, a missing result here counts as "0".
        const std::string hr = _text_or(game, "homeFTResult", "0");
        const std::string ar = _text_or(game, "awayFTResult", "0");
        FormMatch m;
        // The score is written with the club's own goals first. For club 7 playing away in a game
        // that ended 2-1, the entry gets location "A" and score "1-2".
        if (home_id && _number_equals(*home_id, want)) {
            m.location = "H";
            m.opponent = _text_or(away, "name", "");
            m.score = hr + "-" + ar;
        } else if (away_id && _number_equals(*away_id, want)) {
            m.location = "A";
            m.opponent = _text_or(home, "name", "");
            m.score = ar + "-" + hr;
        } else {
            // A game in which neither side has the wanted id is skipped.
            continue;
        }
        const Json* status = _get(game, "status");
        // A missing status, or one sent as text, leaves the game unfinished and out of the list.
        bool finished = false;
        for (int code : {8, 9, 10, 17, 18}) finished = finished || (status && _number_equals(*status, code));
        if (!finished) continue;
        m.date = _text_or(game, "date", "");
        out.push_back(std::move(m));
    }
    return out;
}

std::string price_text(const Json& value) { return json_text(value); }

OddsPrices parse_odds(const std::optional<Json>& game_doc) {
    OddsPrices out;
    if (!is_usable_answer(game_doc)) return out;
    const Json& game = _object(_object(*game_doc, "data"), "game");
    for (const Json& item : _array(game, "odds")) {
        const Json& market = _item_object(item, "a market");
        const Json* id = _get(market, "marketId");
        // Points at the output list for this market; markets with other ids are skipped before
        // their prices are looked at.
        std::vector<std::string>* into = nullptr;
        if (id && _number_equals(*id, 1)) {
            into = &out.odds;
        } else if (id && _number_equals(*id, 2)) {
            into = &out.odds_totals;
        } else {
            continue;
        }
        for (const Json& p : _array(market, "odds")) {
            const Json& price = _item_object(p, "a price");
            if (const Json* v = _get(price, "value")) into->push_back(price_text(*v));
        }
    }
    // The cut comes after the loop because several markets with the same id append to one list.
    // Two markets of three prices each give six, of which the first three stay.
    if (out.odds.size() > 3) out.odds.resize(3);
    if (out.odds_totals.size() > 2) out.odds_totals.resize(2);
    return out;
}

OptionalPair parse_xg(const std::optional<Json>& answer) {
    if (!is_usable_answer(answer)) return {};
    const Json& glicko = _object(_object(*answer, "data"), "glicko");
    const Json* home = _get(glicko, "homeXg");
    const Json* away = _get(glicko, "awayXg");
    if (!home || !away) return {};
    // Either half can still be empty when its value does not convert to a number, so callers must
    // check both.
    return {safe_float_opt(*home), safe_float_opt(*away)};
}

std::vector<Json> parse_injuries(const std::optional<Json>& answer) {
    // This answer is a bare array without a "data" wrapper, and its elements are copied without a
    // check of their shape.
    if (!answer || !answer->is_array() || answer->empty()) return {};
    return {answer->begin(), answer->end()};
}

OptionalPair parse_last_games(const std::optional<Json>& answer) {
    if (!answer || !answer->is_object() || answer->empty()) return {};
    const Json* home = _get(*answer, "home");
    if (!home) return {};
    const Json* away = _get(*answer, "away");
    // The two sides are not treated alike: no "home" means no statistics, but "home" without
    // "away" is taken as a malformed answer.
    if (!away) throw CollectError("the last-games answer has 'home' but no 'away'");
    if (!home->is_object() || !away->is_object()) {
        throw CollectError("'home' or 'away' of the last-games answer is not an object");
    }
    // A side without an average stays empty on its own and does not affect the other side.
    auto avg = [](const Json& side) -> std::optional<double> {
        const Json* v = _get(side, "avg_goals_scored");
        return v ? safe_float_opt(*v) : std::nullopt;
    };
    return {avg(*home), avg(*away)};
}

void _postprocess_match_types(MatchFull& match) {
    // Checks without changing the record. The cache restore replaces a predictions value that is
    // not a map before it calls this, so there the check passes.
    if (!match.predictions.is_object()) throw CollectError("'predictions' is not a map");
}

}  // namespace tp
