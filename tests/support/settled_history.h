#pragma once
// A large settled prediction history for tests and benchmarks: half football samples, half
// basketball games settled in all three markets, spread over 30 weeks from 2025-01-01.

#include <random>
#include <string>

#include <SQLiteCpp/SQLiteCpp.h>

#include "history/prediction_store.h"

namespace tp::test {

/// Adds `rows` settled rows to the store of the current data folder (made when missing).
inline void fill_settled_history(int rows) {
    tp::init_db();
    SQLite::Database db(tp::DB_PATH().string(), SQLite::OPEN_READWRITE);
    SQLite::Transaction tx(db);
    SQLite::Statement st(db,
                         "INSERT INTO predictions (match_id, sport, prob_tb15, result, prob_bb_winner, "
                         "prob_bb_total, prob_bb_handicap, bb_winner_hit, bb_total_hit, bb_handicap_hit, "
                         "bb_kelly, bb_confidence, timestamp) VALUES (?,?,?,?,?,?,?,?,?,?,?,?, "
                         "datetime('2025-01-01', ?))");
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < rows; ++i) {
        st.reset();
        st.clearBindings();
        st.bind(1, "m" + std::to_string(i));
        const double p = 0.3 + 0.69 * u(rng);
        if (i % 2 == 0) {
            st.bind(2, "football");
            st.bind(3, p);
            st.bind(4, u(rng) < p ? 1.0 : 0.0);
        } else {
            st.bind(2, "basketball");
            st.bind(5, p);
            st.bind(6, 0.5 + 0.4 * u(rng));
            st.bind(7, 0.5 + 0.4 * u(rng));
            st.bind(8, u(rng) < p ? 1 : 0);
            st.bind(9, u(rng) < 0.55 ? 1 : 0);
            st.bind(10, u(rng) < 0.52 ? 1 : 0);
            st.bind(11, 0.02);
            st.bind(12, "Medium");
        }
        st.bind(13, "+" + std::to_string(i % (30 * 7)) + " days");
        st.exec();
    }
    tx.commit();
}

}  // namespace tp::test
