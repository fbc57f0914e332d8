#pragma once
// The basketball history page of the basketball detail panel: its table and summary line
// rebuilt from the history file, the verification on a worker of its own (one at a time) and
// the statistics notice. Works on the widgets the panel built. Tk thread, except the worker.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "basketball/bb_history.h"
#include "ui/gui_queue.h"
#include "ui/tk/interp.h"

namespace tp {

class BbHistoryArea {
public:
    using Notify = std::function<void(const std::string& kind, const std::string& title, const std::string& text)>;
    using SetText = std::function<void(const std::string& key, const std::string& text)>;
    using Verify = std::function<BbVerifyResult()>;

    BbHistoryArea(tk::Interp& ip, GuiQueue& queue, Notify notify, SetText set_text, std::string hist_tree,
                  std::string verify_button);
    ~BbHistoryArea();
    BbHistoryArea(const BbHistoryArea&) = delete;
    BbHistoryArea& operator=(const BbHistoryArea&) = delete;

    /// Rebuilds the table and the summary line from the history file.
    void refresh();
    /// Starts a verification unless one runs; returns at once.
    void verify();
    /// The statistics notice.
    void show_stats();

    bool verifying() const { return verifying_; }
    /// What the worker runs (BB_verify_all unless a test replaces it).
    void set_verify(Verify verify) { verify_ = std::move(verify); }

private:
    // The worker's way to the queue; cut when the area goes, so a late worker posts nothing.
    struct Link {
        std::mutex mu;
        GuiQueue* queue = nullptr;
        void post(GuiCallback cb);
    };
    void _reset_button();

    tk::Interp& ip_;
    Notify notify_;
    SetText set_text_;
    std::string tree_;
    std::string verify_btn_;
    Verify verify_;
    bool verifying_ = false;
    std::shared_ptr<Link> link_;
};

}  // namespace tp
