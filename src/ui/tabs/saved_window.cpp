// The window's side of the favourites: the store, the tab and the save button's action.

#include "app/logging.h"
#include "app/paths.h"
#include "ui/detail/football_view.h"
#include "ui/input/input_area.h"
#include "ui/window.h"

namespace tp {

// Creates the store first, then the tab whose buttons call back into this window, then the message
// box hook. It has to run before _load_favorites or _refresh_saved, which use the store and the
// tab without a null check.
void ZaroduzodAro::_build_saved_tab() {
    favorites = std::make_unique<FavoritesStore>(paths().FAVORITES_FILE);
    SavedTab::Actions actions;
    actions.jump = [this](const MatchRef& m) { _jump_to_match(m); };
    actions.remove = [this](const std::string& e) { _remove_favorite(e); };
    saved_tab = std::make_unique<SavedTab>(ip_, tab_saved, std::move(actions));
    favorites_message_box = [this](const Notice& n) {
        ip_.call({"tk_messageBox", "-parent", ".", "-type", "ok", "-icon", message_box_icon(n.kind),
                  "-title", n.title, "-message", n.message});
        // tk_messageBox returns only once the user has closed it, so the focus is put back after
        // the dialog has gone.
        if (input) input->ensure_visible_focus();
    };
}

void ZaroduzodAro::_load_favorites() {
    favorites->load();
    _refresh_saved();
}

void ZaroduzodAro::_save_favorites() {
    if (favorites) favorites->save();  // a failure is logged by the store
}

void ZaroduzodAro::_refresh_saved() { saved_tab->render(favorites->entries(), matches); }

void ZaroduzodAro::_save_match(const MatchRef& match) {
    if (!match) return;
    FavoritesSaveResult r;
    // The file is written only when add returns true; otherwise r keeps its default state, and
    // that decides the message below.
    if (favorites->add(favourite_entry(match->basic))) r = favorites->save();
    // The tab is redrawn before the blocking message box opens, and also after a failed save.
    _refresh_saved();
    if (!favorites_message_box) return;
    if (r.ok)
        favorites_message_box({"info", "Избранное", "Сохранено"});
    else
        favorites_message_box({"error", "Избранное", "Не удалось сохранить избранное: " + r.error});
}

void ZaroduzodAro::_remove_favorite(const std::string& entry) {
    // An entry the store did not remove causes neither a write nor a redraw.
    if (!favorites->remove(entry)) return;
    favorites->save();
    _refresh_saved();
}

}  // namespace tp
