#pragma once
// The basketball records: one game as read from the results site, the model's verdict on it,
// one quarter of that verdict and one row of the basketball prediction history.

#include <string>
#include <vector>

#include "records/json.h"

namespace tp {

/// One basketball game. Fields 1-9 come from a day page; the lists and counts below them
/// are filled by the match-page enrichment. Team 1 (`p1`) is the home side.
struct BB_Match {
    std::string url;
    std::string league;
    std::string time;
    std::string status;
    std::string p1;
    std::string p2;
    std::string score;
    int winner = 0;
    std::string data_type;
    /// "%Y-%m-%d" of the day list the game was read from; empty when not known.
    std::string date;
    std::vector<int> p1_form_wins;
    std::vector<int> p1_form_pts;
    std::vector<int> p1_form_opp;
    std::vector<int> p2_form_wins;
    std::vector<int> p2_form_pts;
    std::vector<int> p2_form_opp;
    std::vector<int> p1_last;
    std::vector<int> p1_pts;
    std::vector<int> p2_pts;
    int h2h_p1 = 0;
    int h2h_p2 = 0;
    bool operator==(const BB_Match&) const = default;
};

/// One quarter of a prediction; to_json gives its eight keys in their fixed order.
struct bb_quarter {
    int quarter = 0;
    double p1 = 0.0;
    double p2 = 0.0;
    double total = 0.0;
    double margin = 0.0;
    double line = 0.0;
    std::string pick;
    std::string winner;
    bool operator==(const bb_quarter&) const = default;
};

Json to_json(const bb_quarter& q);

/// The model's verdict on one game.
struct BB_Prediction {
    double p1_win_prob = 0.5;
    double p2_win_prob = 0.5;
    std::string pick;
    std::string confidence;
    double expected_total = 0.0;
    std::string total_line;
    std::vector<std::string> reasoning;
    double expected_margin = 0.0;
    double margin_sd = 12.0;
    double total_sd = 12.0;
    std::vector<bb_quarter> quarters;
    double total_ci_low = 0.0;
    double total_ci_high = 0.0;
    double margin_ci_low = 0.0;
    double margin_ci_high = 0.0;
    bool operator==(const BB_Prediction&) const = default;
};

inline constexpr const char* kBbPending = "pending";

/// One row of the basketball prediction history.
struct BB_HistoryEntry {
    std::string created_at;
    std::string url;
    std::string p1;
    std::string p2;
    std::string pick;
    double p1_prob = 0.0;
    double p2_prob = 0.0;
    std::string total_line;
    double expected_total = 0.0;
    std::string confidence;
    std::string status = kBbPending;
    std::string final_score;
    std::string checked_at;
    bool operator==(const BB_HistoryEntry&) const = default;
};

/// The entry as a JSON object with its 13 keys in field order.
Json to_json(const BB_HistoryEntry& e);

/// Keyword construction from a JSON object: `status`, `final_score` and `checked_at` may be
/// missing; a missing required key, an unknown key or a value of the wrong kind throws
/// std::invalid_argument.
BB_HistoryEntry bb_history_entry_from_json(const Json& obj);
/// The same from an object the caller no longer needs: its texts are moved into the entry.
BB_HistoryEntry bb_history_entry_from_json(Json&& obj);

}  // namespace tp
