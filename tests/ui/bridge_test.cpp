// The Tk bridge: words stay words, UTF-8 round trips, callbacks are fenced, timers, traces
// and the Tk-thread check.

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ui_support.h"
#include "ui/tk/interp.h"

namespace tp::test {
namespace {

using tk::list;

// Exercises tk::Interp, the bridge between C++ and a live Tcl/Tk interpreter, mostly with real
// widgets. The tests hand words to call(), register C++ callbacks with command(), after() and
// trace_write(), and read results back through Tcl, so values cross in both directions. Callback
// errors take two roads: out of call() as TclError when the call is direct, or to the background
// error sink when the event loop ran the callback.
class BridgeTest : public InterpTest {
protected:
    // Ends the interpreter while dir still exists; left to the destructors, dir would go first, as
    // members of the derived class are destroyed before inherited ones.
    void TearDown() override { ip.reset(); }
    TempDir dir;
};

// Text that would run a command or break quoting if it ever became script.
std::vector<std::string> hostile_values(const TempDir& dir) {
    // Each value aims at a different rule of Tcl parsing: command substitution with unbalanced
    // braces and quotes, variable substitution and the semicolon, a lone backslash or brace,
    // percent sequences, and a newline that would end a command. The second one touches a file in
    // the test's own directory, where its absence can be checked.
    return {"[exec touch /tmp/x] {x \"y",
            "[exec touch " + (dir / "x").string() + "] {x \"y",
            "$tcl_version ; exit 3", "\\", "}", "{", "100%W %d", "a\nb\tc"};
}

TEST_F(BridgeTest, OutsideTextStaysLiteralInLabelTreeviewCellAndCombobox) {
    // Clears a leftover file, so that one present at the end can only have appeared during the
    // test; had_tmp_x is the state to compare with.
    std::filesystem::remove("/tmp/x");
    const bool had_tmp_x = std::filesystem::exists("/tmp/x");
    ip->call({"ttk::treeview", ".tv", "-columns", list({"a", "b"}), "-show", "headings"});
    ip->call({"ttk::combobox", ".cb", "-state", "readonly"});
    for (const std::string& v : hostile_values(dir)) {
        SCOPED_TRACE(v);
        ip->call({"label", ".l", "-text", v});
        EXPECT_EQ(ip->call({".l", "cget", "-text"}), v);
        ip->call({"destroy", ".l"});

        std::string item = ip->call({".tv", "insert", "", "end", "-values", list({"1", v})});
        EXPECT_EQ(ip->call({".tv", "set", item, "b"}), v);
        // Reading the whole list back shows that the value stayed one element despite its spaces
        // and braces.
        EXPECT_EQ(ip->call_list({".tv", "item", item, "-values"}),
                  (std::vector<std::string>{"1", v}));

        ip->call({".cb", "configure", "-values", list({"Все лиги", v})});
        ip->call({".cb", "current", 1});
        EXPECT_EQ(ip->call({".cb", "get"}), v);
        EXPECT_EQ(ip->call_list({".cb", "cget", "-values"}),
                  (std::vector<std::string>{"Все лиги", v}));
    }
    // Lets queued events run before the files are looked for, so that a command they would start
    // has had its chance.
    ip->update();
    EXPECT_FALSE(std::filesystem::exists(dir / "x"));
    EXPECT_EQ(std::filesystem::exists("/tmp/x"), had_tmp_x);
}

TEST_F(BridgeTest, NonBmpAndCyrillicReadBackByteIdentical) {
    // The emoji include characters that need four bytes in UTF-8. The last text has a zero byte
    // inside; without the explicit length 3 the string would end at it and hold just "a".
    const std::vector<std::string> texts{"🏀 Баскетбол", "⚽ Футбол 🔄", "«Зенит» — ЦСКА",
                                         "plain", std::string("a\0b", 3)};
    ip->call({"entry", ".e"});
    ip->call({"ttk::treeview", ".tv", "-columns", list({"a"}), "-show", "headings"});
    std::string seen_by_command;
    std::string cmd = ip->command(tk::Command([&](const tk::CommandArgs& a) {
        seen_by_command = a.at(0);
        return a.at(0);
    }));
    for (const std::string& t : texts) {
        SCOPED_TRACE(t);
        ip->call({".e", "delete", 0, "end"});
        ip->call({".e", "insert", 0, t});
        EXPECT_EQ(ip->call({".e", "get"}), t);
        ip->set_var("::tp_test_var", t);
        EXPECT_EQ(ip->get_var("::tp_test_var"), t);
        std::string item = ip->call({".tv", "insert", "", "end", "-values", list({t})});
        EXPECT_EQ(ip->call({".tv", "set", item, "a"}), t);
        EXPECT_EQ(ip->call({cmd, t}), t);
        EXPECT_EQ(seen_by_command, t);
    }
}

TEST_F(BridgeTest, SystemEncodingIsUtf8WhateverTheLocale) {
    // Tcl by default derives this encoding from the locale, so a plain C locale could otherwise
    // give another one.
    EXPECT_EQ(ip->call({"encoding", "system"}), "utf-8");
}

TEST_F(BridgeTest, CommandExceptionBecomesTclErrorAndNextCallRuns) {
    int runs = 0;
    std::string cmd = ip->command(tk::Command([&](const tk::CommandArgs& a) -> std::string {
        ++runs;
        if (a.at(0) == "fail") throw std::runtime_error("boom: Ошибка");
        return "ok";
    }));
    try {
        ip->call({cmd, "fail"});
        FAIL() << "no error";
    } catch (const tk::TclError& e) {
        EXPECT_STREQ(e.what(), "boom: Ошибка");
    }
    EXPECT_EQ(ip->call({cmd, "go"}), "ok");
    // Both calls reached the callback: the exception did not unregister the command.
    EXPECT_EQ(runs, 2);
}

TEST_F(BridgeTest, BackgroundErrorsReachTheSinkNotADialogAndEventsGoOn) {
    std::vector<std::string> errors;
    ip->set_background_error_sink([&](const std::string& m) { errors.push_back(m); });
    int later = 0;
    std::string bad = ip->command([]() { throw std::runtime_error("bad button"); });
    ip->call({"button", ".b", "-command", bad});
    // Invoked from the event loop, the button's error has no caller to return to and becomes a
    // background error; a direct call would throw TclError here instead.
    ip->call({"after", "idle", list({".b", "invoke"})});
    ip->after(0, []() { throw std::runtime_error("bad timer"); });
    ip->after(1, [&]() { ++later; });
    ASSERT_TRUE(pump_until(*ip, [&] { return later == 1 && errors.size() == 2; }));
    // The idle callback and the zero timer need not run in a fixed order, so the messages are
    // sorted before comparing.
    std::sort(errors.begin(), errors.end());
    EXPECT_EQ(errors, (std::vector<std::string>{"bad button", "bad timer"}));
    // No error dialog was opened.
    EXPECT_EQ(ip->call({"winfo", "exists", ".bgerrorDialog"}), "0");
}

TEST_F(BridgeTest, BackgroundErrorsAreLoggedByDefault) {
    LogCapture log;
    ip->after(0, []() { throw std::runtime_error("timer failed"); });
    ASSERT_TRUE(pump_until(*ip, [&] { return log.text().find("timer failed") != std::string::npos; }));
    EXPECT_NE(log.text().find("Tk background error: timer failed"), std::string::npos);
}

TEST_F(BridgeTest, TimersRunInDueOrderAndCancelledOnesNever) {
    std::string order;
    ip->after(20, [&]() { order += "b"; });
    ip->after(0, [&]() { order += "a"; });
    // Due between a and b, so if it still fired its X would be in the string by the time c has
    // run.
    tk::TimerId c = ip->after(5, [&]() { order += "X"; });
    ip->after(30, [&]() { order += "c"; });
    EXPECT_TRUE(ip->timer_pending(c));
    ip->after_cancel(c);
    ip->after_cancel(c);  // twice is harmless
    EXPECT_FALSE(ip->timer_pending(c));
    ASSERT_TRUE(pump_until(*ip, [&] { return order.size() >= 3; }));
    EXPECT_EQ(order, "abc");
}

TEST_F(BridgeTest, WriteTraceFiresOnEveryWrite) {
    std::vector<std::string> seen;
    // Written before the trace exists, so this value is not among those seen.
    ip->set_var("::tp_t", "0");
    ip->trace_write("::tp_t", [&]() { seen.push_back(ip->get_var("::tp_t")); });
    ip->set_var("::tp_t", "1");
    ip->call({"set", "::tp_t", "два"});
    ip->call({"entry", ".e", "-textvariable", "::tp_t"});
    ip->call({".e", "insert", "end", "!"});
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "два", "два!"}));
}

TEST_F(BridgeTest, PercentInDataIsNotSubstitutedInCommands) {
    std::string got;
    std::string cmd = ip->command(tk::Command([&](const tk::CommandArgs& a) {
        got = a.at(0);
        return std::string();
    }));
    // list() keeps the command and its argument as two words of one script. Tk replaces %W in bind
    // scripts, and the value must arrive here without that.
    ip->call({"button", ".b", "-command", list({cmd, "100%W"})});
    ip->call({".b", "invoke"});
    EXPECT_EQ(got, "100%W");
}

using BridgeDeathTest = BridgeTest;

TEST_F(BridgeDeathTest, TclFromAnotherThreadAborts) {
    // This style runs the test binary anew for the child process instead of going on after a bare
    // fork, which suits a statement that starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread t([&] { ip->call({"set", "x", "1"}); });
            t.join();
        },
        "outside the Tk thread");
}

TEST(BridgeNoDisplay, TkInitFailsCleanlyWithoutDisplay) {
    EnvGuard no_display("DISPLAY", std::nullopt);
    // The second argument asks for Tk, which needs a display; with false the interpreter has Tcl
    // alone.
    EXPECT_THROW(tk::Interp(nullptr, true), tk::TkInitError);
    // A Tcl-only interpreter still works.
    tk::Interp tcl_only(nullptr, false);
    EXPECT_EQ(tcl_only.call({"expr", "1+2"}), "3");
}

}  // namespace
}  // namespace tp::test
