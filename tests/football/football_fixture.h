#pragma once
// A clean model state for every football test: default settings, empty league caches, a
// league store in a temporary folder, a fixed random seed and no ensemble.

#include <gtest/gtest.h>

#include "app/paths.h"
#include "app/settings.h"
#include "football/engine.h"
#include "football/ensemble_hook.h"
#include "football/league_caches.h"
#include "football/random.h"
#include "records/safe.h"
#include "support/test_support.h"

namespace tp::test {

class FootballTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_paths_for_test(dir_.path());
        SETTINGS.replace(DEFAULT_SETTINGS());
        ENGINE.set_home_advantage(1.12);
        clear_model_caches();
        seed_random(20240611);
        register_ensemble_model(nullptr);
    }
    void TearDown() override {
        clear_model_caches();
        register_ensemble_model(nullptr);
        SETTINGS.replace(DEFAULT_SETTINGS());
    }

    TempDir dir_;
};

/// A match of "Home" and "Away" in league "L" with no data.
inline MatchFull bare_match() {
    MatchFull m;
    m.basic.home = "Home";
    m.basic.away = "Away";
    m.basic.league = "L";
    return m;
}

inline StandingRow row(std::string team, std::int64_t played, std::int64_t gf, std::int64_t ga) {
    StandingRow r;
    r.team = std::move(team);
    r.played = played;
    r.goals_for = gf;
    r.goals_against = ga;
    return r;
}

inline FormMatch form(std::string score, std::string location) {
    return FormMatch{"2024-01-01", "Opp", std::move(score), std::move(location)};
}

inline H2HMatch meeting(std::string score) {
    return H2HMatch{"2023-05-05", "A", "B", std::move(score)};
}

}  // namespace tp::test
