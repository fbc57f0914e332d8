/*
 * Tests the ensemble from the choice of its model folder through loading, feature vectors,
 * calibration and rating to the entry it adds to a football match. Tests on the PredictorTest
 * fixture start from a model folder in a temporary directory; many spoil one part of it, call
 * write() and check the result. They get a predictor in one of two ways: make() constructs it
 * directly and lets exceptions through, while load() goes through the shared get_v10_predictor(),
 * which works in the background and reports by status text and log line. That shared state
 * outlives a test, so the fixture clears it in between.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>
#include <tuple>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "app/logging.h"
#include "app/paths.h"
#include "ensemble/v10_markets.h"
#include "ensemble/v10_predictor.h"
#include "ensemble/xgb_runtime.h"
#include "football/engine.h"
#include "football/ensemble_hook.h"
#include "football/random.h"
#include "records/safe.h"
#include "v10_fixture.h"

namespace tp {
namespace {

namespace fs = std::filesystem;
// With every runtime flag on, a test switches off just the one it is about. The flags state what
// the predictor may assume; whether the XGBoost library really loads is asked separately with
// xgb_runtime_available().
const V10_Runtimes kAll{true, true, true, true, true};

// Captures what the program logger writes while it lives.
class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
        // Level, then message: this is why the tests look for texts such as "info V10 ..." and
        // "warning V10 ...".
        sink_->set_pattern("%l %v");
        attach_log_sink(sink_);
    }
    // The sink writes into out_, so it has to leave the logger before the members are destroyed; a
    // later log line would otherwise go to a dead stream.
    ~LogCapture() { detach_log_sink(sink_); }
    // The sink locks its own writes, but this read takes no lock. Call it when no other thread is
    // logging, for example after v10_wait_for_load().
    std::string text() const { return out_.str(); }

private:
    // Must stay declared before sink_, because the constructor's initializer hands this stream to
    // the sink and members are built in declaration order.
    std::ostringstream out_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

// Gives each test its own temporary data directory with a complete model folder in it. A test that
// changes the manifest, stats or calibrators objects has to call folder->write() before it builds
// a predictor, since the predictor reads the files.
class PredictorTest : public testing::Test {
protected:
    test::TempDir tmp;
    fs::path data;
    std::unique_ptr<test::ModelFolder> folder;
    // Receives the messages of predictors built directly. It is passed by reference, so it has to
    // live as long as the constructor call that writes to it.
    std::ostringstream report;

    void SetUp() override {
        // The paths come first, because the data directory on the next line is read from them.
        set_paths_for_test(tmp.path());
        data = paths().TEMP_DATA_DIR;
        // Puts the shared loader back to its starting state, on which load() and the "не
        // инициализирован" check depend. The runtimes are set after the reset, and the loop in
        // LoadErrorsGiveTheStatus keeps the same order.
        _v10_reset_for_test();
        set_v10_runtimes_for_test(kAll);
        folder = std::make_unique<test::ModelFolder>(data / "models");
        folder->add_market_stats(v10_market_keys());
    }
    void TearDown() override {
        // install_v10_ensemble() registers a model for the whole process. Left registered, it
        // would still be there when the next test runs the football engine and expects no "v10"
        // entry.
        register_ensemble_model(nullptr);
        _v10_reset_for_test();
    }
    // Only the folder differs from the defaults, so the default rho of -0.06 and the bin and tier
    // limits apply in the tests that use this.
    V10_Config cfg() const {
        V10_Config c;
        c.output_dir = folder->dir;
        return c;
    }
    // The first call starts the load in the background and gives nothing yet.
    static std::shared_ptr<const V10_Predictor> load() {
        // Holds only from the reset state. After a successful load the predictor would be returned
        // at once and this expectation would fail, so call load() once per reset.
        EXPECT_FALSE(get_v10_predictor());
        v10_wait_for_load();
        return get_v10_predictor();
    }
    // Constructs in the calling thread and leaves the shared predictor alone, so several tests can
    // look at a fault as an exception instead of a status text.
    std::unique_ptr<V10_Predictor> make() { return std::make_unique<V10_Predictor>(cfg(), "cpu", kAll, report); }
};

// ---- model folder -------------------------------------------------------------------------

TEST_F(PredictorTest, FolderChoiceAmongCandidates) {
    // _resolve_v10_output_dir() judges the folders afresh on each call, which lets the test move
    // the answer back and forth. V10_OUTPUT_DIR() keeps its first answer, so it is not called
    // until the folders are in their final state.
    const fs::path models = data / "models", other = data / "egitim_cikti";
    EXPECT_EQ(_resolve_v10_output_dir(data), models);
    fs::remove(models / "market_stats.json");
    EXPECT_EQ(_resolve_v10_output_dir(data), models);  // fallback: the first candidate
    test::ModelFolder second(other);
    EXPECT_EQ(_resolve_v10_output_dir(data), other);   // the first holds only one file
    // Puts the removed stats file back. Both folders are now complete, and the earlier candidate
    // wins again.
    folder->write();
    EXPECT_EQ(_resolve_v10_output_dir(data), models);
    // Anybody may change the first folder's manifest: passed over.
    fs::permissions(models / "manifest.json", fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(_resolve_v10_output_dir(data), other);
    // Without taking the permission back, the other-user check below would pass because of the
    // file mode and say nothing about ownership.
    fs::permissions(models / "manifest.json", fs::perms::others_write, fs::perm_options::remove);
    // A folder of another user: passed over.
    const bool can_chown = ::geteuid() == 0;
    if (can_chown) {
        ASSERT_EQ(::chown(models.c_str(), 65534, 65534), 0);
        EXPECT_EQ(_resolve_v10_output_dir(data), other);
        // Ownership goes back to root before V10_OUTPUT_DIR() is first asked, or it would settle
        // on the other folder.
        ASSERT_EQ(::chown(models.c_str(), 0, 0), 0);
    }
    // The chosen folder is fixed at first use.
    EXPECT_EQ(V10_OUTPUT_DIR(), models);
    // Even with the folder gone the answer stays, so paths built from it, such as V10_MODEL_DIR(),
    // cannot change in the middle of a run.
    fs::remove_all(models);
    EXPECT_EQ(V10_OUTPUT_DIR(), models);
    EXPECT_EQ(V10_MODEL_DIR(), models / "models");
    EXPECT_EQ(V10_Config().model_dir(), V10_MODEL_DIR());
    // The skip stands last because GTEST_SKIP() leaves the test body; placed earlier it would drop
    // the checks on the fixed folder.
    if (!can_chown) GTEST_SKIP() << "the other-user folder case needs root (chown); the rest ran";
}

TEST_F(PredictorTest, ConfigDefaults) {
    const V10_Config c;
    EXPECT_EQ(c.output_dir, V10_OUTPUT_DIR());
    EXPECT_EQ(c.data_path, V10_ROOT() / "egitim_verileri.jsonl");
    // Comparing the dumped text pins the key order and the number forms as well as the values: 6.0
    // must not turn into 6.
    EXPECT_EQ(json_dump(c.xgb_params),
              R"({"tree_method": "hist", "device": "cuda", "max_depth": 7, "min_child_weight": 6.0, )"
              R"("subsample": 0.85, "colsample_bytree": 0.7, "colsample_bylevel": 0.8, "learning_rate": 0.025, )"
              R"("reg_lambda": 3.0, "reg_alpha": 0.5, "gamma": 0.2, "max_bin": 256})");
    EXPECT_EQ(c.xgb_seeds, (std::vector<int>{42, 7}));
    EXPECT_EQ(c.prob_bins.size(), 11u);
    EXPECT_DOUBLE_EQ(c.prob_bins.back(), 1.01);
    // Other tests lean on these limits: in HonestRateBins a bin with 39 cases is one short of
    // min_bin_n, 40.
    EXPECT_EQ(std::make_tuple(c.ht_cap, c.sh_cap, c.max_period_goals, c.min_bin_n, c.group_min_n),
              std::make_tuple(4, 5, 8, 40, 150));
    EXPECT_DOUBLE_EQ(c.dc_rho_default, -0.06);
    // These two are bounds on the wilson value for markets whose group brings no thresholds: 0.9
    // gives "high", 0.8 gives "mid" and 0.7999 gives "low" in BaseRateValueRuleAndTiers.
    EXPECT_DOUBLE_EQ(c.green_min, 0.9);
    EXPECT_DOUBLE_EQ(c.yellow_min, 0.8);
}

TEST_F(PredictorTest, CapabilityReportTexts) {
    const fs::path out = folder->dir;
    V10_Runtimes none{true, false, false, false, false}, no_joblib = kAll, no_numpy = kAll;
    no_joblib.joblib = false;
    no_numpy.numpy = false;
    // A missing numpy has a message of its own and is not listed among the packages.
    EXPECT_EQ(v10_capability_report(no_numpy, out).second, "numpy недоступен (CPU без X86-64-v2)");
    EXPECT_EQ(v10_capability_report(none, out).second, "нет пакетов: xgboost, lightgbm, catboost, joblib");
    EXPECT_EQ(v10_capability_report(no_joblib, out).second, "нет пакетов: joblib");
    EXPECT_EQ(v10_capability_report(kAll, out), std::make_pair(true, "готово (" + out.string() + ")"));
    // Two files are removed but only market_stats.json is reported: the report stops at the first
    // one missing, so the order of its checks shows in the text.
    fs::remove(out / "market_stats.json");
    fs::remove(out / "calibrators.joblib");
    EXPECT_EQ(v10_capability_report(kAll, out).second, "нет файла моделей: market_stats.json");
    folder->write();
    fs::remove(out / "calibrators.joblib");
    EXPECT_EQ(v10_capability_report(kAll, out).second, "нет файла моделей: calibrators.joblib");
    // Restores the calibrators file, so that the models folder is the only thing missing in the
    // last check.
    folder->write();
    fs::remove_all(out / "models");
    EXPECT_EQ(v10_capability_report(kAll, out), std::make_pair(false, std::string("нет папки models/")));
}

// ---- loading ------------------------------------------------------------------------------

TEST_F(PredictorTest, OneLoadThenTheSamePredictor) {
    // Has to be attached before load(), because the success line is written while the load runs.
    LogCapture log;
    EXPECT_EQ(V10_STATUS(), "не инициализирован");
    const auto p1 = load();
    ASSERT_TRUE(p1) << V10_STATUS();
    EXPECT_TRUE(V10_AVAILABLE());
    EXPECT_EQ(V10_STATUS(), "активен (" + folder->dir.string() + ")");
    // Compares pointers: later calls must hand out the same object and not an equal copy.
    EXPECT_EQ(get_v10_predictor(), p1);
    EXPECT_NE(log.text().find("info V10 активен: 4 голов, 4 признаков"), std::string::npos) << log.text();
}

TEST_F(PredictorTest, UnavailableOnceAndQuietAfterwards) {
    // Replaces the full set from SetUp; the second flag is xgboost. A missing package is logged at
    // info level, while a failed load in the next test gives a warning.
    set_v10_runtimes_for_test({true, false, true, true, true});
    LogCapture log;
    EXPECT_FALSE(load());
    EXPECT_FALSE(get_v10_predictor());
    EXPECT_FALSE(V10_AVAILABLE());
    EXPECT_EQ(V10_STATUS(), "нет пакетов: xgboost");
    const std::string t = log.text();
    // The whole log is compared, not searched, so a second line from the repeated calls above
    // would fail the test.
    EXPECT_EQ(t, "info V10 недоступен: нет пакетов: xgboost\n");
}

// Each case spoils one thing in a fresh, complete folder and names a piece of text that the status
// must then contain. That ties the failure to the intended cause and not to some other defect.
TEST_F(PredictorTest, LoadErrorsGiveTheStatus) {
    struct Case {
        const char* name;
        // Gets a folder that is already on disk. Changes to the JSON objects need f.write();
        // changes made straight to a file must come without a later write(), which would restore
        // it.
        std::function<void(test::ModelFolder&)> spoil;
        const char* in_status;
    };
    const std::vector<Case> cases = {
        {"head missing", [](test::ModelFolder& f) { f.manifest["heads"].erase("sh_a"); f.write(); }, "sh_a"},
        {"pickle calibrators",
         [](test::ModelFolder& f) {
             static const char pickle[] = "\x80\x04\x95\x10\x00cos\nsystem\n";
             test::write_file(f.dir / "calibrators.joblib", std::string(pickle, sizeof pickle - 1));
         },
         "calibrators file is not data-only JSON"},
        {"stats without pooled bins", [](test::ModelFolder& f) { f.stats.erase("pooled_bins"); f.write(); },
         "pooled_bins"},
        {"members not a list",
         [](test::ModelFolder& f) { f.manifest["heads"]["sh_h"]["members"] = "sh_h.txt"; f.write(); },
         "'members' is not a list"},
        {"stats without prob bins", [](test::ModelFolder& f) { f.stats.erase("prob_bins"); f.write(); }, "prob_bins"},
        {"member outside the folder",
         [](test::ModelFolder& f) {
             // Each head loses its proper members and gets one whose path climbs out of the
             // folder. Such a member does not count, so a head ends up with no model, and that is
             // the error reported.
             for (auto& [name, head] : f.manifest["heads"].items())
                 head["members"] = {{{"type", "lgb"}, {"file", "../../" + name + ".txt"}}};
             f.write();
         },
         "Hicbir model yuklenemedi"},
        {"huge nclass (hostile manifest)",
         [](test::ModelFolder& f) {
             // The fixture's heads, with ht_h declaring 400,000,000 classes.
             const Json hostile = json_parse(test::read_file(std::filesystem::path(TABLORA_SOURCE_DIR) /
                                                             "tests/data/hostile/manifest-huge-nclass.json"));
             // Only the class count is taken from the hostile file. The rest of the manifest stays
             // good, so the refusal can come from nothing else.
             f.manifest["heads"]["ht_h"]["nclass"] = hostile["heads"]["ht_h"]["nclass"];
             f.write();
         },
         "'nclass' 400000000 is outside 2..64"},
        {"nclass of one", [](test::ModelFolder& f) { f.manifest["heads"]["ht_a"]["nclass"] = 1; f.write(); },
         "'nclass' 1 is outside"},
        {"world-writable calibrators",
         [](test::ModelFolder& f) {
             fs::permissions(f.dir / "calibrators.joblib", fs::perms::others_write, fs::perm_options::add);
         },
         "writable by others"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // load() expects an empty first answer, so each round has to clear the result of the
        // previous one.
        _v10_reset_for_test();
        set_v10_runtimes_for_test(kAll);
        // Writes a complete folder over the one spoiled in the round before.
        folder = std::make_unique<test::ModelFolder>(data / "models");
        folder->add_market_stats(v10_market_keys());
        c.spoil(*folder);
        LogCapture log;
        // Keeps what the load prints out of the test output. GoogleTest allows one capture at a
        // time, so it has to be collected again before the next round starts.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(load());
        testing::internal::GetCapturedStdout();
        const std::string status = V10_STATUS();
        // rfind() with position 0 can match only at the very start, so this is a "begins with"
        // test.
        EXPECT_EQ(status.rfind("ошибка загрузки: ", 0), 0u) << status;
        EXPECT_NE(status.find(c.in_status), std::string::npos) << status;
        EXPECT_NE(log.text().find("warning V10 не загрузился: "), std::string::npos) << log.text();
        EXPECT_FALSE(V10_AVAILABLE());
        // Asking again after a failure still gives nothing.
        EXPECT_FALSE(get_v10_predictor());
    }
}

TEST_F(PredictorTest, LongLoadErrorIsCutInTheStatusOnly) {
    // A member record without "type" fails the load with an error naming the whole record.
    folder->manifest["heads"]["ht_h"]["members"] = {{{"file", std::string(200, 'f')}}};
    folder->write();
    LogCapture log;
    EXPECT_FALSE(load());
    const std::string status = V10_STATUS();
    const std::string prefix = "ошибка загрузки: ";
    ASSERT_EQ(status.rfind(prefix, 0), 0u);
    const std::string cut = status.substr(prefix.size());
    // The limit of 120 applies to the error text after the prefix. The 200 letters of the file
    // name cannot fit into it, so finding them unbroken in the log below shows that the log line
    // was not cut.
    EXPECT_EQ(cut.size(), 120u);
    const auto pos = log.text().find("V10 не загрузился: " + cut);
    ASSERT_NE(pos, std::string::npos);
    EXPECT_NE(log.text().find(std::string(200, 'f'), pos), std::string::npos);  // whole in the log
}

TEST_F(PredictorTest, DefaultSingleXgbMemberNamedAfterTheHead) {
    // An empty member list does not mean "no members": the head falls back to one XGBoost member
    // whose file is the head's name plus ".json", as the report text at the end shows.
    for (auto& [name, head] : folder->manifest["heads"].items()) head["members"] = Json::array();
    folder->write();
    V10_Runtimes no_xgb_lib = kAll;
    no_xgb_lib.xgboost = false;  // the member is then skipped, so the head cannot be built
    // A plain try block is used because the exact text matters. FAIL() returns from the test if
    // the constructor does not throw.
    try {
        V10_Predictor p(cfg(), "cpu", no_xgb_lib, report);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Hicbir model yuklenemedi (nclass=3).");
    }
    if (xgb_runtime_available()) {
        // When the constructor throws, the assignment never happens, the pointer stays null and
        // the delete does nothing. The delete matters only if the expectation fails, where it
        // frees the object.
        V10_Predictor* none = nullptr;
        EXPECT_THROW(none = new V10_Predictor(cfg(), "cpu", kAll, report), std::runtime_error);
        delete none;
        EXPECT_NE(report.str().find("'file': 'ht_h.json'"), std::string::npos) << report.str();
    }
}

TEST_F(PredictorTest, WithoutTheObjectLoaderTheCalibratorsFileIsNeverOpened) {
    // With the file gone, any attempt to open it would fail. The constructor must succeed all the
    // same, with the default rho and no calibrators.
    fs::remove(folder->dir / "calibrators.joblib");
    V10_Runtimes no_joblib = kAll;
    no_joblib.joblib = false;
    const V10_Predictor p(cfg(), "cpu", no_joblib, report);
    EXPECT_EQ(p.rho, -0.06);
    EXPECT_TRUE(p.calibrators.calibrators.empty());
}

TEST_F(PredictorTest, StatsWithoutGroupsOrMarkets) {
    // The constructor accepts stats without markets; the gap comes to light only when predict()
    // needs a market's figures and throws.
    folder->stats.erase("markets");
    folder->write();
    const auto p = make();
    EXPECT_TRUE(p->groups.is_object() && p->groups.empty());
    EXPECT_THROW(p->predict(Json::object()), std::exception);
}

// ---- inference ----------------------------------------------------------------------------

TEST_F(PredictorTest, PredictionShapeAndValues) {
    const auto p = make();
    Json veriler = {{"oran_1x2_ev_guncel", 2.0}, {"oran_1x2_x_guncel", 3.4}, {"oran_1x2_dep_guncel", 3.8}};
    const Json before = veriler;
    const Json r = p->predict(veriler);
    EXPECT_EQ(veriler, before);  // the engineering works on a copy
    // The order of the keys is part of the result, so they are collected in iteration order here
    // and for the markets and their fields below.
    std::vector<std::string> top;
    for (const auto& [k, v] : r.items()) top.push_back(k);
    EXPECT_EQ(top, (std::vector<std::string>{"markets", "exp_ev_gol", "exp_dep_gol", "ev_gol_araligi",
                                             "dep_gol_araligi", "en_olasi_skorlar", "best_picks"}));
    std::vector<std::string> keys;
    for (const auto& [k, v] : r["markets"].items()) keys.push_back(k);
    EXPECT_EQ(keys, v10_market_keys());
    const auto& pr = folder->probs;
    // The expected values come from the fixture's own head probabilities and the default rho of
    // -0.06. The odds passed in above play no part in them.
    const auto raw = V10_derive_all_markets(pr[0], pr[1], pr[2], pr[3], -0.06);
    for (const auto& [k, v] : raw) {
        const Json& e = r["markets"][k];
        std::vector<std::string> ek;
        for (const auto& [n, x] : e.items()) ek.push_back(n);
        ASSERT_EQ(ek, (std::vector<std::string>{"label", "prob", "prob_raw", "honest_rate", "wilson", "n",
                                                "base_rate", "edge", "value", "tier"}));
        EXPECT_NEAR(e["prob_raw"].get<double>(), v, 1e-9) << k;
        EXPECT_EQ(e["prob"], e["prob_raw"]);  // no calibrators
        EXPECT_EQ(e["label"], V10_label(k));
        EXPECT_EQ(e["n"], 100);
        EXPECT_DOUBLE_EQ(e["edge"].get<double>(), e["prob"].get<double>() - 0.5);
        EXPECT_EQ(e["value"], true);  // base rate 0.5 is below the cap
        EXPECT_EQ(e["tier"], "low");  // wilson 0.45
    }
    // The expected home goals are the row number weighted by the row's total probability: row sums
    // of 0.2, 0.5 and 0.3 would give 0 * 0.2 + 1 * 0.5 + 2 * 0.3 = 1.1.
    const auto m = V10_build_matrices(pr[0], pr[1], pr[2], pr[3], -0.06);
    double eh = 0;
    const auto rows = m.full_time.row_sums();
    for (std::size_t i = 0; i < rows.size(); ++i) eh += static_cast<double>(i) * rows[i];
    EXPECT_NEAR(r["exp_ev_gol"].get<double>(), eh, 1e-9);
    const auto hr = V10_expected_goal_range(rows);
    EXPECT_EQ(r["ev_gol_araligi"], Json::array({hr.lo, hr.hi}));
    EXPECT_EQ(r["best_picks"].size(), 12u);
    EXPECT_EQ(r["en_olasi_skorlar"].size(), 6u);
    // No probability exceeds 1.0, so the first score passes and each later one is held against the
    // one before it.
    double last = 1.0;
    for (const auto& s : r["en_olasi_skorlar"]) {
        const double q = s[1].get<double>();
        EXPECT_LE(q, last);
        last = q;
        // Rounding a value that already has four decimals changes nothing, so equality shows that
        // the score was rounded.
        EXPECT_EQ(q, round_half_even(q, 4));
    }
}

TEST_F(PredictorTest, FeatureVector) {
    const auto p = make();
    const Json v = {{"f_imp_1", 1}, {"flag", true}, {"f_sup", "0.4"}, {"oran_1x2_ev_guncel", nullptr},
                    {"unknown", 3.0}};
    // The vector has the model's four slots whatever keys the input holds: 3.0 under "unknown"
    // appears nowhere, and the text "0.4" is not turned into a number. Slots without a usable
    // number become NaN and not 0, because tree models may send the two down different branches.
    const auto x = p->_vec(v);
    ASSERT_EQ(x.size(), 4u);
    EXPECT_TRUE(std::isnan(x[0]));
    EXPECT_EQ(x[1], 1.0f);
    EXPECT_TRUE(std::isnan(x[2]));
    EXPECT_TRUE(std::isnan(x[3]));
}

TEST_F(PredictorTest, CalibratedValuesPassUnclipped) {
    // With b = 0 this is 1 / (1 + exp(-50 * raw)), which is close to 1 for all but small raw
    // values.
    folder->calibrators["calibrators"]["MS_1"] = {{"kind", "sigmoid"}, {"a", -50.0}, {"b", 0.0}};
    // A straight line from 1.2 to 1.4, so a raw value of 0.25 becomes 1.2 + 0.2 * 0.25 = 1.25. The
    // edge is taken from that same unclipped value: 1.25 - 0.5 = 0.75.
    folder->calibrators["calibrators"]["MS_2"] = {
        {"kind", "isotonic"}, {"x", {0.0, 1.0}}, {"y", {1.2, 1.4}}, {"out_of_bounds", "clip"}};
    // Zero is a given value here, not an absent one; it must not fall back to -0.06.
    folder->calibrators["rho"] = 0.0;
    folder->write();
    const auto p = make();
    EXPECT_EQ(p->rho, 0.0);
    const Json r = p->predict(Json::object());
    const double raw2 = r["markets"]["MS_2"]["prob_raw"].get<double>();
    EXPECT_NEAR(r["markets"]["MS_2"]["prob"].get<double>(), 1.2 + 0.2 * raw2, 1e-12);
    EXPECT_GT(r["markets"]["MS_2"]["prob"].get<double>(), 1.0);
    EXPECT_NEAR(r["markets"]["MS_2"]["edge"].get<double>(), 1.2 + 0.2 * raw2 - 0.5, 1e-12);
    const double raw1 = r["markets"]["MS_1"]["prob_raw"].get<double>();
    EXPECT_NEAR(r["markets"]["MS_1"]["prob"].get<double>(), 1.0 / (1.0 + std::exp(-50.0 * raw1)), 1e-12);
}

TEST_F(PredictorTest, TopScoresTiesAndSmallMatrices) {
    // Three cells tie at 0.25 and must come out row by row. Six scores are asked for but the
    // matrix has four cells, so four come back, and 0.123456 is rounded to 0.1235.
    ScoreMatrix m(2, 2, 0.25);
    m(1, 1) = 0.123456;
    const Json s = V10_Predictor::_top_scores(m, 6);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0], Json::array({"0-0", 0.25}));
    EXPECT_EQ(s[1], Json::array({"0-1", 0.25}));
    EXPECT_EQ(s[2], Json::array({"1-0", 0.25}));
    EXPECT_EQ(s[3], Json::array({"1-1", 0.1235}));
}

// ---- rating -------------------------------------------------------------------------------

TEST_F(PredictorTest, HonestRateBins) {
    // The first bin that holds the probability decides. At 0.6 that is the second one; with 39
    // cases it is too small, and the search moves on to the pooled bins, not to the third bin,
    // though that also holds 0.6 and has 500 cases.
    folder->stats["markets"]["MS_1"]["bins"] = {
        {{"lo", 0.5}, {"hi", 0.6}, {"n", 50}, {"rate", 0.55}, {"wilson", 0.5}},
        {{"lo", 0.6}, {"hi", 0.7}, {"n", 39}, {"rate", 0.65}, {"wilson", 0.6}},
        {{"lo", 0.6}, {"hi", 0.8}, {"n", 500}, {"rate", 0.99}, {"wilson", 0.99}}};
    // The pooled bin is used although it has just 3 cases: the minimum of 40 applies to the
    // market's own bins.
    folder->stats["pooled_bins"] = {{{"lo", 0.6}, {"hi", 0.65}, {"n", 3}, {"rate", 0.61}, {"wilson", 0.2}}};
    folder->write();
    const auto p = make();
    struct Case {
        double prob;
        double rate, wilson;
        int n;
    };
    for (const Case& c : std::vector<Case>{{0.5, 0.55, 0.5, 50},      // lo is inside
                                           {0.6, 0.61, 0.2, 3},       // hi is not; 39 cases: pooled
                                           {0.65, 0.65, 0.65, 0},     // small bin, no pooled bin: itself
                                           {0.3, 0.3, 0.3, 0}}) {     // no bin at all
        const auto r = p->_honest_rate("MS_1", c.prob);
        EXPECT_EQ(r.rate, c.rate) << c.prob;
        EXPECT_EQ(r.wilson, c.wilson) << c.prob;
        EXPECT_EQ(r.n, c.n) << c.prob;
    }
    // An unknown market is an error here, whereas _base_rate() answers 0.0 for one.
    EXPECT_THROW(p->_honest_rate("MS_NOPE", 0.5), std::exception);
}

TEST_F(PredictorTest, BaseRateValueRuleAndTiers) {
    // A number given as text is converted; a missing entry or one of another type counts as 0.0.
    folder->stats["markets"]["MS_1"]["base_rate"] = "0.25";
    folder->stats["markets"]["MS_X"].erase("base_rate");
    folder->stats["markets"]["MS_2"]["base_rate"] = Json::array();
    folder->stats["groups"] = {{"MS_SONUC", {{"green_thr", 0.7}, {"yellow_thr", 0.6}}}, {"MS_CIFTE", Json::object()}};
    folder->write();
    const auto p = make();
    EXPECT_EQ(p->_base_rate("MS_1"), 0.25);
    EXPECT_EQ(p->_base_rate("MS_X"), 0.0);
    EXPECT_EQ(p->_base_rate("MS_2"), 0.0);
    EXPECT_EQ(p->_base_rate("NOT_A_KEY"), 0.0);
    struct V {
        double prob, base;
        bool value;
    };
    // A base rate of 0.84 is enough by itself, even with a probability of 0.10; at 0.85 the edge
    // decides. The last two pairs both differ by 0.07 on paper, but in doubles 0.95 - 0.88 lands
    // just below it and 0.93 - 0.86 just above, so rounding the edge first would change an answer.
    for (const V& c : std::vector<V>{{0.10, 0.84, true}, {0.91, 0.85, false}, {0.95, 0.88, false},
                                     {0.93, 0.86, true}})
        EXPECT_EQ(p->_is_value(c.prob, c.base), c.value) << c.prob << " " << c.base;
    struct T {
        const char* key;
        double prob, wilson;
        const char* tier;
    };
    // Where the group has thresholds, the probability alone decides and both bounds are inclusive:
    // 0.7 is "high" with a wilson of 0.0, and 0.65 is only "mid" with 0.99. Without them the
    // wilson value alone decides, so IY_1 is "high" at a probability of 0.1.
    for (const T& c : std::vector<T>{{"MS_1", 0.7, 0.0, "high"},
                                     {"MS_1", 0.65, 0.99, "mid"},
                                     {"MS_1", 0.59, 0.99, "low"},
                                     {"MS_1X", 0.99, 0.9, "high"},  // empty group entry: wilson
                                     {"MS_1X", 0.99, 0.8, "mid"},
                                     {"MS_1X", 0.99, 0.7999, "low"},
                                     {"IY_1", 0.1, 0.95, "high"}})
        EXPECT_EQ(p->_tier(c.key, c.prob, c.wilson), c.tier) << c.key << " " << c.prob;
}

TEST_F(PredictorTest, BestPicksOrder) {
    Json markets = Json::object();
    auto add = [&](const char* k, double w, double e) {
        markets[k] = {{"label", k}, {"prob", 0.5}, {"prob_raw", 0.5}, {"honest_rate", 0.5}, {"wilson", w},
                      {"n", 1}, {"base_rate", 0.1}, {"edge", e}, {"value", false}, {"tier", "low"}};
    };
    // Picks are ordered by wilson, then by edge, both falling, and full ties keep the order of
    // insertion. B leads with 0.7, C has the larger edge among those at 0.5, and A stays ahead of
    // D.
    add("A", 0.5, 0.1);
    add("B", 0.7, 0.0);
    add("C", 0.5, 0.3);
    add("D", 0.5, 0.1);
    // Lacks the base rate, edge, value and tier, which the pick must fill in by itself.
    markets["E"] = {{"label", "E"}, {"prob", 0.1}, {"honest_rate", 0.1}, {"wilson", 0.5}, {"n", 0}};
    const Json picks = V10_Predictor::_best_picks(markets, 4);
    std::vector<std::string> order;
    for (const auto& pk : picks) order.push_back(pk["key"]);
    EXPECT_EQ(order, (std::vector<std::string>{"B", "C", "A", "D"}));
    // The raw probability stays behind: a pick carries the market's other fields plus its key.
    std::vector<std::string> pk_keys;
    for (const auto& [k, v] : picks[0].items()) pk_keys.push_back(k);
    EXPECT_EQ(pk_keys, (std::vector<std::string>{"key", "label", "prob", "honest_rate", "wilson", "n", "base_rate",
                                                 "edge", "value", "tier"}));
    const Json all = V10_Predictor::_best_picks(markets);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[4]["key"], "E");  // edge 0.0 when absent
    EXPECT_EQ(all[4]["value"], true);
    EXPECT_EQ(all[4]["tier"], "low");
    EXPECT_EQ(all[4]["base_rate"], 0.0);
}

// ---- adapter, entry point and the football engine ----------------------------------------

TEST(V10Adapter, OddsTexts) {
    struct Case {
        std::vector<std::string> odds;
        Json base;
        Json want;  // the three 1X2 keys, or null when none is written
    };
    // A decimal comma is accepted, and an entry that is no number, such as "-", is passed over.
    // With 1.00 or 100.0 among just three texts nothing is written at all, so the three keys come
    // together or not. A value already in the base wins over the odds text: 2.5 stays although the
    // text says 2.10.
    const std::vector<Case> cases = {
        {{"2,10", "3.40", "3.60"}, Json(), {2.1, 3.4, 3.6}},
        {{"1.00", "3.40", "3.60"}, Json(), nullptr},
        {{"2.10", "3.40", "100.0"}, Json(), nullptr},
        {{"-", "2.10", "3.40", "3.60"}, Json(), {2.1, 3.4, 3.6}},
        {{}, Json(), nullptr},
        {{"2.10", "3.40", "3.60"}, Json{{"oran_1x2_ev_guncel", 2.5}}, {2.5, 3.4, 3.6}},
    };
    for (const auto& c : cases) {
        MatchFull m;
        m.odds = c.odds;
        const Json base_before = c.base;
        const Json v = _v10_veriler_from_match(m, c.base);
        EXPECT_EQ(c.base, base_before);
        if (c.want.is_null()) {
            EXPECT_FALSE(v.contains("oran_1x2_x_guncel"));
            continue;
        }
        EXPECT_EQ(v["oran_1x2_ev_guncel"], c.want[0]);
        EXPECT_EQ(v["oran_1x2_x_guncel"], c.want[1]);
        EXPECT_EQ(v["oran_1x2_dep_guncel"], c.want[2]);
    }
}

// Carries exactly the three usable odds that the adapter needs for its 1X2 keys.
MatchFull sample_match() {
    MatchFull m;
    m.basic.id = "1";
    m.basic.home = "Alpha";
    m.basic.away = "Beta";
    m.odds = {"2.10", "3.40", "3.60"};
    return m;
}

TEST_F(PredictorTest, FootballEngineGetsTheEnsembleEntry) {
    MatchFull plain = sample_match();
    // Both runs start from the same seed; otherwise the simulated figures would differ and the
    // comparison at the end would say nothing about the ensemble.
    seed_random(7);  // the interval is simulated
    expected_goals_match(plain);
    ASSERT_FALSE(plain.predictions.contains("v10"));

    install_v10_ensemble();
    // A match worked out while the load is still running would get no entry.
    v10_wait_for_load();
    MatchFull with = sample_match();
    seed_random(7);
    expected_goals_match(with);
    ASSERT_TRUE(with.predictions.contains("v10")) << V10_STATUS();
    EXPECT_EQ(with.predictions["v10"]["markets"].size(), V10_MARKET_COUNT);
    // Taking out the one new key must leave exactly what the engine produced without the ensemble.
    Json rest = with.predictions;
    rest.erase("v10");
    EXPECT_EQ(rest, plain.predictions);  // the engine's own results are unchanged
    EXPECT_EQ(with.prob_tb15, plain.prob_tb15);
}

TEST_F(PredictorTest, UnavailableEnsembleLeavesTheMatchAlone) {
    fs::remove(folder->dir / "calibrators.joblib");
    install_v10_ensemble();
    v10_wait_for_load();
    MatchFull m = sample_match();
    expected_goals_match(m);
    EXPECT_FALSE(m.predictions.contains("v10"));
    EXPECT_EQ(V10_STATUS(), "нет файла моделей: calibrators.joblib");
    // The model remains registered and says for itself that it is unavailable.
    EXPECT_FALSE(registered_ensemble_model()->available());
}

TEST_F(PredictorTest, FailedPredictionIsLoggedAndGivesNothing) {
    // Loading does not notice a single missing market. Prediction does, because it looks up the
    // figures of each market it derives.
    folder->stats["markets"].erase("2Y_DEP_UNDER_1.5");
    folder->write();
    ASSERT_TRUE(load());
    // Attached after the load, so it holds only what the prediction writes.
    LogCapture log;
    EXPECT_EQ(v10_predict_match_entry(sample_match()), std::nullopt);
    EXPECT_TRUE(V10_AVAILABLE());  // the predictor stays; the next match tries again
    const std::string t = log.text();
    const auto pos = t.find("warning V10 predict error: ");
    ASSERT_NE(pos, std::string::npos) << t;
    EXPECT_NE(t.find("2Y_DEP_UNDER_1.5", pos), std::string::npos) << t;
}

}  // namespace
}  // namespace tp

namespace tp {
namespace {

TEST_F(PredictorTest, ConcurrentFirstCallsLoadOnce) {
    LogCapture log;
    // Sized in advance: each thread writes its own element and the vector never moves, so no lock
    // is needed.
    std::vector<std::shared_ptr<const V10_Predictor>> got(8);
    {
        std::vector<std::thread> threads;
        // The index is captured by value because the loop changes it while the threads run.
        for (std::size_t i = 0; i < got.size(); ++i)
            threads.emplace_back([&got, i] { got[i] = get_v10_predictor(); });
        for (auto& t : threads) t.join();
    }
    v10_wait_for_load();
    const auto p = get_v10_predictor();
    ASSERT_TRUE(p);
    for (const auto& g : got) {
        if (g) {
            EXPECT_EQ(g, p);  // a caller during the load gets none, never another object
        }
    }
    const std::string t = log.text();
    // Equal first and last positions mean that the success line was not written twice.
    EXPECT_EQ(t.find("V10 активен"), t.rfind("V10 активен"));
}

}  // namespace
}  // namespace tp
