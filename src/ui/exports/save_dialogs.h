#pragma once
// What the export actions ask of the save-file dialog. No Tcl here: the view turns a request
// into the toolkit's dialog, and tests answer it themselves.

#include <string>
#include <utility>
#include <vector>

namespace tp {

struct SaveDialogRequest {
    std::string title;  ///< empty: the toolkit's own title
    std::string default_extension;
    /// (description, pattern) in menu order; the first one's pattern is "*" + the default
    /// extension, which the chosen type's extension replaces.
    std::vector<std::pair<std::string, std::string>> filetypes;
    bool operator==(const SaveDialogRequest&) const = default;
};

/// The match-list export: a workbook, or a split CSV when the name asks for it.
inline const SaveDialogRequest EXPORT_SAVE_DIALOG{
    "Сохранить экспорт как...", ".xlsx", {{"Excel files", "*.xlsx"}, {"CSV files", "*.csv"}}};

/// The PDF report: no title, one file type.
inline const SaveDialogRequest PDF_SAVE_DIALOG{"", ".pdf", {{"PDF files", "*.pdf"}}};

}  // namespace tp
