// Writing and reading one fully filled match record, as the match caches do for every match.

#include <string>

#include <benchmark/benchmark.h>

#include "records/json.h"
#include "records/records.h"
#include "records/safe.h"

namespace {

// Every value is fixed, so the writing and parsing benchmarks all work on the same record.
tp::MatchFull filled_match() {
    tp::MatchFull m;
    m.basic.id = "4711";
    m.basic.home = "Зенит Санкт-Петербург";
    m.basic.away = "Локомотив Москва";
    m.basic.home_id = 17;
    m.basic.away_id = 23;
    m.basic.score = "2-1";
    m.basic.time = "18:30";
    m.basic.status = "finished";
    m.basic.league = "Премьер-лига ⚽";
    m.basic.url = "http://127.0.0.1/Games/4711";
    m.basic.start_dt = tp::parse_datetime("2024-05-01T18:30:00Z");
    for (int i = 0; i < 10; ++i) {
        // The remainder keeps the day at one digit after the zero; the tenth game repeats day 01.
        m.h2h.push_back({"2023-10-0" + std::to_string(i % 9 + 1), "Зенит", "Локомотив", "1-1"});
        m.home_form.push_back({"2024-04-2" + std::to_string(i % 9), "Урал", "2-0", "H"});
        m.away_form.push_back({"2024-04-1" + std::to_string(i % 9), "Сочи", "0-2", "A"});
    }
    // The third figure falls from 30 to 15 while the fourth rises from 10 to 25; they meet at 20
    // in row 10.
    for (int i = 0; i < 16; ++i) m.standings.push_back({"Команда " + std::to_string(i), 20, 30 - i, 10 + i});
    m.odds = {"1.85", "3.40", "4.20"};
    m.odds_totals = {"1.30", "3.10"};
    m.prob_tb15 = 0.7321;
    m.value_1x2 = tp::Json{{"home", 0.05}, {"draw", -0.1}, {"away", -0.2}, {"margin", 1.05}};
    m.value_totals = tp::Json{{"value_tb15", -0.02}, {"fair_tb15", 1.36}};
    m.predictions = tp::Json{{"lambda_home", 1.6}, {"lambda_away", 1.1}, {"prob_tb15", 0.7321},
                             {"prob_1x2", tp::Json::array({0.5, 0.3, 0.2})},
                             {"ai_comment", "Хозяева в хорошей форме, ожидается результативный матч."},
                             {"ai_priority", "HIGH"}};
    m._xg = std::make_pair(1.4, 0.9);
    m.injuries = {tp::Json{{"teamId", 17}, {"name", "Иванов"}}};
    m.last_home_avg_goals = 1.75;
    return m;
}

void BM_DumpMatchFull(benchmark::State& state) {
    const tp::MatchFull m = filled_match();
    tp::JsonWriteOptions o;
    o.indent = 2;
    // Argument 0 leaves Cyrillic text as it is, 1 writes it as ASCII escapes, where a two-byte
    // letter takes six characters.
    o.ensure_ascii = state.range(0) != 0;
    for (auto _ : state) {
        // The conversion from record to JSON is inside the timed loop, so its cost is counted
        // together with the writing.
        std::string text = tp::json_dump(tp::to_json(m), o);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_DumpMatchFull)->Arg(0)->Arg(1);

void BM_DumpPrebuiltJson(benchmark::State& state) {
    // Converted once before the loop, which leaves only the text writing to be timed.
    const tp::Json j = tp::to_json(filled_match());
    tp::JsonWriteOptions o;
    o.indent = 2;
    for (auto _ : state) {
        std::string text = tp::json_dump(j, o);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_DumpPrebuiltJson);

void BM_ParseOnly(benchmark::State& state) {
    tp::JsonWriteOptions o;
    o.indent = 2;
    // The same indented text as in the full record parse below, so the gap between the two results
    // is the cost of filling the record from JSON.
    const std::string text = tp::json_dump(tp::to_json(filled_match()), o);
    for (auto _ : state) {
        tp::Json j = tp::json_parse(text);
        benchmark::DoNotOptimize(j);
    }
}
BENCHMARK(BM_ParseOnly);

void BM_ParseMatchFull(benchmark::State& state) {
    tp::JsonWriteOptions o;
    o.indent = 2;
    const std::string text = tp::json_dump(tp::to_json(filled_match()), o);
    for (auto _ : state) {
        tp::MatchFull back = tp::from_dict<tp::MatchFull>(tp::json_parse(text));
        benchmark::DoNotOptimize(back);
    }
    // The size is in bytes of UTF-8, not letters, and turns the timing into a throughput figure.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseMatchFull);

void BM_SafeFormatPercent(benchmark::State& state) {
    double v = 0.634;
    for (auto _ : state) {
        std::string s = tp::safe_format(v, ".1%");
        benchmark::DoNotOptimize(s);
        // Changes the input a little on each pass so that it is not one constant. The text hardly
        // moves: 0.634 needs about 500,000 passes to reach 0.6345, where 63.4% gives way to 63.5%.
        v += 1e-9;
    }
}
BENCHMARK(BM_SafeFormatPercent);

}  // namespace

BENCHMARK_MAIN();
