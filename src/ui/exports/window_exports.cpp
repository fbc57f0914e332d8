// The window's export operations, delegated to its export area.

#include "ui/window.h"

namespace tp {

ExportView& ZaroduzodAro::export_view() {
    // Built on first use and kept in exports_, so later exports reach the same view. Its callbacks
    // capture this, and the second one reads matches when it is called, not when the view is
    // built.
    if (!exports_)
        exports_ = std::make_unique<ExportView>(
            ip_, gui_queue,
            [this](const std::string& kind, const std::string& title, const std::string& message) {
                _notify(kind, title, message);
            },
            [this]() { return matches; });
    return *exports_;
}

bool ZaroduzodAro::export_matches() { return _export_to_excel(); }

bool ZaroduzodAro::_export_to_excel(const std::string& filename,
                                    std::shared_ptr<const std::vector<MatchFull>> data) {
    return export_view().export_to_excel(filename, std::move(data));
}

void ZaroduzodAro::_export_to_pdf() { export_view().export_to_pdf(); }

}  // namespace tp
