// The window's close sequence with 2,000 matches and a 100,000-row prediction database: the
// time from the close request to the destroyed window (the saves, the database backup and
// the bounded wait for the services). Runs on an Xvfb of its own.
//
// The same binary is the helper of scripts/close-kill-trials:
//   bench_close --trial DIR GEN   builds the window on DIR's data with generation GEN's
//                                 matches, favourites and history row, prints "closing"
//                                 and closes (the script kills it at a random moment);
//   bench_close --check DIR       prints the generation each file holds, or "torn".

#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/paths.h"
#include "app/settings.h"
#include "history/prediction_store.h"
#include "match_fixtures.h"
#include "records/json.h"
#include "services/favorites.h"
#include "services/match_cache.h"
#include "support/test_support.h"
#include "ui/tk/interp.h"
#include "ui/window.h"
#include "ui_support.h"

namespace {

using Clock = std::chrono::steady_clock;

std::shared_ptr<const std::vector<tp::MatchFull>> matches_of(int gen, int n) {
    std::vector<tp::MatchFull> out;
    for (int i = 0; i < n; ++i) {
        tp::MatchFull m = tp::bench::football(i);
        m.basic.league = "gen-" + std::to_string(gen);
        m.basic.status = i % 7 == 0 ? "live" : "scheduled";
        out.push_back(std::move(m));
    }
    return std::make_shared<const std::vector<tp::MatchFull>>(std::move(out));
}

void fill_history(int rows) {
    tp::init_db();
    SQLite::Database db(tp::DB_PATH().string(), SQLite::OPEN_READWRITE);
    SQLite::Transaction tx(db);
    SQLite::Statement ins(db, "INSERT OR REPLACE INTO predictions (match_id, home, away, prob_tb15) VALUES (?, ?, ?, ?)");
    for (int i = 0; i < rows; ++i) {
        ins.bind(1, "h" + std::to_string(i));
        ins.bind(2, "Команда хозяев " + std::to_string(i));
        ins.bind(3, "Команда гостей " + std::to_string(i));
        ins.bind(4, 0.5 + (i % 50) / 100.0);
        ins.exec();
        ins.reset();
    }
    tx.commit();
}

/// A window on the current data folder holding generation `gen`.
std::unique_ptr<tp::ZaroduzodAro> window_with(tp::tk::Interp& ip, int gen, int n) {
    auto w = std::make_unique<tp::ZaroduzodAro>(ip, tp::WindowOptions{});
    ip.update();
    w->_replace_matches(matches_of(gen, n));
    if (w->favorites) {
        for (const std::string e : std::vector<std::string>(w->favorites->entries())) w->favorites->remove(e);
        w->favorites->add("gen-" + std::to_string(gen));
    }
    return w;
}

void BM_CloseSequence(benchmark::State& state) {
    tp::test::shared_private_xvfb();
    tp::test::TempDir dir;
    tp::set_paths_for_test(dir.path());
    fill_history(100000);
    double close_ms = 0;
    int gen = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto ip = std::make_unique<tp::tk::Interp>(nullptr, true);
        auto w = window_with(*ip, ++gen, 2000);
        tp::test::pump_for(*ip, 1200);  // the services are running
        state.ResumeTiming();
        const auto t0 = Clock::now();
        w->_on_close();
        close_ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        state.PauseTiming();
        if (ip->main_window_exists()) state.SkipWithError("the window is still there");
        w.reset();
        ip.reset();
        state.ResumeTiming();
    }
    state.counters["close_ms"] = close_ms / static_cast<double>(state.iterations());
    state.counters["backup_bytes"] =
        static_cast<double>(std::filesystem::file_size(tp::DB_PATH().string() + ".bak"));
}
BENCHMARK(BM_CloseSequence)->Unit(benchmark::kMillisecond)->Iterations(5);

int trial(const std::string& root, int gen) {
    tp::set_paths_for_test(root);
    tp::test::shared_private_xvfb();
    tp::init_db();
    tp::MatchFull row = tp::bench::football(0);
    row.basic.id = "gen-" + std::to_string(gen);
    tp::save_prediction_sql(row);
    tp::tk::Interp ip(nullptr, true);
    auto w = window_with(ip, gen, 2000);
    std::cout << "closing" << std::endl;
    w->_on_close();
    std::cout << "closed" << std::endl;
    return 0;
}

int check(const std::string& root) {
    tp::set_paths_for_test(root);
    const auto& p = tp::paths();
    std::string cache = "missing", favourites = "missing", settings = "missing", backup = "missing";
    if (std::filesystem::exists(p.MATCHES_FILE)) {
        const std::optional<tp::Json> c = tp::_read_cache_file(p.MATCHES_FILE);
        cache = "torn";
        if (c && c->is_array() && c->size() == 2000) {
            const auto league = [&](std::size_t i) { return (*c)[i]["basic"].value("league", ""); };
            if (league(0).rfind("gen-", 0) == 0 && league(0) == league(1999)) cache = league(0).substr(4);
        }
    }
    if (std::filesystem::exists(p.FAVORITES_FILE)) {
        tp::FavoritesStore f(p.FAVORITES_FILE);
        f.load();
        favourites = (!f.damaged() && f.entries().size() == 1 && f.entries()[0].rfind("gen-", 0) == 0)
                         ? f.entries()[0].substr(4)
                         : "torn";
    }
    if (std::filesystem::exists(p.SETTINGS_FILE)) {
        const auto s = tp::json_try_parse(tp::test::read_file(p.SETTINGS_FILE));
        settings = s && s->is_object() ? "ok" : "torn";
    }
    const std::string bak = tp::DB_PATH().string() + ".bak";
    if (std::filesystem::exists(bak)) {
        try {
            SQLite::Database db(bak, SQLite::OPEN_READONLY);
            if (db.execAndGet("PRAGMA integrity_check").getString() != "ok") throw std::runtime_error("bad");
            backup = db.execAndGet(
                           "SELECT COALESCE(MAX(CAST(SUBSTR(match_id, 5) AS INTEGER)), 0) FROM predictions "
                           "WHERE match_id LIKE 'gen-%'")
                         .getString();
        } catch (const std::exception&) {
            backup = "torn";
        }
    }
    std::cout << "cache=" << cache << " favourites=" << favourites << " settings=" << settings
              << " backup=" << backup << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--trial") return trial(argv[2], std::stoi(argv[3]));
    if (argc == 3 && std::string(argv[1]) == "--check") return check(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
