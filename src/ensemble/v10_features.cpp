/*
 * Turns raw match entries into numeric model inputs, in place on one JSON map. V10_engineer reads
 * each entry through V10_num, where unusable values become nullopt, and passes each price triple
 * to V10_implied3. An output is written when its inputs survived, so one bad price drops the
 * features built on that triple. V10_fmt stands apart and renders the line numbers that end the
 * market keys.
 */
#include "ensemble/v10_features.h"

#include <algorithm>
#include <charconv>

namespace tp {

std::optional<double> V10_num(const Json& d, std::string_view k) {
    if (!d.is_object()) return std::nullopt;
    auto it = d.find(k);
    if (it == d.end()) return std::nullopt;
    // nlohmann keeps booleans apart from numbers, so is_number() never accepts true/false.
    if (!it->is_number()) return std::nullopt;
    return it->get<double>();
}

std::optional<V10_Implied> V10_implied3(std::optional<double> a, std::optional<double> x,
                                        std::optional<double> b) {
    if (!a || !x || !b) return std::nullopt;
    if (*a <= 0 || *x <= 0 || *b <= 0) return std::nullopt;
    double va = *a, vx = *x, vb = *b;
    if (va > 1.2 && vx > 1.2 && vb > 1.2) {
        va = 1.0 / va;
        vx = 1.0 / vx;
        vb = 1.0 / vb;
    }
    const double s = va + vx + vb;
    // The negated test also turns away a NaN sum, since NaN inputs slip through the comparisons
    // with 0 above.
    if (!(s > 0)) return std::nullopt;
    return V10_Implied{va / s, vx / s, vb / s};
}

Json& V10_engineer(Json& veriler) {
    // A value that is not an object is discarded here, so every lookup below finds nothing and an
    // empty object comes back.
    if (!veriler.is_object()) veriler = Json::object();
    const auto cur = V10_implied3(V10_num(veriler, "oran_1x2_ev_guncel"),
                                  V10_num(veriler, "oran_1x2_x_guncel"),
                                  V10_num(veriler, "oran_1x2_dep_guncel"));
    if (cur) {
        veriler["f_imp_1"] = cur->home;
        veriler["f_imp_x"] = cur->draw;
        veriler["f_imp_2"] = cur->away;
        veriler["f_fav_margin"] = cur->home - cur->away;
    }
    const auto opn = V10_implied3(V10_num(veriler, "oran_1x2_ev_acilis"),
                                  V10_num(veriler, "oran_1x2_x_acilis"),
                                  V10_num(veriler, "oran_1x2_dep_acilis"));
    if (opn) {
        veriler["f_imp_1_open"] = opn->home;
        veriler["f_imp_x_open"] = opn->draw;
        veriler["f_imp_2_open"] = opn->away;
        if (cur) {
            veriler["f_drift_1"] = cur->home - opn->home;
            veriler["f_drift_2"] = cur->away - opn->away;
        }
    }
    const auto ou = V10_num(veriler, "oran_ou_cizgi");
    const auto ah = V10_num(veriler, "oran_ah_cizgi");
    if (ou && *ou > 0) {
        veriler["f_ou_line"] = *ou;
        veriler["f_exp_total"] = *ou;
        if (cur) {
            // Supremacy shifts the goal line between the sides. Shares of 0.5 and 0.25 with a line
            // of 2.5 give sup 0.45, hence 1.475 home and 1.025 away goals. The floor at 0 matters
            // when sup exceeds the line.
            const double sup = 1.8 * (cur->home - cur->away);
            veriler["f_sup"] = sup;
            veriler["f_exp_home"] = std::max(0.0, (*ou + sup) / 2.0);
            veriler["f_exp_away"] = std::max(0.0, (*ou - sup) / 2.0);
        }
    }
    if (ah) veriler["f_ah_line"] = *ah;
    return veriler;
}

std::string V10_fmt(double x) {
    char buf[64];
    // Six significant digits need at most 13 characters, as in -1.23457e-308, so the buffer cannot
    // run out and res.ec needs no check.
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 6);
    return std::string(buf, res.ptr);
}

}  // namespace tp
