/*
 * Builds match records in memory from a running index, so ids, names and probabilities follow from
 * the position and a benchmark gets comparable input on each run. The mixed list reuses the two
 * single-record builders, while the cached day assembles its own records, whose football half has
 * tables and form but no predictions yet. The completed day starts from that cached day and runs
 * the default cache completion over its football records. The builders keep no state of their own,
 * and a count of zero gives an empty list.
 */
#pragma once
// Match lists of a realistic shape for the benchmarks: every fourth match basketball, all
// with full predictions.

#include <string>
#include <vector>

#include "records/json.h"
#include "records/records.h"
#include "services/match_cache.h"

namespace tp::bench {

inline tp::MatchFull football(int i) {
    tp::MatchFull m;
    m.basic.id = std::to_string(5000000 + i);
    m.basic.home = "Команда хозяев " + std::to_string(i);
    m.basic.away = "Команда гостей " + std::to_string(i);
    m.basic.league = "Премьер-лига";
    m.basic.time = "18:30";
    m.basic.status = "scheduled";
    // Runs from 0.55 to 0.94 in steps of 0.01 and repeats every 40 matches: index 45 gives 0.55 +
    // 5 / 100 = 0.60.
    m.prob_tb15 = 0.55 + (i % 40) / 100.0;
    for (int k = 0; k < 6; ++k) {
        // The index is appended to a fixed leading digit, so it must stay a single digit for the
        // dates to remain valid.
        m.h2h.push_back({"2024-05-0" + std::to_string(k + 1), m.basic.home, m.basic.away, "2-1"});
        m.home_form.push_back({"2024-04-1" + std::to_string(k), "Соперник", "1-0", "H"});
        m.away_form.push_back({"2024-04-1" + std::to_string(k), "Соперник", "0-2", "A"});
    }
    m.odds = {"1.95", "3.40", "4.10"};
    m.odds_totals = {"1.30", "3.50"};
    // These are fixed figures, not the model's output, so building a list costs no model run. They
    // agree with each other: 1.5 + 1.1 = 2.6 for the goals, and 0.5 + 0.27 + 0.23 = 1 for the
    // outcomes. The over-1.5 probability is copied from the field, which must therefore be set
    // first.
    m.predictions = {{"lambda_home", 1.5},  {"lambda_away", 1.1}, {"lambda_total", 2.6},
                     {"prob_tb15", m.prob_tb15}, {"prob_1x2", {0.5, 0.27, 0.23}},
                     {"prob_ci", {{"low", 0.7}, {"high", 0.85}, {"std", 0.04}}},
                     {"1x2", {"1", "Победа хозяев", 0.5, 0.27, 0.23}},
                     {"btts", {true, "Вероятность ОЗ: 55.0%"}}, {"handicap", {"Ф1(-1)", "текст"}},
                     {"tb15_strategy", {true, "да"}}, {"half_probs", {{"first", {{"over_0.5", 0.7}}}}},
                     {"ai_comment", "Комментарий"}, {"ai_confidence", 70}, {"ai_priority", "HIGH"}};
    m.value_1x2 = {{"kelly_home", 0.0123}};
    m.value_totals = {{"edge", 0.02}};
    m.value_handicap = {{"edge", 0.01}};
    return m;
}

inline tp::MatchFull basketball(int i) {
    // Only the id carries the index; the team names are the same for every record built here.
    tp::MatchFull m = tp::make_basketball_match("bb_https://site/game/" + std::to_string(i), "Альфа",
                                                "Бета", "20:00", "upcoming", "ВТБ", "u", "");
    m.prob_bb_winner = 0.62;
    m.prob_bb_total = 0.55;
    m.prob_bb_handicap = 0.57;
    m.bb_predictions = {{"pick", "P1"}, {"total_line", "Тотал очков БОЛЬШЕ 162.5"}, {"total_pick", "БОЛЬШЕ 162.5"},
                        {"handicap_pick", "P1 -4.5"}, {"expected_total", 162.9}, {"expected_margin", 4.1},
                        {"total_ci", {148.2, 176.4}}, {"margin_ci", {-12.3, 8.4}},
                        {"quarters", tp::Json::array({{{"quarter", 1}, {"p1", 27.4}, {"p2", 25.0}},
                                                      {{"quarter", 2}, {"p1", 26.0}, {"p2", 24.2}}})},
                        {"confidence", "Medium"}, {"kelly", 0.0125}, {"ai_summary", "строка 1\nстрока 2"}};
    return m;
}

/// A football record as the history stores it: names, an over-1.5 probability, a Kelly stake.
inline tp::MatchFull history_match(int i) {
    // Ids start at 1000000 and football ids at 5000000, so the two ranges stay apart for any index
    // below four million.
    tp::MatchFull m;
    m.basic.id = std::to_string(1000000 + i);
    m.basic.home = "Команда " + std::to_string(i);
    m.basic.away = "Соперник " + std::to_string(i);
    // Cycles through 0.50 to 0.89, so index 45 gives 0.55.
    m.prob_tb15 = 0.5 + (i % 40) / 100.0;
    m.value_1x2 = {{"kelly_home", 0.01}};
    return m;
}

inline std::vector<tp::MatchFull> list_of(int n) {
    std::vector<tp::MatchFull> out;
    // Basketball falls on indexes 3, 7, 11 and so on: a list of 8 has two basketball and six
    // football records. The index is not renumbered per sport, so football ids skip those places.
    for (int i = 0; i < n; ++i) out.push_back(i % 4 == 3 ? basketball(i) : football(i));
    return out;
}

// A cached day as the collection leaves it: three football records to one basketball.
inline std::vector<tp::MatchFull> cached_day(int n) {
    std::vector<tp::MatchFull> out;
    for (int i = 0; i < n; ++i) {
        tp::MatchFull m;
        if (i % 4 == 3) {
            m = tp::make_basketball_match("bb_https://site/game/" + std::to_string(i), "Альфа " + std::to_string(i),
                                          "Бета", "20:00", "upcoming", "ВТБ", "u", "");
            m.prob_bb_winner = 0.62;
            m.prob_bb_total = 0.55;
            m.bb_predictions = {{"pick", "P1"}, {"total_pick", "БОЛЬШЕ 162.5"}, {"confidence", "Medium"},
                                {"expected_total", 162.9}, {"total_ci", {148.2, 176.4}},
                                {"ai_summary", "строка 1\nстрока 2"}};
        } else {
            m.basic.id = std::to_string(5000000 + i);
            m.basic.home = "Команда хозяев " + std::to_string(i);
            m.basic.away = "Команда гостей " + std::to_string(i);
            // Spreads the football records over thirty league names; index 32 lands in league 2.
            m.basic.league = "Лига " + std::to_string(i % 30);
            m.basic.time = "18:30";
            m.basic.status = "scheduled";
            for (int k = 0; k < 10; ++k) {
                // The remainder keeps the day between 01 and 09: the tenth meeting, k = 9, takes
                // day 01 again.
                m.h2h.push_back({"2024-05-0" + std::to_string(k % 9 + 1), m.basic.home, m.basic.away, "2-1"});
                m.home_form.push_back({"2024-04-1" + std::to_string(k), "Соперник", "1-0", "H"});
                m.away_form.push_back({"2024-04-1" + std::to_string(k), "Соперник", "0-2", "A"});
            }
            for (int k = 0; k < 20; ++k) m.standings.push_back({"Команда " + std::to_string(k), 19, 25, 22});
            m.odds = {"1.95", "3.40", "4.10"};
            m.odds_totals = {"1.30", "3.50"};
        }
        out.push_back(std::move(m));
    }
    return out;
}

/// The cached day as the cache file holds it after a collection: football predictions filled
/// by the model, a fifth of the football matches top signals.
inline std::vector<tp::MatchFull> completed_cached_day(int n) {
    std::vector<tp::MatchFull> day = cached_day(n);
    for (auto& m : day) {
        // Basketball records already have their predictions from the cached day. Their ids also
        // start with letters, which the integer conversion below would reject with an exception.
        if (m.is_basketball()) continue;
        tp::default_cache_completion()(m);
        // Set after the completion, so that this value is the one that stays in the field. 5000000
        // is a multiple of 25, so the index alone decides it: index 30 gives 0.70 + 5 / 100 =
        // 0.75, and the range is 0.70 to 0.94.
        m.prob_tb15 = 0.7 + (std::stoi(m.basic.id) % 25) / 100.0;
    }
    return day;
}

}  // namespace tp::bench
