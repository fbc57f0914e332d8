// The help page and its search, and the About page, in the real window: typed with xdotool,
// read back from the widgets.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/tabs/help_tab.h"
#include "ui/theme.h"
#include "ui_support.h"

namespace tp::test {
namespace {

std::filesystem::path keep_path(const char* name) {
    const char* keep = std::getenv("TP_KEEP_SCREENSHOTS");
    if (!keep || !*keep) return {};
    return std::filesystem::path(keep) / name;
}

class HelpTabTest : public WindowTest {
protected:
    void SetUp() override {
        shared_private_xvfb();
        WindowTest::SetUp();
        make_window();
        h = win->help_tab.get();
        ASSERT_NE(h, nullptr);
        win->_open_faq();
        ip->update();
    }
    void xdo(const std::string& args) { xdotool(*ip, args); }
    void click(const std::string& widget) { click_widget(*ip, widget); }
    // Types into the search entry as a user does: focus it, then keys.
    void type(const std::string& text) {
        click(h->faq_search_entry);
        xdo("type --delay 15 '" + text + "'");
    }
    std::string shown() { return call({h->faq_text, "get", "1.0", "end-1c"}); }
    std::string status() { return call({h->faq_status_lbl, "cget", "-text"}); }
    std::vector<std::string> hits() { return ip->call_list({h->faq_text, "tag", "ranges", "hit"}); }

    HelpTab* h = nullptr;
};

TEST_F(HelpTabTest, BuiltWithEveryTopicReadOnlyAndF1FocusesTheText) {
    EXPECT_EQ(call({win->notebook, "select"}), win->tab_faq);
    EXPECT_EQ(call({"focus"}), h->faq_text);
    EXPECT_EQ(status(), "Тем: 9");
    EXPECT_TRUE(shown() == render_faq(FAQ_BLOCKS(), "").content);
    EXPECT_TRUE(hits().empty());
    EXPECT_EQ(call({h->faq_text, "cget", "-state"}), "disabled");
    EXPECT_EQ(call({h->faq_text, "cget", "-background"}), "#15161f");
    EXPECT_EQ(call({h->faq_text, "cget", "-wrap"}), "word");
    EXPECT_EQ(call({h->faq_text, "tag", "cget", "hit", "-background"}), "#2a3350");
    EXPECT_EQ(call({h->faq_search_entry, "cget", "-width"}), "42");
    EXPECT_EQ(h->_faq_blocks, &FAQ_BLOCKS());
    // Keys typed into the help text itself change nothing.
    click(h->faq_text);
    xdo("type --delay 5 'xyz'");
    EXPECT_TRUE(shown() == render_faq(FAQ_BLOCKS(), "").content);
}

TEST_F(HelpTabTest, TypedSearchNarrowsHighlightsAndClearRestores) {
    type("EKSPORT");  // Latin: found nowhere
    EXPECT_EQ(call({"set", h->faq_search_var}), "EKSPORT");
    EXPECT_EQ(status(), "Совпадений нет");
    EXPECT_EQ(shown(), "\n ❓ Ничего не найдено по запросу «eksport».\n\n"
                       " Попробуйте: экспорт, баскетбол, точность.\n");
    EXPECT_TRUE(hits().empty());

    call({h->faq_search_entry, "delete", "0", "end"});
    type("  F5 ");
    EXPECT_EQ(status(), "Найдено тем: 1");
    EXPECT_TRUE(shown() == _faq_block_text(FAQ_BLOCKS()[0].title, FAQ_BLOCKS()[0].body));
    // The whole shown text carries the highlight, not only the matched word.
    EXPECT_EQ(hits(), (std::vector<std::string>{"1.0", call({h->faq_text, "index", "end"})}));
    EXPECT_EQ(call({h->faq_text, "cget", "-state"}), "disabled");

    click(h->btn_clear);
    EXPECT_EQ(call({"set", h->faq_search_var}), "");
    EXPECT_EQ(status(), "Тем: 9");
    EXPECT_TRUE(shown() == render_faq(FAQ_BLOCKS(), "").content);
    EXPECT_TRUE(hits().empty());
}

TEST_F(HelpTabTest, CyrillicCapitalsFoldAndTheSearchTextIsShownLiterally) {
    // xdotool cannot type Cyrillic on the test server's keymap: the text goes into the
    // entry's variable and a real key release makes the render.
    call({"set", h->faq_search_var, " ЭКСПОРТ "});
    click(h->faq_search_entry);
    xdo("key Shift_L");
    EXPECT_EQ(status(), "Найдено тем: 3");
    EXPECT_TRUE(shown() == render_faq(FAQ_BLOCKS(), "экспорт").content);
    ip->update();
    // On this page width every control of the search row and the whole count are in view.
    const std::string row = call({"winfo", "parent", h->faq_status_lbl});
    const int row_w = std::stoi(call({"winfo", "width", row}));
    for (const std::string& w : {h->btn_search, h->btn_clear, h->faq_status_lbl}) {
        EXPECT_GE(std::stoi(call({"winfo", "width", w})), std::stoi(call({"winfo", "reqwidth", w}))) << w;
        EXPECT_LE(std::stoi(call({"winfo", "x", w})) + std::stoi(call({"winfo", "width", w})), row_w) << w;
    }
    Image img = screenshot_root(*ip, keep_path("help-search.png"));
    // The highlight band is on screen behind the text.
    const int x = std::stoi(call({"winfo", "rootx", h->faq_text}));
    const int y = std::stoi(call({"winfo", "rooty", h->faq_text}));
    EXPECT_GT(share_of(img, x + 14, y + 14, 300, 200, colour("#2a3350")), 0.3);
    EXPECT_GT(distinct_colours(img, x + 14, y + 14, 300, 200), 8);

    // Pattern and Tcl syntax are plain text, quoted back as typed (lower-cased).
    call({h->faq_search_entry, "delete", "0", "end"});
    type("[exit] .*");
    EXPECT_EQ(status(), "Совпадений нет");
    EXPECT_NE(shown().find("«[exit] .*»."), std::string::npos) << shown();
    EXPECT_EQ(call({"winfo", "exists", "."}), "1");
}

TEST_F(HelpTabTest, EveryKeyReleaseRendersAgainAndScrollsToTheTop) {
    call({h->faq_text, "yview", "moveto", 0.5});
    ip->update();
    ASSERT_NE(ip->call_list({h->faq_text, "yview"})[0], "0.0");
    click(h->faq_search_entry);
    xdo("key Left");  // changes no text
    EXPECT_EQ(ip->call_list({h->faq_text, "yview"})[0], "0.0");
    EXPECT_EQ(status(), "Тем: 9");
    // The search button renders too.
    call({"set", h->faq_search_var, "GDPR"});
    EXPECT_EQ(status(), "Тем: 9") << "setting the variable alone does not render";
    click(h->btn_search);
    EXPECT_EQ(status(), "Найдено тем: 1");
}

TEST_F(HelpTabTest, AboutPageShowsItsTextReadOnlyInEveryState) {
    ASSERT_NE(win->about_tab, nullptr);
    const std::string t = win->about_tab->text();
    EXPECT_TRUE(call({t, "get", "1.0", "end-1c"}) == _get_about_content());
    EXPECT_EQ(call({t, "cget", "-state"}), "disabled");
    EXPECT_EQ(call({t, "cget", "-background"}), "#15161f");
    EXPECT_EQ(call({t, "cget", "-foreground"}), "#dddddd");
    EXPECT_TRUE(ip->call_list({t, "tag", "names"}) == std::vector<std::string>{"sel"});
    call({win->notebook, "select", win->tab_about});
    click(t);
    xdo("type --delay 5 'abc'");
    win->_switch_sport("basketball");
    ip->update();
    EXPECT_TRUE(call({t, "get", "1.0", "end-1c"}) == _get_about_content());
}

}  // namespace
}  // namespace tp::test
