#pragma once
// The window's exports: the "⤓ Excel" and "⤓ PDF" actions. Each asks for a file name, then
// writes the file on a worker of its own from the list as it was published at that moment,
// and hands its notice to the Tk thread through the GUI queue.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/facilities.h"
#include "records/records.h"
#include "ui/exports/save_dialogs.h"
#include "ui/gui_queue.h"
#include "ui/tk/interp.h"

namespace tp {

class ExportView {
public:
    using MatchList = std::shared_ptr<const std::vector<MatchFull>>;
    using Notify = std::function<void(const std::string& kind, const std::string& title,
                                      const std::string& message)>;
    /// The chosen path, or an empty text when the user cancelled.
    using SaveDialog = std::function<std::string(const SaveDialogRequest&)>;

    /// `matches` gives the window's published list; `notify` is the window's notice.
    ExportView(tk::Interp& ip, GuiQueue& queue, Notify notify, std::function<MatchList()> matches);
    /// Waits for the workers still writing: a file is never left half-renamed.
    ~ExportView();
    ExportView(const ExportView&) = delete;
    ExportView& operator=(const ExportView&) = delete;

    /// Tk thread. `filename` empty: ask with the dialog; `data` null: the window's list.
    /// True when a worker was started (false: empty list or dialog cancelled).
    bool export_to_excel(const std::string& filename = "", MatchList data = nullptr);
    /// Tk thread. The PDF report of the window's list. True when a worker was started.
    bool export_to_pdf();

    /// Replaces the toolkit's dialog (tests answer it themselves).
    void set_save_dialog(SaveDialog dialog) { dialog_ = std::move(dialog); }
    /// The facility flags the PDF action checks (start-up's by default).
    void set_facilities(const Facilities& f) { facilities_ = f; }
    /// Workers that have not ended yet.
    std::size_t running() const;

private:
    std::string _ask(const SaveDialogRequest& request);
    void _start(std::string name, std::function<void()> body);
    void _reap();

    struct Job {
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };

    tk::Interp& ip_;
    GuiQueue& queue_;
    Notify notify_;
    std::function<MatchList()> matches_;
    SaveDialog dialog_;
    Facilities facilities_;
    std::list<Job> jobs_;
    /// One export writes at a time: two to the same name would share its temporary file.
    std::shared_ptr<std::mutex> write_lock_ = std::make_shared<std::mutex>();
};

}  // namespace tp
