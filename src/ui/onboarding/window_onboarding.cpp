// The window's operations of the help and About pages, the tour, the tip, the toast and the
// changelog: delegations to the objects that own them.

#include <exception>

#include "app/logging.h"
#include "app/paths.h"
#include "ui/onboarding/onboarding.h"
#include "ui/tabs/help_tab.h"
#include "ui/window.h"

namespace tp {

void ZaroduzodAro::_build_faq_tab() {
    help_tab = std::make_shared<HelpTab>(ip_, tab_faq);
    help_tab->build();
}

void ZaroduzodAro::_render_faq() {
    if (help_tab) help_tab->render();
}

void ZaroduzodAro::_build_about_tab() {
    about_tab = std::make_shared<AboutTab>(ip_, tab_about);
    about_tab->build();
}

void ZaroduzodAro::_open_faq() {
    ip_.try_call({notebook, "select", tab_faq});
    if (help_tab) ip_.try_call({"focus", help_tab->faq_text});
}

Onboarding& ZaroduzodAro::_onboarding() {
    if (!onboarding)
        onboarding = std::make_shared<Onboarding>(
            ip_, Onboarding::Options{headless, demo_mode, current_version, paths().SETTINGS_FILE});
    return *onboarding;
}

void ZaroduzodAro::_run_onboarding_if_needed() {
    // The last step of construction: nothing here may keep the window from starting.
    try {
        _onboarding().run_if_needed();
    } catch (const std::exception& e) {
        logger().error("Знакомство с программой не запущено: {}", e.what());
    }
}

Json ZaroduzodAro::_onboarding_state() { return _onboarding().state(); }

void ZaroduzodAro::_save_onboarding_state(const Json& state) { _onboarding().save_state(state); }

void ZaroduzodAro::_show_onboarding(int index) { _onboarding().show(index); }

void ZaroduzodAro::_maybe_show_daily_tip(Json& state) { _onboarding().maybe_show_daily_tip(state); }

void ZaroduzodAro::_show_toast(const std::string& message, int ms, const std::string& kind) {
    _onboarding().show_toast(message, ms, kind);
}

void ZaroduzodAro::_show_changelog() { _onboarding().show_changelog(); }

}  // namespace tp
