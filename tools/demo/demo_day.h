#pragma once
// A generated match day for the demo services: the same date always gives the same fixtures,
// games and numbers; another date gives another day.

#include <string>
#include <vector>

#include "fakes/fake_bb_site.h"
#include "fakes/fake_live_score.h"

namespace tp::demo {

/// The football fixtures of `day` ("YYYY-MM-DD"); empty for a text that is no such day.
std::vector<test::FakeFixture> football_day(const std::string& day);

/// One basketball game of a day page with its match page.
struct BasketballGame {
    test::FakeBbGame line;
    test::FakeBbMatchPage page;
};
struct BasketballLeague {
    std::string name;
    std::vector<BasketballGame> games;
};
/// The basketball games of `day`.
std::vector<BasketballLeague> basketball_day(const std::string& day);

/// Serves every day's football on `live` (any date the day list asks for).
void serve_football(test::FakeLiveScore& live);
/// Puts the basketball pages of the days from `first_offset` to `last_offset` around
/// `today` on `site` ("YYYY-MM-DD"; today's page also under the site's undated address).
void serve_basketball(test::FakeBbSite& site, const std::string& today, int first_offset,
                      int last_offset);

/// `day` moved by `offset` days ("YYYY-MM-DD"), empty for a text that is no such day.
std::string shift_day(const std::string& day, int offset);

}  // namespace tp::demo
