// The window's side of the settings and accuracy tabs: building them and the operations
// other code calls by name, each handed to the tab's object.

#include <stdexcept>

#include "app/logging.h"
#include "app/paths.h"
#include "app/settings.h"
#include "ui/tabs/accuracy_tab.h"
#include "ui/tabs/restart.h"
#include "ui/tabs/settings_tab.h"
#include "ui/window.h"

namespace tp {

// Wires the two tabs to the window through callbacks that capture a bare `this`, so none may run
// once the window is gone. Save and reset requests from the settings tab come back through the
// window to `settings_tab`, which is set only after the tab's constructor returns.
void ZaroduzodAro::_build_settings_tab() {
    SettingsTab::Hooks hooks;
    hooks.check_updates = [this]() { _manual_update_check(); };
    hooks.save = [this]() { _save_settings(); };
    hooks.reset = [this]() { _reset_settings(); };
    hooks.notify = [this](const std::string& kind, const std::string& title,
                          const std::string& message) { _notify(kind, title, message); };
    settings_tab = std::make_shared<SettingsTab>(ip_, tab_settings, SETTINGS,
                                                 paths().SETTINGS_FILE, std::move(hooks));
}

void ZaroduzodAro::_save_settings() { settings_tab->save(); }
void ZaroduzodAro::_reset_settings() { settings_tab->reset(); }

void ZaroduzodAro::_restart_app() {
    try {
        std::string error;
        // Built before anything closes: without a command the window stays open and the user sees
        // the reason.
        std::optional<RestartCommand> command = restart_command(&error);
        if (!command) throw std::runtime_error(error);
        request_restart(std::move(*command));
        // A failed close has its own handler, so it is not reported as a failed restart;
        // destroying Tk's root window takes the remaining widgets down instead.
        try {
            _on_close();
        } catch (const std::exception& e) {
            logger().error("Ошибка закрытия перед перезапуском: {}", e.what());
            ip_.try_call({"destroy", "."});
        }
    } catch (const std::exception& e) {
        logger().error("Не удалось перезапустить: {}", e.what());
        _notify("error", "Ошибка", std::string("Не удалось перезапустить программу: ") + e.what());
    }
}

void ZaroduzodAro::_build_accuracy_tab() {
    accuracy_tab = std::make_shared<AccuracyTab>(
        ip_, tab_accuracy, gui_queue,
        [this](const std::string& kind, const std::string& title, const std::string& message) {
            _notify(kind, title, message);
        },
        headless);
}

// Neither call checks the pointer, so `_build_accuracy_tab()` must have run first.
void ZaroduzodAro::_refresh_accuracy_tab() { accuracy_tab->refresh(); }
void ZaroduzodAro::_export_metrics_csv() { accuracy_tab->export_csv(); }

}  // namespace tp
