/*
 * Turns the feature map of a match into calibrated, rated probabilities for the market keys, and
 * keeps the load state of the one shared predictor. A prediction runs from the map to a float row
 * in column order, through the heads' class probabilities to score matrices, whose derived markets
 * are then calibrated and rated against stored statistics. The constructor reads the model files
 * and throws on the first problem; the load attempt turns that exception into a status text and a
 * log line. Callers get nullptr until the attempt has published a predictor, and afterwards they
 * share it read-only. Shutdown and the test reset first wait for the loader thread, then withdraw
 * the pointer and drop the owner.
 */
#include "ensemble/v10_predictor.h"

// Loading publishes a fully built predictor through an atomic shared pointer, so the fast
// path of later callers takes no lock; the one attempt runs on a loader thread under a mutex.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <mutex>
#include <numeric>
#include <stdexcept>

#include "app/logging.h"
#include "app/threads.h"
#include "ensemble/json_repr.h"
#include "ensemble/tree_model.h"
#include "ensemble/v10_features.h"
#include "ensemble/v10_markets.h"
#include "football/ensemble_hook.h"
#include "records/safe.h"

namespace tp {
namespace {

[[noreturn]] void _missing(const std::string& what) { throw std::runtime_error(what); }

// Lookups of the model files' entries. The context texts (`where` + `where2`, e.g. "bin of "
// + key) are joined only for the error, since rating runs these for every market.
const Json& _req(const Json& obj, std::string_view key, std::string_view where,
                 std::string_view where2 = {}) {
    // The type is tested before the lookup, so that the error tells a value of the wrong kind
    // apart from an absent key.
    if (!obj.is_object()) _missing(std::string(where) + std::string(where2) + " is not an object");
    auto it = obj.find(key);
    if (it == obj.end())
        _missing(std::string(where) + std::string(where2) + " has no '" + std::string(key) + "'");
    return *it;
}

double _num(const Json& v, std::string_view what) {
    if (!v.is_number()) throw std::runtime_error(std::string(what) + " is not a number");
    return v.get<double>();
}

// A required number entry.
double _req_num(const Json& obj, std::string_view key, std::string_view where,
                std::string_view where2 = {}) {
    const Json& v = _req(obj, key, where, where2);
    if (!v.is_number())
        _missing(std::string(where) + std::string(where2) + " '" + std::string(key) +
                 "' is not a number");
    return v.get<double>();
}

// A model file must exist, belong to this user and be closed to changes by others.
void _require_trusted(const std::filesystem::path& file) {
    // With the error_code overload a failed lookup counts as absent, so the caller gets the
    // message below instead of a filesystem_error.
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) _missing("file not found: " + file.string());
    if (!v10_path_trusted(file))
        _missing("file not owned by this user or writable by others: " + file.string());
}

Json _read_json_file(const std::filesystem::path& file) {
    // The check precedes the read, so the content of a refused file never reaches the parser.
    _require_trusted(file);
    const std::string text = read_model_file(file);
    return json_parse(text);
}

// An empty object with room for `n` members: growing an ordered object copies its members
// (their keys are const, so the vector cannot move them).
Json _object(std::size_t n) {
    Json o = Json::object();
    o.get_ref<Json::object_t&>().reserve(n);
    return o;
}

// Position of every market key of the key list in the derivation's order (the keys do not
// depend on the inputs).
const std::vector<std::size_t>& _derivation_index() {
    // The probe uses one-class distributions because only the names and their order matter here.
    // The result is built once and shared by all predictions, which spares a name search per
    // market and match.
    static const std::vector<std::size_t> idx = [] {
        const auto probe = V10_derive_all_markets({1.0}, {1.0}, {1.0}, {1.0}, 0.0);
        std::vector<std::size_t> out;
        for (const auto& key : v10_market_keys()) {
            // A key that the derivation does not yield gets probe.size() as its position;
            // _predict_from_x recognises that value as out of range and throws.
            std::size_t i = 0;
            while (i < probe.size() && probe[i].first != key) ++i;
            out.push_back(i);
        }
        return out;
    }();
    return idx;
}

// Load state.
std::mutex g_load_mu;
// Set when the attempt is started, not when it ends, and left set after a failure. That is what
// limits the process to one attempt; only the test reset clears it.
std::atomic<bool> g_tried{false};
// The owner is written once, before the pointer is published with release order, and never
// changed while readers may run; a reader that sees the pointer may copy the owner.
std::shared_ptr<const V10_Predictor> g_predictor_owner;
std::atomic<const V10_Predictor*> g_predictor_ptr{nullptr};

// The acquire load pairs with the release store of the load attempt, so a non-null pointer means
// that the owner is fully written. The returned copy adds a reference, which lets a caller finish
// its prediction after v10_shutdown has dropped the owner.
std::shared_ptr<const V10_Predictor> _published() {
    if (!g_predictor_ptr.load(std::memory_order_acquire)) return nullptr;
    return g_predictor_owner;
}
std::atomic<bool> g_available{false};
// Kept apart from g_load_mu, which is held during the whole load, so that V10_STATUS() can answer
// while the model files are still being read.
std::mutex g_status_mu;
std::string g_status = "не инициализирован";

void _set_status(std::string s) {
    std::lock_guard lock(g_status_mu);
    g_status = std::move(s);
}

class V10Ensemble : public EnsembleModel {
public:
    // While the attempt runs, g_tried is already true and the pointer still null, so the model
    // counts as unavailable until it is published.
    bool available() const override {
        // Before the one attempt the model counts as available, so that the first match
        // makes the attempt.
        return !g_tried.load() || g_predictor_ptr.load(std::memory_order_acquire) != nullptr;
    }
    std::optional<Json> v10_predict_match(const MatchFull& match) override {
        return v10_predict_match_entry(match);
    }
};

}  // namespace

V10_Predictor::V10_Predictor(std::optional<V10_Config> c, const std::string& device)
    : V10_Predictor(std::move(c), device, v10_runtimes(), std::cout) {}

V10_Predictor::V10_Predictor(std::optional<V10_Config> c, const std::string& device,
                             const V10_Runtimes& runtimes, std::ostream& report)
    : cfg(c ? std::move(*c) : V10_Config()) {
    manifest = _read_json_file(cfg.output_dir / "manifest.json");
    const Json& cols = _req(manifest, "columns", "manifest");
    if (!cols.is_array()) _missing("manifest 'columns' is not a list");
    // The order of this list is the order of the model's input row; _vec and predict_from_vector
    // both depend on it.
    for (const Json& name : cols) {
        if (!name.is_string()) _missing("manifest 'columns' holds a name that is not a text");
        columns.push_back(name.get<std::string>());
    }
    // A name listed twice maps to its last position, and _vec leaves the earlier one at NaN.
    for (std::size_t i = 0; i < columns.size(); ++i) col_idx[columns[i]] = i;

    const auto mdir = cfg.model_dir();
    const Json& head_map = _req(manifest, "heads", "manifest");
    // The loop follows V10_HEADS and not the manifest's own order, because _predict_from_x picks
    // the class probabilities by position (pc[0] to pc[3]).
    for (auto name_view : V10_HEADS) {
        const std::string name(name_view);
        const Json& entry = _req(head_map, name, "manifest 'heads'");
        Json members = entry.value("members", Json());
        // An absent, null or empty member list means a single XGBoost model. Its file is
        // "model_file" if given, else the head's name plus ".json", so a head "abc" with neither
        // entry loads "abc.json".
        const bool empty = members.is_null() || (members.is_array() && members.empty()) ||
                           (members.is_object() && members.empty());
        if (!empty && !members.is_array()) _missing("head " + name + " 'members' is not a list");
        if (empty) {
            Json file = entry.contains("model_file") ? entry["model_file"] : Json(name + ".json");
            members = Json::array({Json{{"type", "xgb"}, {"file", file}}});
        }
        const Json& nclass = _req(entry, "nclass", "head " + name);
        if (!nclass.is_number_integer()) _missing("head " + name + " 'nclass' is not an integer");
        // Every prediction sizes its buffers by it: a damaged manifest must not ask for
        // gigabytes per match. Goal-count heads have a handful of classes.
        const long long classes = nclass.get<long long>();
        // The range is tested on the 64-bit value, before the cast to int below could cut it: 1
        // and 65 are refused, 2 and 64 pass.
        if (classes < 2 || classes > kMaxHeadClasses)
            _missing("head " + name + " 'nclass' " + std::to_string(classes) + " is outside 2.." +
                     std::to_string(kMaxHeadClasses));
        heads.emplace_back(name, V10_HeadEnsemble(members, static_cast<int>(classes), mdir, device,
                                                  runtimes, report));
    }

    // Without joblib the calibrator set stays empty, so raw probabilities pass through unchanged,
    // and rho comes from the configuration. The load attempt turns such a runtime away beforehand,
    // so the else branch concerns predictors constructed directly.
    if (runtimes.joblib) {
        const auto file = cfg.output_dir / "calibrators.joblib";
        _require_trusted(file);
        calibrators = load_v10_calibrators(file);
        rho = calibrators.rho;
    } else {
        rho = cfg.dc_rho_default;
    }

    stats = _read_json_file(cfg.output_dir / "market_stats.json");
    prob_bins = _req(stats, "prob_bins", "market statistics");
    pooled = _req(stats, "pooled_bins", "market statistics");
    if (!pooled.is_array()) _missing("market statistics 'pooled_bins' is not a list");
    // Groups are optional: with an empty object _tier falls back to the Wilson limits of the
    // configuration.
    groups = stats.contains("groups") ? stats["groups"] : Json::object();
}

const Json& V10_Predictor::_market_stats(std::string_view key) const {
    const Json& markets = _req(stats, "markets", "market statistics");
    return _req(markets, key, "market statistics 'markets'");
}

// Starts with every column at NaN, which XgbBooster::Matrix declares as the missing value, and
// fills in the known numeric features. Names that are not columns are ignored, and input that is
// not an object gives a row of NaN only.
std::vector<float> V10_Predictor::_vec(const Json& veriler) const {
    std::vector<float> x(columns.size(), std::nanf(""));
    if (!veriler.is_object()) return x;
    for (const auto& [name, value] : veriler.items()) {
        auto it = col_idx.find(name);
        if (it == col_idx.end() || !value.is_number()) continue;  // booleans are no numbers
        x[it->second] = static_cast<float>(value.get<double>());
    }
    return x;
}

std::vector<std::vector<double>> V10_Predictor::_class_probs(const std::vector<float>& x) const {
    std::vector<std::vector<double>> out;
    // The view holds a pointer into `x` and no copy, so `x` must outlive the loop.
    const FeatureMatrix fm{x.data(), 1, x.size()};
    for (const auto& [name, head] : heads) {
        auto row = head.predict(fm);
        // Cutting or zero-filling to the declared class count gives the matrix builder rows of a
        // known length.
        row.resize(static_cast<std::size_t>(head.nclass()));
        out.push_back(std::move(row));
    }
    return out;
}

// Looks for the market's own bin first and accepts it only if it holds at least min_bin_n cases;
// otherwise the pooled bins are searched. Bins are half-open: with bounds 0.5 and 0.6, p = 0.5 is
// inside and p = 0.6 belongs to the next bin.
V10_Rating V10_Predictor::_honest_rate(std::string_view key, double p) const {
    const Json& bins = _req(_market_stats(key), "bins", "statistics of ", key);
    if (!bins.is_array()) _missing("statistics of " + std::string(key) + ": 'bins' is not a list");
    auto in_bin = [&](const Json& b, std::string_view where, std::string_view where2) {
        if (!(_req_num(b, "lo", where, where2) <= p)) return false;
        return p < _req_num(b, "hi", where, where2);
    };
    auto values = [&](const Json& b, std::string_view where, std::string_view where2) {
        return V10_Rating{_req_num(b, "rate", where, where2), _req_num(b, "wilson", where, where2),
                          _req(b, "n", where, where2)};
    };
    for (const Json& b : bins) {
        if (!in_bin(b, "bin of ", key)) continue;
        if (_req_num(b, "n", "bin of ", key) >= cfg.min_bin_n) return values(b, "bin of ", key);
        break;  // too few cases: the pooled bins decide
    }
    for (const Json& b : pooled)
        if (in_bin(b, "pooled bin", {})) return values(b, "pooled bin", {});
    // Outside every bin the probability stands for both rates, and n = 0 shows that no counted
    // cases support it.
    return V10_Rating{p, p, 0};
}

// Missing or unreadable statistics give 0.0 instead of an exception, so the edge computed from it
// equals the whole probability.
double V10_Predictor::_base_rate(std::string_view key) const {
    try {
        const Json& m = _market_stats(key);
        if (!m.is_object() || !m.contains("base_rate")) return 0.0;
        return safe_float_opt(m["base_rate"]).value_or(0.0);
    } catch (const std::exception&) {
        return 0.0;
    }
}

// A market with a low base rate passes whatever its probability; the others must beat their base
// rate by value_edge. With a cap of 0.5 and an edge of 0.05, for example, base 0.4 passes at once,
// while base 0.6 passes with prob 0.7 but not with 0.62.
bool V10_Predictor::_is_value(double prob, double base_rate) const {
    if (base_rate < cfg.value_base_cap) return true;
    return (prob - base_rate) >= cfg.value_edge;
}

// Two different scales are in play: group thresholds are compared with the probability, the
// configured fallback limits with the Wilson value. The higher limit has to be tested first, since
// a value above it also exceeds the lower one.
std::string V10_Predictor::_tier(std::string_view key, double prob, double wilson) const {
    if (!groups.is_object()) _missing("market statistics 'groups' is not an object");
    const auto g = groups.empty() ? groups.end() : groups.find(V10_market_group(key));
    // A null or empty group entry counts as no entry and leads to the fallback, whereas an entry
    // lacking a needed threshold throws.
    if (g != groups.end() && !g->is_null() && !(g->is_object() && g->empty())) {
        if (prob >= _req_num(*g, "green_thr", "group thresholds of ", key)) return "high";
        if (prob >= _req_num(*g, "yellow_thr", "group thresholds of ", key)) return "mid";
        return "low";
    }
    if (wilson >= cfg.green_min) return "high";
    if (wilson >= cfg.yellow_min) return "mid";
    return "low";
}

Json V10_Predictor::_best_picks(const Json& markets, std::size_t top) {
    struct Item {
        const std::string* key;
        const Json* entry;
        double wilson;
        double edge;
    };
    // The items point into `markets`, so sorting moves two pointers and two numbers each and not
    // whole entries; `markets` must stay unchanged until the picks are built.
    std::vector<Item> items;
    for (const auto& [key, entry] : markets.items()) {
        const double w = _req_num(entry, "wilson", "market ", key);
        const double e = entry.contains("edge") ? _num(entry["edge"], "edge") : 0.0;
        items.push_back({&key, &entry, w, e});
    }
    // The edge only breaks ties: wilson 0.70 with edge 0.02 ranks before wilson 0.65 with edge
    // 0.20. Entries equal in both keep the order of the market list, which makes the output
    // repeatable.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.wilson != b.wilson) return a.wilson > b.wilson;
        return a.edge > b.edge;
    });
    if (items.size() > top) items.resize(top);
    Json out = Json::array();
    for (const auto& it : items) {
        const Json& e = *it.entry;
        Json pick = _object(10);
        pick["key"] = *it.key;
        for (const char* k : {"label", "prob", "honest_rate", "wilson", "n"}) pick[k] = _req(e, k, "market ", *it.key);
        pick["base_rate"] = e.value("base_rate", Json(0.0));
        pick["edge"] = e.value("edge", Json(0.0));
        pick["value"] = e.value("value", Json(true));
        pick["tier"] = e.value("tier", Json("low"));
        out.push_back(std::move(pick));
    }
    return out;
}

Json V10_Predictor::_top_scores(const ScoreMatrix& ft, std::size_t k) {
    struct Cell {
        std::size_t i, j;
        double p;
    };
    std::vector<Cell> cells;
    cells.reserve(ft.rows() * ft.cols());
    // Cells are collected row by row, so among equal probabilities the stable sort puts the lower
    // row first, then the lower column. Row 2, column 1 is written as "2-1".
    for (std::size_t i = 0; i < ft.rows(); ++i)
        for (std::size_t j = 0; j < ft.cols(); ++j) cells.push_back({i, j, ft(i, j)});
    std::stable_sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) { return a.p > b.p; });
    Json out = Json::array();
    for (std::size_t n = 0; n < std::min(k, cells.size()); ++n)
        out.push_back(Json::array({std::to_string(cells[n].i) + "-" + std::to_string(cells[n].j),
                                   round_half_even(cells[n].p, 4)}));
    return out;
}

Json V10_Predictor::_predict_from_x(const std::vector<float>& x) const {
    const auto pc = _class_probs(x);
    // Relies on the head order fixed in the constructor; reordering V10_HEADS would feed the wrong
    // distributions into the matrices without any error.
    const auto mats = V10_build_matrices(pc[0], pc[1], pc[2], pc[3], rho);
    const auto raw = V10_derive_all_markets(mats);
    const auto& keys = v10_market_keys();
    const auto& idx = _derivation_index();

    Json markets = _object(keys.size());
    for (std::size_t m = 0; m < keys.size(); ++m) {
        const std::string& key = keys[m];
        // The name is compared again at each position, so a derivation whose order differs from
        // the probe's raises an error instead of assigning one market's probability to another.
        if (idx[m] >= raw.size() || raw[idx[m]].first != key)
            _missing("market " + key + " missing from the derived probabilities");
        const double p_raw = raw[idx[m]].second;
        const auto cal = calibrators.calibrators.find(key);
        // A market without a calibrator keeps its raw probability. Everything below works with the
        // calibrated value; the raw one is only reported.
        const double p = cal != calibrators.calibrators.end() ? cal->second.predict(p_raw) : p_raw;
        const V10_Rating r = _honest_rate(key, p);
        const double base = _base_rate(key);
        Json e = _object(10);
        e["label"] = V10_label(key);
        e["prob"] = p;
        e["prob_raw"] = p_raw;
        e["honest_rate"] = r.rate;
        e["wilson"] = r.wilson;
        e["n"] = r.n;
        e["base_rate"] = base;
        e["edge"] = p - base;
        e["value"] = _is_value(p, base);
        e["tier"] = _tier(key, p, r.wilson);
        markets.emplace(key, std::move(e));
    }

    const auto home = mats.full_time.row_sums();
    const auto away = mats.full_time.col_sums();
    auto expected = [](const std::vector<double>& marg) {
        // The mean of a goal distribution: marginals {0.5, 0.3, 0.2} give 0 * 0.5 + 1 * 0.3 + 2 *
        // 0.2 = 0.7.
        double s = 0.0;
        for (std::size_t k = 0; k < marg.size(); ++k) s += static_cast<double>(k) * marg[k];
        return s;
    };
    const auto hr = V10_expected_goal_range(home);
    const auto ar = V10_expected_goal_range(away);

    Json out = _object(7);
    out["markets"] = std::move(markets);
    out["exp_ev_gol"] = expected(home);
    out["exp_dep_gol"] = expected(away);
    out["ev_gol_araligi"] = Json::array({hr.lo, hr.hi});
    out["dep_gol_araligi"] = Json::array({ar.lo, ar.hi});
    out["en_olasi_skorlar"] = _top_scores(mats.full_time, 6);
    // Reads the markets from `out`, because the local object was moved into it above.
    out["best_picks"] = _best_picks(out["markets"]);
    return out;
}

Json V10_Predictor::predict(const Json& veriler) const {
    // V10_engineer works on its argument in place, so it gets a copy and the caller's map stays as
    // it was.
    Json copy = veriler.is_object() ? veriler : Json::object();
    V10_engineer(copy);
    return _predict_from_x(_vec(copy));
}

// V10_engineer is not run here, so the row must already contain the engineered features as well.
Json V10_Predictor::predict_from_vector(const std::vector<double>& x_row) const {
    std::vector<float> x(x_row.size());
    for (std::size_t i = 0; i < x_row.size(); ++i) x[i] = static_cast<float>(x_row[i]);
    return _predict_from_x(x);
}

std::pair<bool, std::string> v10_capability_report(const V10_Runtimes& rt,
                                                   const std::filesystem::path& output_dir) {
    if (!rt.numpy) return {false, "numpy недоступен (CPU без X86-64-v2)"};
    std::string missing;
    // All absent components are gathered into one message, for example "нет пакетов: xgboost,
    // joblib", while the file checks further down stop at the first one absent.
    const std::pair<const char*, bool> parts[] = {
        {"xgboost", rt.xgboost}, {"lightgbm", rt.lightgbm}, {"catboost", rt.catboost}, {"joblib", rt.joblib}};
    for (const auto& [name, ok] : parts) {
        if (ok) continue;
        if (!missing.empty()) missing += ", ";
        missing += name;
    }
    if (!missing.empty()) return {false, "нет пакетов: " + missing};
    // Only existence is tested here; the content of the files is checked when the predictor is
    // constructed.
    std::error_code ec;
    for (const char* f : {"manifest.json", "market_stats.json", "calibrators.joblib"})
        if (!std::filesystem::exists(output_dir / f, ec)) return {false, std::string("нет файла моделей: ") + f};
    if (!std::filesystem::is_directory(output_dir / "models", ec)) return {false, "нет папки models/"};
    return {true, "готово (" + output_dir.string() + ")"};
}

std::pair<bool, std::string> v10_capability_report() {
    return v10_capability_report(v10_runtimes(), V10_OUTPUT_DIR());
}

namespace {

// The one load attempt, on the loader thread, under the load lock.
void _v10_load_attempt() {
    std::lock_guard lock(g_load_mu);
    const auto [ok, why] = v10_capability_report();
    if (!ok) {
        g_available.store(false);
        _set_status(why);
        logger().info("{}", "V10 недоступен: " + why);
        return;
    }
    std::shared_ptr<const V10_Predictor> pred;
    try {
        pred = std::make_shared<const V10_Predictor>();
    } catch (const std::exception& e) {
        g_available.store(false);
        // The status line gets at most a short prefix of the error text; the log below receives
        // all of it.
        _set_status("ошибка загрузки: " + text_prefix(e.what(), 120));
        logger().warn("{}", std::string("V10 не загрузился: ") + e.what());
        return;
    }
    g_predictor_owner = pred;
    g_predictor_ptr.store(pred.get(), std::memory_order_release);
    // Set after the pointer, so during loading a caller that sees V10_AVAILABLE() return true can
    // also obtain the predictor.
    g_available.store(true);
    _set_status("активен (" + pred->cfg.output_dir.string() + ")");
    logger().info("{}", "V10 активен: " + std::to_string(pred->heads.size()) + " голов, " +
                            std::to_string(pred->columns.size()) + " признаков");
}

std::mutex g_loader_mu;
// Assigned and joined only under g_loader_mu, so starting and joining the thread cannot overlap.
std::jthread g_loader;

}  // namespace

// The checks before the lock keep the usual calls free of it. Callers that pass them together meet
// at the mutex, where the exchange lets exactly one start the thread; the next one finds g_tried
// set and returns nullptr.
std::shared_ptr<const V10_Predictor> get_v10_predictor() {
    if (auto p = _published()) return p;
    if (g_tried.load()) return nullptr;
    std::lock_guard lock(g_loader_mu);
    if (auto p = _published()) return p;
    if (g_tried.exchange(true)) return nullptr;
    // The model files are read on a thread of their own, so that the first caller (possibly
    // the window's thread) never waits; matches predicted meanwhile get no ensemble result.
    g_loader = start_thread("v10-load", [](std::stop_token) { _v10_load_attempt(); });
    return nullptr;
}

void v10_wait_for_load() {
    std::lock_guard lock(g_loader_mu);
    // The loader thread takes g_load_mu but not g_loader_mu, so joining with this lock held cannot
    // deadlock; the load attempt has to keep off this mutex. After the join the thread is no
    // longer joinable, which makes repeated calls harmless.
    if (g_loader.joinable()) g_loader.join();
}

void v10_shutdown() {
    // The wait must come before g_load_mu is taken: the attempt needs that mutex, and joining it
    // while holding the lock would block forever.
    v10_wait_for_load();
    std::lock_guard lock(g_load_mu);
    // Once an attempt was made, g_tried stays set, so requests after the shutdown get nullptr and
    // do not load the model again.
    g_predictor_ptr.store(nullptr, std::memory_order_release);
    g_predictor_owner.reset();
    g_available.store(false);
}

bool V10_AVAILABLE() { return g_available.load(); }

std::string V10_STATUS() {
    std::lock_guard lock(g_status_mu);
    return g_status;
}

Json _v10_veriler_from_match(const MatchFull& match, const Json& base) {
    Json v = base.is_object() ? base : Json::object();
    std::vector<double> prices;
    for (const std::string& text : match.odds) {
        std::string t = text;
        // Decimal commas are accepted: "1,85" becomes "1.85" before it is parsed.
        std::replace(t.begin(), t.end(), ',', '.');
        const double x = safe_float(std::string_view(t), std::nan(""));
        // NaN, the fallback value passed above, fails both comparisons, so such a text adds no
        // price. The bounds themselves are excluded too.
        if (x > 1.0 && x < 100.0) prices.push_back(x);
    }
    if (prices.size() >= 3) {
        const char* keys[3] = {"oran_1x2_ev_guncel", "oran_1x2_x_guncel", "oran_1x2_dep_guncel"};
        for (int i = 0; i < 3; ++i)
            if (!v.contains(keys[i])) v[keys[i]] = prices[static_cast<std::size_t>(i)];
    }
    return v;
}

std::optional<Json> v10_predict_match_entry(const MatchFull& match) {
    // Holding the shared pointer for the whole call keeps the model alive even if a shutdown runs
    // meanwhile.
    const auto pred = get_v10_predictor();
    if (!pred) return std::nullopt;
    try {
        // No base map is passed, so the features start from the match's odds alone and the
        // remaining columns depend on what V10_engineer adds.
        return pred->predict(_v10_veriler_from_match(match));
    } catch (const std::exception& e) {
        logger().warn("{}", "V10 predict error: " + text_prefix(e.what(), 150));
        return std::nullopt;
    }
}

void install_v10_ensemble() {
    (void)V10_OUTPUT_DIR();  // the folder is chosen once, at start-up
    // Registration does not wait for the load; until the predictor is published, v10_predict_match
    // gives nullopt.
    register_ensemble_model(std::make_shared<V10Ensemble>());
    (void)get_v10_predictor();  // starts the one load attempt in the background
}

void _v10_reset_for_test() {
    // Waiting first ensures that no running attempt can write its result over the cleared state.
    // Unlike the shutdown, clearing g_tried afterwards permits a new attempt.
    v10_wait_for_load();
    std::lock_guard lock(g_load_mu);
    g_predictor_ptr.store(nullptr);
    g_predictor_owner.reset();
    g_tried.store(false);
    g_available.store(false);
    _set_status("не инициализирован");
    _v10_reset_config_for_test();
}

}  // namespace tp
