// The model entry: calculate, expected_goals_match, the ensemble seam and re-runs.

#include <cmath>
#include <memory>
#include <stdexcept>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "app/logging.h"
#include "football_fixture.h"

namespace tp::test {
namespace {

class FakeEnsemble : public EnsembleModel {
public:
    bool is_available = true;
    std::optional<Json> result;
    bool throws = false;
    int calls = 0;
    bool available() const override { return is_available; }
    std::optional<Json> v10_predict_match(const MatchFull&) override {
        // Counted before the throw, so a failing call is counted as well.
        ++calls;
        // Far longer than the 120 characters the log keeps, with a distinct ending that shows
        // whether the text was cut.
        if (throws) throw std::runtime_error(std::string(200, 'x') + "tail");
        return result;
    }
};

// The exact numbers below depend on the state FootballTest sets up: home advantage 1.12, default
// settings, no stored league average and no ensemble.
class EngineTest : public FootballTest {};

TEST_F(EngineTest, EmptyRecordGivesTheBaseline) {
    MatchFull m = bare_match();
    const double total = expected_goals_match(m);
    const Json& p = m.predictions;
    // With no data each factor is neutral: 2.45 / 2 * 1.12 = 1.372 at home and 2.45 / 2 = 1.225
    // away.
    EXPECT_NEAR(p["lambda_home"].get<double>(), 1.372, 1e-12);
    EXPECT_NEAR(p["lambda_away"].get<double>(), 1.225, 1e-12);
    EXPECT_NEAR(total, 2.597, 1e-12);
    // Both sides score with the product of the two chances of at least one goal, the sides taken
    // as independent: 0.7464 * 0.7062 = 0.5271.
    EXPECT_NEAR(p["btts_prob"].get<double>(), (1 - std::exp(-1.372)) * (1 - std::exp(-1.225)), 1e-15);
    EXPECT_NEAR(p["btts_prob"].get<double>(), 0.5271, 5e-5);
    EXPECT_EQ(m.prob_tb15, p["prob_tb15"].get<double>());
    EXPECT_EQ(p["ci"], p["prob_ci"]);
    EXPECT_FALSE(p.contains("v10"));
    // The default overdispersion 1.2 and shape 3.6.
    const double t = p["lambda_total"].get<double>();
    EXPECT_EQ(p["nb_tb15"].get<double>(), ENGINE._negative_binomial_over(t, 1.5, 3.6));
    // The stored probability is 70 % negative binomial and 30 % scaled Poisson. Exact equality
    // holds only while the engine does the same arithmetic in the same order on the same total.
    EXPECT_EQ(p["prob_tb15"].get<double>(),
              0.7 * ENGINE._negative_binomial_over(t, 1.5, 3.6) + 0.3 * ENGINE._poisson_over(t, 1.5, 1.2));
    EXPECT_EQ(p["prob_tb25"].get<double>(),
              0.7 * ENGINE._negative_binomial_over(t, 2.5, 3.6) + 0.3 * ENGINE._poisson_over(t, 2.5, 1.2));

    // This order is not alphabetical, so the check also requires Json to keep insertion order. A
    // new or moved key must be entered here at its position.
    const char* order[] = {"lambda_home", "lambda_away", "lambda_total", "prob_tb15", "prob_tb25",
                           "prob_1x2", "btts_prob", "prob_ci", "nb_tb15", "nb_tb25", "ci"};
    std::size_t i = 0;
    for (const auto& [k, v] : p.items()) {
        // Stops the test before an extra key reads past the array; the count after the loop
        // catches missing keys.
        ASSERT_LT(i, std::size(order));
        EXPECT_EQ(k, order[i++]);
    }
    EXPECT_EQ(i, std::size(order));
}

TEST_F(EngineTest, CalculateReturnsTheStoredValues) {
    MatchFull m = bare_match();
    m._xg = std::pair{2.0, 0.9};
    const ModelResult r = ENGINE.calculate(m);
    EXPECT_EQ(r.lambda_home, m.predictions["lambda_home"].get<double>());
    EXPECT_EQ(r.lambda_total, r.lambda_home + r.lambda_away);
    EXPECT_EQ(to_json(r.ci), m.predictions["prob_ci"]);
    // The second name for the interval is added by expected_goals_match, not by calculate.
    EXPECT_FALSE(m.predictions.contains("ci"));
    EXPECT_EQ(m.prob_tb15, 0.0);  // only expected_goals_match copies it onto the record
}

TEST_F(EngineTest, ReRunsGiveTheSameExpectations) {
    const std::optional<std::pair<double, double>> xgs[] = {
        std::nullopt, std::pair{2.0, 0.9}, std::pair{std::nan(""), 0.9}};
    for (const auto& xg : xgs) {
        // One record is run twice on purpose. The xG step reads its base values from predictions,
        // so it must start from freshly calculated ones, or the second run would blend the ratings
        // in again.
        MatchFull m = bare_match();
        m._xg = xg;
        m.home_form = {form("2-0", "H")};
        expected_goals_match(m);
        // A copy, not a reference, since the next run overwrites the entries.
        Json first = m.predictions;
        expected_goals_match(m);
        // The two interval entries are left out: they come from random draws, and the generator
        // has moved on by the second run.
        for (const char* k : {"lambda_home", "lambda_away", "lambda_total", "prob_tb15",
                              "prob_tb25", "prob_1x2", "btts_prob", "nb_tb15", "nb_tb25"}) {
            EXPECT_EQ(first[k], m.predictions[k]) << k;
        }
    }
    // Only one xG rating: the second blend leaves the step-one expectations alone.
    MatchFull one = bare_match();
    one._xg = std::pair{std::nan(""), 0.9};
    // Taken before the full run, with the same single rating set, so it holds the step-one result
    // to compare against.
    const auto step1 = ENGINE._calc_lambdas(one);
    expected_goals_match(one);
    EXPECT_EQ(one.predictions["lambda_home"].get<double>(), step1.first);
    EXPECT_EQ(one.predictions["lambda_away"].get<double>(), step1.second);
}

TEST_F(EngineTest, EnsembleSeam) {
    auto fake = std::make_shared<FakeEnsemble>();
    fake->result = Json{{"markets", Json{{"1", 0.5}}}};
    register_ensemble_model(fake);

    MatchFull m = bare_match();
    expected_goals_match(m);
    EXPECT_EQ(m.predictions["v10"], fake->result);

    // Nothing this time: the earlier entry stays.
    fake->result = std::nullopt;
    // The same record is used again, so this shows that a run neither clears nor overwrites an
    // existing entry when the model returns nothing. An empty object is treated the same way
    // below.
    expected_goals_match(m);
    EXPECT_EQ(m.predictions["v10"], (Json{{"markets", Json{{"1", 0.5}}}}));
    fake->result = Json::object();
    expected_goals_match(m);
    EXPECT_EQ(m.predictions["v10"], (Json{{"markets", Json{{"1", 0.5}}}}));

    // Not available: not asked.
    fake->is_available = false;
    const int calls = fake->calls;
    // A new record is needed because the old one still carries its v10 entry.
    MatchFull fresh = bare_match();
    expected_goals_match(fresh);
    EXPECT_EQ(fake->calls, calls);
    EXPECT_FALSE(fresh.predictions.contains("v10"));
}

TEST_F(EngineTest, EnsembleErrorIsLoggedAndSkipped) {
    auto fake = std::make_shared<FakeEnsemble>();
    fake->throws = true;
    register_ensemble_model(fake);
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
    // Message text only, so the captured line starts with the wording that is compared below.
    sink->set_pattern("%v");
    auto& log = logger();
    const auto old_level = log.level();
    // The message may be logged at a low level; without this the logger could drop it before it
    // reaches the sink.
    log.set_level(spdlog::level::debug);
    log.sinks().push_back(sink);

    MatchFull m = bare_match();
    const double total = expected_goals_match(m);

    // The logger is shared with other tests, so the sink and the level are put back before the
    // ASSERT below, which would leave the test early on failure.
    log.sinks().pop_back();
    log.set_level(old_level);
    EXPECT_NEAR(total, 2.597, 1e-12);
    EXPECT_TRUE(m.predictions.contains("ci"));
    EXPECT_FALSE(m.predictions.contains("v10"));
    const auto lines = sink->last_formatted();
    ASSERT_FALSE(lines.empty());
    // The prefix shows that 120 characters of the error survive, and the missing ending shows that
    // the rest was cut.
    std::string want = "V10 merge skipped: " + std::string(120, 'x');
    EXPECT_EQ(lines.back().substr(0, want.size()), want);
    EXPECT_EQ(lines.back().find("tail"), std::string::npos);
}

TEST_F(EngineTest, ErrorInTheModelLeavesTheRecordField) {
    MatchFull m = bare_match();
    // A marker value that the model would not leave in place if it got as far as copying its
    // result.
    m.prob_tb15 = 0.77;
    m.injuries.push_back(Json("not an object"));
    // Unlike an ensemble error, a malformed injury entry is passed on to the caller, and the
    // record's own field is written only after the model succeeds.
    EXPECT_THROW(expected_goals_match(m), std::invalid_argument);
    EXPECT_EQ(m.prob_tb15, 0.77);
}

TEST_F(EngineTest, ConcurrentRunsAgree) {
    MatchFull proto = bare_match();
    // Four rows are enough for a league average to be calculated and stored: 50 goals in 40 / 2 =
    // 20 matches give 2.5. The threads therefore use the shared league data and not just the
    // default.
    proto.standings = {row("Home", 10, 18, 9), row("Away", 10, 11, 14), row("C", 10, 12, 12), row("D", 10, 9, 15)};
    proto.home_form = {form("2-1", "A"), form("1-1", "H")};
    MatchFull ref = proto;
    expected_goals_match(ref);
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop changes it while the threads
        // run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 12; ++i) {
                MatchFull m = proto;
                // One thread empties the shared caches at rounds 0, 4 and 8 while the others work,
                // so a value rebuilt midway must equal the cached one.
                if (t == 0 && i % 4 == 0) clear_model_caches();
                expected_goals_match(m);
                // Intervals are not compared, as they depend on how the threads share out the
                // random draws.
                if (m.predictions["prob_tb15"] != ref.predictions["prob_tb15"] ||
                    m.predictions["prob_1x2"] != ref.predictions["prob_1x2"]) ++mismatches;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace tp::test
