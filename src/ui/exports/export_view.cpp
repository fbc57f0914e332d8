#include "ui/exports/export_view.h"

#include "app/threads.h"
#include "app/version.h"
#include "services/export.h"
#include "services/pdf_report.h"

namespace tp {

ExportView::ExportView(tk::Interp& ip, GuiQueue& queue, Notify notify, std::function<MatchList()> matches)
    : ip_(ip), queue_(queue), notify_(std::move(notify)), matches_(std::move(matches)),
      facilities_(facilities()) {}

ExportView::~ExportView() {
    // jthread joins; the workers never wait on the Tk thread, so this ends.
    jobs_.clear();
}

std::string ExportView::_ask(const SaveDialogRequest& request) {
    if (dialog_) return dialog_(request);
    std::vector<tk::Word> types;
    for (const auto& [name, pattern] : request.filetypes) types.push_back(tk::list({name, pattern}));
    std::vector<tk::Word> words{"tk_getSaveFile", "-parent", "."};
    if (types.empty()) {
        words.emplace_back("-defaultextension");
        words.emplace_back(request.default_extension);
    } else {
        // Tk's own dialog would add a given default extension whatever type is chosen (a
        // name typed under "CSV files" became .xlsx); without one it takes the chosen type's,
        // and the first type is the default extension's.
        words.emplace_back("-filetypes");
        words.emplace_back(tk::list(types));
    }
    if (!request.title.empty()) {
        words.emplace_back("-title");
        words.emplace_back(request.title);
    }
    return ip_.call(words);
}

void ExportView::_reap() {
    jobs_.remove_if([](const Job& j) { return j.done->load(); });
}

void ExportView::_start(std::string name, std::function<void()> body) {
    _reap();
    auto done = std::make_shared<std::atomic<bool>>(false);
    jobs_.push_back(Job{done, start_thread(std::move(name), [body = std::move(body), done,
                                                             lock = write_lock_](std::stop_token) {
                            // Marked done even when the body throws (start_thread records it).
                            struct Mark {
                                std::atomic<bool>& d;
                                ~Mark() { d.store(true); }
                            } mark{*done};
                            std::lock_guard serial(*lock);
                            body();
                        })});
}

bool ExportView::export_to_excel(const std::string& filename, MatchList data) {
    ip_.assert_tk_thread();
    MatchList list = data ? std::move(data) : matches_();
    if (!list || list->empty()) {
        notify_("info", "Экспорт", "Нет данных");
        return false;
    }
    std::string name = filename;
    if (name.empty()) {
        name = _ask(EXPORT_SAVE_DIALOG);
        if (name.empty()) return false;
    }
    // The published list is never changed in place: holding it is holding a stable copy.
    _start("export", [list = std::move(list), name, queue = &queue_, notify = notify_]() {
        const ExportOutcome out = do_export(name, *list);
        queue->put([notify, out]() { notify(out.kind, out.title, out.message); });
    });
    return true;
}

bool ExportView::export_to_pdf() {
    ip_.assert_tk_thread();
    if (!facilities_.REPORTLAB_AVAILABLE || !facilities_.MATPLOTLIB_AVAILABLE) {
        notify_("error", "Ошибка", pdf_missing_component_text());
        return false;
    }
    MatchList list = matches_();
    if (!list || list->empty()) {
        notify_("info", "Экспорт", "Нет данных");
        return false;
    }
    const std::string name = _ask(PDF_SAVE_DIALOG);
    if (name.empty()) return false;
    // Laying out and writing takes longer than a frame; the window keeps answering.
    _start("pdf-export", [list = std::move(list), name, queue = &queue_, notify = notify_]() {
        const PdfOutcome out = export_pdf_report(name, *list, APP_VERSION);
        queue->put([notify, out]() { notify(out.kind, out.title, out.message); });
    });
    return true;
}

std::size_t ExportView::running() const {
    std::size_t n = 0;
    for (const Job& j : jobs_)
        if (!j.done->load()) ++n;
    return n;
}

}  // namespace tp
