#pragma once
// A stored basketball game with four games of form and a head-to-head each way, enough for
// the model to make its pick.

#include <string>
#include <utility>

#include "basketball/bb_records.h"

namespace tp::test {

inline BB_Match game_of(const std::string& url, std::string p1 = "A", std::string p2 = "B") {
    BB_Match g;
    g.url = url;
    g.p1 = std::move(p1);
    g.p2 = std::move(p2);
    g.p1_form_wins = {1, 1, 1, 1};
    g.p1_form_pts = {90, 92, 95, 91};
    g.p1_form_opp = {80, 81, 82, 79};
    g.p2_form_wins = {0, 0, 0, 1};
    g.p2_form_pts = {78, 80, 79, 85};
    g.p2_form_opp = {88, 90, 91, 84};
    g.h2h_p1 = 3;
    g.h2h_p2 = 1;
    return g;
}

}  // namespace tp::test
