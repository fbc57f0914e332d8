// LightGBM's text model format, read by our own evaluator.
//
// The file is a header of key=value lines, then one block per tree ("Tree=N" followed by
// key=value lines) up to "end of trees". Children below 0 are leaves (~child). Only numeric
// splits are supported; a categorical split or a linear tree is a load error.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <sstream>
#include <type_traits>

#include "ensemble/tree_model.h"
#include "records/safe.h"

namespace tp {
namespace {

// Selects how _transform turns summed leaf values into scores.
enum class LgbObjective { Binary, Multiclass, MulticlassOva, Regression };

// One tree as parallel arrays. The first five are indexed by inner node and stay empty for a tree
// with a single leaf; leaf_value is indexed by leaf number.
struct LgbTree {
    std::vector<int> split_feature;
    std::vector<double> threshold;
    std::vector<int> decision_type;
    std::vector<int> left_child;
    std::vector<int> right_child;
    std::vector<double> leaf_value;
};

// Strips blanks and the '\r' that getline leaves on files with CRLF line ends. A line of blanks
// alone becomes empty.
std::string _trim(std::string s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

template <class T>
std::vector<T> _numbers(const std::string& text, const char* what) {
    // Splits on whitespace. Empty text gives an empty vector, so the caller has to compare the
    // length with what it expects.
    std::vector<T> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) {
        if constexpr (std::is_integral_v<T>) {
            // Index and flag arrays hold whole numbers: "nan", "1e30" or "2.5" refuse the
            // member (converting such a double to int is undefined behaviour).
            long long v = 0;
            const char* end = w.data() + w.size();
            // Reading into a long long first lets a value too large for T be refused instead of
            // wrapped. `p != end` catches trailing characters: "2.5" stops at the dot.
            const auto [p, ec] = std::from_chars(w.data(), end, v);
            if (ec != std::errc() || p != end || v < std::numeric_limits<T>::min() ||
                v > std::numeric_limits<T>::max())
                throw TreeModelError(std::string("bad whole number in ") + what + ": " + w.substr(0, 40));
            out.push_back(static_cast<T>(v));
        } else {
            // NaN doubles as the mark of an unreadable word, so a NaN result is accepted only when
            // the word itself is "nan".
            const double v = safe_float(std::string_view(w), std::nan(""));
            if (std::isnan(v) && w != "nan") throw TreeModelError(std::string("bad number in ") + what);
            out.push_back(static_cast<T>(v));
        }
    }
    return out;
}

// Filled by parse_lightgbm_text and only read afterwards. predict works on local data and the
// const members, which is what lets several threads share one model.
class LgbModel : public TreeModel {
public:
    LgbObjective objective = LgbObjective::Multiclass;
    double sigmoid = 1.0;
    int num_class = 1;
    // Number of raw scores per row, and so the width of the output; predict uses this and not
    // num_class.
    int trees_per_iteration = 1;
    // A negative value means no known limit, and the parser then skips its upper check on
    // split_feature.
    int max_feature_idx = -1;
    bool average_output = false;
    std::vector<LgbTree> trees;

    ClassScores predict(const FeatureMatrix& x) const override {
        const auto k = static_cast<std::size_t>(trees_per_iteration);
        ClassScores s;
        s.per_row = k;
        s.values.assign(x.rows * k, 0.0);
        for (std::size_t r = 0; r < x.rows; ++r) {
            double* raw = &s.values[r * k];
            const float* row = x.data + r * x.cols;
            // Trees are stored iteration by iteration, one per class. With k = 3, trees 0, 1 and 2
            // form the first iteration and tree 4 adds to class 1.
            for (std::size_t t = 0; t < trees.size(); ++t) raw[t % k] += _leaf(trees[t], row, x.cols);
            if (average_output && !trees.empty()) {
                // The division is exact because the parser refuses a tree count that is not a
                // multiple of k: 300 trees with k = 3 give 100 iterations.
                const double iters = static_cast<double>(trees.size() / k);
                for (std::size_t c = 0; c < k; ++c) raw[c] /= iters;
            }
            _transform(raw, k);
        }
        return s;
    }

private:
    // Walks from node 0 to a leaf and returns its value. The split arrays are indexed without
    // checks, relying on _finish_tree having verified their lengths, the feature signs and the
    // child indices.
    static double _leaf(const LgbTree& t, const float* row, std::size_t ncols) {
        // A tree with one leaf has no node 0 to test, so its only value applies to every row.
        if (t.split_feature.empty()) return t.leaf_value.at(0);
        int node = 0;
        while (node >= 0) {
            const auto n = static_cast<std::size_t>(node);
            const auto f = static_cast<std::size_t>(t.split_feature[n]);
            // A feature beyond the row's columns counts as missing, so a narrower matrix is
            // evaluated without reading past the row.
            double v = f < ncols ? static_cast<double>(row[f]) : std::nan("");
            const int dt = t.decision_type[n];
            // Bit 1 holds the default direction and bits 2 and 3 the missing rule. For example, 10
            // is binary 1010: default left, missing rule 2 (NaN).
            const int missing = (dt >> 2) & 3;  // 0 none, 1 zero, 2 NaN
            const bool default_left = (dt & 2) != 0;
            // Has to run before the zero test: under rule 1 a NaN becomes 0 and takes the default
            // branch, while under rule 0 it is compared with the threshold as an ordinary 0.
            if (std::isnan(v) && missing != 2) v = 0.0;
            // A tiny band around zero counts as zero, not just exact 0.0.
            const bool is_zero = v >= -1e-35 && v <= 1e-35;
            if ((missing == 1 && is_zero) || (missing == 2 && std::isnan(v)))
                node = default_left ? t.left_child[n] : t.right_child[n];
            else
                node = v <= t.threshold[n] ? t.left_child[n] : t.right_child[n];
        }
        // The complement turns a negative child into a leaf number: -1 is leaf 0 and -3 is leaf 2.
        return t.leaf_value.at(static_cast<std::size_t>(~node));
    }

    // Replaces the k raw sums of one row in place, so it must run once per row, after summing and
    // averaging.
    void _transform(double* raw, std::size_t k) const {
        switch (objective) {
            case LgbObjective::Binary:
            case LgbObjective::MulticlassOva:
                for (std::size_t c = 0; c < k; ++c) raw[c] = 1.0 / (1.0 + std::exp(-sigmoid * raw[c]));
                break;
            case LgbObjective::Multiclass: {
                // Subtracting the maximum leaves the ratios unchanged and keeps exp from
                // overflowing. Raw scores 1000 and 999 become exp(0) = 1 and exp(-1) = 0.368,
                // giving 0.731 and 0.269. The largest term is 1, so the sum cannot be zero for
                // finite scores.
                double mx = raw[0];
                for (std::size_t c = 1; c < k; ++c) mx = std::max(mx, raw[c]);
                double sum = 0.0;
                for (std::size_t c = 0; c < k; ++c) sum += (raw[c] = std::exp(raw[c] - mx));
                for (std::size_t c = 0; c < k; ++c) raw[c] /= sum;
                break;
            }
            case LgbObjective::Regression:
                break;
        }
    }
};

// The first word names the objective and the rest are name:value options, as in "binary
// sigmoid:1". Options other than sigmoid are ignored; an empty text is refused as an unknown
// objective.
void _parse_objective(LgbModel& m, const std::string& text) {
    std::istringstream in(text);
    std::string name;
    in >> name;
    for (std::string opt; in >> opt;) {
        const auto colon = opt.find(':');
        if (colon != std::string::npos && opt.substr(0, colon) == "sigmoid")
            m.sigmoid = safe_float(std::string_view(opt).substr(colon + 1), 1.0);
    }
    if (name == "binary") m.objective = LgbObjective::Binary;
    else if (name == "multiclass" || name == "softmax") m.objective = LgbObjective::Multiclass;
    else if (name == "multiclassova" || name == "ova") m.objective = LgbObjective::MulticlassOva;
    else if (name == "regression" || name == "regression_l2" || name == "l2")
        m.objective = LgbObjective::Regression;
    else
        throw TreeModelError("unsupported LightGBM objective: " + name);
}

// Turns the collected lines of one tree block into an LgbTree. It is appended only after every
// check has passed, since _leaf depends on them.
void _finish_tree(LgbModel& m, const std::map<std::string, std::string>& kv) {
    auto get = [&](const char* key) -> const std::string& {
        auto it = kv.find(key);
        if (it == kv.end()) throw TreeModelError(std::string("LightGBM tree without ") + key);
        return it->second;
    };
    // The fallback -1 falls under the same refusal as a count below 1.
    const int leaves = static_cast<int>(safe_int(std::string_view(get("num_leaves")), -1));
    if (leaves < 1) throw TreeModelError("LightGBM tree with a bad num_leaves");
    if (auto it = kv.find("num_cat"); it != kv.end() && safe_int(std::string_view(it->second), 0) != 0)
        throw TreeModelError("LightGBM categorical splits are not supported");
    if (auto it = kv.find("is_linear"); it != kv.end() && safe_int(std::string_view(it->second), 0) != 0)
        throw TreeModelError("LightGBM linear trees are not supported");
    LgbTree t;
    t.leaf_value = _numbers<double>(get("leaf_value"), "leaf_value");
    if (t.leaf_value.size() != static_cast<std::size_t>(leaves))
        throw TreeModelError("LightGBM tree: leaf_value does not match num_leaves");
    if (leaves > 1) {
        t.split_feature = _numbers<int>(get("split_feature"), "split_feature");
        t.threshold = _numbers<double>(get("threshold"), "threshold");
        t.decision_type = _numbers<int>(get("decision_type"), "decision_type");
        t.left_child = _numbers<int>(get("left_child"), "left_child");
        t.right_child = _numbers<int>(get("right_child"), "right_child");
        // A binary tree with L leaves has L - 1 inner nodes, so each split array must have exactly
        // that length.
        const auto inner = static_cast<std::size_t>(leaves - 1);
        if (t.split_feature.size() != inner || t.threshold.size() != inner ||
            t.decision_type.size() != inner || t.left_child.size() != inner ||
            t.right_child.size() != inner)
            throw TreeModelError("LightGBM tree: split arrays do not match num_leaves");
        for (std::size_t n = 0; n < inner; ++n) {
            // Bit 0 marks a categorical split. It is tested on each node because num_cat may be
            // absent from the block.
            if (t.decision_type[n] & 1) throw TreeModelError("LightGBM categorical splits are not supported");
            if (t.split_feature[n] < 0) throw TreeModelError("LightGBM tree: bad split_feature");
            // With 3 leaves there are 2 inner nodes: node 0 may point to node 1 or to leaves -1 to
            // -3, and node 1 to leaves only. A child of -4 would be leaf 3 and is refused.
            for (int c : {t.left_child[n], t.right_child[n]}) {
                // Inner children point forward, so walking a tree always ends at a leaf.
                const bool ok = c < 0 ? (~c < leaves) : (c > static_cast<int>(n) &&
                                                        c < static_cast<int>(inner));
                if (!ok) throw TreeModelError("LightGBM tree: bad child index");
            }
        }
    }
    m.trees.push_back(std::move(t));
}

}  // namespace

// Reads line by line: the "tree" marker, the header keys, then the tree blocks. Checks that need
// the whole model wait until the loop has ended.
std::unique_ptr<TreeModel> parse_lightgbm_text(const std::string& text) {
    auto m = std::make_unique<LgbModel>();
    std::istringstream in(text);
    std::string line;
    bool header = true, seen_tree_header = false, ended = false, have_objective = false;
    std::map<std::string, std::string> kv;
    bool in_tree = false;
    // Closes the open block, if there is one. It runs at the next "Tree=" and at the end marker,
    // and clears the map so that no key carries over into the following tree.
    auto flush = [&] {
        if (in_tree) _finish_tree(*m, kv);
        kv.clear();
        in_tree = false;
    };
    while (std::getline(in, line)) {
        line = _trim(line);
        if (header && line.empty()) continue;
        if (header) {
            if (line != "tree") throw TreeModelError("not a LightGBM text model");
            header = false;
            seen_tree_header = true;
            continue;
        }
        // Reading stops here, so text after the marker is ignored.
        if (line == "end of trees") {
            flush();
            ended = true;
            break;
        }
        if (line.empty()) continue;
        if (line.rfind("Tree=", 0) == 0) {
            flush();
            in_tree = true;
            continue;
        }
        // Has to come before the search for '=', which would skip this line.
        if (!in_tree && line == "average_output") {  // a flag line without a value
            m->average_output = true;
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Splits at the first '=', so the value may contain more of them.
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (in_tree) {
            // Values stay as text until the block closes; a repeated key keeps its last value.
            kv[key] = value;
            continue;
        }
        // The fallback 0 fails the count check after the loop.
        if (key == "num_class") m->num_class = static_cast<int>(safe_int(std::string_view(value), 0));
        else if (key == "num_tree_per_iteration")
            m->trees_per_iteration = static_cast<int>(safe_int(std::string_view(value), 0));
        else if (key == "max_feature_idx")
            m->max_feature_idx = static_cast<int>(safe_int(std::string_view(value), -1));
        else if (key == "objective") {
            _parse_objective(*m, value);
            have_objective = true;
        }
    }
    // Without the end marker the last block was never flushed, and a file cut between trees would
    // otherwise pass as a smaller model.
    if (!seen_tree_header || !ended) throw TreeModelError("truncated LightGBM text model");
    if (!have_objective) throw TreeModelError("LightGBM model without objective");
    if (m->trees_per_iteration < 1 || m->num_class < 1)
        throw TreeModelError("LightGBM model with a bad class count");
    // Each iteration must be complete: 7 trees at 3 per iteration are refused. predict relies on
    // this when it averages.
    if (m->trees.empty() || m->trees.size() % static_cast<std::size_t>(m->trees_per_iteration))
        throw TreeModelError("LightGBM model: tree count does not fit the classes");
    // Done last so that the position of max_feature_idx among the lines does not matter.
    for (const auto& t : m->trees)
        for (int f : t.split_feature)
            if (m->max_feature_idx >= 0 && f > m->max_feature_idx)
                throw TreeModelError("LightGBM tree: split_feature beyond max_feature_idx");
    return m;
}

std::unique_ptr<TreeModel> load_lightgbm_text(const std::filesystem::path& file) {
    return parse_lightgbm_text(read_model_file(file));
}

}  // namespace tp
