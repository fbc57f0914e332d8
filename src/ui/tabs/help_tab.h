#pragma once
// The help page with its search row, and the About page: thin Tk views over the texts of
// help_content.h.

#include <string>
#include <vector>

#include "ui/tabs/help_content.h"

namespace tp::tk {
class Interp;
}

namespace tp {

/// The frames, labels and text areas of both pages: one shade of their own.
inline constexpr std::string_view HELP_PAGE_BG = "#15161f";
inline constexpr std::string_view HELP_TEXT_FG = "#dddddd";
inline constexpr std::string_view HELP_STATUS_FG = "#7f8fa6";
inline constexpr std::string_view HELP_HIT_BG = "#2a3350";

class HelpTab {
public:
    /// `page` is the notebook page (a frame) the tab fills.
    HelpTab(tk::Interp& ip, std::string page);

    /// Builds the search row and the text, then renders once.
    void build();
    /// Rebuilds the shown help from the search text; nothing before build().
    void render();
    /// Empties the search text and renders.
    void clear();

    /// Widgets and the search variable (empty until build()).
    std::string faq_text;
    std::string faq_search_var;
    std::string faq_status_lbl;
    std::string faq_search_entry;
    std::string btn_search;
    std::string btn_clear;
    /// The topics the renderer reads: the module list itself.
    const std::vector<FaqTopic>* _faq_blocks = nullptr;

private:
    tk::Interp& ip_;
    std::string page_;
};

class AboutTab {
public:
    AboutTab(tk::Interp& ip, std::string page);
    /// Builds the page and fills it once, read-only.
    void build();
    /// The text widget (for tests; nothing in the window refers to it).
    const std::string& text() const { return text_; }

private:
    tk::Interp& ip_;
    std::string page_;
    std::string text_;
};

}  // namespace tp
