#pragma once
// The accuracy tab: sport choice, summary line, market cards, calibration and advanced
// tables, and the metrics CSV export. The figures are computed on a worker thread and come
// back through the GUI queue; the Tk thread only writes the texts. Tk thread only.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ui/gui_queue.h"
#include "ui/tabs/accuracy_view.h"
#include "ui/tk/interp.h"
#include "ui/widgets.h"

namespace tp {

class AccuracyTab {
public:
    using Notify =
        std::function<void(const std::string&, const std::string&, const std::string&)>;
    /// Asks for the CSV file; an empty answer means cancelled.
    using SaveDialog = std::function<std::string()>;

    /// Builds the tab inside `page` and schedules the first refresh 200 ms later.
    AccuracyTab(tk::Interp& ip, std::string page, GuiQueue& queue, Notify notify, bool headless);
    /// Waits for its workers (they post to `queue`, which outlives them only while this lives).
    ~AccuracyTab();
    AccuracyTab(const AccuracyTab&) = delete;
    AccuracyTab& operator=(const AccuracyTab&) = delete;

    /// Recomputes every figure for the chosen sport on a worker. A request while one runs
    /// is folded into one more run when that one ends.
    void refresh();
    /// Recomputes when the history has changed since the figures on the page were computed
    /// (the page is shown, or a run has ended while it is on view).
    void refresh_if_stale();
    /// The window's close: nothing more is posted from here on; a running worker ends its
    /// work and drops the result.
    void close();
    /// The export button: a file from the dialog, then the report written on a worker.
    void export_csv();

    void set_save_dialog(SaveDialog dialog) { save_dialog_ = std::move(dialog); }
    /// Called on the Tk thread after a refresh has written its last widget.
    std::function<void(const AccuracyView&)> on_refreshed;
    /// Called on the Tk thread after an export has ended (true when the file was written).
    std::function<void(bool)> on_exported;
    bool refreshing() const { return running_; }

    std::string acc_sport_var = "::tp_acc_sport_var";
    std::string acc_summary_lbl, calib_tree, adv_hint_lbl, adv_tree;
    /// Market key -> the body label of its card.
    std::map<std::string, std::string> acc_metric_labels;
    std::vector<std::string> sport_buttons;
    std::string btn_refresh, btn_export;
    /// The page's scrolling frame; every widget above sits in its inner frame.
    std::unique_ptr<ScrollableFrame> scroll;

private:
    void _start(const std::string& sport);
    void _apply(AccuracyView view);
    void _launch(std::string name, std::function<void()> body);
    std::string _sport();

    tk::Interp& ip_;
    GuiQueue& queue_;
    Notify notify_;
    bool headless_;
    SaveDialog save_dialog_;
    std::optional<tk::TimerId> first_refresh_job_;
    bool running_ = false;
    bool pending_ = false;
    AccuracyFreshness freshness_;
    struct Worker {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> workers_;
    /// Expires with the tab, so a queued result never reaches a gone tab.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    /// Whether workers still post their results; a worker reads it under the lock while it
    /// posts, so after close() nothing arrives.
    struct Posting {
        std::mutex mu;
        bool open = true;
    };
    std::shared_ptr<Posting> posting_ = std::make_shared<Posting>();
    /// Puts `cb` on the queue unless the tab was closed (any thread).
    static void _post(const std::shared_ptr<Posting>& posting, GuiQueue& queue, GuiCallback cb);
};

}  // namespace tp
