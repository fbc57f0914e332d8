/*
 * Estimates the goals each side of a football match will score and derives the over, 1X2,
 * both-score and interval figures from them. League average, team strength, form, past meetings,
 * injuries and xG are combined into two means, which then feed Poisson and negative binomial
 * distributions. The calculation stores its first means in the match predictions because the
 * second xG step reads them from there, then overwrites them with the final ones. The outer
 * function runs the shared engine, copies the results into the match and adds the output of an
 * optional further model. The home advantage is cached under a lock, and a league average computed
 * from a full table is saved for later calls.
 */
#include "football/engine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>

#include "app/logging.h"
#include "app/settings.h"
#include "football/ensemble_hook.h"
#include "football/league_caches.h"
#include "football/league_store.h"
#include "football/random.h"
#include "football/scores.h"
#include "records/safe.h"

namespace tp {

PredictionEngine ENGINE;

namespace {

// The whole part of a goal line: 0.5 counts from one goal, 1.0 and 1.5 from two.
std::int64_t line_whole_part(double thr) {
    // A result of -1 means that no goal count lies under the line, so the summing loops do not
    // run. The upper bound is tested before the cast because converting a double outside the
    // integer's range is undefined.
    if (std::isnan(thr)) return -1;
    if (thr >= 1e5) return 100000;  // far beyond any goal count; keeps the loops short
    if (thr <= -1.0) return -1;
    return static_cast<std::int64_t>(std::trunc(thr));
}

// An xG value of NaN stands for a rating the service did not give.
bool present(double v) { return !std::isnan(v); }

// The first `n` code points of a UTF-8 text (log lines quote error texts cut to a length).
std::string utf8_prefix(const std::string& s, std::size_t n) {
    std::size_t i = 0;
    std::size_t count = 0;
    while (i < s.size() && count < n) {
        // The lead byte tells how long the character is, so a cut never falls inside one. The min
        // below stops a sequence broken off at the end of the text from running past it.
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 1;
        if (c >= 0xF0) len = 4;
        else if (c >= 0xE0) len = 3;
        else if (c >= 0xC0) len = 2;
        i = std::min(s.size(), i + len);
        ++count;
    }
    return s.substr(0, i);
}

// Tells whether an injury belongs to the given side. The id may be stored as an integer or as a
// float, so 42 and 42.0 both match 42, while the text "42" does not. An unknown side or a missing
// id counts for nobody; an entry that is not an object throws.
bool injury_counts_for(const Json& entry, const std::optional<std::int64_t>& side_id) {
    if (!entry.is_object()) throw std::invalid_argument("injury entry is not an object");
    if (!side_id) return false;
    auto it = entry.find("teamId");
    if (it == entry.end()) return false;
    if (it->is_number_integer()) return it->get<std::int64_t>() == *side_id;
    if (it->is_number_float()) return it->get<double>() == static_cast<double>(*side_id);
    return false;
}

}  // namespace

Json to_json(const ProbInterval& ci) {
    Json j = Json::object();
    j["low"] = ci.low;
    j["high"] = ci.high;
    j["std"] = ci.std;
    return j;
}

double _clamp(double x, double lo, double hi) {
    // A NaN fails this comparison and comes out as `hi`, so with ordinary bounds the result is a
    // number within range. std::clamp gives no such result, so it is not a drop-in replacement.
    const double m = (x < hi) ? x : hi;
    return (m > lo) ? m : lo;
}

double PredictionEngine::home_advantage() const {
    // The acquire load pairs with the release store of the flag: a thread that sees the flag set
    // also sees the value, without taking the lock.
    if (home_advantage_set_.load(std::memory_order_acquire)) {
        return home_advantage_.load(std::memory_order_relaxed);
    }
    std::lock_guard lock(home_mu_);
    // The flag is tested again under the lock, so a value set by another thread in the meantime is
    // not overwritten by the setting. After this first read, a changed setting has no effect on
    // the engine.
    if (!home_advantage_set_.load(std::memory_order_relaxed)) {
        const Json v = SETTINGS.get("HOME_ADVANTAGE");
        home_advantage_.store(v.is_null() ? 1.12 : SETTINGS.get_double("HOME_ADVANTAGE"),
                              std::memory_order_relaxed);
        home_advantage_set_.store(true, std::memory_order_release);
    }
    return home_advantage_.load(std::memory_order_relaxed);
}

void PredictionEngine::set_home_advantage(double value) {
    std::lock_guard lock(home_mu_);
    // The value goes in before the flag; in the opposite order a reader without the lock could see
    // the flag and an old value.
    home_advantage_.store(value, std::memory_order_relaxed);
    home_advantage_set_.store(true, std::memory_order_release);
}

// ---- expected goals ----------------------------------------------------------------------

std::pair<double, double> PredictionEngine::_calc_lambdas(const MatchFull& m) const {
    // Each side starts from half the league average, the home side multiplied by its advantage:
    // 2.6 goals a match and an advantage of 1.12 give 1.456 and 1.3. These bases are then
    // multiplied by the side's own attack, the opponent's rate of conceding, form and the
    // head-to-head factor.
    const double league_avg = _get_league_avg(m.standings, m.basic.league);
    const double base_h = league_avg / 2 * home_advantage();
    const double base_a = league_avg / 2;

    auto [ha, hd] = _team_strength(m.standings, m.basic.home, league_avg);
    auto [aa, ad] = _team_strength(m.standings, m.basic.away, league_avg);
    const double bayes_h = _bayesian_strength(m.standings, m.basic.home, league_avg);
    const double bayes_a = _bayesian_strength(m.standings, m.basic.away, league_avg);
    // Only the attack ratios are mixed with the steadier Bayesian estimate; the defence ratios
    // stay as they are. An attack of 1.5 with an estimate of 1.2 becomes 1.05 + 0.36 = 1.41.
    ha = 0.7 * ha + 0.3 * bayes_h;
    aa = 0.7 * aa + 0.3 * bayes_a;

    const double form_h = _form_weight(m.home_form, true);
    const double form_a = _form_weight(m.away_form, false);
    const double h2h = _h2h_factor(m.h2h);

    double raw_h = base_h * ha * ad * form_h * h2h;
    double raw_a = base_a * aa * hd * form_a * (h2h != 0.0 ? 1.0 / h2h : 1.0);
    if (m.last_home_avg_goals) raw_h = 0.3 * *m.last_home_avg_goals + 0.7 * raw_h;
    if (m.last_away_avg_goals) raw_a = 0.3 * *m.last_away_avg_goals + 0.7 * raw_a;

    const std::size_t n_data = m.standings.size() + m.home_form.size() + m.away_form.size();
    // The fewer rows there are, the more the result is pulled back to the base. With 8 rows, a raw
    // 2.0 over a base of 1.3 becomes 0.85 * 2.0 + 0.15 * 1.3 = 1.895.
    const double shrink = n_data < 5 ? 0.3 : (n_data < 10 ? 0.15 : 0.05);
    double lh = (1 - shrink) * raw_h + shrink * base_h;
    double la = (1 - shrink) * raw_a + shrink * base_a;

    if (!m.injuries.empty()) {
        int inj_home = 0;
        int inj_away = 0;
        for (const auto& entry : m.injuries) {
            if (injury_counts_for(entry, m.basic.home_id)) ++inj_home;
            if (injury_counts_for(entry, m.basic.away_id)) ++inj_away;
        }
        // Each injury takes 3% off the side's own goals, down to a floor of 70% that is reached at
        // ten injuries.
        lh *= std::max(0.7, 1 - 0.03 * inj_home);
        la *= std::max(0.7, 1 - 0.03 * inj_away);
    }

    if (m._xg) {
        // Each side is blended on its own, so one missing rating does not discard the other.
        if (present(m._xg->first)) lh = 0.5 * lh + 0.5 * m._xg->first;
        if (present(m._xg->second)) la = 0.5 * la + 0.5 * m._xg->second;
    }
    return {_clamp(lh, MIN_LAMBDA, MAX_LAMBDA), _clamp(la, MIN_LAMBDA, MAX_LAMBDA)};
}

double PredictionEngine::_get_league_avg(const std::vector<StandingRow>& standings,
                                         const std::string& league) const {
    // A match appears in the rows of both teams, so games are half the summed appearances, while
    // each goal is counted once as a goal for. Twenty teams with 10 games each and 260 goals give
    // 100 games and an average of 2.6. The clamped average is saved, so the call has a side effect
    // despite being const.
    if (standings.size() >= 4) {
        double gf = 0.0;
        std::int64_t played = 0;
        for (const auto& row : standings) {
            gf += static_cast<double>(row.goals_for);
            played += row.played;
        }
        const double games = static_cast<double>(played) / 2.0;
        if (games > 0) {
            const double avg = _clamp(gf / games, 1.6, 3.4);
            save_league_average_gf(league, avg);
            return avg;
        }
    }
    // With a short table or no games played, the saved average is used; zero counts as not saved
    // and leads to the default.
    const auto cached = get_league_average_gf_from_db(league);
    if (cached && *cached != 0.0) return *cached;
    return DEFAULT_LEAGUE_AVG;
}

// ---- factors -----------------------------------------------------------------------------

std::pair<double, double> PredictionEngine::_team_strength(
    const std::vector<StandingRow>& standings, const std::string& team, double league_avg) const {
    // Ratios compare the team's goals per game with the mean for one side. For 30 goals in 15
    // games and a league average of 2.6, attack is 2.0 / 1.3 = 1.54. A team that is absent or has
    // fewer than three games gets the neutral 1.0 for both.
    for (const auto& row : standings) {
        if (row.team != team || row.played < 3) continue;
        const double played = static_cast<double>(row.played);
        const double m = league_avg / 2;
        return {_clamp(static_cast<double>(row.goals_for) / played / m, 0.6, 1.9),
                _clamp(static_cast<double>(row.goals_against) / played / m, 0.6, 1.9)};
    }
    return {1.0, 1.0};
}

double PredictionEngine::_bayesian_strength(const std::vector<StandingRow>& standings,
                                            const std::string& team_id,
                                            double league_avg) const {
    if (standings.empty()) return 1.0;
    auto it = std::find_if(standings.begin(), standings.end(),
                           [&](const StandingRow& r) { return r.team == team_id; });
    if (it == standings.end() || it->played < 2) return 1.0;
    // Goals for are one side's goals, so both the prior and the ratio use the per-side mean.
    const double m = league_avg / 2;
    // The prior acts like three extra games at the league's per-side mean, which damps short
    // records. With a mean of 1.3 and 10 goals in 5 games, the posterior is 13.9 / 8 = 1.74 and
    // the ratio 1.34. Two games are enough here, while _team_strength asks for three.
    const double posterior =
        (3.0 * m + static_cast<double>(it->goals_for)) / (3.0 + static_cast<double>(it->played));
    return _clamp(posterior / m, 0.7, 1.4);
}

double PredictionEngine::_form_weight(const std::vector<FormMatch>& form, bool /*is_home*/) const {
    // A form score already gives the club's own goals first, whatever the venue, so the margin
    // is own minus conceded for every entry; `is_home` does not change it.
    if (form.empty()) return 1.0;
    const std::size_t n = std::min<std::size_t>(5, form.size());
    double weighted = 0.0;
    double weights = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto s = usable_score(form[i].score);
        if (!s) continue;
        // The weight depends on the position in the list, so the first entry counts in full and a
        // skipped score does not move later ones up. Dividing by the weights actually used keeps
        // gaps from diluting the margin; an average margin of +2 gives a factor of 1.3.
        const double w = std::pow(FORM_DECAY, static_cast<double>(i));
        weighted += w * (s->first - s->second);
        weights += w;
    }
    if (weights == 0.0) return 1.0;
    return _clamp(1.0 + 0.15 * (weighted / weights), 0.65, 1.45);
}

double PredictionEngine::_h2h_factor(const std::vector<H2HMatch>& h2h) const {
    if (h2h.empty()) return 1.0;
    const std::size_t start = h2h.size() > 5 ? h2h.size() - 5 : 0;
    double total = 0.0;
    for (std::size_t i = start; i < h2h.size(); ++i) {
        if (auto s = usable_score(h2h[i].score)) total += s->first + s->second;
    }
    const double avg = total / static_cast<double>(h2h.size() - start);
    // An average of 2.45 goals is neutral and each goal above or below it moves the factor by
    // 0.08: 3.45 goals give 1.08. The upper bound is reached at 4.325 goals.
    return _clamp(1 + (avg - 2.45) * 0.08, 0.85, 1.15);
}

// Blends xG into the means a second time. The means are read from the match predictions, so they
// must be stored there before the call; a missing one counts as 0. Unlike the first blend, this
// one needs both ratings and otherwise returns the means unchanged. Short of the clamps, a model
// mean of 1.0 with xG 2.0 becomes 1.5 in _calc_lambdas and 1.7 here.
std::pair<double, double> PredictionEngine::_xg_plus_adjustment(const MatchFull& match) const {
    double lh = 0.0;
    double la = 0.0;
    if (match.predictions.is_object()) {
        if (auto it = match.predictions.find("lambda_home"); it != match.predictions.end())
            lh = safe_float(*it, 0.0);
        if (auto it = match.predictions.find("lambda_away"); it != match.predictions.end())
            la = safe_float(*it, 0.0);
    }
    if (!match._xg || !present(match._xg->first) || !present(match._xg->second)) return {lh, la};
    return {_clamp(0.6 * lh + 0.4 * match._xg->first, MIN_LAMBDA, MAX_LAMBDA),
            _clamp(0.6 * la + 0.4 * match._xg->second, MIN_LAMBDA, MAX_LAMBDA)};
}

// ---- distributions -----------------------------------------------------------------------

double PredictionEngine::_poisson_over(double lmbda, double thr, double od) const {
    const double mu = lmbda * od;
    const std::int64_t K = line_whole_part(thr);
    double under = 0.0;
    double term = std::exp(-mu);
    for (std::int64_t k = 0; k <= K; ++k) {
        // Each term follows from the one before, which avoids powers and factorials. With a mean
        // of 2 and a line of 1.5, the sum is e^-2 * (1 + 2) = 0.406, leaving 0.594 for the over.
        if (k > 0) term *= mu / static_cast<double>(k);
        under += term;
    }
    return _clamp(1.0 - under, 0.02, 0.98);
}

double PredictionEngine::_negative_binomial_over(double lmbda, double thr, double r) const {
    if (r <= 0 || lmbda <= 0) return _poisson_over(lmbda, thr, 1.0);
    // This choice of p gives the distribution the mean `lmbda`, with a variance above it by
    // lmbda^2 / r. With mean 2 and r = 2, p is 0.5, zero and one goal have 0.25 each, and the over
    // at 1.5 is 0.5. The terms are built from logarithms so that large counts do not overflow the
    // coefficient.
    const double p = r / (r + lmbda);
    const double q = 1.0 - p;
    const double ln_p = std::log(p);
    const double ln_q = std::log(q);
    const std::int64_t K = line_whole_part(thr);
    double under = 0.0;
    double log_coef = 0.0;
    for (std::int64_t k = 0; k <= K; ++k) {
        const double kd = static_cast<double>(k);
        if (k > 0) log_coef += std::log((r + kd - 1) / kd);
        // q^0 is 1 even when q underflows to 0 (a vanishing mean).
        under += std::exp(log_coef + r * ln_p + (k > 0 ? kd * ln_q : 0.0));
        // Further terms cannot change the outcome: they are not negative, so a sum above 1 stays
        // at the lower clamp, and a NaN stays NaN.
        if (std::isnan(under) || under > 1.0) break;
    }
    return _clamp(1.0 - under, 0.02, 0.98);
}

// Treats the two scores as independent Poisson counts and sums a grid of 0 to 11 goals a side.
// Cells with equal counts make the draw and those with more home goals the home win.
std::tuple<double, double, double> PredictionEngine::_skellam_1x2(double lh, double la) const {
    double fact[12];
    fact[0] = 1.0;
    for (int k = 1; k < 12; ++k) fact[k] = fact[k - 1] * k;
    double ph[12];
    double pa[12];
    const double eh = std::exp(-lh);
    const double ea = std::exp(-la);
    for (int k = 0; k < 12; ++k) {
        ph[k] = eh * std::pow(lh, k) / fact[k];
        pa[k] = ea * std::pow(la, k) / fact[k];
    }
    double p_home = 0.0;
    double p_draw = 0.0;
    for (int k = 0; k < 12; ++k) {
        for (int j = 0; j < 12; ++j) {
            const double cell = ph[k] * pa[j];
            if (k == j) p_draw += cell;
            else if (k > j) p_home += cell;
        }
    }
    // The away win is the remainder, so it also takes the small mass beyond the grid. Its floor of
    // 0.01 can push the sum above 1, which is why all three are divided by `s`.
    const double p_away = std::max(0.01, 1.0 - p_home - p_draw);
    const double s = p_home + p_draw + p_away;
    return {p_home / s, p_draw / s, p_away / s};
}

// A factor of 1.0 gives a size of 3.0. The limits take effect below 0.5 and above about 1.67, and
// they keep the size positive as _negative_binomial_over needs.
double PredictionEngine::nb_size(double od) { return std::max(1.5, std::min(5.0, 3.0 * od)); }

// The weights match those used for the over probabilities in calculate. They must change together,
// or the interval would describe another model than the figure it surrounds.
double PredictionEngine::blended_over(double lmbda, double thr, double od) const {
    return 0.7 * _negative_binomial_over(lmbda, thr, nb_size(od)) +
           0.3 * _poisson_over(lmbda, thr, od);
}

namespace {

/// The k-th smallest value (0-based) of `v`, as std::nth_element would put at k. The
/// interval's quantiles lie within a few percent of either end, so a bounded heap of the
/// nearer end is much cheaper than a full selection.
double _order_statistic(const std::vector<double>& v, std::size_t k) {
    const std::size_t n = v.size();
    const bool from_top = k >= n / 2;
    // `k` must be below the size of `v`, otherwise nothing is kept and there is no front to read.
    // For 1000 values, k = 25 keeps the 26 smallest and k = 975 the 25 largest; in both cases the
    // front of the heap is the value sought.
    const std::size_t keep = from_top ? n - k : k + 1;  // the value is the last kept
    std::vector<double> heap(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(keep));
    // For the low end keep the `keep` smallest under a max-heap; for the high end the
    // largest under a min-heap.
    auto run = [&](auto cmp) {
        std::make_heap(heap.begin(), heap.end(), cmp);
        for (std::size_t i = keep; i < n; ++i) {
            if (cmp(v[i], heap.front())) {
                // pop_heap moves the front to the last slot, which the nearer value then
                // overwrites, so the heap keeps its size.
                std::pop_heap(heap.begin(), heap.end(), cmp);
                heap.back() = v[i];
                std::push_heap(heap.begin(), heap.end(), cmp);
            }
        }
        return heap.front();
    };
    return from_top ? run(std::greater<double>{}) : run(std::less<double>{});
}

}  // namespace

// Simulates uncertainty in the means by scaling each side independently by up to 12% either way,
// and reads the 2.5% and 97.5% points of the resulting totals. The overdispersion stays fixed. A
// count below 1 is raised to 1, which makes both points the same draw and the interval zero wide.
ProbInterval PredictionEngine::_calc_ci(double lh, double la, double od, int n) const {
    if (n < 1) n = 1;
    std::vector<double> draws(2 * static_cast<std::size_t>(n));
    random_uniform_fill(draws, 0.88, 1.12);
    std::vector<double> totals(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < totals.size(); ++i) {
        totals[i] = lh * draws[2 * i] + la * draws[2 * i + 1];
    }
    // Both positions are below `n` after truncation, as _order_statistic requires.
    const auto lo_pos = static_cast<std::size_t>(0.025 * n);
    const auto hi_pos = static_cast<std::size_t>(0.975 * n);
    // The over-probability never falls as the expected total rises, so the simulated
    // probabilities sort in the order of their totals: the quantiles are the blend at the
    // quantiles of the totals, and only those two need the blend computed.
    const double t_low = _order_statistic(totals, lo_pos);
    const double t_high = _order_statistic(totals, hi_pos);
    const double low = blended_over(t_low, 1.5, od);
    const double high = blended_over(t_high, 1.5, od);
    // A 95% band of a normal distribution spans about four standard deviations, hence the
    // division.
    return {low, high, (high - low) / 4};
}

double PredictionEngine::_get_overdispersion(const std::vector<StandingRow>& standings,
                                             const std::string& league) const {
    return get_overdispersion(league, standings);
}

// ---- entry -------------------------------------------------------------------------------

ModelResult PredictionEngine::calculate(MatchFull& match) const {
    // This must come before the reference and the key writes below, which need an object.
    if (!match.predictions.is_object()) match.predictions = Json::object();
    Json& pred = match.predictions;

    auto [lh, la] = _calc_lambdas(match);
    // _xg_plus_adjustment takes its means from these two keys, so they have to be written before
    // it is called.
    pred["lambda_home"] = lh;
    pred["lambda_away"] = la;
    std::tie(lh, la) = _xg_plus_adjustment(match);
    const double total = lh + la;

    const double od = _get_overdispersion(match.standings, match.basic.league);
    const double r_nb = nb_size(od);
    const double tb15_nb = _negative_binomial_over(total, 1.5, r_nb);
    const double tb25_nb = _negative_binomial_over(total, 2.5, r_nb);
    const double tb15_po = _poisson_over(total, 1.5, od);
    const double tb25_po = _poisson_over(total, 2.5, od);
    // The blend is written out here instead of calling blended_over because the negative binomial
    // parts are also returned on their own.
    const double tb15 = 0.7 * tb15_nb + 0.3 * tb15_po;
    const double tb25 = 0.7 * tb25_nb + 0.3 * tb25_po;
    const auto p1x2 = _skellam_1x2(lh, la);
    // A side scores at least once with probability 1 - e^-mean, and the two sides are treated as
    // independent: means of 1.5 and 1.2 give 0.777 * 0.699 = 0.543.
    const double btts = (1 - std::exp(-lh)) * (1 - std::exp(-la));
    const ProbInterval ci = _calc_ci(lh, la, od);

    ModelResult res{lh, la, total, tb15, tb25, p1x2, btts, ci, tb15_nb, tb25_nb};
    // Replaces the means stored before the xG step, so readers see the ones the probabilities were
    // computed from.
    pred["lambda_home"] = lh;
    pred["lambda_away"] = la;
    pred["lambda_total"] = total;
    pred["prob_tb15"] = tb15;
    pred["prob_tb25"] = tb25;
    pred["prob_1x2"] = Json::array({std::get<0>(p1x2), std::get<1>(p1x2), std::get<2>(p1x2)});
    pred["btts_prob"] = btts;
    pred["prob_ci"] = to_json(ci);
    pred["nb_tb15"] = tb15_nb;
    pred["nb_tb25"] = tb25_nb;
    return res;
}

double expected_goals_match(MatchFull& match) {
    const ModelResult res = ENGINE.calculate(match);
    // The commentary reads this probability from the match field, not from the predictions object,
    // so both have to be set.
    match.prob_tb15 = res.prob_tb15;
    Json& pred = match.predictions;
    pred["lambda_home"] = res.lambda_home;
    pred["lambda_away"] = res.lambda_away;
    pred["lambda_total"] = res.lambda_total;
    pred["prob_tb15"] = res.prob_tb15;
    pred["prob_tb25"] = res.prob_tb25;
    pred["prob_1x2"] = Json::array(
        {std::get<0>(res.prob_1x2), std::get<1>(res.prob_1x2), std::get<2>(res.prob_1x2)});
    pred["btts_prob"] = res.btts_prob;
    pred["ci"] = to_json(res.ci);  // an equal copy of "prob_ci"
    pred["nb_tb15"] = res.nb_tb15;
    pred["nb_tb25"] = res.nb_tb25;

    // The further model is optional: its result goes under a key of its own, and a failure is
    // logged at debug level while the figures stored above stay in place.
    try {
        auto v10 = v10_predict_match(match);
        if (v10 && v10->is_object() && !v10->empty()) pred["v10"] = std::move(*v10);
    } catch (const std::exception& e) {
        // The message is passed as an argument, not as the format, so braces in the error text are
        // printed as they are.
        logger().debug("{}", "V10 merge skipped: " + utf8_prefix(e.what(), 120));
    } catch (...) {
        logger().debug("{}", std::string("V10 merge skipped: unknown error"));
    }
    return res.lambda_total;
}

}  // namespace tp
