#pragma once
// Writes to the detail panels' widgets by registry key. A key that is not registered, or an
// option the widget rejects, is skipped: a filler never fails on the registry.

#include <map>
#include <string>
#include <vector>

#include "ui/tk/interp.h"

namespace tp {

class DetailRegistry {
public:
    DetailRegistry(tk::Interp& ip, std::map<std::string, std::string>& widgets)
        : ip_(ip), widgets_(widgets) {}

    void add(const std::string& key, const std::string& widget) { widgets_[key] = widget; }
    /// The widget under `key`, or an empty text.
    std::string widget(const std::string& key) const;
    /// Configures the widget with `options` (option, value, option, value ...).
    void set(const std::string& key, const std::vector<tk::Word>& options) const;
    /// The same with "-text" `text` first; a "-text" among `options` clashes and changes nothing.
    void text(const std::string& key, const std::string& text,
              const std::vector<tk::Word>& options = {}) const;
    /// Replaces the whole content of a read-only text widget.
    void replace_text(const std::string& key, const std::string& text) const;

private:
    /// Whether widget `w` already has every option's value.
    bool _holds(const std::string& w, const std::vector<tk::Word>& options) const;
    tk::Interp& ip_;
    std::map<std::string, std::string>& widgets_;
};

}  // namespace tp
