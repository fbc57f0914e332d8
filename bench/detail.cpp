// Selection to filled detail panel, in the real window: a row is selected, the deferred
// fill runs and the panel is redrawn. One benchmark per sport, over 100 selections that
// alternate between two rows (so every one is accepted); the median is the `median_ms`
// counter.
//
// BM_FootballFillVsWish puts the football fill beside bare Tk (wish, bench/peers/
// detail_fill.tcl) refilling the same widget tree with the same values.
//
// Runs on the tests' private Xvfb.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/paths.h"
#include "bench_window.h"
#include "support/test_support.h"
#include "ui/table/table_fill.h"
#include "ui/theme.h"
#include "ui/tk/interp.h"
#include "ui/window.h"
#include "ui_support.h"

namespace {

using namespace tp;

MatchFull football(const std::string& id) {
    MatchFull m;
    m.basic.id = id;
    m.basic.home = "Зенит " + id;
    m.basic.away = "ЦСКА";
    m.basic.league = "РПЛ";
    m.basic.time = "19:00";
    m.basic.status = "scheduled";
    m.prob_tb15 = 0.82;
    Json& p = m.predictions;
    p["half_probs"] = Json::parse(R"({"1st": {"ТБ 0.5": 0.7, "ТМ 0.5": 0.3, "ТБ 1.0": 0.5, "ТМ 1.0": 0.5,
                                              "ТБ 1.5": 0.4, "ТМ 1.5": 0.6},
                                      "2nd": {"ТБ 0.5": 0.75, "ТМ 0.5": 0.25, "ТБ 1.0": 0.55, "ТМ 1.0": 0.45,
                                              "ТБ 1.5": 0.45, "ТМ 1.5": 0.55}})");
    p["1x2"] = Json::array({"1", "Хозяева сильнее", 0.5, 0.3, 0.2});
    p["btts"] = Json::array({true, "обе забьют"});
    p["handicap"] = Json::array({"Ф1(-1.5)", "перевес хозяев"});
    p["tb15_strategy"] = Json::array({true, "проходит"});
    // No stored commentary: each fill builds it, the costly case.
    return m;
}

MatchFull basketball(const std::string& id) {
    MatchFull m = make_basketball_match(id, "Химки " + id, "ЦСКА", "20:00", "upcoming", "Единая лига", "", "");
    m.prob_bb_total = 0.63;
    m.prob_bb_handicap = 0.55;
    m.bb_predictions = Json::parse(R"J({"pick": "P2", "p1_win_prob": 0.41, "p2_win_prob": 0.59,
        "confidence": "Medium", "expected_total": 160, "expected_margin": -6, "total_line": 158.5,
        "total_pick": "ТБ 158.5", "total_prob": 0.63, "handicap_pick": "Ф2 (+4.5)", "handicap_prob": 0.55,
        "reasoning": ["форма гостей лучше", "дома слабее"], "kelly": 0.0123,
        "quarters": [{"quarter": 1, "margin": -1.5, "total": 40, "winner": "ЦСКА", "p1": 19, "p2": 21, "pick": "ТБ"},
                     {"quarter": 2, "margin": -1.5, "total": 40, "winner": "ЦСКА", "p1": 19, "p2": 21, "pick": "ТБ"},
                     {"quarter": 3, "margin": -1.5, "total": 40, "winner": "ЦСКА", "p1": 19, "p2": 21, "pick": "ТБ"},
                     {"quarter": 4, "margin": -1.5, "total": 40, "winner": "ЦСКА", "p1": 19, "p2": 21, "pick": "ТБ"}],
        "total_ci": [150.2, 171.8], "margin_ci": [-15.6, 3.4], "ai_summary": "x"})J");
    return m;
}

void selection_to_filled_panel(benchmark::State& state, bool bb) {
    test::shared_private_xvfb();
    test::TempDir dir;
    set_paths_for_test(dir.path());
    tk::Interp ip(nullptr, true);
    auto win = std::make_unique<ZaroduzodAro>(ip, WindowOptions{});
    ZaroduzodAro& w = *win;
    std::vector<MatchFull> list;
    for (int i = 0; i < 20; ++i) list.push_back(bb ? basketball("m" + std::to_string(i)) : football("m" + std::to_string(i)));
    w.matches = std::make_shared<const std::vector<MatchFull>>(std::move(list));
    if (bb) w._switch_sport("basketball");
    w.apply_filters();
    ip.update();
    const std::vector<std::string> rows = ip.call_list({w.tree, "children", ""});
    std::vector<double> ms;
    int n = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        ip.call({w.tree, "selection", "set", rows[static_cast<std::size_t>(n++ % 2)]});
        w.on_match_select();
        while (w._details_after_id) ip.do_one_event(true);
        ip.call({"update", "idletasks"});  // the panel drawn
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        state.SetIterationTime(d.count());
        ms.push_back(d.count() * 1000.0);
        ip.update();  // events left over (the table's own selection event) outside the timing
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms.empty() ? 0.0 : ms[ms.size() / 2];
    state.counters["max_ms"] = ms.empty() ? 0.0 : ms.back();
    win.reset();
}

void BM_FootballSelectionToFilledPanel(benchmark::State& state) { selection_to_filled_panel(state, false); }
void BM_BasketballSelectionToFilledPanel(benchmark::State& state) { selection_to_filled_panel(state, true); }

BENCHMARK(BM_FootballSelectionToFilledPanel)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BasketballSelectionToFilledPanel)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

// A football record whose stored commentary has `lines` lines; `variant` changes every value
// the panel shows: names, probabilities and so colours, picks, flags and the commentary.
MatchFull football_variant(int variant, int lines) {
    MatchFull m = football("c" + std::to_string(lines) + "_" + std::to_string(variant));
    m.basic.home = "Команда хозяев " + std::to_string(variant);
    m.basic.away = variant % 2 ? "Гости издалека" : "Гости";
    m.basic.time = std::to_string((17 + variant) % 24) + ":30";
    Json& p = m.predictions;
    const double base[] = {0.70, 0.30, 0.50, 0.50, 0.40, 0.60};
    for (const char* half : {"1st", "2nd"}) {
        int i = 0;
        for (const char* key : {"ТБ 0.5", "ТМ 0.5", "ТБ 1.0", "ТМ 1.0", "ТБ 1.5", "ТМ 1.5"})
            p["half_probs"][half][key] = std::fmod(base[i++] + 0.23 * variant, 1.0);
    }
    const char* picks[] = {"1", "X", "2", "1X"};
    p["1x2"] = Json::array({picks[variant % 4], std::string(variant % 2 ? "Хозяева сильнее дома, гости устали после кубка" : "Равные силы"),
                            0.2 + 0.1 * variant, 0.3, 0.5 - 0.1 * variant});
    p["btts"] = Json::array({variant % 2 == 0, variant % 2 ? "скорее нет" : "обе забьют"});
    p["handicap"] = Json::array({"Ф" + std::to_string(1 + variant % 2) + "(-1.5)", "перевес " + std::to_string(variant)});
    p["tb15_strategy"] = Json::array({variant / 2 % 2 == 0, variant / 2 % 2 ? "не проходит" : "проходит"});
    p["v10"] = Json::parse(R"({"best_picks": [{"label": "ТБ 2.5", "prob": 0.61, "honest_rate": 0.58, "edge": 0.03, "tier": "A"}]})");
    p["v10"]["best_picks"][0]["prob"] = 0.5 + 0.05 * variant;
    std::string comment;
    for (int i = 0; i < lines; ++i)
        comment += "• Строка " + std::to_string(i + 1) + ": форма хозяев " + std::to_string((i + variant) % 6) +
                   " из 5, ожидаемый тотал " + std::to_string(2 + (i * 7 + variant) % 3) + ".45 — ТБ 1.5 " +
                   (i % 3 == variant % 3 ? "проходит с запасом" : "под вопросом") + "\n";
    p["ai_comment"] = comment;
    p["ai_confidence"] = 0.7;
    return m;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double load_average() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    return one;
}

// The football panel against bare Tk (wish, bench/peers/detail_fill.tcl), at commentaries of
// 10, 50 and 200 lines, over 20 rows of which four are selected in turn (every value the
// panel shows changes from one fill to the next). Two figures:
//  - Fill: the deferred step of a selection alone. Both sides start with the selection's
//    loading label drawn. The program runs `_render_details_if_current` (the checks, the
//    loading label destroyed, the panel shown and filled); the peer destroys the loading
//    label, configures the 21 value labels with the texts (and, where the program sets one,
//    the colours) the program showed and replaces the commentary. Both end at `update
//    idletasks`.
//  - Selection: from the table's selection to the filled panel. The program: the selection
//    set, `on_match_select`, events until the deferred fill has run, `update idletasks`. The
//    peer, beside a treeview with the program's columns, rows, tags and style: the selection
//    set, the loading label made, the fill one `after 1` later as above, `update idletasks`.
// Each iteration is a round of the program's fills and then one of the peer's (a wish
// process of its own); `ratio` is the program's median over the peer's. Before the first
// round is timed, the two panels' widget trees are compared, texts included.
void football_vs_wish(benchmark::State& state, bool selection) {
    constexpr int kRows = 20, kMatches = 4, kWarmup = 8, kTimed = 40;
    const int lines = static_cast<int>(state.range(0));
    tp::bench::BenchWindow bw;
    tk::Interp& ip = *bw.ip;
    ZaroduzodAro& w = *bw.w;
    ip.call({"wm", "geometry", ".", "1600x950+0+0"});
    std::vector<MatchFull> list;
    for (int v = 0; v < kRows; ++v) list.push_back(football_variant(v, lines));
    w.matches = std::make_shared<const std::vector<MatchFull>>(std::move(list));
    w.apply_filters();
    w.tables().finish(w.tree);
    ip.update();
    std::vector<std::string> rows(kMatches);
    for (const std::string& iid : ip.call_list({w.tree, "children", ""})) {
        const std::string& id = w.match_map->at(iid)->basic.id;
        const int v = std::stoi(id.substr(id.find('_') + 1));
        if (v < kMatches) rows[static_cast<std::size_t>(v)] = iid;
    }
    auto fill = [&](int n) {
        const std::string& iid = rows[static_cast<std::size_t>(n % kMatches)];
        const MatchRef match = w.match_map->at(iid);
        std::chrono::steady_clock::time_point t0;
        if (selection) {
            t0 = std::chrono::steady_clock::now();
            ip.call({w.tree, "selection", "set", iid});
            w.on_match_select();
            while (w._details_after_id) ip.do_one_event(true);
        } else {
            ip.call({w.tree, "selection", "set", iid});
            w.on_match_select();
            w._cancel_pending_details();  // the deferred step runs below, on the clock
            ip.update();
            t0 = std::chrono::steady_clock::now();
            w._render_details_if_current(match, iid);
        }
        ip.call({"update", "idletasks"});
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        ip.update();
        return ms;
    };

    // What the program shows for each record, as the peer's fills.
    const std::string prefix = w.sport_detail_area + ".";
    auto peer_path = [&](const std::string& path) { return "." + path.substr(prefix.size()); };
    std::vector<tk::Word> fills, selections;
    for (int v = 0; v < kMatches; ++v) {
        fill(v);
        std::vector<tk::Word> labels;
        auto add = [&](const std::string& path, bool colour) {
            std::vector<tk::Word> entry{peer_path(path), "-text", ip.call({path, "cget", "-text"})};
            if (colour) entry.insert(entry.end(), {"-foreground", ip.call({path, "cget", "-foreground"})});
            labels.push_back(tk::list(entry));
        };
        add(w.football_panel->lbl_match_title, false);
        add(w.football_panel->lbl_match_info, false);
        for (const std::string& key : football_registry_keys()) {
            if (key == "ai_text" || key == "btn_save") continue;
            add(w.detail_widgets.at(key), key.find("_pct") != std::string::npos || key == "lbl_btts" || key == "lbl_tb15_strat");
        }
        fills.push_back(tk::list({tk::list(labels), ip.call({w.detail_widgets.at("ai_text"), "get", "1.0", "end-1c"})}));
        selections.emplace_back(rows[static_cast<std::size_t>(v)]);
    }
    std::vector<tk::Word> styles;
    for (const char* style : {".", "TNotebook", "TNotebook.Tab", "Football.TNotebook", "Football.TNotebook.Tab", "TButton",
                              "Secondary.TButton", "TScrollbar", "Vertical.TScrollbar", "Horizontal.TScrollbar",
                              "Treeview", "Treeview.Heading", "Heading"}) {
        styles.emplace_back(style);
        styles.emplace_back(ip.call({"ttk::style", "configure", style}));
        styles.emplace_back(ip.call({"ttk::style", "map", style}));
    }
    auto size_of = [&](const std::string& widget) {
        return ip.call({"winfo", "width", widget}) + "x" + ip.call({"winfo", "height", widget});
    };
    const ThemePalette& t = THEME;
    std::vector<tk::Word> data{
        "geometry", size_of(w.nb_football),
        "fonts", tk::list({ui_font_family(ip), mono_font_family(ip)}),
        "colours", tk::list({"bg_base", t.bg_base, "bg_card", t.bg_card, "text_primary", t.text_primary, "text_muted",
                             t.text_muted, "accent_success", t.accent_success, "accent_danger", t.accent_danger,
                             "accent_warning", t.accent_warning, "accent_v10", t.accent_v10, "root_bg", ROOT_BG}),
        "styles", tk::list(styles),
        "fills", tk::list(fills)};
    if (selection) {
        // The table as the program drew it, for the peer's selection.
        std::vector<tk::Word> columns, table_rows, tags;
        for (const std::string& id : ip.call_list({w.tree, "cget", "-columns"}))
            columns.push_back(tk::list({id, ip.call({w.tree, "heading", id, "-text"}), ip.call({w.tree, "column", id, "-width"}),
                                        ip.call({w.tree, "column", id, "-anchor"}), ip.call({w.tree, "column", id, "-stretch"}),
                                        ip.call({w.tree, "column", id, "-minwidth"})}));
        for (const std::string& iid : ip.call_list({w.tree, "children", ""}))
            table_rows.push_back(tk::list({iid, ip.call({w.tree, "item", iid, "-values"}), ip.call({w.tree, "item", iid, "-tags"})}));
        for (const std::string& tag : ip.call_list({w.tree, "tag", "names"}))
            for (const char* opt : {"-background", "-foreground"}) {
                const std::string v = ip.call({w.tree, "tag", "configure", tag, opt});
                if (!v.empty()) tags.push_back(tk::list({tag, opt, v}));
            }
        data.insert(data.end(), {"table", tk::list({"geometry", size_of(w.tree), "columns", tk::list(columns),
                                                    "rows", tk::list(table_rows), "tags", tk::list(tags)}),
                                 "selections", tk::list(selections)});
    }
    const auto data_file = bw.dir.path() / "detail_fill.tcl-data";
    const auto tree_file = bw.dir.path() / "peer_tree.txt";
    std::ofstream(data_file, std::ios::binary) << tk::to_utf8(tk::list(data).obj());
    ip.call({"source", std::string(TABLORA_SOURCE_DIR) + "/bench/peers/detail_tree.tcl"});

    std::vector<double> product, peer;
    bool compared = false;
    state.counters["load1"] = load_average();
    for (auto _ : state) {
        double round_ms = 0;
        for (int i = 0; i < kWarmup + kTimed; ++i) {
            const double ms = fill(i);
            if (i >= kWarmup) {
                product.push_back(ms);
                round_ms += ms;
            }
        }
        state.SetIterationTime(round_ms / 1000.0);
        const test::CommandResult r = test::run_command(
            std::string("/usr/bin/wish ") + TABLORA_SOURCE_DIR + "/bench/peers/detail_fill.tcl " + data_file.string() + " " +
            std::to_string(kWarmup) + " " + std::to_string(kTimed) + " " + tree_file.string() + " 2>&1");
        std::istringstream in(r.out);
        std::vector<double> times;
        for (double ms; in >> ms;) times.push_back(ms);
        if (r.exit_code != 0 || times.size() != static_cast<std::size_t>(kTimed)) {
            state.SkipWithError(("the wish peer failed: " + r.out).c_str());
            return;
        }
        peer.insert(peer.end(), times.begin(), times.end());
        if (!compared) {
            // The same fill ends both runs: the two trees must match to the last text.
            const std::string mine = ip.call({"join", ip.call({"detail_tree_lines", w.nb_football, prefix}), "\n"}) + "\n";
            const std::string theirs = test::read_file(tree_file);
            if (mine != theirs) {
                std::size_t at = 0;
                while (at < mine.size() && at < theirs.size() && mine[at] == theirs[at]) ++at;
                const std::size_t from = at > 200 ? at - 200 : 0;
                state.SkipWithError(("the peer's tree differs from the program's: program ..." + mine.substr(from, 400) +
                                     "\n... peer ..." + theirs.substr(from, 400)).c_str());
                return;
            }
            compared = true;
        }
    }
    state.counters["product_ms"] = median(product);
    state.counters["peer_ms"] = median(peer);
    state.counters["ratio"] = median(product) / median(peer);
}

void BM_FootballFillVsWish(benchmark::State& state) { football_vs_wish(state, false); }
void BM_FootballSelectionVsWish(benchmark::State& state) { football_vs_wish(state, true); }

BENCHMARK(BM_FootballFillVsWish)->Arg(10)->Arg(50)->Arg(200)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FootballSelectionVsWish)->Arg(10)->Arg(50)->Arg(200)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
