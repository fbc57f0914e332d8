// Keyboard, clipboard, context menus, focus, zoom and the stored interface preferences,
// driven through the real window on a private X server with real key and mouse events.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "app/paths.h"
#include "records/json.h"
#include "services/match_cache.h"
#include "ui/theme.h"
#include "ui/input/input_area.h"
#include "ui/input/ui_prefs.h"
#include "ui/input/zoom.h"
#include "ui/tabs/help_tab.h"
#include "ui_support.h"

namespace tp::test {
namespace {

namespace fs = std::filesystem;

// Runs the real window on an X server and checks how it answers keys, clicks, clipboard use, zoom
// and stored preferences. A test opens the window through the fixture, drives it with xdotool,
// syncs with the server so the events have been handled, and then reads the state back through Tcl
// calls or from the settings file. The interpreter must outlive the window built on it, so the two
// are released window first, both in teardown and between two openings inside one test. The
// keyboard layout belongs to the shared server rather than to a test, so it is set to "us" before
// and after. Tests of what survives a restart use a derived fixture that closes the window through
// its own close sequence before opening a new one.
class InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The server is shared, so the layout found here may be one an earlier test left; setting
        // "us" first makes the key names used below map to the expected keys.
        display_ = shared_private_xvfb().display();
        run_command("setxkbmap -display " + display_ + " us 2>&1");
        set_paths_for_test(dir.path());
        // Written before any window exists, because the stored preferences are what a window opens
        // with. Tests that need other contents replace or remove this file before they call
        // open().
        write_file(paths().SETTINGS_FILE, returning_user_settings());
    }
    void TearDown() override {
        // Both pointers may already be null when a test closed its window itself. The window holds
        // a reference to the interpreter, so it has to go first.
        if (win) win.reset();
        if (ip) ip->try_call({"destroy", "."});
        ip.reset();
        // Teardown also runs after a failed ASSERT has left a test early, so a Russian layout set
        // in the middle of a loop is undone here and does not reach the next test.
        run_command("setxkbmap -display " + display_ + " us 2>&1");
    }

    // The window built and drawn, before its start-up timers ran.
    ZaroduzodAro& open_now() {
        // Assigning here destroys any previous interpreter at once. A test that opens a second
        // window must therefore reset win and then ip beforehand, or the old window would be left
        // referring to a destroyed interpreter.
        ip = std::make_unique<tk::Interp>(nullptr, true);
        win = std::make_unique<ZaroduzodAro>(*ip, WindowOptions{});
        ip->update();
        return *win;
    }
    // The same once its first-focus step has run (its announcement would else replace
    // what a test reads from the announcement line).
    ZaroduzodAro& open() {
        open_now();
        // Forces the X focus onto the root window, so the first-focus step awaited below runs in a
        // window that has the keyboard.
        call({"focus", "-force", "."});
        sync_events();
        EXPECT_TRUE(wait_for(*ip, [&] { return !win->input->initial_focus_pending(); },
                             "the window's first-focus step"));
        return *win;
    }
    // Shorthand for a Tcl command given as separate words. Each word stays one argument, so text
    // with spaces or a leading dash needs no quoting for Tcl.
    std::string call(std::initializer_list<tk::Word> words) { return ip->call(words); }

    // Once xdotool has exited the server has made its events; a round trip of ours then
    // brings every one of them to this connection, and update runs their handlers.
    void sync_events() { sync_x(*ip); }

    // A toplevel of the test's own fields, mapped and on top.
    void show_toplevel(const std::string& w) {
        // Real clicks land on whatever is on top at that point of the screen, so being mapped is
        // not enough: the toplevel also has to be above the main window.
        call({"raise", w});
        sync_events();
        ASSERT_TRUE(wait_for(*ip, [&] { return call({"winfo", "viewable", w}) == "1"; }, w + " on screen"));
    }

    // Real key presses (xdotool syntax: "ctrl+c", "F5", "ctrl+shift+Tab").
    void key(const std::string& keys) {
        // Lets pending layout and focus work finish, so the keys meet the window in its settled
        // state.
        ip->update();
        // The string goes unquoted into the command line, so several chords separated by spaces
        // are pressed one after the other: "ctrl+plus ctrl+plus" is two zoom steps.
        CommandResult r = run_command("xdotool key --delay 10 " + keys + " 2>&1");
        // An ASSERT in a helper ends the helper and marks the test failed, but the calling test
        // carries on with its next statement.
        ASSERT_EQ(r.exit_code, 0) << r.out;
        sync_events();
    }

    void focus(const std::string& w) {
        // The -force form takes the keyboard even when another toplevel, or no window at all, has
        // it; a plain focus would just record the wish for later.
        call({"focus", "-force", w});
        sync_events();  // the server has the new input focus before the next key
        ASSERT_TRUE(wait_for(*ip, [&] { return call({"focus"}) == w; }, "the focus in " + w));
    }

    void click(const std::string& widget, int button) {
        ip->update();
        // Aims at the centre of the widget in root coordinates, which is what xdotool expects: a
        // widget at x 100 that is 60 wide is clicked at 130. The widget must be mapped, otherwise
        // its position and size mean nothing.
        const int x = std::stoi(call({"winfo", "rootx", widget})) +
                      std::stoi(call({"winfo", "width", widget})) / 2;
        const int y = std::stoi(call({"winfo", "rooty", widget})) +
                      std::stoi(call({"winfo", "height", widget})) / 2;
        CommandResult r = run_command("xdotool mousemove " + std::to_string(x) + " " +
                                      std::to_string(y) + " click " + std::to_string(button) +
                                      " 2>&1");
        ASSERT_EQ(r.exit_code, 0) << r.out;
        sync_events();
    }

    std::string clipboard() {
        // Tk raises an error for a clipboard that holds nothing. The marker turns that into an
        // ordinary comparison failure with readable output instead of an exception that ends the
        // test.
        try {
            return call({"clipboard", "get"});
        } catch (const tk::TclError&) {
            return "<empty>";
        }
    }
    void set_clipboard(const std::string& text) {
        // Append adds to what is there, so the clear is needed for a replacement. The "--" ends
        // the options, which lets the text itself begin with a dash.
        call({"clipboard", "clear"});
        call({"clipboard", "append", "--", text});
    }

    // Root of the paths set in SetUp; a fresh folder per test keeps settings and cached matches
    // from leaking between tests.
    TempDir dir;
    std::string display_;
    // Declared before win because members are destroyed in reverse order: even without TearDown
    // the window would go before the interpreter it uses.
    std::unique_ptr<tk::Interp> ip;
    std::unique_ptr<ZaroduzodAro> win;
};

// How the four clipboard keys are pressed: plainly, with Caps Lock on, and under a Russian
// layout (the same keys, which then carry Cyrillic symbols).
struct KeyWay {
    // Labels the trace and also becomes part of the text typed into the fields, so the expected
    // contents differ from one way to the next.
    const char* name;
    const char* layout;
    // Caps Lock is a toggle on the server, so the test presses it once before the fields and once
    // after them to return to the original state.
    bool caps;
    // The four members are the chords for select all, copy, cut and paste in that order, written
    // with the symbol the key carries under the layout; xdotool looks the key up by that symbol.
    const char* a;
    const char* c;
    const char* x;
    const char* v;
};
const KeyWay KEY_WAYS[] = {
    {"plain", "us", false, "ctrl+a", "ctrl+c", "ctrl+x", "ctrl+v"},
    {"caps lock", "us", true, "ctrl+a", "ctrl+c", "ctrl+x", "ctrl+v"},
    {"russian layout", "ru", false, "ctrl+Cyrillic_ef", "ctrl+Cyrillic_es", "ctrl+Cyrillic_che",
     "ctrl+Cyrillic_em"},
};

TEST_F(InputTest, SelectAllCopyCutPasteMoveTheTextInEveryKindOfField) {
    ZaroduzodAro& w = open();
    const std::string frame = ".tp_fields";
    call({"toplevel", frame});
    call({"ttk::entry", frame + ".tentry"});
    call({"text", frame + ".text", "-height", 3, "-width", 30});
    call({"ttk::combobox", frame + ".combo"});
    call({"spinbox", frame + ".spin", "-from", 0, "-to", 10});
    call({"ttk::spinbox", frame + ".tspin", "-from", 0, "-to", 10});
    for (const char* c : {".tentry", ".text", ".combo", ".spin", ".tspin"})
        call({"pack", frame + c});
    show_toplevel(frame);
    // The search field of the window itself is tested along with plain widgets made here, so the
    // clipboard keys must work by widget class and not just for fields the window created.
    const std::vector<std::string> fields{w.search_entry, frame + ".tentry", frame + ".text",
                                          frame + ".combo", frame + ".spin", frame + ".tspin"};
    auto contents = [&](const std::string& f) {
        // A text widget ends its contents with a newline of its own; "end-1c" leaves it out, so
        // both kinds of widget can be compared with the same string.
        return call({"winfo", "class", f}) == "Text" ? call({f, "get", "1.0", "end-1c"})
                                                       : call({f, "get"});
    };
    for (const KeyWay& way : KEY_WAYS) {
        SCOPED_TRACE(way.name);
        if (std::string(way.layout) != "us") {
            CommandResult r = run_command("setxkbmap -display " + display_ + " " + way.layout + " 2>&1");
            ASSERT_EQ(r.exit_code, 0) << r.out;
            sync_events();  // the new key map reaches Tk
        }
        if (way.caps) key("Caps_Lock");
        // The order of steps matters: copy is tested on a full field, cut then empties it, and the
        // pastes use what the cut put on the clipboard.
        for (const std::string& f : fields) {
            SCOPED_TRACE(f);
            const std::string text = std::string("-текст ") + way.name;
            if (call({"winfo", "class", f}) == "Text") {
                call({f, "delete", "1.0", "end"});
                call({f, "insert", "1.0", text});
            } else {
                call({f, "delete", 0, "end"});
                call({f, "insert", 0, text});
            }
            // The search field lives in the root window and gets no raise; the fields made here
            // need their toplevel on top before they take the focus.
            if (call({"winfo", "toplevel", f}) != ".") call({"raise", frame});
            focus(f);
            // A known old value makes a copy that did nothing visible: the clipboard would still
            // read this word.
            set_clipboard("старое");
            key(way.a);
            key(way.c);
            EXPECT_EQ(clipboard(), text);  // a leading "-" is text, not an option
            // Put back so that the cut has to fill the clipboard itself; without this the text
            // left by the copy would satisfy the next check.
            set_clipboard("старое");
            key(way.a);
            key(way.x);
            EXPECT_EQ(clipboard(), text);
            EXPECT_EQ(contents(f), "");
            // Pasting twice shows that the first paste leaves the cursor after its text with
            // nothing selected. For the plain way the field ends as "-текст plain-текст plain"; a
            // paste that stayed selected would be replaced by the second.
            key(way.v);
            key(way.v);
            EXPECT_EQ(contents(f), text + text);
        }
        if (way.caps) key("Caps_Lock");
        run_command("setxkbmap -display " + display_ + " us 2>&1");
        sync_events();
    }
}

TEST_F(InputTest, PasteReplacesTheSelectionOrGoesInAtTheCursor) {
    ZaroduzodAro& w = open();
    const std::string e = w.search_entry;
    focus(e);
    call({e, "insert", 0, "Реал Мадрид"});
    set_clipboard("Бетис");
    // Selected as a user selects: the cursor at the end of the selection.
    call({e, "selection", "range", 0, 4});
    call({e, "icursor", 4});
    key("ctrl+v");
    EXPECT_EQ(call({e, "get"}), "Бетис Мадрид");
    // With the selection gone and the cursor at the end, the next paste is a pure insertion, so
    // the earlier contents must survive in full.
    call({e, "selection", "clear"});
    call({e, "icursor", "end"});
    key("shift+Insert");
    EXPECT_EQ(call({e, "get"}), "Бетис МадридБетис");
    // Ctrl+Insert copies as Ctrl+C does.
    call({e, "selection", "range", 0, 5});
    call({e, "icursor", 5});
    key("ctrl+Insert");
    EXPECT_EQ(clipboard(), "Бетис");
}

TEST_F(InputTest, ReadOnlyAndDisabledFieldsRefusePasteAndCutButCopyAndSelect) {
    ZaroduzodAro& w = open();
    const std::string frame = ".tp_ro";
    call({"toplevel", frame});
    call({"entry", frame + ".ro"});
    // The text goes in before the state changes, because Tk ignores insertions into a readonly
    // entry or a disabled text widget, even those made by the program.
    call({frame + ".ro", "insert", 0, "только чтение"});
    call({frame + ".ro", "configure", "-state", "readonly"});
    call({"text", frame + ".off", "-height", 3});
    call({frame + ".off", "insert", "1.0", "строка один\nстрока два"});
    call({frame + ".off", "configure", "-state", "disabled"});
    for (const char* c : {".ro", ".off"}) call({"pack", frame + c});
    show_toplevel(frame);

    struct Case {
        std::string field;
        std::string text;
    };
    for (const Case& c : {Case{frame + ".ro", "только чтение"},
                          Case{frame + ".off", "строка один\nстрока два"}}) {
        SCOPED_TRACE(c.field);
        focus(c.field);
        set_clipboard("вставка");
        // Paste and cut come first, while the clipboard holds a value different from the field's
        // text; the same two keys are then checked twice, by the unchanged contents and by the
        // unchanged clipboard.
        key("ctrl+v");
        key("ctrl+x");
        const bool text = call({"winfo", "class", c.field}) == "Text";
        EXPECT_EQ(text ? call({c.field, "get", "1.0", "end-1c"}) : call({c.field, "get"}), c.text);
        key("ctrl+a");
        // Selection is read differently by class: a text widget marks it with the "sel" tag, an
        // entry has selection indices. The second line "строка два" has ten characters, hence the
        // end at 2.10.
        if (text) {
            // Everything but the final newline a text area always holds.
            EXPECT_EQ(ip->call_list({c.field, "tag", "ranges", "sel"}),
                      (std::vector<std::string>{"1.0", "2.10"}));
        } else {
            EXPECT_EQ(call({c.field, "index", "sel.first"}), "0");
            // Turns the UTF-8 byte length into characters: "только чтение" is 12 two-byte letters
            // and one space, 25 bytes, and 25 / 2 + 1 gives 13. The formula holds for two-byte
            // letters with exactly one single-byte character.
            EXPECT_EQ(call({c.field, "index", "sel.last"}), std::to_string(c.text.size() / 2 + 1));
            EXPECT_EQ(call({c.field, "index", "insert"}), call({c.field, "index", "end"}));
        }
        EXPECT_EQ(clipboard(), "вставка");  // the cut above changed nothing
        key("ctrl+c");
        EXPECT_EQ(clipboard(), c.text);
    }
    // The readonly league list takes no paste either.
    focus(w.league_menu);
    set_clipboard("Чужая лига");
    key("ctrl+v");
    EXPECT_EQ(call({w.league_menu, "get"}), "Все лиги");
}

TEST_F(InputTest, CopyWithNothingSelectedKeepsTheClipboardAndCopiesAnotherFieldsSelection) {
    ZaroduzodAro& w = open();
    // Drops any selection held by the application, because a selection in another widget would be
    // copied, as the second half of this test shows.
    call({"selection", "clear"});
    focus(w.search_entry);
    set_clipboard("как было");
    key("ctrl+c");
    EXPECT_EQ(clipboard(), "как было");
    key("ctrl+x");
    EXPECT_EQ(clipboard(), "как было");
    // The primary selection of another field is what Ctrl+C copies.
    const std::string other = ".tp_other";
    call({"entry", other});
    call({"pack", other});
    // Selecting in an entry makes it the owner of the primary selection, and moving the focus away
    // does not end that. Characters 0 to 3 of the text are "из ", with the space.
    call({other, "insert", 0, "из другого поля"});
    call({other, "selection", "range", 0, 3});
    focus(w.search_entry);
    key("ctrl+c");
    EXPECT_EQ(clipboard(), "из ");
}

TEST_F(InputTest, RightClickMenusListWhatTheFieldAllows) {
    ZaroduzodAro& w = open();
    const std::string frame = ".tp_menu";
    call({"toplevel", frame});
    call({"text", frame + ".off", "-height", 2});
    call({frame + ".off", "insert", "1.0", "выкл"});
    call({frame + ".off", "configure", "-state", "disabled"});
    call({"pack", frame + ".off"});
    show_toplevel(frame);
    auto entries = [&](const std::string& menu) {
        std::vector<std::string> out;
        // Asks Tk for the last index, so the loop bound is inclusive. Separators have no -label
        // option and would raise an error if asked for one, which is why the type is checked
        // first.
        const int last = std::stoi(call({menu, "index", "end"}));
        for (int i = 0; i <= last; ++i)
            out.push_back(call({menu, "type", i}) == "separator"
                              ? std::string("---")
                              : call({menu, "entrycget", i, "-label"}));
        return out;
    };
    const std::vector<std::string> editable{"Копировать", "Вставить", "Вырезать", "---",
                                            "Выделить всё"};
    const std::vector<std::string> read_only{"Копировать", "---", "Выделить всё"};
    struct Case {
        std::string field;
        int button;
        std::vector<std::string> menu;
    };
    // Buttons 2 and 3 are both expected to open the menu. A readonly list and a disabled text
    // widget share the shorter menu, since neither can take a paste or lose text to a cut.
    for (const Case& c : {Case{w.search_entry, 3, editable}, Case{w.search_entry, 2, editable},
                          Case{w.league_menu, 3, read_only}, Case{frame + ".off", 3, read_only}}) {
        SCOPED_TRACE(c.field + " button " + std::to_string(c.button));
        // Emptied so that the wait below ends on the menu of this click and not on the name left
        // by the previous case.
        w.input->last_menu.clear();
        click(c.field, c.button);
        ASSERT_TRUE(pump_until(*ip, [&] { return !w.input->last_menu.empty(); }, kWaitMs))
            << "no menu opened";
        // The menu is a child of the clicked field, which ties it to that field whatever has the
        // focus.
        EXPECT_EQ(call({"winfo", "parent", w.input->last_menu}), c.field);
        EXPECT_EQ(entries(w.input->last_menu), c.menu);
        EXPECT_EQ(call({w.input->last_menu, "cget", "-background"}), THEME.bg_card);
        call({w.input->last_menu, "unpost"});
        // The next click lands where this menu was: it has to be off the screen first.
        ASSERT_TRUE(pump_until(*ip, [&] {
            // The unmapping is done by the server, so each pass makes a round trip before asking;
            // otherwise the loop could keep reading old state.
            sync_events();
            return call({"winfo", "ismapped", w.input->last_menu}) == "0";
        }, kWaitMs));
    }
    // A menu choice acts on the field that was clicked, not the focused one.
    call({w.search_entry, "delete", 0, "end"});
    set_clipboard("из меню");
    // The focus is put on a different widget on purpose: if the menu used the focus instead of its
    // own field, the paste would go to the league list and the search field would stay empty.
    focus(w.league_menu);
    click(w.search_entry, 3);
    call({w.input->last_menu, "invoke", 1});  // "Вставить"
    EXPECT_EQ(call({w.search_entry, "get"}), "из меню");
    call({w.input->last_menu, "unpost"});
}

TEST_F(InputTest, CtrlTabAndCtrlShiftTabWrapOverTheSevenPages) {
    ZaroduzodAro& w = open();
    // Must follow the order of the notebook's pages, since the expected page is computed from the
    // position in this list.
    const std::vector<std::string> pages{w.tab_main,     w.tab_top, w.tab_saved, w.tab_accuracy,
                                         w.tab_settings, w.tab_faq, w.tab_about};
    focus(w.tree);
    // Starts on the first page, so step i lands on index i modulo the page count: step 1 on
    // tab_top, and step 7 back on tab_main. One step back from there then wraps to the last page.
    for (std::size_t i = 1; i <= pages.size(); ++i) {
        key("ctrl+Tab");
        EXPECT_EQ(call({w.notebook, "select"}), pages[i % pages.size()]) << "step " << i;
    }
    key("ctrl+shift+Tab");
    EXPECT_EQ(call({w.notebook, "select"}), w.tab_about);
    key("ctrl+shift+Tab");
    EXPECT_EQ(call({w.notebook, "select"}), w.tab_faq);
    // From a text field too.
    focus(w.search_entry);
    key("ctrl+Tab");
    EXPECT_EQ(call({w.notebook, "select"}), w.tab_about);
}

TEST_F(InputTest, ShortcutsReachTheirActions) {
    ZaroduzodAro& w = open();
    std::vector<std::string> seen;
    // The real actions are swapped for recorders, so a shortcut leaves a word in the list and does
    // none of its usual work. A key that fired twice would show as two words.
    w.input->actions.refresh = [&] { seen.push_back("refresh"); };
    w.input->actions.export_matches = [&] { seen.push_back("export"); };
    w.input->actions.open_faq = [&] { seen.push_back("faq"); };
    struct Case {
        const char* keys;
        const char* layout;
        std::vector<std::string> expected;
    };
    // Ctrl+E is listed in both cases because shift changes the symbol Tk binds to, and once more
    // under the Russian layout, where the same key carries a Cyrillic one. Ctrl+Q expects an empty
    // list: it must trigger none of the three.
    const Case cases[] = {
        {"F5", "us", {"refresh"}},
        {"ctrl+e", "us", {"export"}},
        {"ctrl+E", "us", {"export"}},
        {"F1", "us", {"faq"}},
        {"ctrl+Cyrillic_u", "ru", {"export"}},
        {"ctrl+q", "us", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // Set for each case, including the "us" ones, so that the case after the Russian layout
        // gets its own layout back. The sync lets Tk see the new map before the key arrives.
        run_command("setxkbmap -display " + display_ + " " + c.layout + " 2>&1");
        sync_events();
        // A table and a text field are both tried, because a text field has key bindings of its
        // own that could swallow a shortcut or handle it a second time.
        for (const std::string& f : {w.tree, w.search_entry}) {
            seen.clear();
            focus(f);
            key(c.keys);
            EXPECT_EQ(seen, c.expected) << "focus in " << f;
        }
    }
    run_command("setxkbmap -display " + display_ + " us 2>&1");
    sync_events();

    // Alt+Left / Alt+Right pick the sport, whichever is shown.
    focus(w.tree);
    // Switching the sport also repoints w.tree to the table now shown, so code that uses w.tree
    // acts on the visible one. A second press at the last sport changes nothing: the choice does
    // not wrap.
    key("alt+Right");
    EXPECT_EQ(ip->get_var(w.sport_view), "basketball");
    EXPECT_EQ(w.tree, w.tree_basketball);
    key("alt+Right");
    EXPECT_EQ(ip->get_var(w.sport_view), "basketball");
    key("alt+Left");
    EXPECT_EQ(ip->get_var(w.sport_view), "football");
    EXPECT_EQ(w.tree, w.tree_football);
    // The focus follows the visible table, so the arrow keys move what is on screen; a focus
    // elsewhere stays where it is.
    EXPECT_EQ(call({"focus"}), w.tree_football);
    key("alt+Right");
    // The focus is polled because the newly shown table can take it only after the server has
    // mapped it.
    ASSERT_TRUE(pump_until(*ip, [&] { return call({"focus"}) == w.tree_basketball; }, 20000))
        << "focus on " << call({"focus"});
    // With the focus in the search field the switch must leave it there; moving it would interrupt
    // someone typing a search.
    focus(w.search_entry);
    key("alt+Left");
    ASSERT_TRUE(pump_until(*ip, [&] { return w.tree == w.tree_football; }, 20000));
    EXPECT_EQ(call({"focus"}), w.search_entry);
}

TEST_F(InputTest, F1FromAnyPageOpensTheHelpWithTheFocusInItsText) {
    ZaroduzodAro& w = open();
    ASSERT_NE(w.help_tab, nullptr);
    for (const std::string& page : {w.tab_main, w.tab_about, w.tab_settings}) {
        call({w.notebook, "select", page});
        // A notebook maps just its selected page, so the table serves as the starting point on the
        // main page and the search field elsewhere.
        focus(page == w.tab_main ? w.tree : w.search_entry);
        key("F1");
        EXPECT_EQ(call({w.notebook, "select"}), w.tab_faq) << page;
        // The page just selected is mapped at idle time, and Tk gives a widget that is not
        // mapped yet the focus once the server reports it mapped.
        EXPECT_TRUE(wait_for(*ip, [&] {
            sync_events();
            return call({"focus"}) == w.help_tab->faq_text;
        }, "the focus in the help text")) << page << ": focus in " << call({"focus"});
    }
}

TEST_F(InputTest, CtrlFFocusesTheSearchWithItsTextSelected) {
    ZaroduzodAro& w = open();
    // Set through the linked variable; the entry shows it without any key being typed, and the
    // test then expects this whole text to be selected.
    ip->set_var(w.search_var, "Спартак");
    for (const char* keys : {"ctrl+f", "ctrl+F"}) {
        // The focus goes back to the table for each chord, otherwise the second one would find the
        // search field focused already and prove nothing.
        focus(w.tree);
        key(keys);
        EXPECT_EQ(call({"focus"}), w.search_entry) << keys;
        EXPECT_EQ(call({"selection", "get"}), "Спартак") << keys;
    }
    run_command("setxkbmap -display " + display_ + " ru 2>&1");
    sync_events();
    focus(w.tree);
    key("ctrl+Cyrillic_a");
    EXPECT_EQ(call({"focus"}), w.search_entry);
}

TEST_F(InputTest, ReturnAndSpaceOnASelectedRowOpenItsDetails) {
    ZaroduzodAro& w = open();
    int shown = 0;
    w.input->actions.show_selected = [&] { ++shown; };
    // The insert returns the new row's identifier, used below to select it. The values are passed
    // as one Tcl list, which keeps "Зенит - ЦСКА" a single column despite its spaces.
    const std::string row = call({w.tree, "insert", "", "end", "-values",
                                  tk::list({"live", "18:00", "Зенит - ЦСКА", "РПЛ", "70", "1", "0"})});
    focus(w.tree);
    // No row is selected yet, so both keys must be ignored; the counter would show an action fired
    // without a match to show.
    key("Return");
    key("space");
    EXPECT_EQ(shown, 0) << "no row selected";
    call({w.tree, "selection", "set", row});
    key("Return");
    EXPECT_EQ(shown, 1);
    key("space");
    EXPECT_EQ(shown, 2);
    // Opening the details must not disturb the selection, so that a user returning to the table is
    // still on the same row.
    EXPECT_EQ(call({w.tree, "selection"}), row);
}

TEST_F(InputTest, TheTableGetsTheFirstFocusWithAnAnnouncement) {
    // Uses open_now() because open() waits for the very step under test to be over. The
    // announcement text is what tells that the step has run.
    ZaroduzodAro& w = open_now();
    ASSERT_TRUE(pump_until(*ip, [&] { return call({w._live_lbl, "cget", "-text"}) != ""; }, kWaitMs));
    // The window's focus widget, whether or not the window has the server's focus now.
    EXPECT_EQ(call({"focus", "-lastfor", "."}), w.tree);
    EXPECT_EQ(call({w._live_lbl, "cget", "-text"}),
              "Таблица матчей готова. F1 — справка, Ctrl+плюс — масштаб.");
    // A field the user reaches before the timer keeps the focus.
    win.reset();
    ip.reset();
    ZaroduzodAro& again = open_now();
    call({"focus", "-force", again.search_entry});
    ASSERT_TRUE(wait_for(*ip, [&] { return !again.input->initial_focus_pending(); }, "the first-focus step"));
    EXPECT_EQ(call({"focus", "-lastfor", "."}), again.search_entry);
}

TEST_F(InputTest, AnnouncementsReplaceEachOtherAndClearAfterTheLast) {
    ZaroduzodAro& w = open();
    // Two announcements a second apart: the second shows at once and stays 2.5 s. The test's
    // timers mark the moments: Tk fires timers in the order they fall due, so the first
    // announcement's clearing (due at 2.5 s) would come before the check at 1 + 2 s.
    std::string at_second, two_later;
    // The timers below write to these locals by reference, so the function must not go on to its
    // end before they have run; the wait on this flag sees to that. It is set last, when both
    // strings are filled.
    bool checked = false;
    w._announce("первое");
    ip->after(1000, [&] {
        w._announce("второе");
        at_second = call({w._live_lbl, "cget", "-text"});
        // The check falls at 3 s from the first announcement, between the first one's clearing
        // time of 2.5 s and the second one's of 3.5 s. A clearing left over from the first would
        // have blanked the line by then.
        ip->after(2000, [&] {
            two_later = call({w._live_lbl, "cget", "-text"});
            checked = true;
        });
    });
    ASSERT_TRUE(wait_for(*ip, [&] { return checked; }, "the check 2 s after the second announcement"));
    EXPECT_EQ(at_second, "второе");
    EXPECT_EQ(two_later, "второе");
    ASSERT_TRUE(pump_until(*ip, [&] { return call({w._live_lbl, "cget", "-text"}) == ""; }, kWaitMs));
}

int font_size(tk::Interp& ip, const std::string& w) {
    // "font actual" resolves a named font or a description alike and returns a flat list of option
    // and value pairs, so the loop steps by two and takes the value after "-size". Zero means no
    // size was found, which no expected value matches.
    const std::vector<std::string> f = ip.call_list({"font", "actual", ip.call({w, "cget", "-font"})});
    for (std::size_t i = 0; i + 1 < f.size(); i += 2)
        if (f[i] == "-size") return std::stoi(f[i + 1]);
    return 0;
}

TEST_F(InputTest, ZoomKeysScaleFontsAndRowsWithinTheBounds) {
    ZaroduzodAro& w = open();
    focus(w.tree);
    const std::string caption = w.tree_caption_lbl;  // 10 pt bold
    const std::string small = w.zoom_lbl;            // 8 pt
    auto rowheight = [&] { return std::stoi(call({"ttk::style", "lookup", "Treeview", "-rowheight"})); };
    auto named = [&] { return std::stoi(call({"font", "configure", "TkDefaultFont", "-size"})); };
    // Row height at 100 % is measured rather than fixed, because it may differ with the style; the
    // later heights are checked as this number times the scale.
    const int row0 = rowheight();
    ASSERT_EQ(font_size(*ip, caption), 10);
    ASSERT_EQ(named(), 10) << "the window's default font: 10 pt";

    struct Step {
        const char* keys;
        double scale;
        const char* label;
        int caption_pt;
        int small_pt;
        int named_pt;  // Tk's named fonts, scaled with the rest
    };
    // Sizes are the design size times the scale, rounded: 8 pt gives 8.8 → 9 at 110 %, 10.4 → 10
    // at 130 % and 6.4 → 6 at 80 %. The repeated ctrl+plus at 150 % and ctrl+minus at 80 % check
    // that the bounds hold. The steps run in sequence, each starting from the scale the previous
    // one left.
    const Step steps[] = {
        {"ctrl+plus", 1.1, "110%", 11, 9, 11},    {"ctrl+equal", 1.2, "120%", 12, 10, 12},
        {"ctrl+KP_Add", 1.3, "130%", 13, 10, 13}, {"ctrl+plus", 1.4, "140%", 14, 11, 14},
        {"ctrl+plus", 1.5, "150%", 15, 12, 15},   {"ctrl+plus", 1.5, "150%", 15, 12, 15},
        {"ctrl+0", 1.0, "100%", 10, 8, 10},       {"ctrl+minus", 0.9, "90%", 9, 7, 9},
        {"ctrl+underscore", 0.8, "80%", 8, 6, 8}, {"ctrl+minus", 0.8, "80%", 8, 6, 8},
        {"ctrl+0", 1.0, "100%", 10, 8, 10},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.keys);
        key(s.keys);
        EXPECT_DOUBLE_EQ(std::stod(ip->get_var(w.zoom->ui_scale)), s.scale);
        EXPECT_EQ(call({w.zoom_lbl, "cget", "-text"}), s.label);
        EXPECT_EQ(call({w._live_lbl, "cget", "-text"}), std::string("Масштаб интерфейса: ") + s.label);
        EXPECT_EQ(font_size(*ip, caption), s.caption_pt);
        EXPECT_EQ(font_size(*ip, small), s.small_pt);
        // Computed from the 100 % height at each step, so rounding errors of earlier steps cannot
        // add up: a row of 24 would be 26 at 110 %, from 26.4.
        EXPECT_EQ(rowheight(), static_cast<int>(std::lround(row0 * s.scale)));
        EXPECT_EQ(named(), s.named_pt);
    }
    // Back at 100 % every widget has its design size again: the bold stays too.
    EXPECT_NE(call({caption, "cget", "-font"}).find("bold"), std::string::npos);
    // The zoom buttons of the status row and Ctrl + wheel do the same.
    click(w.btn_zoom_in, 1);
    EXPECT_EQ(call({w.zoom_lbl, "cget", "-text"}), "110%");
    click(w.btn_zoom_out, 1);
    EXPECT_EQ(call({w.zoom_lbl, "cget", "-text"}), "100%");
    ip->update();
    // The offsets put the pointer inside the table, since the wheel event goes to the widget under
    // the pointer.
    const int x = std::stoi(call({"winfo", "rootx", w.tree})) + 50;
    const int y = std::stoi(call({"winfo", "rooty", w.tree})) + 80;
    // On X11 a wheel turn up is button 4. Ctrl is pressed and released within the same command, so
    // it cannot stay held and alter the keys of a later step.
    run_command("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                " keydown ctrl click 4 keyup ctrl 2>&1");
    sync_events();
    EXPECT_TRUE(wait_for(*ip, [&] { return call({w.zoom_lbl, "cget", "-text"}) == "110%"; }, "zoom label 110%"));
}

TEST_F(InputTest, PulseHonoursReducedMotion) {
    ZaroduzodAro& w = open();
    const std::string lbl = w.tree_caption_lbl;
    const std::string bg = call({lbl, "cget", "-background"});
    // With reduced motion set, a pulse must queue no timer at all, so the job list stays empty.
    // The two calls after the switch back each add one job.
    ip->set_var(w.zoom->reduced_motion, 1);
    w._pulse(lbl);
    EXPECT_TRUE(w.zoom->_anim_jobs.empty());
    ip->set_var(w.zoom->reduced_motion, 0);
    w._pulse(lbl, 3);
    w._pulse(lbl);
    ASSERT_EQ(w.zoom->_anim_jobs.size(), 2u);
    EXPECT_TRUE(ip->timer_pending(w.zoom->_anim_jobs[0]));
    EXPECT_TRUE(wait_for(*ip, [&] { return !ip->timer_pending(w.zoom->_anim_jobs[0]); }, "the pulse's step"));
    // The colour is compared with the one read before the first pulse, so an animation that ended
    // on its highlight would be caught.
    EXPECT_EQ(call({lbl, "cget", "-background"}), bg);
}

std::filesystem::path keep_path(const char* name) {
    // An unset variable and an empty one are treated alike and give an empty path; otherwise the
    // pictures go into the named folder.
    const char* keep = std::getenv("TP_KEEP_SCREENSHOTS");
    if (!keep || !*keep) return {};
    return std::filesystem::path(keep) / name;
}

TEST_F(InputTest, AtTheLargestZoomTheDrawnTextIsLargerAndTheWindowKeepsItsSize) {
    ZaroduzodAro& w = open();
    auto height = [&](const std::string& widget) {
        // The requested height is what the widget asks for with its current font, whatever space
        // the layout then gives it.
        return std::stoi(call({"winfo", "reqheight", widget}));
    };
    auto text_rows = [&](const Image& img, const std::string& widget) {
        // Rows of the label that hold a pixel of its text colour.
        const int x0 = std::stoi(call({"winfo", "rootx", widget}));
        const int y0 = std::stoi(call({"winfo", "rooty", widget}));
        const int wd = std::stoi(call({"winfo", "width", widget}));
        const int ht = std::stoi(call({"winfo", "height", widget}));
        // One pixel inside the corner is taken as the background. A row counts as soon as one
        // pixel differs from it, so the smoothed edges of letters count as ink as well. Widget
        // positions are root coordinates, which match a picture of the root window.
        const std::uint32_t bg = img.at(x0 + 1, y0 + 1);
        int rows = 0;
        for (int y = y0; y < y0 + ht; ++y) {
            bool ink = false;
            for (int x = x0; x < x0 + wd && !ink; ++x) ink = img.at(x, y) != bg;
            rows += ink ? 1 : 0;
        }
        return rows;
    };
    ip->update();
    // All the 100 % measures are taken before the zoom changes, because the widgets afterwards
    // report their new sizes.
    const int caption100 = height(w.tree_caption_lbl);
    const int root_w = std::stoi(call({"winfo", "width", "."}));
    const Image at100 = screenshot_root(*ip, keep_path("zoom-100.png"));
    const int ink100 = text_rows(at100, w.tree_caption_lbl);
    w._set_zoom(1.5);
    const Image at150 = screenshot_root(*ip, keep_path("zoom-150.png"));
    EXPECT_GT(height(w.tree_caption_lbl), caption100);
    EXPECT_GT(text_rows(at150, w.tree_caption_lbl), ink100);
    EXPECT_EQ(std::stoi(call({"winfo", "width", "."})), root_w) << "geometry is left alone";
    // The grown rows still show help and the zoom controls, these in their order, whole.
    std::vector<int> xs;
    for (const std::string& c : {w.btn_zoom_out, w.zoom_lbl, w.btn_zoom_in, w.btn_help}) {
        EXPECT_EQ(call({"winfo", "ismapped", c}), "1") << c;
        // A widget narrower than it asked to be would be drawn cut off, so the actual width must
        // reach the requested one.
        EXPECT_GE(std::stoi(call({"winfo", "width", c})), std::stoi(call({"winfo", "reqwidth", c}))) << c;
        // The help button is checked for being whole but left out of the order, which covers zoom
        // out, label and zoom in from left to right.
        if (c != w.btn_help) xs.push_back(std::stoi(call({"winfo", "rootx", c})));
    }
    EXPECT_TRUE(std::is_sorted(xs.begin(), xs.end()));
    EXPECT_EQ(call({w.zoom_lbl, "cget", "-text"}), "150%");
}

TEST_F(InputTest, AStoredFontFamilyIsUsedOnlyWhenInstalled) {
    struct Case {
        const char* family;
        bool used;
    };
    // The second case differs from the installed name just in letter case and must resolve to the
    // same font. The third is not installed, so the window is expected to use its own choice of
    // family.
    for (const Case& c : {Case{"DejaVu Serif", true}, Case{"dejavu serif", true},
                          Case{"Нет Такого Шрифта", false}}) {
        SCOPED_TRACE(c.family);
        // Replaces the file from SetUp as a whole, so the onboarding part has to be written again
        // along with the setting under test.
        write_file(paths().SETTINGS_FILE, "{\"ui\": {\"font_family\": \"" + std::string(c.family) +
                                              "\"}, " + returning_user_onboarding() + "}");
        ZaroduzodAro& w = open();
        const std::vector<std::string> f =
            ip->call_list({"font", "actual", call({w.tree_caption_lbl, "cget", "-font"})});
        std::string family;
        for (std::size_t i = 0; i + 1 < f.size(); i += 2)
            if (f[i] == "-family") family = f[i + 1];
        if (c.used)
            EXPECT_EQ(family, "DejaVu Serif");
        else
            EXPECT_EQ(family, ui_font_family(*ip));
        // The user's key is never rewritten by the window.
        w._write_ui_prefs();
        // Compared with the spelling that was stored: "dejavu serif" must stay in lower case and a
        // missing font must keep its name, even though the window displays another.
        EXPECT_EQ(json_parse(read_file(paths().SETTINGS_FILE))["ui"]["font_family"], c.family);
        win.reset();
        ip.reset();
    }
}

// ---- preferences across restarts ----

class PrefsTest : public InputTest {
protected:
    fs::path settings() { return paths().SETTINGS_FILE; }
    // Closes the window through its close sequence, as the window manager's close does.
    void close_window() {
        // References obtained from open() are dangling after this. The pointers are left null,
        // which TearDown accepts and which the next open() needs.
        win->_on_close();
        win.reset();
        ip.reset();
    }
};

TEST_F(PrefsTest, NoFileOpensAtHundredPercentAndWritesTheDefaultsSoonAfter) {
    // SetUp has written a settings file; removing it gives the state of a start without one, and
    // makes the file's later appearance proof that the window wrote it.
    fs::remove(settings());
    ZaroduzodAro& w = open();
    EXPECT_EQ(call({w.zoom_lbl, "cget", "-text"}), "100%");
    EXPECT_EQ(ip->get_var(w.zoom->reduced_motion), "0");
    ASSERT_TRUE(pump_until(*ip, [&] { return fs::exists(settings()); }, kWaitMs));
    // The file can be seen to exist while the write is still going on, so the parse waits for the
    // writer to finish.
    w.zoom->wait_for_writes();
    const Json ui = json_parse(read_file(settings()))["ui"];
    EXPECT_EQ(ui["scale"], 1.0);
    EXPECT_EQ(ui["reduced_motion"], false);
    EXPECT_EQ(ui["sport"], "football");
}

TEST_F(PrefsTest, TheWindowComesBackWithTheSameZoomSportAndFilters) {
    {
        ZaroduzodAro& w = open();
        focus(w.tree);
        // Two presses from 100 %, each one step of 0.1, which gives the 1.2 expected in the file
        // and after reopening.
        key("ctrl+plus ctrl+plus");
        key("alt+Right");
        ip->set_var(w.search_var, "Химки");
        ip->set_var(w.status_filter_var, "live");
        ip->set_var(w.bb_threshold_var, 65.0);
        ip->set_var(w.bb_only_high_var, 1);
        close_window();
    }
    // The file is read between the two windows, which separates a value that was not saved from
    // one that was saved but not restored.
    const Json ui = json_parse(read_file(settings()))["ui"];
    EXPECT_EQ(ui["scale"], 1.2);
    EXPECT_EQ(ui["sport"], "basketball");
    ZaroduzodAro& w = open();
    EXPECT_EQ(call({w.zoom_lbl, "cget", "-text"}), "120%");
    EXPECT_EQ(font_size(*ip, w.tree_caption_lbl), 12);
    EXPECT_EQ(ip->get_var(w.sport_view), "basketball");
    EXPECT_EQ(w.tree, w.tree_basketball);
    EXPECT_EQ(ip->get_var(w.search_var), "Химки");
    EXPECT_EQ(ip->get_var(w.status_filter_var), "live");
    EXPECT_DOUBLE_EQ(std::stod(ip->get_var(w.bb_threshold_var)), 65.0);
    EXPECT_EQ(ip->get_var(w.bb_only_high_var), "1");
    EXPECT_EQ(call({w.bb_label, "cget", "-text"}), "65%");
}

TEST_F(PrefsTest, TheStoredLeagueComesBackWhenTheCachedDayStillHasIt) {
    auto match = [](std::string id, std::string league) {
        MatchFull m;
        m.basic.id = id;
        m.basic.home = "Дом " + id;
        m.basic.away = "Гости " + id;
        m.basic.league = std::move(league);
        m.basic.status = "scheduled";
        m.basic.time = "18:00";
        m.prob_tb15 = 0.7;
        return m;
    };
    // Saved before the window opens, since the stored league can be restored only against the
    // matches the cache brings in.
    ASSERT_TRUE(_save_matches_to_cache({match("1", "АПЛ"), match("2", "РПЛ"), match("3", "АПЛ")}));
    struct Case {
        const char* stored;
        const char* shown;
        std::size_t rows;
    };
    // Two of the three cached matches are in "АПЛ", so restoring it leaves two rows. "Серия А" is
    // in none of them, so the filter falls back to the entry for every league and all three rows
    // show.
    for (const Case& c : {Case{"АПЛ", "АПЛ", 2}, Case{"Серия А", "Все лиги", 3}}) {
        SCOPED_TRACE(c.stored);
        write_file(settings(), "{\"ui\": {\"filters\": {\"league\": \"" + std::string(c.stored) +
                                   "\"}}, " + returning_user_onboarding() + "}");
        ZaroduzodAro& w = open();
        // Both conditions are needed: the load has to be over, and it must have delivered the
        // three matches, before the filter and the rows mean anything.
        ASSERT_TRUE(pump_until(*ip, [&] { return !w.cache_load_pending() && w.matches->size() == 3u; }));
        EXPECT_EQ(ip->get_var(w.league_filter_var), c.shown);
        EXPECT_EQ(ip->call_list({w.tree, "children", ""}).size(), c.rows);
        win.reset();
        ip.reset();
    }
}

TEST_F(PrefsTest, StoredScalesAreClampedAndMalformedOnesGiveTheDefaults) {
    struct Case {
        const char* ui;
        const char* label;
        const char* reduced;
    };
    // Out-of-range scales go to the nearest bound: 3 to 150 %, 0.5 to 80 %. A number in a string
    // is accepted, and a 1 counts as true for reduced motion. The value 1.15 shows 114 because
    // 1.15 * 100 is 114.999… in doubles and is cut to a whole number. An "ui" that is not an
    // object gives the defaults for both.
    const Case cases[] = {
        {R"({"scale": 3})", "150%", "0"},
        {R"({"scale": 0.5, "reduced_motion": true})", "80%", "1"},
        {R"({"scale": "1.2"})", "120%", "0"},
        {R"({"scale": 1.15})", "114%", "0"},
        {R"({"scale": "много", "reduced_motion": true})", "100%", "1"},  // only the scale defaults
        {R"({"scale": null, "reduced_motion": true})", "100%", "1"},
        {R"({"reduced_motion": 1})", "100%", "1"},
        {R"([1, 2])", "100%", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ui);
        write_file(settings(), std::string(R"({"HOME_ADVANTAGE": 1.12, "ui": )") + c.ui + ", " +
                                   returning_user_onboarding() + "}");
        ZaroduzodAro& w = open();
        EXPECT_EQ(call({w.zoom_lbl, "cget", "-text"}), c.label);
        EXPECT_EQ(ip->get_var(w.zoom->reduced_motion), c.reduced);
        win.reset();
        ip.reset();
    }
}

TEST_F(PrefsTest, FiveQuickZoomStepsGiveOneWriteWithTheLastValue) {
    ZaroduzodAro& w = open();
    // The write of the start-up values comes first.
    ASSERT_TRUE(pump_until(*ip, [&] { return read_file(settings()).find("\"ui\"") != std::string::npos; }, kWaitMs));
    // Makes sure the start-up write is finished before its time is recorded; a late end of that
    // write would look like one caused by the burst.
    w.zoom->wait_for_writes();
    const auto first = fs::last_write_time(settings());
    // Five steps of 0.1 from 1.0 reach 1.5, the upper bound, so the final file must hold the last
    // value and not one from the middle of the burst.
    for (int i = 0; i < 5; ++i) w._zoom_ui(0.1);
    // A timer of 300 ms set after the burst fires before the write's own (500 ms from the
    // last step), however slow the machine: nothing may be written by then.
    ASSERT_TRUE(pass_delay(*ip, 300));
    EXPECT_TRUE(w._ui_prefs_job) << "the write's timer has fired within 300 ms";
    // Waits for any write already handed over, so that an early one would have changed the file
    // time before the comparison.
    w.zoom->wait_for_writes();
    EXPECT_EQ(fs::last_write_time(settings()), first) << "written before the burst settled";
    // The job handle is empty once the timer has fired, but the write it starts may still be
    // running, hence the further wait before reading.
    ASSERT_TRUE(wait_for(*ip, [&] { return !w._ui_prefs_job; }, "the write's timer"));
    w.zoom->wait_for_writes();
    EXPECT_EQ(json_parse(read_file(settings()))["ui"]["scale"], 1.5);
}

TEST_F(PrefsTest, OtherSettingsSurviveAndACorruptFileIsKeptAside) {
    // Other keys, "onboarding" and a key of "ui" that is not ours stay byte for byte.
    const std::string others =
        "{\n  \"HOME_ADVANTAGE\": 1.25,\n  \"onboarding\": {\n    \"done\": true\n  },\n"
        "  \"ui\": {\n    \"theme_note\": \"тёмная\"\n  }\n}";
    write_file(settings(), others);
    {
        ZaroduzodAro& w = open();
        w._set_zoom(1.3);
        close_window();
    }
    const std::string text = read_file(settings());
    // The search covers the bytes from the indent of the first key through the end of the
    // onboarding object, so a rewrite that reordered keys, changed spacing or printed 1.25
    // differently would fail.
    EXPECT_NE(text.find("  \"HOME_ADVANTAGE\": 1.25,\n  \"onboarding\": {\n    \"done\": true\n  },\n"),
              std::string::npos)
        << text;
    Json after = json_parse(text);
    EXPECT_EQ(after["ui"]["theme_note"], "тёмная");
    EXPECT_EQ(after["ui"]["scale"], 1.3);

    // Not JSON: kept aside under its own name, then a new file is written.
    const std::string broken = "{\"HOME_ADVANTAGE\": 1.3, \"onboarding\": {";
    write_file(settings(), broken);
    {
        open();
        close_window();
    }
    std::vector<fs::path> aside;
    // rfind with position 0 tests for a prefix without searching the rest of the name; what
    // follows the prefix may vary. Exactly one such file is expected, so the writes made at close
    // must not set aside a second one.
    for (const auto& e : fs::directory_iterator(settings().parent_path()))
        if (e.path().filename().string().rfind("settings.json.corrupt-", 0) == 0) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), broken);
    // Nothing can be taken from the broken file, so the scale is back at its default and not the
    // 1.3 of the earlier window.
    EXPECT_EQ(json_parse(read_file(settings()))["ui"]["scale"], 1.0);
}

TEST_F(PrefsTest, AnUnreadableFileIsLeftAloneAndTheWriteRetriedAtClose) {
    // Serves as the content to be kept. It has no "ui" key, so the scale found at the end can only
    // have come from the window.
    const std::string mine = "{\"HOME_ADVANTAGE\": 1.4}";
    struct Case {
        const char* name;
        std::function<void()> block;
        std::function<void()> unblock;
    };
    const fs::path file = settings();
    const fs::path kept = file.parent_path() / "kept.json";
    const Case cases[] = {
        {"no read permission",
         [&] {
             // The content goes in first, since the file cannot be opened for writing once its
             // permissions are gone.
             write_file(file, mine);
             fs::permissions(file, fs::perms::none);
         },
         [&] { fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write); }},
        // A folder in its place cannot be read as a file by anyone, root included.
        {"a folder in its place",
         [&] {
             write_file(kept, mine);
             fs::remove(file);
             fs::create_directory(file);
         },
         [&] {
             // remove() deletes a folder only while it is empty and throws otherwise, so the
             // window must not have put anything into it. The set-aside file then returns under
             // its real name.
             fs::remove(file);
             fs::rename(kept, file);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "no read permission" && ::geteuid() == 0) continue;  // root reads it
        // The obstacle has to be there before the window opens, so that both the reading at start
        // and the timed write meet it.
        c.block();
        ZaroduzodAro& w = open();
        w._set_zoom(1.1);
        ASSERT_TRUE(wait_for(*ip, [&] { return !w._ui_prefs_job; }, "the write's timer"));
        w.zoom->wait_for_writes();  // the refused write has been tried
        // Lifted before the check, because the test itself could not read the file either. The
        // contents must still be the original ones, so the failed write may not have touched them.
        c.unblock();
        EXPECT_EQ(read_file(file), mine) << "written over";
        // The file is readable again by now, so the write made at close succeeds: it must add the
        // pending scale of 1.1 and keep the other key, which a write from defaults alone would
        // lose.
        close_window();
        const Json after = json_parse(read_file(file));
        EXPECT_EQ(after["HOME_ADVANTAGE"], 1.4);
        EXPECT_EQ(after["ui"]["scale"], 1.1);
        // Leaves the place free for the next case, which builds its own obstacle at the same path.
        fs::remove(file);
    }
}

}  // namespace
}  // namespace tp::test
