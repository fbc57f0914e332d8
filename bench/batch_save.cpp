// History saves in one batch against a bare SQLite loop doing the same upserts (the
// program's own statement text) on one connection in one transaction, prepared once and
// bound per row. Each iteration runs
// the product and the peer one after the other on a fresh store, so a busy machine weighs on
// both alike; "ratio" is the product's total time over the peer's.

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/paths.h"
#include "history/db_connection.h"
#include "history/prediction_store.h"
#include "match_fixtures.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The -wal and -shm files go with the database, since a log left behind would no longer belong to
// the new file. Removing a name that doesn't exist is no error, so the first call works too.
// init_db then recreates the tables, which peer_save needs because it creates none itself.
void fresh_db() {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(fs::path(tp::DB_PATH().string() + suffix));
    tp::init_db();
}

// A statement that finishes without returning a row gives SQLITE_DONE, so that counts as success
// beside SQLITE_OK.
void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}

void peer_save(const std::vector<tp::MatchFull>& rows) {
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(tp::DB_PATH().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), db);
    sqlite3_busy_timeout(db, tp::DB_BUSY_TIMEOUT_MS);
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* st = nullptr;
    // The product's own statement text is prepared here, so the bind numbers below must follow its
    // 24 parameters. A change to that statement has to be repeated in this loop.
    check(sqlite3_prepare_v2(db, tp::history_detail::upsert_sql(), -1, &st, nullptr), db);
    for (const auto& m : rows) {
        // SQLITE_TRANSIENT makes SQLite take its own copy of the text; SQLITE_STATIC is kept for
        // the literals, which live as long as the program.
        sqlite3_bind_text(st, 1, m.basic.id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, m.basic.home.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, m.basic.away.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(st, 4, m.prob_tb15);
        sqlite3_bind_double(st, 5, m.value_1x2["kelly_home"].get<double>());
        sqlite3_bind_text(st, 6, "", 0, SQLITE_STATIC);
        sqlite3_bind_text(st, 7, m.basic.sport.c_str(), -1, SQLITE_TRANSIENT);
        for (int i = 8; i <= 13; ++i) sqlite3_bind_double(st, i, 0.0);
        sqlite3_bind_text(st, 14, "", 0, SQLITE_STATIC);
        sqlite3_bind_text(st, 15, "", 0, SQLITE_STATIC);
        for (int i = 16; i <= 17; ++i) sqlite3_bind_double(st, i, 0.0);
        sqlite3_bind_text(st, 18, "", 0, SQLITE_STATIC);
        for (int i = 19; i <= 22; ++i) sqlite3_bind_double(st, i, 0.0);
        sqlite3_bind_text(st, 23, "[]", 2, SQLITE_STATIC);
        sqlite3_bind_text(st, 24, "", 0, SQLITE_STATIC);
        check(sqlite3_step(st), db);
        // A statement must be reset before it can be bound again. Reset keeps the old values, but
        // each pass binds all 24 anew.
        sqlite3_reset(st);
    }
    // The statement is finalized first because sqlite3_close refuses to close a connection that
    // still has one open.
    sqlite3_finalize(st);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
}

// The batch's construction, the saves and the commit all fall inside the measured time, as
// opening, preparing and closing do for the peer.
bool product_save(const std::vector<tp::MatchFull>& rows) {
    tp::PredictionBatch batch;
    for (const auto& m : rows) batch.save(m);
    return batch.commit();
}

double seconds_of(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_BatchSaveVsBareSqlite(benchmark::State& state) {
    const auto root = fs::temp_directory_path() / "tp-bench-batch-save";
    fs::remove_all(root);
    fs::create_directories(root);
    tp::set_paths_for_test(root);
    std::vector<tp::MatchFull> rows;
    // The rows are made once and shared, so both sides write identical data and building it is not
    // timed.
    for (int i = 0; i < state.range(0); ++i) rows.push_back(tp::bench::history_match(i));

    double product = 0, peer = 0;
    for (auto _ : state) {
        fresh_db();
        auto t0 = Clock::now();
        if (!product_save(rows)) state.SkipWithError("commit failed");
        const double p = seconds_of(Clock::now() - t0);
        // The store is emptied again between the two runs; otherwise the peer would update the
        // product's rows instead of inserting new ones.
        fresh_db();
        t0 = Clock::now();
        peer_save(rows);
        const double q = seconds_of(Clock::now() - t0);
        product += p;
        peer += q;
        // The benchmark's own time column shows the product alone; the peer appears only in the
        // counters.
        state.SetIterationTime(p);
    }
    // Both sums are in seconds. With 0.5 s for the product and 0.4 s for the peer over 5
    // iterations, the counters read 100 ms, 80 ms and a ratio of 1.25.
    state.counters["product_ms"] = 1000 * product / state.iterations();
    state.counters["peer_ms"] = 1000 * peer / state.iterations();
    state.counters["ratio"] = product / peer;
    fs::remove_all(root);
}
BENCHMARK(BM_BatchSaveVsBareSqlite)
    ->Arg(1000)->Arg(10000)->Arg(20000)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
