// The whole per-match pipeline on one fully specified record, checked against numbers
// worked out here step by step, and the other kinds of run.

#include <cmath>

#include "football/league_store.h"
#include "football/pipeline.h"
#include "football/value.h"
#include "football_fixture.h"

namespace tp::test {
namespace {

// Holds one complete record and closed-form versions of the goal probabilities, so the expected
// figures do not come from the engine under test.
class PipelineTest : public FootballTest {
protected:
    // Returns a fresh record that has not been through the pipeline. The expected values in
    // GoldenRecord are derived from these inputs, so a change here must be carried into that
    // arithmetic.
    static MatchFull golden_record() {
        MatchFull m;
        m.basic.id = "77";
        m.basic.home = "Alpha";
        m.basic.away = "Beta";
        m.basic.home_id = 1;
        m.basic.away_id = 2;
        m.basic.league = "Golden League";
        // Columns after the name are games, goals scored and goals conceded. Scored and conceded
        // goals both add up to 60, as in a closed league.
        m.standings = {row("Alpha", 10, 20, 10), row("Beta", 10, 12, 15), row("Gamma", 10, 15, 15),
                       row("Delta", 10, 13, 20)};
        m.home_form = {form("2-0", "H"), form("1-1", "A"), form("0-1", "H")};
        m.away_form = {form("3-1", "A"), form("0-2", "H")};
        m.h2h = {meeting("2-1"), meeting("1-1"), meeting("3-0")};
        m.last_home_avg_goals = 1.8;
        // Covers three cases at once: two entries for the home side, one for the away side and one
        // that names no team.
        m.injuries = {Json{{"teamId", 1}}, Json{{"teamId", 2}}, Json{{"teamId", 1}}, Json{{"player", "x"}}};
        m._xg = std::pair{1.6, 1.1};
        m.odds = {"2.10", "3.40", "3.60"};
        m.odds_totals = {"1.30", "3.50"};
        return m;
    }

    // The gamma function at k + 1 is k factorial, which gives the plain Poisson term.
    static double pois(int k, double mu) { return std::exp(-mu) * std::pow(mu, k) / std::tgamma(k + 1.0); }
    // P(more than one goal): Poisson e^-mu (1 + mu); negative binomial p^r (1 + r q).
    static double po_over15(double mu) { return std::clamp(1 - std::exp(-mu) * (1 + mu), 0.02, 0.98); }
    // Here p is r / (r + mean), so the distribution keeps the given mean while r sets its spread.
    // The result is held within 0.02 to 0.98, as in the other over helpers.
    static double nb_over15(double mean, double r) {
        const double p = r / (r + mean);
        return std::clamp(1 - std::pow(p, r) * (1 + r * (1 - p)), 0.02, 0.98);
    }
    // Adds the term for exactly two goals, r(r + 1) / 2 * q^2, to the zero and one goal terms
    // before taking the complement.
    static double nb_over25(double mean, double r) {
        const double p = r / (r + mean), q = 1 - p;
        return std::clamp(1 - std::pow(p, r) * (1 + r * q + r * (r + 1) / 2 * q * q), 0.02, 0.98);
    }
    static double po_over25(double mu) {
        return std::clamp(1 - std::exp(-mu) * (1 + mu + mu * mu / 2), 0.02, 0.98);
    }
    static double po_over05(double mu) { return std::clamp(1 - std::exp(-mu), 0.02, 0.98); }
    static double nb_over05(double mean, double r) { return std::clamp(1 - std::pow(r / (r + mean), r), 0.02, 0.98); }
};

// Rebuilds the model's result by hand, in order: strengths, form, meetings, shrinkage, injuries
// and xG, then probabilities, value and texts. The steps mix multiplications with weighted
// averages, so their order changes the result and must match the pipeline's.
TEST_F(PipelineTest, GoldenRecord) {
    MatchFull m = golden_record();
    run_match_pipeline(m);

    // League: 60 goals in 20 games, 3.0 per match; per-side mean 1.5.
    const double avg = 3.0, side = 1.5;
    // Half the league average is 1.5 goals a side; home advantage lifts the home base to 1.68.
    const double base_h = avg / 2 * 1.12, base_a = avg / 2;
    const double ha0 = (20.0 / 10) / side, hd = (10.0 / 10) / side;
    const double aa0 = (12.0 / 10) / side, ad = (15.0 / 10) / side;
    // Smooths attack by adding three imaginary games at the league mean to the ten played: (4.5 +
    // 20) / 13 / 1.5 = 1.256 for the home side.
    const double bayes_h = (3 * side + 20) / 13 / side, bayes_a = (3 * side + 12) / 13 / side;
    // Only attack is smoothed: 0.7 * 1.333 + 0.3 * 1.256 = 1.310 at home. The defence ratios hd
    // and ad are used as they are.
    const double ha = 0.7 * ha0 + 0.3 * bayes_h, aa = 0.7 * aa0 + 0.3 * bayes_a;
    // Own goals first at either venue: home margins +2, 0, -1; away margins +2, -2.
    const double form_h = 1 + 0.15 * (2 * 1 + 0 * 0.82 - 1 * 0.6724) / (1 + 0.82 + 0.6724);
    // Each older match weighs 0.82 times the one before it. Here (2 - 1.64) / 1.82 is 0.198, and
    // 0.15 of that gives a factor of about 1.030.
    const double form_a = 1 + 0.15 * (2 * 1 - 2 * 0.82) / (1 + 0.82);
    // Meetings average 2.667 goals against a reference of 2.45, giving 1.0173. The factor
    // multiplies the home rate and divides the away rate.
    const double h2h = 1 + (8.0 / 3 - 2.45) * 0.08;
    double raw_h = base_h * ha * ad * form_h * h2h;
    double raw_a = base_a * aa * hd * form_a / h2h;
    // The recent home scoring average enters the home side only, and before shrinkage: 0.54 + 0.7
    // * 2.418 = 2.233.
    raw_h = 0.3 * 1.8 + 0.7 * raw_h;
    const double shrink = 0.15;  // 4 rows + 3 + 2 forms
    // Shrinkage pulls both rates towards their bases: 0.85 * 2.233 + 0.15 * 1.68 = 2.150 for the
    // home side.
    double lh = (1 - shrink) * raw_h + shrink * base_h;
    double la = (1 - shrink) * raw_a + shrink * base_a;
    lh *= 1 - 0.03 * 2;  // two entries of team 1; the entry without a team counts for nobody
    la *= 1 - 0.03 * 1;
    // The xG figure is mixed in here and again below, so its final weight is 0.6 * 0.5 + 0.4 =
    // 0.7. The home rate goes from 2.021 to 1.810 and then to 1.726.
    lh = 0.5 * lh + 0.5 * 1.6;
    la = 0.5 * la + 0.5 * 1.1;
    // The arithmetic above applies no limits. These checks stop the test if a changed record takes
    // the home rate, now about 1.81, out of this range.
    ASSERT_GT(lh, 0.45);
    ASSERT_LT(lh, 3.8);
    // The xG blend of the model entry.
    lh = 0.6 * lh + 0.4 * 1.6;
    la = 0.6 * la + 0.4 * 1.1;
    const double total = lh + la;
    // Rates 2.0, 1.2, 1.5, 1.3: variance-to-mean 0.063, held at 1.0; shape 3.0.
    const double od = 1.0, r = 3.0;
    // The negative binomial weighs 0.7 and Poisson 0.3. With a total near 2.77 they give 0.656 and
    // 0.763, which blend to about 0.688.
    const double tb15 = 0.7 * nb_over15(total, r) + 0.3 * po_over15(total * od);
    const double tb25 = 0.7 * nb_over25(total, r) + 0.3 * po_over25(total * od);
    double ph = 0, pd = 0;
    // Here k is home goals and j away goals, so j <= k covers home wins and draws. The limit of 12
    // matters: twelve or more home goals have a chance near 3e-7, well above the tolerance used
    // below.
    for (int k = 0; k < 12; ++k)
        for (int j = 0; j <= k; ++j) (k == j ? pd : ph) += pois(k, lh) * pois(j, la);
    // Taken as the remainder, so the triple adds up to 1 and the part cut off by the grid lands on
    // the away side.
    const double pa = 1 - ph - pd;
    // Treats the two scores as independent: the chance that the home side scores times the chance
    // that the away side does.
    const double btts = (1 - std::exp(-lh)) * (1 - std::exp(-la));

    const Json& p = m.predictions;
    const char* order[] = {"lambda_home", "lambda_away", "lambda_total", "prob_tb15", "prob_tb25",
                           "prob_1x2", "btts_prob", "prob_ci", "nb_tb15", "nb_tb25", "ci",
                           "half_probs", "1x2", "btts", "handicap", "tb15_strategy",
                           "ai_comment", "ai_confidence", "ai_priority"};
    std::vector<std::string> keys;
    for (const auto& [k, v] : p.items()) keys.push_back(k);
    // Checks order as well as presence, since Json keeps keys as they were inserted. A new key or
    // a moved step has to be reflected in the list.
    EXPECT_EQ(keys, std::vector<std::string>(std::begin(order), std::end(order)));

    const double tol = 1e-9;
    EXPECT_NEAR(p["lambda_home"].get<double>(), lh, tol);
    EXPECT_NEAR(p["lambda_away"].get<double>(), la, tol);
    EXPECT_NEAR(p["lambda_total"].get<double>(), total, tol);
    EXPECT_NEAR(p["prob_tb15"].get<double>(), tb15, tol);
    EXPECT_NEAR(p["prob_tb25"].get<double>(), tb25, tol);
    EXPECT_NEAR(p["nb_tb15"].get<double>(), nb_over15(total, r), tol);
    EXPECT_NEAR(p["nb_tb25"].get<double>(), nb_over25(total, r), tol);
    EXPECT_NEAR(p["prob_1x2"][0].get<double>(), ph, tol);
    EXPECT_NEAR(p["prob_1x2"][1].get<double>(), pd, tol);
    EXPECT_NEAR(p["prob_1x2"][2].get<double>(), pa, tol);
    EXPECT_NEAR(p["btts_prob"].get<double>(), btts, tol);
    EXPECT_EQ(m.prob_tb15, p["prob_tb15"].get<double>());
    // The interval may differ between runs, so it is only required to enclose the point estimate.
    EXPECT_LE(p["prob_ci"]["low"].get<double>(), tb15 + tol);
    EXPECT_GE(p["prob_ci"]["high"].get<double>(), tb15 - tol);
    EXPECT_EQ(p["ci"], p["prob_ci"]);

    // Value: margin of 2.10 / 3.40 / 3.60 and the model's triple.
    const double margin = 1 / 2.1 + 1 / 3.4 + 1 / 3.6 - 1;
    const Json& v = m.value_1x2;
    EXPECT_EQ(v["margin"], round_half_even(margin, 3));
    // The fair price is cut by the bookmaker's margin, about 0.048 here. With ph near 0.535 that
    // turns 1.87 into 1.78.
    EXPECT_EQ(v["fair_home"], round_half_even(1 / ph * (1 - margin), 2));
    EXPECT_EQ(v["home"], round_half_even((2.1 - 1 / ph * (1 - margin)) / 2.1, 3));
    // A quarter of the Kelly fraction, with net odds 2.1 - 1 = 1.1 and a floor of zero. The home
    // stake comes to about 0.028; the away edge is negative, so its stake is 0.
    EXPECT_EQ(v["kelly_home"], round_half_even(std::max(0.0, (1.1 * ph - (1 - ph)) / 1.1 * 0.25), 4));
    EXPECT_EQ(v["kelly_away"], round_half_even(std::max(0.0, (2.6 * pa - (1 - pa)) / 2.6 * 0.25), 4));
    const double tmargin = 1 / 1.3 + 1 / 3.5 - 1;
    EXPECT_EQ(m.value_totals["value_tb15"], round_half_even((1.3 - 1 / tb15 * (1 - tmargin)) / 1.3, 3));
    // Handicap value uses the plain 1 / p without the margin cut, so it is lower than the 1x2
    // value for the same side: about 0.110 against 0.152 at home.
    const double vh = (2.1 - 1 / ph) / 2.1, va = (3.6 - 1 / pa) / 3.6;
    if (std::max(vh, va) > 0.05) {
        EXPECT_EQ(m.value_handicap["recommendation"], vh > va ? "Ф1(0)" : "Ф2(0)");
    } else {
        EXPECT_EQ(m.value_handicap, Json::object());
    }

    // Halves: meetings average 2.67 goals, weights (0.42, 0.58).
    for (const auto& [half, w] : {std::pair{"1st", 0.42}, std::pair{"2nd", 0.58}}) {
        // The overdispersion is 1.0 here, so the Poisson part can take the half's mean without a
        // factor.
        const double hl = total * w;
        EXPECT_EQ(p["half_probs"][half]["ТБ 0.5"], round_half_even(0.7 * nb_over05(hl, r) + 0.3 * po_over05(hl), 4));
        EXPECT_EQ(p["half_probs"][half]["ТБ 1.5"], round_half_even(0.7 * nb_over15(hl, r) + 0.3 * po_over15(hl), 4));
    }

    // Ties favour home first, then the draw.
    const std::string pick = (ph >= pd && ph >= pa) ? "1" : (pd >= pa ? "X" : "2");
    EXPECT_EQ(p["1x2"], Json::array({pick, "Ож. голы: Х " + safe_format(lh, ".2f") + " | Г " + safe_format(la, ".2f"),
                                     p["prob_1x2"][0], p["prob_1x2"][1], p["prob_1x2"][2]}));
    EXPECT_EQ(p["btts"], Json::array({btts > 0.55, "Вероятность ОЗ: " + safe_format(btts, ".1%")}));
    EXPECT_EQ(p["tb15_strategy"][0], tb15 > 0.68);
    const double d = lh - la;
    EXPECT_EQ(p["handicap"][0], d > 1 ? "Ф1(-1)" : d > 0.5 ? "Ф1(0)" : d < -1 ? "Ф2(-1)" : d < -0.5 ? "Ф2(0)" : "Фора (0)");

    // A home value above 0.05 adds 0.1 before the result is held within 0.45 to 0.95.
    double conf = tb15 + (v["home"].get<double>() > 0.05 ? 0.1 : 0.0);
    conf = std::min(0.95, std::max(0.45, conf));
    EXPECT_NEAR(p["ai_confidence"].get<double>(), conf, tol);
    // HIGH needs both conditions. Here confidence is about 0.79 but tb15 is about 0.69, not above
    // 0.7, so the priority is MEDIUM.
    const std::string prio = (conf > 0.75 && tb15 > 0.7) ? "HIGH" : conf > 0.6 ? "MEDIUM" : "LOW";
    EXPECT_EQ(p["ai_priority"], prio);
    const std::string verdict = tb15 > 0.68 ? "ТБ 1.5" : tb15 < 0.45 ? "ТМ 1.5" : "Избегать";
    const std::string first_line = "🎯 ПРОГНОЗ: " + verdict + " | Уверенность: " + safe_format(conf, ".0%") +
                                   " | Приоритет: " + prio + "\n📊 Ожидаемый тотал: " + safe_format(total, ".2f");
    // Compares only the opening of the comment, because later text can depend on the interval.
    EXPECT_EQ(p["ai_comment"].get<std::string>().substr(0, first_line.size()), first_line);
    EXPECT_NE(p["ai_comment"].get<std::string>().find("  1. Атака хозяев: 2.00 г/м, пропускают 1.00\n"
                                                      "  2. Атака гостей: 1.20 г/м, пропускают 1.50\n"
                                                      "  3. Форма хозяев: 3/5 матчей с голами\n"
                                                      "  4. Форма гостей: 2/5 матчей с голами\n"),
              std::string::npos);

    // The run also stores the league's average under its name, where later lookups find it.
    EXPECT_EQ(get_league_average_gf_from_db("Golden League"), 3.0);
}

// Runs the pipeline on its own output. Equality is exact, so a step that fed an earlier result
// back into the model would show up here.
TEST_F(PipelineTest, ReRunChangesOnlyTheInterval) {
    MatchFull m = golden_record();
    run_match_pipeline(m);
    const MatchFull first = m;
    run_match_pipeline(m);
    for (const auto& [k, v] : first.predictions.items()) {
        if (k == "prob_ci" || k == "ci") continue;
        if (k == "ai_comment") continue;  // the interval can show in the uncertainty risk
        EXPECT_EQ(m.predictions[k], v) << k;
    }
    EXPECT_EQ(m.value_1x2, first.value_1x2);
    EXPECT_EQ(m.value_totals, first.value_totals);
    EXPECT_EQ(m.value_handicap, first.value_handicap);
    EXPECT_EQ(m.prob_tb15, first.prob_tb15);
    // The loop walks the keys of the first run only; the size check catches a key added by the
    // second.
    EXPECT_EQ(m.predictions.size(), first.predictions.size());
}

TEST_F(PipelineTest, KindsOfRun) {
    // A stored record keeps its texts on the cache paths; the model keys are refreshed.
    MatchFull stored = golden_record();
    run_match_pipeline(stored);
    // The word "kept" and, further down, the rate 9.0 are markers: a step that ran replaces them,
    // and a step that was skipped leaves them.
    stored.predictions["ai_comment"] = "kept";
    stored.predictions["1x2"] = Json::array({"X", "kept", 0.3, 0.4, 0.3});
    stored.value_handicap = Json{{"recommendation", "kept"}};

    // Works on a copy, as the cases below do, so the kinds of run start from the same stored
    // record and cannot affect one another.
    MatchFull restored = stored;
    restored.predictions["lambda_home"] = 9.0;
    run_match_pipeline(restored, PipelineRun::RestoredFromApiCache);
    EXPECT_EQ(restored.predictions["ai_comment"], "kept");
    EXPECT_EQ(restored.predictions["1x2"][1], "kept");
    EXPECT_EQ(restored.predictions["lambda_home"], stored.predictions["lambda_home"]);
    EXPECT_EQ(restored.value_handicap, compute_value_handicap(restored));

    MatchFull loaded = stored;
    loaded.predictions["lambda_home"] = 9.0;  // prob_tb15 and lambda_total present: step one skipped
    // Removes one pick to show that a cache load fills in what is absent while leaving the stored
    // texts alone.
    loaded.predictions.erase("btts");
    run_match_pipeline(loaded, PipelineRun::MatchCacheLoad);
    EXPECT_EQ(loaded.predictions["lambda_home"], 9.0);
    EXPECT_EQ(loaded.value_handicap["recommendation"], "kept");
    EXPECT_TRUE(loaded.predictions.contains("btts"));
    EXPECT_EQ(loaded.predictions["ai_comment"], "kept");

    MatchFull zero = stored;
    // A zero in the record's own field is enough to run the model again, even though predictions
    // still holds prob_tb15.
    zero.prob_tb15 = 0.0;
    zero.predictions["lambda_home"] = 9.0;
    run_match_pipeline(zero, PipelineRun::MatchCacheLoad);
    EXPECT_EQ(zero.predictions["lambda_home"], stored.predictions["lambda_home"]);

    MatchFull live = stored;
    run_match_pipeline(live, PipelineRun::LiveRefresh);
    EXPECT_EQ(live.value_handicap["recommendation"], "kept");  // not a live step
    EXPECT_NE(live.predictions["ai_comment"], "kept");
    EXPECT_NE(live.predictions["1x2"][1], "kept");

    MatchFull empty_preds = golden_record();
    // With nothing stored there are no texts to keep, so the restored path produces the full set
    // up to ai_priority.
    empty_preds.predictions = Json::object();
    run_match_pipeline(empty_preds, PipelineRun::RestoredFromApiCache);
    EXPECT_TRUE(empty_preds.predictions.contains("ai_priority"));
}

}  // namespace
}  // namespace tp::test
