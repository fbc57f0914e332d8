#pragma once
// The Russian analysis text of a football match with its over-1.5 verdict, and the betting
// recommendations block appended to it. Team and league names go into the texts verbatim.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/json.h"
#include "records/records.h"

namespace tp {

struct FootballCommentary {
    std::string text;
    double confidence = 0.0;     // 0.45..0.95
    std::string recommendation;  // "ТБ 1.5", "ТМ 1.5" or "Избегать"
    std::string priority;        // "HIGH", "MEDIUM" or "LOW"
    std::vector<std::string> factors;
    std::vector<std::string> risks;
    std::optional<std::pair<std::string, double>> value_bet;  // ("home" | "draw" | "away", value)
    Json prob_ci;
};

/// Builds the commentary from the record alone; does not change it. Throws
/// std::invalid_argument for stored entries of the wrong shape.
FootballCommentary generate_ai_commentary_v3(const MatchFull& match);

/// The stored comment and confidence when both are set (only `text` and `confidence` filled);
/// otherwise builds the commentary and stores "ai_comment" and "ai_confidence".
FootballCommentary generate_football_ai_commentary(MatchFull& match);

/// The "📌 РЕКОМЕНДАЦИИ ПО СТАВКАМ:" block; begins with a line feed.
std::string generate_betting_recommendations(const MatchFull& match);

}  // namespace tp
