/*
 * Reads the calibrators file into a set of per-market calibrators and maps a raw probability
 * through one of them. Loading goes from the file's bytes to parsed JSON to one validated
 * calibrator per market key, and the first problem stops it with a CalibratorError. Validation is
 * strict because prediction indexes and divides without checking again.
 */
#include "ensemble/v10_calibrators.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "ensemble/tree_model.h"
#include "ensemble/v10_markets.h"
#include "ensemble/json_repr.h"

namespace tp {
namespace {

void _only_keys(const Json& obj, std::initializer_list<std::string_view> allowed,
                const std::string& where) {
    // Refusing unknown keys catches misspellings: a mistyped "out_of_bounds" would otherwise
    // silently select the default "nan".
    for (const auto& [k, v] : obj.items()) {
        bool ok = false;
        for (auto a : allowed) ok = ok || k == a;
        if (!ok) throw CalibratorError(where + ": unexpected key '" + k + "'");
    }
}

double _finite(const Json& obj, const char* key, const std::string& where) {
    // Presence is tested first because reading an absent key from a const JSON object is
    // undefined.
    if (!obj.contains(key)) throw CalibratorError(where + ": missing '" + key + "'");
    const Json& v = obj[key];
    // The type test comes first, since get<double>() on a text would throw the JSON library's own
    // error instead of CalibratorError.
    if (!v.is_number() || !std::isfinite(v.get<double>()))
        throw CalibratorError(where + ": '" + key + "' is not a finite number");
    return v.get<double>();
}

// An empty list passes here; from_json refuses it.
std::vector<double> _finite_list(const Json& obj, const char* key, const std::string& where) {
    if (!obj.contains(key) || !obj[key].is_array())
        throw CalibratorError(where + ": '" + key + "' is not a list");
    std::vector<double> out;
    for (const Json& v : obj[key]) {
        if (!v.is_number() || !std::isfinite(v.get<double>()))
            throw CalibratorError(where + ": '" + key + "' holds a value that is not a finite number");
        out.push_back(v.get<double>());
    }
    return out;
}

}  // namespace

V10_Calibrator V10_Calibrator::from_json(const Json& j) {
    const std::string where = "calibrator";
    if (!j.is_object()) throw CalibratorError(where + " is not an object");
    if (!j.contains("kind") || !j["kind"].is_string()) throw CalibratorError(where + ": missing 'kind'");
    const std::string kind = j["kind"].get<std::string>();
    // Starts from the member defaults; each kind then fills only the fields that predict reads for
    // it.
    V10_Calibrator c;
    if (kind == "sigmoid") {
        _only_keys(j, {"kind", "a", "b"}, where);
        c.kind_ = Kind::Sigmoid;
        c.a_ = _finite(j, "a", where);
        c.b_ = _finite(j, "b", where);
        return c;
    }
    if (kind != "isotonic") throw CalibratorError(where + ": unknown kind '" + kind + "'");
    _only_keys(j, {"kind", "x", "y", "out_of_bounds"}, where);
    c.kind_ = Kind::Isotonic;
    c.x_ = _finite_list(j, "x", where);
    c.y_ = _finite_list(j, "y", where);
    if (c.x_.empty() || c.x_.size() != c.y_.size())
        throw CalibratorError(where + ": 'x' and 'y' must be non-empty and of one length");
    // Strict order rules out duplicates, which would make the divisor in predict zero.
    for (std::size_t i = 1; i < c.x_.size(); ++i)
        if (!(c.x_[i] > c.x_[i - 1])) throw CalibratorError(where + ": 'x' must be strictly increasing");
    // The kind first: value() of a number as text would escape as the JSON library's error.
    if (j.contains("out_of_bounds") && !j["out_of_bounds"].is_string())
        throw CalibratorError(where + ": 'out_of_bounds' is not a text");
    // An absent rule means "nan" here, not the member's default of Clip.
    const std::string oob = j.value("out_of_bounds", std::string("nan"));
    if (oob == "clip") c.oob_ = OutOfBounds::Clip;
    else if (oob == "nan") c.oob_ = OutOfBounds::Nan;
    else if (oob == "raise") c.oob_ = OutOfBounds::Raise;
    else throw CalibratorError(where + ": unknown out_of_bounds '" + oob + "'");
    return c;
}

// The sigmoid has no range limit, whereas isotonic input is checked against the first and last x
// before interpolation.
double V10_Calibrator::predict(double p) const {
    if (kind_ == Kind::Sigmoid) return 1.0 / (1.0 + std::exp(a_ * p + b_));
    const double lo = x_.front(), hi = x_.back();
    // NaN fails every comparison below and would reach the interpolation, where a calibrator with
    // one point has no x_[1]. It returns NaN even under the "raise" rule.
    if (std::isnan(p)) return std::numeric_limits<double>::quiet_NaN();
    if (p < lo || p > hi) {
        if (oob_ == OutOfBounds::Nan) return std::numeric_limits<double>::quiet_NaN();
        if (oob_ == OutOfBounds::Raise)
            throw CalibratorError(p < lo ? "A value in x_new is below the interpolation range."
                                         : "A value in x_new is above the interpolation range.");
        p = p < lo ? lo : hi;
    }
    // Past these two returns p lies strictly between the ends, so there are at least two points
    // and the search stops inside the list.
    if (p <= lo) return y_.front();
    if (p >= hi) return y_.back();
    std::size_t i = 1;
    while (x_[i] < p) ++i;
    // Linear share of the segment: with x 0.2 and 0.6, y 0.1 and 0.5, p = 0.3 gives t = 0.25 and
    // the result 0.2.
    const double t = (p - x_[i - 1]) / (x_[i] - x_[i - 1]);
    return y_[i - 1] + t * (y_[i] - y_[i - 1]);
}

V10_CalibratorSet parse_v10_calibrators(const std::string& text) {
    Json j;
    try {
        j = json_parse(text);
    } catch (const JsonError& e) {
        throw CalibratorError(std::string("calibrators file is not data-only JSON: ") + e.what());
    }
    if (!j.is_object()) throw CalibratorError("calibrators file is not a JSON object");
    _only_keys(j, {"rho", "calibrators"}, "calibrators file");
    V10_CalibratorSet set;
    // The file must state rho; the struct's default does not stand in for a missing one.
    set.rho = _finite(j, "rho", "calibrators file");
    if (!j.contains("calibrators") || !j["calibrators"].is_object())
        throw CalibratorError("calibrators file: 'calibrators' is not an object");
    const auto& keys = v10_market_keys();
    for (const auto& [key, entry] : j["calibrators"].items()) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            throw CalibratorError("calibrators file: unknown market key " + json_repr(Json(key)));
        // The inner error does not know its market, so it is thrown again with the key in front.
        try {
            set.calibrators.emplace(key, V10_Calibrator::from_json(entry));
        } catch (const CalibratorError& e) {
            throw CalibratorError(key + ": " + e.what());
        }
    }
    return set;
}

V10_CalibratorSet load_v10_calibrators(const std::filesystem::path& file) {
    std::string text;
    try {
        // Allows 64 MiB in place of the reader's default of 1 GiB, and turns its error into
        // CalibratorError so that callers handle one type.
        text = read_model_file(file, std::size_t{64} << 20);
    } catch (const TreeModelError& e) {
        throw CalibratorError(e.what());
    }
    return parse_v10_calibrators(text);
}

}  // namespace tp
