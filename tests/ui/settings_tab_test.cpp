// The settings tab in the real window: the form filled from the settings, real clicks and
// keys on its editors and buttons, the file and the engine afterwards, and the restart.

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/version.h"
#include "app/paths.h"
#include "app/settings.h"
#include "football/engine.h"
#include "platform/spawn.h"
#include "records/json.h"
#include "tabs_support.h"
#include "ui/tabs/restart.h"
#include "ui/tabs/settings_form.h"
#include "ui/tabs/settings_tab.h"
#include "ui_support.h"

namespace tp::test {
namespace {

namespace fs = std::filesystem;

class SettingsTabTest : public ::testing::Test {
protected:
    void SetUp() override {
        shared_private_xvfb();
        set_paths_for_test(dir.path());
        ENGINE.set_home_advantage(1.12);
    }
    void TearDown() override {
        close_window();
        ENGINE.set_home_advantage(1.12);
        SETTINGS.replace(DEFAULT_SETTINGS());
    }

    /// A settings file of a returning user who has had today's tip (no tour window or toast
    /// over the form), with `members` beside the "onboarding" object.
    void settings_file(const std::string& members) {
#pragma GCC diagnostic push
        // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
        write_file(paths().SETTINGS_FILE, "{" + onboarding() + (members.empty() ? "" : ", ") + members + "}");
#pragma GCC diagnostic pop
    }
    static std::string onboarding() {
        return "\"onboarding\": {\"tour_done\": true, \"last_tip\": \"" + local_day(0) + "\"}";
    }

    /// What start-up does: the settings file merged over the defaults, then the window.
    ZaroduzodAro& open_window() {
        SETTINGS.replace(load_settings());
        ip = std::make_unique<tk::Interp>(nullptr, true);
        win = std::make_unique<ZaroduzodAro>(*ip, WindowOptions{});
        win->set_notice_presenter([this](const Notice& n) { notices.push_back(n); });
        win->_flush_notifies();
        ip->call({win->notebook, "select", win->tab_settings});
        ip->update();
        return *win;
    }
    void close_window() {
        win.reset();
        if (ip) ip->try_call({"destroy", "."});
        ip.reset();
    }
    SettingsTab& tab() { return *win->settings_tab; }
    std::string var(std::string_view field) { return ip->get_var(SettingsTab::variable(field)); }
    std::string control(std::string_view field) { return tab().controls.at(std::string(field)); }

    /// What each editor shows, read from the widgets themselves, in field order.
    std::vector<double> shown() {
        std::vector<double> out;
        for (const SettingField& f : SETTINGS_FORM_FIELDS) {
            const std::string w = control(f.field);
            if (f.kind == SettingKind::Flag)
                out.push_back(ip->call({w, "instate", "selected"}) == "1" ? 1.0 : 0.0);
            else
                out.push_back(std::stod(ip->call({w, "get"})));
        }
        return out;
    }
    void click_and_wait_for_notice(const std::string& button) {
        const std::size_t before = notices.size();
        click_widget(*ip, button);
        ASSERT_TRUE(pump_until(*ip, [&] { return notices.size() > before; }))
            << "no notice after clicking " << button;
    }
    /// Replaces the spin box text by real key presses.
    void type_workers(const std::string& text) {
        const std::string spin = control("max_workers_var");
        xdotool(*ip, pointer_at(widget_point(*ip, spin, 10)) + " click 1");
        xdotool(*ip, "key --delay 20 End BackSpace BackSpace BackSpace BackSpace BackSpace");
        xdotool(*ip, "type --delay 20 '" + text + "'");
        ASSERT_TRUE(pump_until(*ip, [&] { return ip->call({spin, "get"}) == text; }))
            << "the spin box reads " << ip->call({spin, "get"});
    }

    TempDir dir;
    std::unique_ptr<tk::Interp> ip;
    std::unique_ptr<ZaroduzodAro> win;
    std::vector<Notice> notices;
};

TEST_F(SettingsTabTest, AFreshDataFolderShowsTheDefaultsInEveryEditor) {
    open_window();
    EXPECT_EQ(shown(), (std::vector<double>{1.12, 20, 0.9, 0.7, 0.3, 1, 1, 1, 1, 1}));
    for (const char* field : {"home_adv_var", "decay_var", "ens_adv_var", "ens_emp_var"})
        EXPECT_DOUBLE_EQ(std::stod(ip->call({tab().value_labels.at(field), "cget", "-text"})),
                         std::stod(var(field)))
            << field;
    EXPECT_EQ(ip->call({tab().version_lbl, "cget", "-text"}), "Версия: " + std::string(APP_VERSION));
    EXPECT_EQ(ip->call({tab().btn_check_updates_settings, "cget", "-text"}), "🔍 Проверить обновления");
    EXPECT_EQ(ip->call({tab().btn_save, "cget", "-text"}), "💾 Сохранить настройки");
    EXPECT_EQ(ip->call({tab().btn_reset, "cget", "-text"}), "⟳ Сбросить настройки");
    EXPECT_EQ(ip->call({control("auto_update_var"), "cget", "-text"}), "Проверять обновления при запуске");
    // The window writes its own interface preferences ("ui") shortly after every start, on a
    // loaded machine maybe already; the form adds nothing of its own to the file.
    if (fs::exists(paths().SETTINGS_FILE)) {
        EXPECT_EQ(settings_but_ui(read_file(paths().SETTINGS_FILE)), "{}") << "building the form writes nothing";
    }
}

TEST_F(SettingsTabTest, TheFilesValuesAreShownCoercedToTheEditors) {
    settings_file(R"("HOME_ADVANTAGE": 1.3, "MAX_WORKERS": 500, "DECAY_FACTOR": "fast",
                   "ENSEMBLE_WEIGHT_ADVANCED": 0.5, "ENSEMBLE_WEIGHT_EMPIRICAL": NaN,
                   "CALIBRATION_ENABLED": false, "AUTO_UPDATE_CHECK": false,
                   "ADAPTIVE_WORKERS": "no")");
    open_window();
    // 500 is clamped to the spin box, a text and NaN fall back to their defaults, and a
    // text where a switch belongs too.
    EXPECT_EQ(shown(), (std::vector<double>{1.3, 50, 0.9, 0.5, 0.3, 1, 1, 0, 1, 0}));
}

TEST_F(SettingsTabTest, LettersInTheSpinBoxGiveAnErrorAndLeaveFileAndSettingsAlone) {
    settings_file(R"("HOME_ADVANTAGE": 1.3, "MAX_WORKERS": 9)");
    const std::string before = read_file(paths().SETTINGS_FILE);
    open_window();
    // A slider moved first: with the letters behind it, it must not reach the settings either.
    ip->set_var(SettingsTab::variable("home_adv_var"), 1.4);
    type_workers("abc");
    click_and_wait_for_notice(tab().btn_save);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, "error");
    EXPECT_EQ(notices[0].title, "Настройки");
    EXPECT_NE(notices[0].message.find("Max Workers"), std::string::npos) << notices[0].message;
    // Only the window's own interface preferences may have been written meanwhile.
    EXPECT_EQ(settings_but_ui(read_file(paths().SETTINGS_FILE)), settings_but_ui(before));
    EXPECT_EQ(SETTINGS.get("HOME_ADVANTAGE"), 1.3);
    EXPECT_EQ(SETTINGS.get("MAX_WORKERS"), 9);
    EXPECT_DOUBLE_EQ(ENGINE.home_advantage(), 1.12);
}

TEST_F(SettingsTabTest, ASavedValueReachesTheEngineAndSurvivesARestartOfTheWindow) {
    settings_file(R"("ui": {"scale": 1.1})");
    open_window();
    // Drag the home-advantage slider to the right with the mouse.
    const std::string scale = control("home_adv_var");
    const std::vector<std::string> knob = ip->call_list({scale, "coords", 1.12});
    ASSERT_EQ(knob.size(), 2u);
    const int from_x = std::stoi(ip->call({"winfo", "rootx", scale})) + std::stoi(knob[0]);
    const int from_y = std::stoi(ip->call({"winfo", "rooty", scale})) + std::stoi(knob[1]);
    xdotool(*ip, pointer_at({from_x, from_y}) + " mousedown 1 " + pointer_at({from_x + 40, from_y}) +
                     " mouseup 1");
    ASSERT_TRUE(pump_until(*ip, [&] { return std::stod(var("home_adv_var")) > 1.12; }))
        << "the slider reads " << var("home_adv_var");
    const double dragged = std::stod(var("home_adv_var"));
    EXPECT_LE(dragged, 1.5);
    EXPECT_DOUBLE_EQ(std::stod(ip->call({tab().value_labels.at("home_adv_var"), "cget", "-text"})),
                     dragged)
        << "the green value label follows the slider";
    type_workers("7");
    click_widget(*ip, control("calibration_var"));
    ASSERT_TRUE(pump_until(*ip, [&] { return var("calibration_var") == "0"; }));

    click_and_wait_for_notice(tab().btn_save);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], (Notice{"info", "Настройки", std::string(SETTINGS_SAVED_TEXT)}));
    EXPECT_DOUBLE_EQ(ENGINE.home_advantage(), dragged);
    std::optional<Json> on_disk = json_try_parse(read_file(paths().SETTINGS_FILE));
    ASSERT_TRUE(on_disk);
    EXPECT_DOUBLE_EQ((*on_disk)["HOME_ADVANTAGE"].get<double>(), dragged);
    EXPECT_EQ((*on_disk)["MAX_WORKERS"], 7);
    EXPECT_EQ((*on_disk)["CALIBRATION_ENABLED"], false);
    EXPECT_EQ((*on_disk)["ui"]["scale"], 1.1) << "the stored zoom stays";
#pragma GCC diagnostic push
    // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
    EXPECT_EQ((*on_disk)["onboarding"], Json::parse("{" + onboarding() + "}")["onboarding"]);
#pragma GCC diagnostic pop

    close_window();
    notices.clear();
    open_window();
    const std::vector<double> after = shown();
    EXPECT_DOUBLE_EQ(after[0], dragged);
    EXPECT_EQ(after[1], 7);
    EXPECT_EQ(after[7], 0);
    if (const char* keep = std::getenv("TP_KEEP_SCREENSHOTS"); keep && *keep) {
        screenshot_root(*ip, fs::path(keep) / "settings-tab.png");
    }
}

TEST_F(SettingsTabTest, ResetShowsTheDefaultsAndWritesNothing) {
    settings_file(R"("HOME_ADVANTAGE": 1.4, "MAX_WORKERS": 3, "DECAY_FACTOR": 0.6,
                   "MOTIVATION_FACTOR_ENABLED": false, "AUTO_UPDATE_CHECK": false)");
    const std::string before = read_file(paths().SETTINGS_FILE);
    open_window();
    ASSERT_EQ(shown(), (std::vector<double>{1.4, 3, 0.6, 0.7, 0.3, 0, 1, 1, 1, 0}));
    click_and_wait_for_notice(tab().btn_reset);
    EXPECT_EQ(notices.back(), (Notice{"info", "Настройки", std::string(SETTINGS_RESET_TEXT)}));
    EXPECT_EQ(shown(), (std::vector<double>{1.12, 20, 0.9, 0.7, 0.3, 1, 1, 1, 1, 1}));
    // The window keeps its interface preferences ("ui") in the same file on a timer of its
    // own; everything else must be as it was.
    auto without_ui = [](const std::string& text) {
        Json v = json_parse(text);
        v.erase("ui");
        return json_dump(v);
    };
    EXPECT_EQ(without_ui(read_file(paths().SETTINGS_FILE)), without_ui(before));
    EXPECT_EQ(SETTINGS.get("HOME_ADVANTAGE"), 1.4);
    EXPECT_EQ(SETTINGS.get("AUTO_UPDATE_CHECK"), false);
}

TEST_F(SettingsTabTest, AnUnwritableDataFolderGivesAnErrorBoxNamingTheFailure) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::function<void()> undo;
    };
    const fs::path folder = paths().SETTINGS_FILE.parent_path();
    std::vector<Case> cases;
    // Root writes into a read-only folder anyway, so that row needs an ordinary user.
    if (::geteuid() != 0)
        cases.push_back({"read-only data folder",
                         [&] { fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec); },
                         [&] { fs::permissions(folder, fs::perms::owner_all); }});
    cases.push_back({"a folder where the settings file belongs",
                     [&] {
                         fs::remove(paths().SETTINGS_FILE);
                         fs::create_directories(paths().SETTINGS_FILE);
                     },
                     [&] { fs::remove_all(paths().SETTINGS_FILE); }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notices.clear();
        settings_file("");
        open_window();
        c.prepare();
        type_workers("12");
        click_and_wait_for_notice(tab().btn_save);
        c.undo();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].kind, "error");
        EXPECT_EQ(notices[0].title, "Ошибка");
        EXPECT_EQ(notices[0].message.rfind(SETTINGS_SAVE_FAILED_PREFIX, 0), 0u) << notices[0].message;
        EXPECT_NE(notices[0].message.find(paths().SETTINGS_FILE.string()), std::string::npos)
            << notices[0].message;
        EXPECT_EQ(SETTINGS.get("MAX_WORKERS"), 20) << "memory keeps agreeing with the file";
        close_window();
    }
}

TEST_F(SettingsTabTest, TheUpdateButtonStartsTheWindowsCheckAndStaysEnabled) {
    // No repository is configured, so the check asks nobody and answers at once.
    settings_file("");
    open_window();
    const std::string status = win->status_lbl;
    ip->call({status, "configure", "-text", "—"});  // whatever it said before, not "Готов"
    click_widget(*ip, tab().btn_check_updates_settings);
    ASSERT_TRUE(pump_until(*ip, [&] { return ip->call({status, "cget", "-text"}) == "Готов"; }, kWaitMs))
        << ip->call({status, "cget", "-text"});
    EXPECT_FALSE(notices.empty()) << "the manual check always answers";
    EXPECT_EQ(notices.front().title, "Обновления");
    EXPECT_EQ(ip->call({tab().btn_check_updates_settings, "instate", "disabled"}), "0");
}

TEST_F(SettingsTabTest, RestartClosesTheWindowAndLeavesTheNewStartToTheEntry) {
    settings_file("");
    open_window();
    ASSERT_FALSE(take_restart_request());
    win->_restart_app();
    ip->update();
    EXPECT_TRUE(win->_stop_event.is_set()) << "the close sequence ran";
    EXPECT_FALSE(ip->main_window_exists());
    std::optional<RestartCommand> request = take_restart_request();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->program, platform::executable_path());
    std::vector<std::string> own = platform::own_command_line();
    ASSERT_FALSE(own.empty());
    own[0] = fs::absolute(own[0]).string();
    EXPECT_EQ(request->argv, own);
    EXPECT_FALSE(take_restart_request()) << "a request is taken once";
}

// The tab on its own, in a page lower than the form: its buttons reach their hooks by real
// clicks, and the wheel brings the foot of the form into view.
class SettingsTabAlone : public ::testing::Test {
protected:
    void SetUp() override {
        shared_private_xvfb();
        set_paths_for_test(dir.path());
        settings.replace(DEFAULT_SETTINGS());
        ip = std::make_unique<tk::Interp>(nullptr, true);
        ip->call({"wm", "geometry", ".", "700x260+0+0"});
        ip->call({"frame", ".page", "-background", "#15161f"});
        ip->call({"pack", ".page", "-fill", "both", "-expand", 1});
        SettingsTab::Hooks hooks;
        hooks.check_updates = [this] { ++checks; };
        hooks.save = [this] { ++saves; };
        hooks.reset = [this] { ++resets; };
        hooks.notify = [](const std::string&, const std::string&, const std::string&) {};
        tab = std::make_unique<SettingsTab>(*ip, ".page", settings, dir / "settings.json", hooks);
        // The page is mapped and laid out: the form's first button shows in its scroll area.
        ASSERT_TRUE(wait_for(*ip, [&] {
            sync_x(*ip);
            return ip->call({"winfo", "viewable", tab->btn_check_updates_settings}) == "1" &&
                   on_screen(tab->btn_check_updates_settings);
        }, "the settings form laid out on screen"));
    }
    void TearDown() override {
        tab.reset();
        ip->try_call({"destroy", "."});
        ip.reset();
    }
    bool on_screen(const std::string& w) {
        const int top = std::stoi(ip->call({"winfo", "rooty", tab->settings_scroll}));
        const int bottom = top + std::stoi(ip->call({"winfo", "height", tab->settings_scroll}));
        const int y = std::stoi(ip->call({"winfo", "rooty", w}));
        return y >= top && y + 10 <= bottom;
    }

    TempDir dir;
    Settings settings;
    std::unique_ptr<tk::Interp> ip;
    std::unique_ptr<SettingsTab> tab;
    int checks = 0, saves = 0, resets = 0;
};

TEST_F(SettingsTabAlone, AShortPageScrollsToTheButtonsThatReachTheirActions) {
    ASSERT_TRUE(on_screen(tab->btn_check_updates_settings));
    ASSERT_FALSE(on_screen(tab->btn_reset)) << "the form is taller than the page";
    click_widget(*ip, tab->btn_check_updates_settings);
    EXPECT_EQ(checks, 1);
    // Over the canvas itself, right of the form (the form keeps its natural width).
    const std::string canvas = tab->settings_canvas;
    const ScreenPoint mid =
        widget_point(*ip, canvas, std::stoi(ip->call({"winfo", "width", canvas})) - 20);
    for (int i = 0; i < 12 && !on_screen(tab->btn_reset); ++i) xdotool(*ip, pointer_at(mid) + " click 5");
    ASSERT_TRUE(on_screen(tab->btn_reset)) << "the wheel scrolls the form";
    ASSERT_TRUE(on_screen(tab->btn_save));
    click_widget(*ip, tab->btn_save);
    click_widget(*ip, tab->btn_reset);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(checks, 1);
}

}  // namespace
}  // namespace tp::test
