// CatBoost's JSON model export, read by our own evaluator.
//
// Every tree is oblivious: split s of a tree sets bit s of the leaf index when the feature
// value is above the split's border. A leaf holds one value per output dimension, leaf-major.
// Only float-feature splits are supported; categorical features or counters are a load error.

#include <cmath>
#include <fstream>

#include "ensemble/tree_model.h"
#include "records/json.h"

namespace tp {
namespace {

// One yes/no test of a tree. The column is the position in the feature matrix, already resolved
// from the model's float feature index, so prediction needs no lookup table.
struct CatSplit {
    std::size_t column = 0;
    double border = 0.0;
    bool nan_true = false;  // NaN goes to the "above the border" side
};

// The depth is the number of splits; a tree without splits has one leaf that applies to every row.
struct CatTree {
    std::vector<CatSplit> splits;
    std::vector<double> leaf_values;  // (1 << depth) x dim
};

// Callers pass a null value for a missing key, so absent and non-numeric fields both fail here
// with the field's name.
double _num(const Json& v, const char* what) {
    if (!v.is_number()) throw TreeModelError(std::string("CatBoost model: ") + what + " is not a number");
    return v.get<double>();
}

// Holds a model the parser has already checked. Prediction relies on those checks and does not
// repeat them: bias has dim entries, and each tree has (1 << depth) * dim leaf values.
class CatModel : public TreeModel {
public:
    std::size_t dim = 1;
    double scale = 1.0;
    std::vector<double> bias;
    std::vector<CatTree> trees;

    ClassScores predict(const FeatureMatrix& x) const override {
        ClassScores s;
        // A one-dimensional model gives a single score, which is expanded into two class
        // probabilities; otherwise there is one column per dimension.
        const std::size_t out = dim == 1 ? 2 : dim;
        s.per_row = out;
        s.values.assign(x.rows * out, 0.0);
        std::vector<double> raw(dim);
        for (std::size_t r = 0; r < x.rows; ++r) {
            // The buffer is reused between rows, so it must be cleared or scores would carry over
            // from the previous row.
            std::fill(raw.begin(), raw.end(), 0.0);
            const float* row = x.data + r * x.cols;
            for (const auto& t : trees) {
                std::size_t leaf = 0;
                for (std::size_t b = 0; b < t.splits.size(); ++b) {
                    const auto& sp = t.splits[b];
                    // A column beyond the matrix width reads as NaN, so a narrow matrix follows
                    // the NaN rule instead of reading past the row. A value equal to the border
                    // counts as not above it.
                    const double v = sp.column < x.cols ? static_cast<double>(row[sp.column]) : std::nan("");
                    const bool above = std::isnan(v) ? sp.nan_true : v > sp.border;
                    // With three splits answering yes, no, yes, bits 0 and 2 are set and the leaf
                    // is 1 + 4 = 5. In a model of dimension 3 its values are at positions 15, 16
                    // and 17.
                    if (above) leaf |= std::size_t{1} << b;
                }
                for (std::size_t d = 0; d < dim; ++d) raw[d] += t.leaf_values[leaf * dim + d];
            }
            double* o = &s.values[r * out];
            // Scale and bias apply once to the sum over the trees, not to each tree.
            for (std::size_t d = 0; d < dim; ++d) raw[d] = scale * raw[d] + bias[d];
            if (dim == 1) {
                // The logistic function gives the probability of class 1; a raw score of 0 gives
                // 0.5 for both classes.
                const double p = 1.0 / (1.0 + std::exp(-raw[0]));
                o[0] = 1.0 - p;
                o[1] = p;
            } else {
                // Subtracting the largest score keeps each exponent at or below zero, so exp
                // cannot overflow. Scores 1000 and 1001 become exp(-1) and exp(0), which normalise
                // to about 0.27 and 0.73. For finite scores the largest term is 1, so the divisor
                // is not zero.
                double mx = raw[0];
                for (double v : raw) mx = std::max(mx, v);
                double sum = 0.0;
                for (std::size_t d = 0; d < dim; ++d) sum += (o[d] = std::exp(raw[d] - mx));
                for (std::size_t d = 0; d < dim; ++d) o[d] /= sum;
            }
        }
        return s;
    }
};

}  // namespace

// Checks the whole structure while building the model and throws TreeModelError at the first
// mismatch, so a caller gets either a complete model or none. Features are read before trees
// because the splits refer to them by position.
std::unique_ptr<TreeModel> parse_catboost_json(const std::string& text) {
    Json j;
    try {
        j = json_parse(text);
    } catch (const JsonError& e) {
        throw TreeModelError(std::string("CatBoost model is not JSON: ") + e.what());
    }
    if (!j.is_object()) throw TreeModelError("CatBoost model is not a JSON object");
    if (j.contains("trees") || !j.contains("oblivious_trees"))
        throw TreeModelError("CatBoost model: only oblivious trees are supported");
    // A missing section becomes an empty object, so the lookups below need no separate case for
    // it.
    const Json& fi = j.contains("features_info") ? j["features_info"] : Json::object();
    if (!fi.is_object()) throw TreeModelError("CatBoost model: bad features_info");
    for (const char* unsupported : {"categorical_features", "text_features", "embedding_features"})
        if (fi.contains(unsupported) && !fi[unsupported].empty())
            throw TreeModelError(std::string("CatBoost model: ") + unsupported + " are not supported");
    if (j.contains("ctr_data") && !j["ctr_data"].empty())
        throw TreeModelError("CatBoost model: counters are not supported");

    // Links a float feature to its matrix column. Its position in the list is the index that
    // splits use, so the order of the file must be kept.
    struct FloatFeature {
        std::size_t column;
        bool nan_true;
    };
    std::vector<FloatFeature> floats;
    if (fi.contains("float_features")) {
        const Json& ff = fi["float_features"];
        if (!ff.is_array()) throw TreeModelError("CatBoost model: bad float_features");
        for (const Json& f : ff) {
            if (!f.is_object()) throw TreeModelError("CatBoost model: bad float feature");
            // The flat index is preferred as the matrix column. If both keys are missing, the
            // value is null and the integer check rejects it.
            const Json& idx = f.contains("flat_feature_index") ? f["flat_feature_index"]
                                                               : f.value("feature_index", Json());
            if (!idx.is_number_integer() || idx.get<long long>() < 0)
                throw TreeModelError("CatBoost model: bad feature index");
            if (f.contains("nan_value_treatment") && !f["nan_value_treatment"].is_string())
                throw TreeModelError("CatBoost model: nan_value_treatment is not a text");
            const std::string nan = f.value("nan_value_treatment", std::string("AsIs"));
            if (nan != "AsIs" && nan != "AsFalse" && nan != "AsTrue")
                throw TreeModelError("CatBoost model: unknown nan_value_treatment " + nan);
            // AsIs and AsFalse share one flag value, since a NaN compared with a border is false
            // anyway; AsTrue alone sends NaN to the upper side.
            floats.push_back({static_cast<std::size_t>(idx.get<long long>()), nan == "AsTrue"});
        }
    }

    auto m = std::make_unique<CatModel>();
    const Json& trees = j["oblivious_trees"];
    if (!trees.is_array() || trees.empty()) throw TreeModelError("CatBoost model without trees");
    // Zero means that no tree has set the dimension yet; a valid tree has at least one value per
    // leaf, so it cannot be a real result.
    std::size_t dim = 0;
    for (const Json& t : trees) {
        if (!t.is_object() || !t.contains("leaf_values") || !t["leaf_values"].is_array())
            throw TreeModelError("CatBoost model: tree without leaf_values");
        CatTree ct;
        const Json& splits = t.value("splits", Json::array());
        // The limit keeps the leaf count at or below 1,048,576 and the shift that computes it well
        // within range.
        if (!splits.is_array() || splits.size() > 20) throw TreeModelError("CatBoost model: bad splits");
        for (const Json& sp : splits) {
            if (!sp.is_object() || !sp.contains("split_type") || !sp["split_type"].is_string() ||
                sp["split_type"].get<std::string>() != "FloatFeature")
                throw TreeModelError("CatBoost model: only float feature splits are supported");
            const Json& ffi = sp.value("float_feature_index", Json());
            // The order of the tests matters: the type is checked before the value is read, and
            // the sign before the cast, since a negative index would turn into a huge unsigned
            // one.
            if (!ffi.is_number_integer() || ffi.get<long long>() < 0 ||
                static_cast<std::size_t>(ffi.get<long long>()) >= floats.size())
                throw TreeModelError("CatBoost model: bad float_feature_index");
            const auto& f = floats[static_cast<std::size_t>(ffi.get<long long>())];
            ct.splits.push_back({f.column, _num(sp.value("border", Json()), "border"), f.nan_true});
        }
        for (const Json& v : t["leaf_values"]) ct.leaf_values.push_back(_num(v, "leaf value"));
        // The dimension is derived from the sizes: 6 splits give 64 leaves, so 192 values mean
        // dimension 3. A count of 100 does not divide by 64 and is rejected.
        const std::size_t leaves = std::size_t{1} << ct.splits.size();
        if (ct.leaf_values.empty() || ct.leaf_values.size() % leaves)
            throw TreeModelError("CatBoost model: leaf_values do not fit the tree depth");
        const std::size_t d = ct.leaf_values.size() / leaves;
        // The first tree sets the dimension and later trees must agree, because their leaf values
        // are summed into one buffer.
        if (dim == 0) dim = d;
        if (d != dim) throw TreeModelError("CatBoost model: trees of different dimensions");
        m->trees.push_back(std::move(ct));
    }
    m->dim = dim;
    // Without a scale_and_bias entry the model keeps scale 1 and zero bias, which leaves the raw
    // sum unchanged.
    m->bias.assign(dim, 0.0);
    if (j.contains("scale_and_bias")) {
        const Json& sb = j["scale_and_bias"];
        if (!sb.is_array() || sb.size() != 2 || !sb[1].is_array())
            throw TreeModelError("CatBoost model: bad scale_and_bias");
        m->scale = _num(sb[0], "scale");
        // The bias list must have one number per dimension or be empty; an empty list keeps the
        // zeros set above.
        if (sb[1].size() == dim) {
            for (std::size_t d = 0; d < dim; ++d) m->bias[d] = _num(sb[1][d], "bias");
        } else if (!sb[1].empty()) {
            throw TreeModelError("CatBoost model: bias does not fit the dimension");
        }
    }
    return m;
}

std::unique_ptr<TreeModel> load_catboost_json(const std::filesystem::path& file) {
    return parse_catboost_json(read_model_file(file));
}

std::string read_model_file(const std::filesystem::path& file, std::size_t max_bytes) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw TreeModelError("cannot open model file: " + file.string());
    // The size is taken by seeking to the end, so the limit can be checked before any memory is
    // reserved for the content.
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
    // A failed position query gives a negative value, which must be caught before the cast to an
    // unsigned size.
    if (size < 0) throw TreeModelError("cannot read model file: " + file.string());
    if (static_cast<std::size_t>(size) > max_bytes)
        throw TreeModelError("model file too large: " + file.string());
    // Returns to the start, since the size query left the position at the end. A read that yields
    // fewer bytes than measured is then reported as an error, not returned as a shortened model.
    in.seekg(0);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!in.read(bytes.data(), size)) throw TreeModelError("cannot read model file: " + file.string());
    return bytes;
}

}  // namespace tp
