// The window's close sequence with 2,000 matches and a 100,000-row prediction database: the
// time from the close request to the destroyed window (the saves, the database backup and
// the bounded wait for the services). Runs on an Xvfb of its own.
//
// The same binary is the helper of scripts/close-kill-trials and scripts/window-kill-trials:
//   bench_close --trial DIR GEN [close|collect|save]
//                                 builds the window on DIR's data with generation GEN's
//                                 matches, favourites and history row, then closes it
//                                 (prints "closing"), or first runs a collection against fake
//                                 services on 127.0.0.1 ("collecting"), or saves the settings
//                                 over and over ("saving"); the scripts kill it at a random
//                                 moment after that line;
//   bench_close --check DIR       prints the generation each file holds, "collected" for a
//                                 collection's complete cache, or "torn"; the database's
//                                 state, and how many temporary files are left;
//   bench_close --sweep DIR       removes killed writers' temporary files as a start does
//                                 and prints how many were removed and how many are left.

#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/leftovers.h"
#include "app/paths.h"
#include "app/settings.h"
#include "basketball/bb_site.h"
#include "fakes/fake_bb_site.h"
#include "fakes/fake_live_score.h"
#include "history/prediction_store.h"
#include "net/api_config.h"
#include "platform/process.h"
#include "match_fixtures.h"
#include "records/json.h"
#include "services/favorites.h"
#include "services/match_cache.h"
#include "support/test_support.h"
#include "ui/table/collection_view.h"
#include "ui/tk/interp.h"
#include "ui/window.h"
#include "ui_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each match carries its generation in the league name, so check() can later tell from the cache
// alone which trial wrote it. Every seventh match, from index 0, is live, which gives the window a
// mix of statuses. The list is shared as const and can't change once handed over.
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

// All rows go into one transaction, because a commit per row would make filling 100,000 of them
// very slow. Ids repeat from call to call, so a second fill replaces rows and doesn't add to them.
void fill_history(int rows) {
    tp::init_db();
    SQLite::Database db(tp::DB_PATH().string(), SQLite::OPEN_READWRITE);
    SQLite::Transaction tx(db);
    SQLite::Statement ins(db, "INSERT OR REPLACE INTO predictions (match_id, home, away, prob_tb15) VALUES (?, ?, ?, ?)");
    for (int i = 0; i < rows; ++i) {
        ins.bind(1, "h" + std::to_string(i));
        ins.bind(2, "Команда хозяев " + std::to_string(i));
        ins.bind(3, "Команда гостей " + std::to_string(i));
        // Probabilities cycle through 50 values: row 0 gets 0.50, row 49 gets 0.99 and row 50
        // starts again at 0.50.
        ins.bind(4, 0.5 + (i % 50) / 100.0);
        ins.exec();
        ins.reset();
    }
    // Without the commit, the transaction's destructor would roll every row back.
    tx.commit();
}

/// A window on the current data folder holding generation `gen`.
std::unique_ptr<tp::ZaroduzodAro> window_with(tp::tk::Interp& ip, int gen, int n,
                                              const tp::WindowOptions& options = {}) {
    auto w = std::make_unique<tp::ZaroduzodAro>(ip, options);
    ip.update();
    w->_replace_matches(matches_of(gen, n));
    if (w->favorites) {
        // The loop walks a copy of the entries, since remove() changes the store while it runs.
        // Afterwards the store holds just the one new entry, and check() reports any other number
        // as torn.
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
        // Building the window and letting its services start is setup, so the benchmark's clock is
        // stopped until the close itself.
        state.PauseTiming();
        auto ip = std::make_unique<tp::tk::Interp>(nullptr, true);
        auto w = window_with(*ip, ++gen, 2000);
        tp::test::pump_for(*ip, 1200);  // the services are running
        state.ResumeTiming();
        // The close is also timed with its own clock, which keeps the cost of pausing and resuming
        // out of the close_ms counter.
        const auto t0 = Clock::now();
        w->_on_close();
        close_ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        state.PauseTiming();
        if (ip->main_window_exists()) state.SkipWithError("the window is still there");
        // The window was built on the interpreter, so it is destroyed first.
        w.reset();
        ip.reset();
        state.ResumeTiming();
    }
    state.counters["close_ms"] = close_ms / static_cast<double>(state.iterations());
    // file_size throws when the file is missing, so this line also relies on the close having
    // written the backup.
    state.counters["backup_bytes"] =
        static_cast<double>(std::filesystem::file_size(tp::DB_PATH().string() + ".bak"));
}
BENCHMARK(BM_CloseSequence)->Unit(benchmark::kMillisecond)->Iterations(5);

// The fake service's fixtures and the window's chosen date both use this day; if they differed,
// the collection would find no matches.
constexpr const char* kDay = "2026-12-21";

// A day of `n` football matches on the fake live-score service and an empty basketball site.
void serve_day(tp::test::FakeLiveScore& live, tp::test::FakeBbSite& site, int gen, int n) {
    std::vector<tp::test::FakeFixture> fixtures;
    for (int i = 0; i < n; ++i) {
        tp::test::FakeFixture f;
        // Generation 3, match 5 becomes 3005. Ids stay distinct between generations as long as a
        // day has at most 1000 matches.
        f.id = std::to_string(gen * 1000 + i);  // new ids: the API cache does not answer for them
        // Home teams get even ids and away teams odd ones (10 and 11, then 12 and 13), so no team
        // plays twice that day.
        f.home_id = 10 + 2 * i;
        f.away_id = 11 + 2 * i;
        f.home = "Хозяева " + std::to_string(i);
        f.away = "Гости " + std::to_string(i);
        f.date = std::string(kDay) + "T1" + std::to_string(i % 10) + ":00:00Z";
        // Delays run from 0 to 180 ms in steps of 20, which spreads the answers out and gives a
        // kill more distinct moments to land in.
        f.document_delay = std::chrono::milliseconds(20 * (i % 10));
        fixtures.push_back(f);
    }
    tp::test::serve_football_day(live, kDay, fixtures);
    for (int d = 0; d <= 2; ++d) site.set_day(d == 0 ? "" : tp::test::local_day(d), {});
}

// The paths are set before anything else, because the database, the window and the settings all
// find their files through them. The history row is saved before the window opens, so the backup
// made on closing can carry this generation's id for check() to read.
int trial(const std::string& root, int gen, const std::string& phase) {
    tp::set_paths_for_test(root);
    tp::test::shared_private_xvfb();
    tp::init_db();
    tp::MatchFull row = tp::bench::football(0);
    row.basic.id = "gen-" + std::to_string(gen);
    tp::save_prediction_sql(row);
    // These are declared ahead of the interpreter and the window, so they are destroyed after them
    // and the fake services outlast their user. In the other phases they stay empty.
    std::optional<tp::test::FakeLiveScore> live;
    std::optional<tp::test::FakeBbSite> site;
    std::optional<tp::test::EnvGuard> bb_env;
    tp::WindowOptions options;
    if (phase == "collect") {
        live.emplace();
        site.emplace();
        serve_day(*live, *site, gen, 8);
        tp::set_api_config({live->base_url(), "trial-key-0123456789"});
        bb_env.emplace("KQ9_BB_BASE_URL", site->base_url());
        tp::set_bb_scraper(nullptr);
        options.date_str = kDay;
    }
    tp::tk::Interp ip(nullptr, true);
    auto w = window_with(ip, gen, 2000, options);
    if (phase == "collect") {
        // std::endl matters here: it flushes, so the waiting script sees the line at once and a
        // later kill can't lose it in a buffer.
        std::cout << "collecting" << std::endl;
        w->start_collection();
        // Both conditions are needed: the collection flag must be down and the view's own run must
        // have stopped.
        tp::test::pump_until(ip, [&] { return !w->collection_running && w->collection_view && !w->collection_view->run().running(); }, 60000);
        std::cout << "collected" << std::endl;
    } else if (phase == "save") {
        std::cout << "saving" << std::endl;
        for (int i = 0; i < 400; ++i) {
            // Each save writes a different value, so no two files are alike. Generation 3 at step
            // 250 gives 1.0 + 0.03 + 0.0025 = 1.0325; the step part stays below 0.004 and never
            // reaches the next generation's hundredth.
            tp::SETTINGS.set("HOME_ADVANTAGE", 1.0 + (gen % 50) / 100.0 + i / 100000.0);
            tp::save_settings();
        }
        std::cout << "saved" << std::endl;
    }
    std::cout << "closing" << std::endl;
    w->_on_close();
    std::cout << "closed" << std::endl;
    return 0;
}

// The mark may stand anywhere in the name, so names with more text after .tmp count too.
bool temporary_name(const std::string& name) {
    return name.find(".tmp") != std::string::npos;
}

std::size_t temporary_files(const std::filesystem::path& folder) {
    std::size_t n = 0;
    std::error_code ec;
    // Errors go to ec and don't throw: a folder that is missing counts as 0, and a failure midway
    // ends the count with what was found so far. Names starting with running_instance are left out
    // of the total.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (temporary_name(it->path().filename().string()) &&
            it->path().filename().string().rfind("running_instance", 0) != 0)
            ++n;
    return n;
}

int sweep(const std::string& root) {
    tp::set_paths_for_test(root);
    // The removal is given a test for living processes, so it can tell a killed writer's files
    // from those of one still running. The count of what is left is taken after it has finished.
    const std::size_t removed =
        tp::remove_program_leftovers(tp::paths(), [](long pid) { return tp::platform::pid_alive(pid); }).size();
    std::cout << "removed=" << removed
              << " left=" << temporary_files(tp::paths().TEMP_DATA_DIR) + temporary_files(tp::paths().APP_DATA_DIR)
              << std::endl;
    return 0;
}

int check(const std::string& root) {
    tp::set_paths_for_test(root);
    const auto& p = tp::paths();
    std::string cache = "missing", favourites = "missing", settings = "missing", backup = "missing";
    if (std::filesystem::exists(p.MATCHES_FILE)) {
        const std::optional<tp::Json> c = tp::_read_cache_file(p.MATCHES_FILE);
        // An existing cache is torn until one of the two complete shapes below is recognised.
        cache = "torn";
        if (c && c->is_array() && c->size() == 2000) {
            const auto league = [&](std::size_t i) { return (*c)[i]["basic"].value("league", ""); };
            // Both ends of the 2000 matches must name the same generation, which catches a file
            // mixed from two saves. Dropping the first 4 characters turns "gen-12" into "12".
            if (league(0).rfind("gen-", 0) == 0 && league(0) == league(1999)) cache = league(0).substr(4);
        } else if (c && c->is_array() && !c->empty() && (*c)[0]["basic"].value("league", "") == "Премьер-лига") {
            cache = "collected";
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
        // Only the form is judged here: text that parses to an object is ok, and the generation
        // isn't read back.
        settings = s && s->is_object() ? "ok" : "torn";
    }
    const std::string bak = tp::DB_PATH().string() + ".bak";
    if (std::filesystem::exists(bak)) {
        try {
            // The backup is opened read-only so that checking can't alter it. A failed open, a
            // failed query or a bad integrity result all end in the catch below as torn.
            SQLite::Database db(bak, SQLite::OPEN_READONLY);
            if (db.execAndGet("PRAGMA integrity_check").getString() != "ok") throw std::runtime_error("bad");
            // SUBSTR counts from 1, so position 5 is the first digit after "gen-". The cast makes
            // MAX compare numbers, because as text "9" would beat "12". A sound backup with no
            // such row gives 0.
            backup = db.execAndGet(
                           "SELECT COALESCE(MAX(CAST(SUBSTR(match_id, 5) AS INTEGER)), 0) FROM predictions "
                           "WHERE match_id LIKE 'gen-%'")
                         .getString();
        } catch (const std::exception&) {
            backup = "torn";
        }
    }
    std::string database = "missing";
    if (std::filesystem::exists(tp::DB_PATH())) {
        try {
            SQLite::Database db(tp::DB_PATH().string(), SQLite::OPEN_READWRITE);  // recovers its journal
            database = db.execAndGet("PRAGMA integrity_check").getString() == "ok" ? "ok" : "torn";
        } catch (const std::exception&) {
            database = "torn";
        }
    }
    std::cout << "cache=" << cache << " favourites=" << favourites << " settings=" << settings
              << " backup=" << backup << " db=" << database
              << " leftovers=" << temporary_files(p.TEMP_DATA_DIR) + temporary_files(p.APP_DATA_DIR) << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The helper modes are picked out before the benchmark library sees the arguments. Without a
    // fifth argument the trial runs the plain close phase.
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "--trial")
        return trial(argv[2], std::stoi(argv[3]), argc == 5 ? argv[4] : "close");
    if (argc == 3 && std::string(argv[1]) == "--check") return check(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--sweep") return sweep(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
