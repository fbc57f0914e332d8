/*
 * Builds the help page with its live search, and the About page. HelpTab::build() creates the
 * search row and the text, then calls render(), which later runs again on each key release, search
 * click or clear. render() reads the search variable, lets render_faq choose the content, and
 * replaces the whole text. Both pages take their text widget from scrolled_text and leave it
 * disabled, so the user can't edit it.
 */
#include "ui/tabs/help_tab.h"

#include "ui/theme.h"
#include "ui/tk/interp.h"

namespace tp {

using tk::list;

namespace {

// A read-only text with its scrollbar at the right, in a frame filling `parent`; returns
// the text's path.
std::string scrolled_text(tk::Interp& ip, const std::string& parent) {
    // The child names are fixed, so a second call for the same parent would fail on an existing
    // window path.
    const std::string frame = parent + ".text_frame";
    ip.call({"frame", frame, "-background", HELP_PAGE_BG});
    ip.call({"pack", frame, "-fill", "both", "-expand", 1, "-padx", 4, "-pady", 4});
    const std::string text = frame + ".text";
    const std::string sb = frame + ".scroll";
    // The text doesn't exist yet; Tk only stores this command and runs it when the scrollbar is
    // moved.
    ip.call({"ttk::scrollbar", sb, "-orient", "vertical", "-command", list({text, "yview"})});
    // Packed before the text because the packer hands out space in order: in a narrow window the
    // text shrinks first and the scrollbar stays visible.
    ip.call({"pack", sb, "-side", "right", "-fill", "y"});
    ip.call({"text", text, "-background", HELP_PAGE_BG, "-foreground", HELP_TEXT_FG, "-wrap",
             "word", "-font", ui_font(ip, 10), "-padx", 12, "-pady", 12, "-relief", "flat",
             "-yscrollcommand", list({sb, "set"})});
    ip.call({"pack", text, "-side", "left", "-fill", "both", "-expand", 1});
    return text;
}

}  // namespace

HelpTab::HelpTab(tk::Interp& ip, std::string page) : ip_(ip), page_(std::move(page)) {}

void HelpTab::build() {
    _faq_blocks = &FAQ_BLOCKS();
    faq_search_var = "::tp_faq_search_var";
    ip_.set_var(faq_search_var, "");

    const std::string row = page_ + ".search_row";
    ip_.call({"frame", row, "-background", HELP_PAGE_BG});
    ip_.call({"pack", row, "-fill", "x", "-padx", 8, "-pady", list({8, 0})});
    ip_.call({"label", row + ".caption", "-text", "🔎 Поиск по справке:", "-background",
              HELP_PAGE_BG, "-foreground", HELP_TEXT_FG, "-font", ui_font(ip_, 10)});
    // One registered command serves both the key binding and the search button.
    const std::string render_cmd = ip_.command([this]() { render(); });
    faq_search_entry = row + ".entry";
    ip_.call({"ttk::entry", faq_search_entry, "-textvariable", faq_search_var, "-width", 42});
    // The release comes after the key press has changed the entry, so render() reads the new text
    // from the variable.
    ip_.call({"bind", faq_search_entry, "<KeyRelease>", render_cmd});
    btn_search = row + ".btn_search";
    ip_.call({"ttk::button", btn_search, "-text", "🔍", "-width", 3, "-command", render_cmd});
    btn_clear = row + ".btn_clear";
    ip_.call({"ttk::button", btn_clear, "-text", "✕", "-width", 3, "-command",
              ip_.command([this]() { clear(); })});
    faq_status_lbl = row + ".faq_status_lbl";
    ip_.call({"label", faq_status_lbl, "-text", "", "-background", HELP_PAGE_BG, "-foreground",
              HELP_STATUS_FG, "-font", ui_font(ip_, 9)});
    // A grid rather than a packed row: on a narrow page the entry gives up width, so the
    // buttons and the count stay in view; on a wide one the free space lies before the count.
    ip_.call({"grid", row + ".caption", "-row", 0, "-column", 0, "-sticky", "w"});
    ip_.call({"grid", faq_search_entry, "-row", 0, "-column", 1, "-sticky", "w", "-padx",
              list({8, 6})});
    ip_.call({"grid", btn_search, "-row", 0, "-column", 2});
    ip_.call({"grid", btn_clear, "-row", 0, "-column", 3, "-padx", list({4, 0})});
    ip_.call({"grid", faq_status_lbl, "-row", 0, "-column", 5, "-sticky", "e"});
    // Columns 1 and 4 share spare width equally: 100 extra pixels give each 50. Column 4 holds no
    // widget, and the entry sticks to the left of its cell without stretching.
    ip_.call({"grid", "columnconfigure", row, 1, "-weight", 1});
    ip_.call({"grid", "columnconfigure", row, 4, "-weight", 1});

    faq_text = scrolled_text(ip_, page_);
    // render() only applies this tag; without a background set here a hit would look like plain
    // text.
    ip_.call({faq_text, "tag", "configure", "hit", "-background", HELP_HIT_BG});
    render();
}

void HelpTab::render() {
    // Before build() has created the text and set the topics there is nothing to draw into.
    if (faq_text.empty() || !_faq_blocks) return;
    // The search text is data: it goes to the matcher and back into the widget as one word.
    const FaqView view = render_faq(*_faq_blocks, ip_.get_var(faq_search_var));
    // A disabled Tk text ignores insert and delete from code as well, so it is enabled for the
    // change and disabled again afterwards.
    ip_.call({faq_text, "configure", "-state", "normal"});
    ip_.call({faq_text, "delete", "1.0", "end"});
    ip_.call({faq_text, "insert", "1.0", view.content});
    // A tag covers only characters already present, so it is added after the insert. The delete
    // above removed the old highlight along with its characters.
    if (view.highlight) ip_.call({faq_text, "tag", "add", "hit", "1.0", "end"});
    ip_.call({faq_status_lbl, "configure", "-text", view.status});
    ip_.call({faq_text, "configure", "-state", "disabled"});
    // Returns to the top, since the former scroll position belonged to other content.
    ip_.call({faq_text, "yview", "moveto", 0.0});
}

void HelpTab::clear() {
    if (faq_search_var.empty()) return;
    // Setting the variable raises no key event, so the page has to be rendered explicitly.
    ip_.set_var(faq_search_var, "");
    render();
}

AboutTab::AboutTab(tk::Interp& ip, std::string page) : ip_(ip), page_(std::move(page)) {}

void AboutTab::build() {
    const std::string outer = page_ + ".about";
    ip_.call({"frame", outer, "-background", HELP_PAGE_BG});
    ip_.call({"pack", outer, "-fill", "both", "-expand", 1});
    text_ = scrolled_text(ip_, outer);
    // Must come before the text is disabled, or the page would stay blank.
    ip_.call({text_, "insert", "1.0", _get_about_content()});
    ip_.call({text_, "configure", "-state", "disabled"});
}

}  // namespace tp
