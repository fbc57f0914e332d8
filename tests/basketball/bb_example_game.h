#pragma once
// The game of the model's worked example: three meetings and five recent games per team.

#include "basketball/bb_model.h"

namespace tp::test {

inline BB_Match example_game() {
    BB_Match m;
    m.url = "http://127.0.0.1/game/1";
    m.p1 = "Alpha (Kaz)";
    m.p2 = "Beta";
    m.p1_last = {1, 0, 1};
    m.p1_pts = {85, 78, 90};
    m.p2_pts = {80, 82, 70};
    m.p1_form_wins = {1, 1, 0, 1, 1};
    m.p1_form_pts = {88, 92, 75, 81, 95};
    m.p1_form_opp = {80, 85, 79, 77, 90};
    m.p2_form_wins = {0, 1, 0, 0, 1};
    m.p2_form_pts = {70, 84, 72, 76, 88};
    m.p2_form_opp = {78, 80, 81, 83, 85};
    return m;
}

}  // namespace tp::test
