#pragma once
// The settings tab: ten editors bound to Tk variables, filled from SETTINGS once when the
// tab is built, and the save and reset actions behind its buttons. Tk thread only.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "ui/tk/interp.h"
#include "ui/widgets.h"

namespace tp {

class Settings;

class SettingsTab {
public:
    struct Hooks {
        std::function<void()> check_updates;  // the update button
        std::function<void()> save;           // the save button
        std::function<void()> reset;          // the reset button
        std::function<void(const std::string&, const std::string&, const std::string&)> notify;
    };

    /// Builds the form inside the page `page` from `settings`; the save writes `file`.
    SettingsTab(tk::Interp& ip, std::string page, Settings& settings,
                std::filesystem::path file, Hooks hooks);
    ~SettingsTab();
    SettingsTab(const SettingsTab&) = delete;
    SettingsTab& operator=(const SettingsTab&) = delete;

    /// Reads the ten editors and saves them; an unreadable editor text stores nothing.
    void save();
    /// Puts the defaults into the editors; stores nothing.
    void reset();

    /// The global Tcl variable of a form field ("home_adv_var" -> "::tp_home_adv_var").
    static std::string variable(std::string_view field);

    std::string settings_scroll;
    /// The scrolling canvas inside it (the mouse wheel over it scrolls the form).
    std::string settings_canvas;
    std::string btn_check_updates_settings, btn_save, btn_reset, version_lbl;
    /// Field name -> its editor (slider, spin box or check button).
    std::map<std::string, std::string> controls;
    /// Field name -> the value label beside a slider.
    std::map<std::string, std::string> value_labels;

private:
    tk::Interp& ip_;
    Settings& settings_;
    std::filesystem::path file_;
    Hooks hooks_;
    std::unique_ptr<ScrollableFrame> scroll_;
};

}  // namespace tp
