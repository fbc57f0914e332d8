#pragma once
// Market picks and half totals read from a record's `predictions`, each with its short
// Russian explanation. None of them changes the record.

#include <string>
#include <tuple>
#include <utility>

#include "records/json.h"
#include "records/records.h"

namespace tp {

struct Pick1x2 {
    std::string pick;  // "1", "X" or "2"
    std::string explanation;
    Json home;  // the elements of `prob_1x2` exactly as read
    Json draw;
    Json away;
};
/// The `1x2` entry as stored in `predictions`: [pick, explanation, home, draw, away].
Json to_json(const Pick1x2& p);

Pick1x2 predict_1x2(const MatchFull& match);
/// (both teams expected to score, "Вероятность ОЗ: 56.3%").
std::pair<bool, std::string> predict_btts(const MatchFull& match);
/// (pick, explanation), e.g. ("Ф1(-1)", "Разница 1.30 гола").
std::pair<std::string, std::string> predict_handicap(const MatchFull& match);
/// (over-1.5 strategy confirmed, explanation).
std::pair<bool, std::string> check_tb15_strategy(const MatchFull& match);
/// {"1st": {...}, "2nd": {...}}, six probabilities per half rounded to 4 places.
Json total_by_half(const MatchFull& match);

/// A pair as stored in `predictions`: [first, second].
template <class A, class B>
Json pair_json(const std::pair<A, B>& p) {
    return Json::array({p.first, p.second});
}

}  // namespace tp
