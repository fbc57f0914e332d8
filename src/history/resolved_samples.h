#pragma once
// The settled outcomes of the prediction history as one sample list per market: the single
// sample set behind every accuracy figure.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.h"

namespace tp {

/// The four markets, always in this order.
inline constexpr std::array<std::string_view, 4> MARKET_KEYS = {
    "football_tb15", "bb_winner", "bb_total", "bb_handicap"};

/// The statement behind every read (the sport filter is appended as a bound parameter).
inline constexpr std::string_view ACCURACY_SQL =
    "SELECT prob_tb15, result, prob_bb_winner, prob_bb_total, prob_bb_handicap, "
    "bb_confidence, bb_kelly, bb_winner_hit, bb_total_hit, bb_handicap_hit, timestamp, sport "
    "FROM predictions";

struct ResolvedSample {
    double p = 0.0;        // stored probability clamped into 0.001..0.999
    std::int64_t y = 0;    // 1 when the pick came true, 0 when not
    double kelly = 0.0;    // the row's bb_kelly
    std::string iso_week;  // "2025-W01", or "—" for an unreadable time stamp
};

using SampleList = std::vector<ResolvedSample>;

struct MarketSamples {
    std::string market;
    SampleList samples;
};

/// Always the four markets of MARKET_KEYS in their order.
using ResolvedSamples = std::vector<MarketSamples>;

/// Four empty lists.
ResolvedSamples empty_resolved_samples();

/// Reads the store afresh: `sport` "all", "football" or "basketball" (rows of that sport);
/// another value adds no filter and leaves the football list empty. Never throws for database
/// trouble (logs "accuracy query failed: ..." and returns four empty lists). A stored outcome
/// that is not an integer skips that sample; one warning per call says how many.
ResolvedSamples load_resolved_predictions(std::string_view sport = "all");

/// The ISO week label ("2025-W01") of a stored time stamp: a number is seconds since the
/// epoch in local time; a text is ISO 8601 (the date itself, no shift by the offset) or
/// "%Y-%m-%d %H:%M:%S". "—" for anything else, null included.
std::string _iso_week_of(const Json& ts);

}  // namespace tp
