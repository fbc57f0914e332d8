// A whole headless day against the local fakes with no latency: 200 football fixtures and
// 60 basketball games. Prints the requests made, the wall time against the spacing floor
// (requests / 3 per second), the peak memory of the program, and a second run within the
// API cache's lifetime. Run: build/bench/bench_headless_day [fixtures] [games] [keep-folder]
// (with a keep-folder the run's data folders are copied there for inspection).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <fmt/format.h>

#include "fakes/fake_bb_site.h"
#include "fakes/fake_live_score.h"
#include "support/test_support.h"

namespace {

using namespace tp::test;

struct RunResult {
    int exit_code = -1;
    double wall_s = 0;
    long max_rss_kb = 0;
};

RunResult run_day(const TempDir& dir, const FakeLiveScore& live, const FakeBbSite& site,
                  const std::string& day) {
    const std::string cmd = fmt::format(
        "env -u DISPLAY XDG_STATE_HOME='{0}/state' KQ9_APP_DATA_DIR='{0}/api' KQ9_API_BASE_URL='{1}' "
        "KQ9_API_KEY=bench KQ9_BB_BASE_URL='{2}' /usr/bin/time -f 'MAXRSS %M' '{3}' --headless "
        "--date {4} --output '{0}/day.xlsx' 2>&1 >/dev/null | grep MAXRSS",
        dir.path().string(), live.base_url(), site.base_url(), TABLORA_EXE, day);
    const auto t0 = std::chrono::steady_clock::now();
    CommandResult r = run_command(cmd);
    RunResult out;
    out.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    out.exit_code = r.exit_code;
    std::sscanf(r.out.c_str(), "MAXRSS %ld", &out.max_rss_kb);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int fixtures = argc > 1 ? std::atoi(argv[1]) : 200;
    const int games = argc > 2 ? std::atoi(argv[2]) : 60;
    const std::string day = local_day(0);

    FakeLiveScore live;
    std::vector<FakeFixture> list;
    for (int i = 0; i < fixtures; ++i) {
        FakeFixture f;
        f.id = std::to_string(5000 + i);
        f.home_id = 2 * i + 1;
        f.away_id = 2 * i + 2;
        f.home = fmt::format("Хозяева {}", i);
        f.away = fmt::format("Гости {}", i);
        f.date = day + "T18:00:00Z";
        // Ten matches per league, as on a real day: a league table of 20 sides.
        f.season_uid = "s" + std::to_string(i / 10);
        f.league = fmt::format("Лига {}", i / 10);
        list.push_back(f);
    }
    serve_football_day(live, day, list);

    FakeBbSite site;
    for (int d = 0; d <= 2; ++d) {
        FakeBbLeague league{"Лига", {}};
        for (int g = 0; g < games / 3; ++g) {
            FakeBbGame game;
            game.href = fmt::format("/ru/basketball/game/d{}-g{}/", d, g);
            game.p1 = fmt::format("Команда A{}{}", d, g);
            game.p2 = fmt::format("Команда B{}{}", d, g);
            game.status = "19:30";
            league.games.push_back(game);
            FakeBbMatchPage page;
            for (int k = 0; k < 5; ++k) {
                page.t1.push_back({game.p1, std::to_string(80 + k), "Other", "78"});
                page.t2.push_back({game.p2, std::to_string(75 + k), "Other", "81"});
            }
            site.set_match(game.href, page);
        }
        site.set_day(d == 0 ? "" : local_day(d), {league});
    }

    TempDir dir;
    RunResult first = run_day(dir, live, site, day);
    const std::size_t requests = live.request_count();
    const double floor_s = static_cast<double>(requests) / 3.0;
    std::printf("first run:  exit %d, %zu requests, wall %.2f s, floor %.2f s, ratio %.3f, peak RSS %.1f MB\n",
                first.exit_code, requests, first.wall_s, floor_s, first.wall_s / floor_s,
                first.max_rss_kb / 1024.0);
    live.clear_log();
    RunResult second = run_day(dir, live, site, day);
    std::printf("second run: exit %d, %zu requests, wall %.2f s, peak RSS %.1f MB\n", second.exit_code,
                live.request_count(), second.wall_s, second.max_rss_kb / 1024.0);
    if (argc > 3) run_command(fmt::format("cp -r '{}/.' '{}'", dir.path().string(), argv[3]));
    return first.exit_code == 0 && second.exit_code == 0 ? 0 : 1;
}
