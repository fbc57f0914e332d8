#include "ui/table/collection_view.h"

#include <chrono>

#include "app/logging.h"
#include "ui/tabs/accuracy_tab.h"
#include "ui/table/collection_texts.h"
#include "ui/table/table_fill.h"
#include "ui/window.h"

namespace tp {

namespace {

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// The run's way into the GUI queue. Closing it happens under the same lock as every put, so
// once close() returns, no item of the run enters the queue any more.
struct CollectionView::Channel {
    std::mutex mu;
    GuiQueue* queue = nullptr;

    void post(GuiCallback fn) {
        std::lock_guard lk(mu);
        if (queue) queue->put(std::move(fn));
    }
    void close() {
        std::lock_guard lk(mu);
        queue = nullptr;
    }
    bool open() {
        std::lock_guard lk(mu);
        return queue != nullptr;
    }
};

// Runs on the run's threads; only posts. The posted items run on the Tk thread while the
// view exists (the queue is drained only while the window is up).
class CollectionView::Sink : public CollectionSink {
public:
    Sink(CollectionView& view, std::shared_ptr<Channel> channel)
        : view_(view), channel_(std::move(channel)) {}

    void on_started() override {
        CollectionView* v = &view_;
        channel_->post([v] {
            ZaroduzodAro& w = v->w_;
            w.interp().call({w.btn_update, "configure", "-state", "disabled"});
            w.interp().call({w.btn_cancel, "configure", "-state", "normal"});
            w.interp().call({w.progress, "configure", "-value", 0});
        });
        channel_->post([v] {
            ZaroduzodAro& w = v->w_;
            if (!w.tree.empty()) w.tables().clear(w.tree, *w.match_map);
            v->_show_skeleton();
        });
    }
    void on_total(int total) override {
        CollectionView* v = &view_;
        channel_->post([v, total] {
            v->w_.interp().call({v->w_.progress, "configure", "-maximum", total});
        });
    }
    void on_progress(int completed, int total) override {
        CollectionView* v = &view_;
        channel_->post([v, completed, total] { v->_update_progress(completed, total); });
    }
    void on_status(const std::string& text) override {
        CollectionView* v = &view_;
        channel_->post([v, text] {
            v->w_.interp().call({v->w_.status_lbl, "configure", "-text", text});
        });
    }
    void on_refresh(bool) override {
        if (!run_) return;
        CollectionView* v = &view_;
        MatchListPtr list = run_->matches();
        channel_->post([v, list] {
            v->_hide_skeleton();
            v->w_._replace_matches(list);
        });
    }
    void on_notice(const std::string& kind, const std::string& title,
                   const std::string& message) override {
        CollectionView* v = &view_;
        channel_->post([v, kind, title, message] { v->w_._notify(kind, title, message); });
    }
    void on_finished(bool) override {
        CollectionView* v = &view_;
        channel_->post([v] { v->_finish_collection(); });
    }

    CollectionRun* run_ = nullptr;

private:
    CollectionView& view_;
    std::shared_ptr<Channel> channel_;
};

CollectionView::CollectionView(ZaroduzodAro& window, CollectionServices services)
    : w_(window), channel_(std::make_shared<Channel>()) {
    channel_->queue = &w_.gui_queue;
    auto sink = std::make_shared<Sink>(*this, channel_);
    run_ = std::make_unique<CollectionRun>(std::move(services), sink);
    sink->run_ = run_.get();
}

CollectionView::~CollectionView() {
    if (!close()) {
        // The run did not stop in time (a transfer that ignores its stop request): leave it
        // to finish on its own; it reaches nothing of the window any more.
        logger().warn("Сбор не завершился за 5 с при закрытии окна");
        (void)run_.release();
    }
}

bool CollectionView::closed() const {
    std::lock_guard lk(channel_->mu);
    return channel_->queue == nullptr;
}

bool CollectionView::close(int ms) {
    if (!run_) return true;
    if (closed()) return !run_->running();  // waited once already
    if (run_->running()) {
        w_.cancel_collection = true;
        run_->cancel();
    }
    const bool ended = run_->wait_for(ms);
    channel_->close();
    return ended;
}

void CollectionView::start_collection() {
    ZaroduzodAro& w = w_;
    if (w.collection_running || !channel_->open()) {
        w._notify("info", "Инфо", "Загрузка уже выполняется");
        return;
    }
    // The previous run has reported its end; its thread may still be returning, which the
    // run itself allows for: nothing here waits for it.
    const MatchListPtr shown = w.matches;
    w.collection_running = true;
    w.cancel_collection = false;
    w._collection_started_at = now_seconds();
    w._collection_phase = std::string(kPhaseList);
    w.matches = std::make_shared<const std::vector<MatchFull>>();
    w._update_sport_counts();
    if (!run_->start(run_day(w.selected_date), shown)) w.collection_running = false;
}

void CollectionView::cancel_collecting() {
    w_.cancel_collection = true;
    if (run_->running()) {
        run_->cancel();  // reports "Отмена..." through the queue
    } else {
        w_.interp().call({w_.status_lbl, "configure", "-text", "Отмена..."});
    }
}

void CollectionView::_update_progress(int current, int total) {
    ZaroduzodAro& w = w_;
    w.interp().call({w.progress, "configure", "-value", current});
    if (w.collection_running) w._collection_phase = run_->phase();
    std::optional<double> elapsed;
    if (w._collection_started_at != 0.0) elapsed = now_seconds() - w._collection_started_at;
    w.interp().call({w.status_lbl, "configure", "-text",
                     progress_status_text(w._collection_phase, current, total, elapsed)});
}

void CollectionView::_show_skeleton(std::size_t rows) {
    ZaroduzodAro& w = w_;
    _hide_skeleton();
    if (w.tree.empty()) return;
    w._skeleton_items.clear();
    skeleton_tree_ = w.tree;
    for (std::size_t i = 0; i < rows; ++i) {
        const std::string item = w.interp().call({w.tree, "insert", "", "end", "-values",
                                                  tk::list_of(skeleton_cells(i)), "-tags",
                                                  "skeleton"});
        w._skeleton_items.push_back(item);
        w.match_map->erase(item);
    }
}

void CollectionView::_hide_skeleton() {
    ZaroduzodAro& w = w_;
    if (w._skeleton_items.empty()) return;
    // From the table they were put in, also when the sport was switched since.
    const std::string& tree = skeleton_tree_.empty() ? w.tree : skeleton_tree_;
    if (!tree.empty()) w.interp().try_call({tree, "delete", tk::list_of(w._skeleton_items)});
    w._skeleton_items.clear();
    skeleton_tree_.clear();
}

void CollectionView::_finish_collection() {
    ZaroduzodAro& w = w_;
    w.collection_running = false;
    _hide_skeleton();
    w._collection_phase.clear();
    w.interp().call({w.btn_update, "configure", "-state", "normal"});
    w.interp().call({w.btn_cancel, "configure", "-state", "disabled"});
    w.interp().call({w.progress, "configure", "-value", 0});
    // The run has stopped: the line says how it ended and what the table shows now, also
    // after a cancel, and predictions the history did not take are a failure to be told.
    RunEnd end;
    end.shown = w.matches->size();
    end.cancelled = w.cancel_collection;
    end.previous_list = end.cancelled && run_->restored_previous();
    end.unstored = run_->unstored_predictions();
    w.interp().call({w.status_lbl, "configure", "-text", run_end_text(end)});
    if (end.unstored > 0) w._notify("error", "Ошибка", unstored_predictions_text(end.unstored));
    // The date field keeps the day the refresh loads; the table's title names the rows' day
    // where it is another (a cancel that brought an earlier list back).
    w.interp().set_var(w.date_var, format_day(w.selected_date));
    w._update_tree_caption();
    // The run settled and stored games: the accuracy page, when on view, shows them now.
    if (w.accuracy_tab && w.interp().call({"winfo", "viewable", w.tab_accuracy}) == "1")
        w.accuracy_tab->refresh_if_stale();
    // The run's requests fed the health tracker: show what they found now, not at the next probe.
    if (!w.headless) w._refresh_health_indicators();
}

}  // namespace tp
