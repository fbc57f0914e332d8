#pragma once
// The saved-matches tab: one row per favourites entry with a delete button and, when the
// entry names a match of the list, a button that jumps to it. Tk thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "records/records.h"
#include "services/favorites.h"
#include "ui/widgets.h"

namespace tp {

class SavedTab {
public:
    struct Actions {
        std::function<void(const MatchRef&)> jump;
        std::function<void(const std::string&)> remove;
    };

    /// Shows the placeholder in `tab_saved` until the first render.
    SavedTab(tk::Interp& ip, std::string tab_saved, Actions actions);
    ~SavedTab();
    SavedTab(const SavedTab&) = delete;
    SavedTab& operator=(const SavedTab&) = delete;

    /// Rebuilds the rows from `entries`, resolved against `matches`.
    void render(const std::vector<std::string>& entries,
                const std::shared_ptr<const std::vector<MatchFull>>& matches);

    struct RowWidgets {
        std::string entry;
        std::string frame;
        std::string label;
        std::string btn_details;  // empty when the entry names no match of the list
        std::string btn_del;
    };

    std::string tab_saved;
    std::string saved_placeholder;
    std::unique_ptr<ScrollableFrame> frame;
    std::vector<RowWidgets> rows;
    std::string empty_label;

private:
    void _drop_commands();

    void _later(std::function<void()> fn);

    tk::Interp& ip_;
    Actions actions_;
    std::vector<std::string> commands_;
    std::vector<tk::TimerId> timers_;
};

}  // namespace tp
