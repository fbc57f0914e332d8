/*
 * Fills the basketball history table and summary from the stored entries, and checks results on a
 * detached thread. verify() disables the button and starts the worker; whatever must touch widgets
 * or show a notice travels back through Link to the GUI queue. The outcome notice is posted first,
 * then the button reset, then the refresh.
 */
#include "ui/tabs/bb_history_area.h"

#include <exception>

#include "app/logging.h"
#include "app/threads.h"
#include "ui/tabs/bb_history_view.h"

namespace tp {

// The lock is held across the put, so the destructor can't clear the pointer between the test and
// its use.
void BbHistoryArea::Link::post(GuiCallback cb) {
    std::lock_guard lock(mu);
    if (queue) queue->put(std::move(cb));
}

BbHistoryArea::BbHistoryArea(tk::Interp& ip, GuiQueue& queue, Notify notify, SetText set_text,
                             std::string hist_tree, std::string verify_button)
    : ip_(ip), notify_(std::move(notify)), set_text_(std::move(set_text)), tree_(std::move(hist_tree)),
      verify_btn_(std::move(verify_button)), verify_([] { return BB_verify_all(); }),
      link_(std::make_shared<Link>()) {
    link_->queue = &queue;
}

// Waits for a post in progress. The worker shares ownership of Link, so the mutex and the null
// pointer outlive this object.
BbHistoryArea::~BbHistoryArea() {
    std::lock_guard lock(link_->mu);
    link_->queue = nullptr;
}

void BbHistoryArea::refresh() {
    const std::vector<BB_HistoryEntry> entries = BB_load_history();
    const std::vector<std::string> old = ip_.call_list({tree_, "children", ""});
    if (!old.empty()) ip_.call({tree_, "delete", tk::list_of(old)});
    for (const BbHistoryRow& r : bb_history_rows(entries))
        ip_.call({tree_, "insert", "", "end", "-values", tk::list_of(std::vector<std::string>(r.begin(), r.end()))});
    if (set_text_) set_text_("bb_hist_lbl", bb_history_summary(entries.size(), BB_stats(entries)));
}

void BbHistoryArea::show_stats() {
    const std::vector<BB_HistoryEntry> entries = BB_load_history();
    notify_("info", "История баскетбола", bb_history_stats_text(entries.size(), BB_stats(entries)));
}

void BbHistoryArea::_reset_button() {
    verifying_ = false;
    ip_.try_call({verify_btn_, "configure", "-state", "normal", "-text", BB_VERIFY_IDLE});
}

void BbHistoryArea::verify() {
    // The disabled button stops clicks; a call from elsewhere is stopped here.
    if (verifying_) return;
    // Set before the thread starts; a plain bool is enough because the worker never touches it
    // directly.
    verifying_ = true;
    ip_.try_call({verify_btn_, "configure", "-state", "disabled", "-text", BB_VERIFY_BUSY});
    // Nobody waits for the worker, the close sequence included.
    start_thread("kq9-bb-verify", [link = link_, verify = verify_, this](std::stop_token) {
        // The handlers let the posts below them run after a failure too. The worker calls its own
        // copy of the function, so set_verify() during a run affects only the next one.
        try {
            const BbVerifyResult r = verify();
            link->post([this, text = bb_verify_done_text(r.settled)] { notify_("success", "История проверена", text); });
        } catch (const std::exception& e) {
            logger().error("BB verify failed: {}", e.what());
            link->post([this, text = std::string(e.what())] { notify_("error", "Ошибка проверки", text); });
        } catch (...) {
            logger().error("BB verify failed: unknown error");
            link->post([this] { notify_("error", "Ошибка проверки", "unknown error"); });
        }
        // Without this step verifying_ would stay true and each later verify() would return at
        // once.
        link->post([this] { _reset_button(); });
        link->post([this] { refresh(); });
    }).detach();
}

}  // namespace tp
