/*
 * Builds the accuracy page in Tk and fills it with figures computed off the GUI thread. A refresh
 * launches a worker that loads a view for the chosen sport and posts it back through the GUI
 * queue, where _apply writes it into the summary, the market cards and two tables. Requests made
 * while a run is under way collapse into one flag, and that run's result is then discarded for a
 * new run. The CSV export takes the same worker and queue path but leaves the refresh state alone.
 * close() shuts the way to the queue, and the destructor waits for the workers.
 */
#include "ui/tabs/accuracy_tab.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "app/logging.h"
#include "app/threads.h"
#include "history/metrics_csv.h"
#include "history/prediction_store.h"
#include "services/export.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "ui/window_fit.h"

namespace tp {

using tk::list;
using tk::Word;

namespace {

// One table column. The id names the column in Tk, and the width is in pixels. The views point at
// string literals, so nothing here owns text.
struct Column {
    std::string_view id, heading;
    int width;
    std::string_view anchor;
};

// The order is a contract with the loaded view: _apply inserts each calibration row as a plain
// list of values, which Tk assigns to columns by position. Moving a column here without moving its
// cell puts figures under the wrong heading.
constexpr Column CALIB_COLUMNS[] = {{"market", "Рынок", 130, "w"},
                                    {"range", "Диапазон", 110, "center"},
                                    {"n", "Ставок", 80, "center"},
                                    {"pred", "Прогноз", 90, "center"},
                                    {"actual", "Факт", 90, "center"}};

// Filled by position as well, from the view's advanced rows.
constexpr Column ADV_COLUMNS[] = {{"market", "Рынок", 150, "w"},     {"n", "Ставок", 70, "center"},
                                  {"auc", "AUC", 70, "center"},        {"prec", "Precision", 90, "center"},
                                  {"rec", "Recall", 85, "center"},     {"f1", "F1", 70, "center"},
                                  {"spec", "Specificity", 100, "center"}, {"mcc", "MCC", 75, "center"}};

// Creates the treeview with its scrollbar inside `frame`, which must exist already, since both
// widget paths are or become its children. Taking the array by reference lets N be deduced, so a
// column added to a table above needs no count changed here.
template <std::size_t N>
void make_table(tk::Interp& ip, const std::string& frame, const std::string& tree,
                const Column (&cols)[N], std::optional<int> height) {
    std::vector<std::string> ids;
    for (const Column& c : cols) ids.emplace_back(c.id);
    std::vector<Word> words{"ttk::treeview", tree, "-columns", tk::list_of(ids), "-show",
                            "headings", "-selectmode", "browse"};
    // The height is in rows, not pixels, and is only what the table asks for: packing with expand
    // can make it taller. Without a value Tk's own default applies.
    if (height) words.insert(words.end(), {"-height", *height});
    ip.call(words);
    for (const Column& c : cols) {
        ip.call({tree, "heading", c.id, "-text", c.heading});
        ip.call({tree, "column", c.id, "-width", c.width, "-anchor", c.anchor});
    }
    const std::string sb = frame + ".vsb";
    // The two widgets drive each other: the bar moves the table through yview, and the table
    // reports its visible part back through set. Tk appends its own arguments to both commands, so
    // each is built as a list that stays well formed.
    ip.call({"ttk::scrollbar", sb, "-orient", "vertical", "-command", list({tree, "yview"})});
    ip.call({tree, "configure", "-yscrollcommand", list({sb, "set"})});
    ip.call({"pack", tree, "-side", "left", "-fill", "both", "-expand", 1});
    ip.call({"pack", sb, "-side", "right", "-fill", "y"});
}

void clear_tree(tk::Interp& ip, const std::string& tree) {
    // The empty item id is the tree's invisible root, so its children are the top-level rows. They
    // go in one delete call, and an empty table makes no call.
    const std::vector<std::string> kids = ip.call_list({tree, "children", ""});
    if (!kids.empty()) ip.call({tree, "delete", tk::list_of(kids)});
}

}  // namespace

AccuracyTab::AccuracyTab(tk::Interp& ip, std::string page, GuiQueue& queue, Notify notify,
                         bool headless)
    : ip_(ip), queue_(queue), notify_(std::move(notify)), headless_(headless) {
    const auto& t = THEME;
    // Kept in a member so that the dialog can be replaced. Tk returns an empty string when the
    // user cancels, which export_csv takes as "do nothing". The file types are a list of pairs,
    // hence a list inside a list even for one type.
    save_dialog_ = [this]() {
        return ip_.call({"tk_getSaveFile", "-parent", ".", "-title",
                         "Сохранить метрики точности как...", "-defaultextension", ".csv",
                         "-filetypes", list({list({"CSV files", "*.csv"})})});
    };
    // Set before the radio buttons exist, so the button whose value is "all" is drawn as selected
    // from the start.
    ip_.set_var(acc_sport_var, "all");
    const std::string refresh_cmd = ip_.command([this]() { refresh(); });
    // A short screen or a large zoom leaves the page less height than its rows need; then
    // it scrolls rather than cutting the tables away.
    scroll = std::make_unique<ScrollableFrame>(ip_, page + ".acc_scroll",
                                               std::vector<Word>{"-background", t.bg_panel});
    ip_.call({"pack", scroll->path, "-fill", "both", "-expand", 1});
    for (const std::string& w : {scroll->canvas, scroll->inner})
        ip_.call({w, "configure", "-background", t.bg_panel});
    scroll->fit_inner_width();
    // From here on `page` names the inner frame, so everything built below scrolls with it, and
    // the <Map> binding at the end is attached to this frame rather than to the page passed in.
    page = scroll->inner;

    const std::string bar = page + ".acc_bar";
    ip_.call({"frame", bar, "-background", t.bg_panel});
    ip_.call({"pack", bar, "-fill", "x", "-padx", 8, "-pady", list({8, 0})});
    const std::pair<std::string_view, std::string_view> sports[] = {
        {"Все", "all"}, {"⚽ Футбол", "football"}, {"🏀 Баскетбол", "basketball"}};
    // The value serves three ends: the end of the widget's name, the content of the sport
    // variable, and the sport handed to the loader. Tk stores it in the variable before running
    // the command, so refresh() already reads the new choice.
    for (const auto& [text, value] : sports) {
        const std::string rb = bar + ".sport_" + std::string(value);
        ip_.call({"ttk::radiobutton", rb, "-text", text, "-value", value, "-variable",
                  acc_sport_var, "-command", refresh_cmd});
        ip_.call({"pack", rb, "-side", "left", "-padx", 6});
        sport_buttons.push_back(rb);
    }
    btn_refresh = bar + ".refresh";
    ip_.call({"ttk::button", btn_refresh, "-text", "⟳ Обновить", "-style", "Secondary.TButton",
              "-command", refresh_cmd});
    ip_.call({"pack", btn_refresh, "-side", "right", "-padx", 4});

    acc_summary_lbl = page + ".acc_summary";
    ip_.call({"label", acc_summary_lbl, "-text", "", "-background", t.bg_panel, "-foreground",
              t.text_primary, "-font", ui_font(ip_, 10), "-justify", "left", "-anchor", "w"});
    ip_.call({"pack", acc_summary_lbl, "-fill", "x", "-padx", 10, "-pady", 6});

    const std::string cards = page + ".acc_cards";
    ip_.call({"frame", cards, "-background", t.bg_panel});
    ip_.call({"pack", cards, "-fill", "x", "-padx", 8, "-pady", 4});
    int col = 0;
    for (const auto& [key, label] : MARKET_LABELS) {
        const std::string card = cards + ".card_" + std::string(key);
        ip_.call({"frame", card, "-background", t.bg_base, "-relief", "flat", "-borderwidth", 1});
        ip_.call({"grid", card, "-row", 0, "-column", col, "-sticky", "nsew", "-padx", 4, "-pady", 4});
        // Columns of one uniform group with equal weights get equal widths, whatever text their
        // cards hold.
        ip_.call({"grid", "columnconfigure", cards, col, "-weight", 1, "-uniform", "cards"});
        const bool bb = key.substr(0, 2) == "bb";
        ip_.call({"label", card + ".title", "-text", label, "-background", t.bg_base, "-font",
                  ui_font(ip_, 10, true), "-foreground", bb ? t.accent_bb : t.accent_primary});
        ip_.call({"pack", card + ".title", "-anchor", "w", "-padx", 8, "-pady", list({6, 2})});
        const std::string body = card + ".body";
        ip_.call({"label", body, "-text", "нет данных", "-background", t.bg_base, "-foreground",
                  t.text_primary, "-font", ui_font(ip_, 9), "-justify", "left", "-anchor", "w"});
        ip_.call({"pack", body, "-fill", "x", "-padx", 8, "-pady", list({0, 6})});
        // _apply finds a card's text label by this key, so the keys of the view's cards must match
        // those of MARKET_LABELS.
        acc_metric_labels[std::string(key)] = body;
        ++col;
    }

    const auto section_title = [&](const std::string& path, std::string_view text) {
        ip_.call({"label", path, "-text", text, "-background", t.bg_panel, "-foreground",
                  t.text_primary, "-font", ui_font(ip_, 10, true)});
        ip_.call({"pack", path, "-anchor", "w", "-padx", 10, "-pady", list({10, 2})});
    };
    // Must run before make_table for the same path, because Tk refuses a child whose parent does
    // not exist.
    const auto table_frame = [&](const std::string& path) {
        ip_.call({"frame", path, "-background", t.bg_panel});
        ip_.call({"pack", path, "-fill", "both", "-expand", 1, "-padx", 8, "-pady", list({0, 8})});
    };

    // Packed before the tables so that a short page squeezes the tables, not the button;
    // on screen it still sits at the foot of the tab.
    btn_export = page + ".acc_export";
    ip_.call({"ttk::button", btn_export, "-text", "📈 Выгрузить метрики (CSV)", "-style",
              "Secondary.TButton", "-command", ip_.command([this]() { export_csv(); })});
    ip_.call({"pack", btn_export, "-side", "bottom", "-anchor", "w", "-padx", 10, "-pady",
              list({0, 10})});

    section_title(page + ".calib_title", "Калибровка вероятностей (средняя vs фактическая)");
    const std::string calib_frame = page + ".calib_frame";
    table_frame(calib_frame);
    calib_tree = calib_frame + ".tree";
    // Each table asks for a few rows and both share the height a tall page has to spare;
    // a short page scrolls.
    make_table(ip_, calib_frame, calib_tree, CALIB_COLUMNS, 2);

    section_title(page + ".adv_title", "Расширенная аналитика: AUC, матрица ошибок");
    adv_hint_lbl = page + ".adv_hint";
    ip_.call({"label", adv_hint_lbl, "-text", "", "-background", t.bg_panel, "-foreground",
              t.text_muted, "-font", ui_font(ip_, 8), "-justify", "left", "-anchor", "w",
              "-wraplength", 760});
    ip_.call({"pack", adv_hint_lbl, "-fill", "x", "-padx", 10, "-pady", list({0, 4})});
    // Long lines wrap at the width the page gives them instead of running out of sight;
    // the widths come from the page, so the wrap cannot feed back into them.
    const auto wrap_to_width = [this](const std::string& label, int cap) {
        tk::Interp* tcl = &ip_;
        const std::string cmd = ip_.command([tcl, label, cap](const tk::CommandArgs& a) {
            const int w = a.empty() ? 0 : std::atoi(a[0].c_str());
            // Tiny widths, such as the 1 pixel of a widget not laid out yet, are skipped. With a
            // cap of 760, a label 500 wide wraps at 496 and one 900 wide at 760.
            if (w > 20) tcl->call({label, "configure", "-wraplength", std::min(cap, w - 4)});
            return std::string();
        });
        ip_.call({"bind", label, "<Configure>", cmd + " %w"});
    };
    // The cap is far beyond a screen's width, so the summary in effect wraps at its own width less
    // 4.
    wrap_to_width(acc_summary_lbl, 100000);
    wrap_to_width(adv_hint_lbl, 760);
    {
        tk::Interp* tcl = &ip_;
        // A card title is one or two words that cannot wrap: where four cards in a row would
        // cut one ("🏀 Победител"), the cards stand two a row.
        std::vector<std::string> cards_in_order;
        for (const auto& [key, label] : MARKET_LABELS)
            cards_in_order.push_back(cards + ".card_" + std::string(key));
        // Lays the cards out anew for the width the frame reports. Moving cards between rows
        // changes the frame's height and fires <Configure> again, but the same width and titles
        // give the same layout, so this settles.
        const std::string cmd = ip_.command([tcl, cards, cards_in_order](const tk::CommandArgs& a) {
            const int width = a.empty() ? 0 : std::atoi(a[0].c_str());
            if (width <= 20) return std::string();
            // Comes to 26: 12 px on each side, and 2 more for the card's 1 px border on both
            // sides.
            constexpr int kPads = 2 * (4 + 8) + 2;  // 4 px of grid pad and 8 px of label pad per side
            int widest = 0;
            // The requested width is what the title needs, even while its card is too narrow to
            // show it whole.
            for (const std::string& card : cards_in_order)
                widest = std::max(widest, std::stoi(tcl->call({"winfo", "reqwidth", card + ".title"})));
            const int n = static_cast<int>(cards_in_order.size());
            const int cols = columns_that_fit(width, widest + kPads, n);
            for (int i = 0; i < n; ++i) {
                // Fills row by row: with two columns, card 3 goes to row 1, column 1. The division
                // needs a column count of at least 1.
                tcl->call({"grid", "configure", cards_in_order[static_cast<std::size_t>(i)], "-row", i / cols,
                           "-column", i % cols});
                // Columns no longer used lose their weight and group. Otherwise, after going from
                // four columns to two, the empty ones would still claim their share of the width.
                tcl->call({"grid", "columnconfigure", cards, i, "-weight", i < cols ? 1 : 0, "-uniform",
                           i < cols ? "cards" : ""});
            }
            // With a width of 600 and two columns, the card text wraps at 300 - 26 = 274.
            const int wrap = width / cols - kPads;
            if (wrap > 20)
                for (const std::string& card : cards_in_order)
                    tcl->call({card + ".body", "configure", "-wraplength", wrap});
            return std::string();
        });
        ip_.call({"bind", cards, "<Configure>", cmd + " %w"});
    }

    const std::string adv_frame = page + ".adv_frame";
    table_frame(adv_frame);
    adv_tree = adv_frame + ".tree";
    make_table(ip_, adv_frame, adv_tree, ADV_COLUMNS, 3);
    scroll->fill_height();
    scroll->wheel_over_content();

    // Each time the page comes on view: a run, a live write-back or a verification may have
    // settled games since its figures were computed.
    ip_.call({"bind", page, "<Map>", "+" + ip_.command([this]() { refresh_if_stale(); })});

    // The callback uses `this`, so close() and the destructor cancel the timer. The id is cleared
    // as soon as it fires, which leaves them nothing spent to cancel.
    first_refresh_job_ = ip_.after(200, [this]() {
        first_refresh_job_.reset();
        refresh_if_stale();  // the page may have been shown (and computed) already
    });
}

// Once this returns, no worker puts anything on the queue: _post tests the flag and puts under the
// same mutex. Work already running goes on to its end, but its result is dropped.
void AccuracyTab::close() {
    if (first_refresh_job_) ip_.after_cancel(*first_refresh_job_);
    first_refresh_job_.reset();
    std::lock_guard lock(posting_->mu);
    posting_->open = false;
}

// Called on worker threads. The put stays inside the lock so that close() cannot slip in between
// the test and the put. The shared state comes in as a parameter, not through the tab.
void AccuracyTab::_post(const std::shared_ptr<Posting>& posting, GuiQueue& queue, GuiCallback cb) {
    std::lock_guard lock(posting->mu);
    if (posting->open) queue.put(std::move(cb));
}

AccuracyTab::~AccuracyTab() {
    if (first_refresh_job_) ip_.after_cancel(*first_refresh_job_);
    // Goes before the join: a worker finishing meanwhile may still post, and its callback then
    // finds the token expired and returns without touching the tab. The join can take as long as
    // the load or export under way, since bodies are given no stop token.
    alive_.reset();
    workers_.clear();  // joins
}

std::string AccuracyTab::_sport() {
    try {
        return ip_.get_var(acc_sport_var);
    } catch (const tk::TclError&) {
        return "all";
    }
}

void AccuracyTab::_launch(std::string name, std::function<void()> body) {
    // Finished workers are joined here; a running one is left alone.
    std::erase_if(workers_, [](const Worker& w) { return w.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    Worker w;
    w.done = done;
    w.thread = start_thread(std::move(name), [body = std::move(body), done](std::stop_token) {
        // Sets the flag from a destructor, after body() is over, so the clean-up at the top of
        // _launch joins only threads with next to nothing left to do and does not hold up its
        // caller.
        struct Mark {
            std::shared_ptr<std::atomic<bool>> d;
            ~Mark() { d->store(true); }
        } mark{done};
        body();
    });
    workers_.push_back(std::move(w));
}

// Several requests during one run lead to a single further run, for the sport selected when that
// run starts.
void AccuracyTab::refresh() {
    if (running_) {
        pending_ = true;
        return;
    }
    _start(_sport());
}

void AccuracyTab::refresh_if_stale() {
    switch (freshness_.on_show(history_changes())) {
        case AccuracyFreshness::Need::None: return;
        // Launches nothing itself: the flag is read when the current run's result reaches _apply.
        case AccuracyFreshness::Need::ComputeAfter: pending_ = true; return;
        case AccuracyFreshness::Need::Compute: refresh(); return;
    }
}

void AccuracyTab::_start(const std::string& sport) {
    running_ = true;
    pending_ = false;
    // The change count is taken before the worker loads, so history that changes during the load
    // is not recorded as already covered by it.
    freshness_.started(history_changes());
    // The worker gets its own copies of the token, the queue pointer and the posting state. The
    // callback must test the token before using any member, because it may run after the tab is
    // gone.
    std::weak_ptr<int> alive = alive_;
    GuiQueue* queue = &queue_;
    _launch("kq9-accuracy", [this, sport, alive, queue, posting = posting_]() {
        AccuracyView view = load_accuracy_view(sport);
        _post(posting, *queue, [this, alive, view = std::move(view)]() mutable {
            if (alive.expired()) return;
            _apply(std::move(view));
        });
    });
}

// Drops the whole result if another request is waiting. When football is picked while "all" is
// computing, the "all" figures are not shown, on_refreshed is not called for them, and a football
// run starts.
void AccuracyTab::_apply(AccuracyView view) {
    running_ = false;
    if (pending_) {
        // A newer request came while this one ran: its figures may be out of date.
        _start(_sport());
        return;
    }
    freshness_.applied();
    clear_tree(ip_, adv_tree);
    for (const auto& row : view.advanced_rows) {
        std::vector<std::string> cells(row.begin(), row.end());
        ip_.call({adv_tree, "insert", "", "end", "-values", tk::list_of(cells)});
    }
    ip_.call({adv_hint_lbl, "configure", "-text", view.advanced_hint});
    ip_.call({acc_summary_lbl, "configure", "-text", view.summary});
    // Without markets the cards and the calibration table keep what they show; the advanced table,
    // its hint and the summary have been replaced by then.
    if (!view.no_markets) {
        clear_tree(ip_, calib_tree);
        for (const auto& [key, text] : view.cards) {
            auto it = acc_metric_labels.find(key);
            // A card whose key has no label on the page is skipped.
            if (it != acc_metric_labels.end()) ip_.call({it->second, "configure", "-text", text});
        }
        for (const auto& row : view.calibration_rows) {
#pragma GCC diagnostic push
            // GCC 12 -O3 false positive: the value read here is never null
#pragma GCC diagnostic ignored "-Wnull-dereference"
            std::vector<std::string> cells(row.begin(), row.end());
#pragma GCC diagnostic pop
            ip_.call({calib_tree, "insert", "", "end", "-values", tk::list_of(cells)});
        }
    }
    if (on_refreshed) on_refreshed(view);
}

void AccuracyTab::export_csv() {
    // Read before the dialog opens, so the file covers the sport that was selected when the export
    // was asked for.
    const std::string sport = _sport();
    // Leaves before the modal dialog, which would wait for a user.
    if (headless_) return;
    const std::string filename = save_dialog_ ? save_dialog_() : std::string();
    if (filename.empty()) return;
    std::weak_ptr<int> alive = alive_;
    GuiQueue* queue = &queue_;
    // Independent of running_ and pending_, so an export can run alongside a refresh. The outcome
    // comes back as a bool, and the notice is shown from the queued callback rather than from the
    // worker.
    _launch("kq9-metrics-csv", [this, sport, filename, alive, queue, posting = posting_]() {
        const bool ok = export_metrics_csv(std::filesystem::path(filename), sport);
        _post(posting, *queue, [this, alive, ok, filename]() {
            if (alive.expired()) return;
            if (ok)
                notify_("success", "Метрики",
                        file_notice("Выгружено в", filename,
                                    "Сводка, reliability, ROC/AUC, матрица ошибок и недельные срезы."));
            else
                notify_("error", "Метрики", std::string(ACC_CSV_FAILED));
            if (on_exported) on_exported(ok);
        });
    });
}

}  // namespace tp
