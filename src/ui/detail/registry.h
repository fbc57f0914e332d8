#pragma once
// Writes to the detail panels' widgets by registry key. A key that is not registered, or an
// option the widget rejects, is skipped: a filler never fails on the registry.
//
// A registry remembers what it wrote and Tk took, per widget and option, and skips a write
// of the values a widget already holds without asking Tk: configuring a label anyway makes
// Tk measure its text and lay the panel out again. What it remembers is only ever what it
// wrote itself, so a widget written some other way must be forgotten (forget) before this
// registry writes it again; a widget registered anew starts forgotten.

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ui/tk/interp.h"

namespace tp {

class DetailRegistry {
public:
    DetailRegistry(tk::Interp& ip, std::map<std::string, std::string>& widgets)
        : ip_(ip), widgets_(widgets) {}
    DetailRegistry(const DetailRegistry&) = delete;
    DetailRegistry& operator=(const DetailRegistry&) = delete;

    void add(const std::string& key, const std::string& widget);
    /// The widget under `key`, or an empty text.
    std::string widget(const std::string& key) const;
    /// Configures the widget with `options` (option, value, option, value ...).
    void set(const std::string& key, const std::vector<tk::Word>& options);
    /// The same with "-text" `text` first; a "-text" among `options` clashes and changes nothing.
    void text(const std::string& key, const std::string& text, const std::vector<tk::Word>& options = {});
    /// Replaces the whole content of a read-only text widget.
    void replace_text(const std::string& key, const std::string& text);
    /// set() for a widget of the panel by its path, registered or not.
    void configure(const std::string& widget, const std::vector<tk::Word>& options);
    /// Drops what this registry remembers of the widget under `key`.
    void forget(const std::string& key);

private:
    struct Shown {
        std::vector<std::pair<std::string, std::string>> options;  // Tcl's own string forms
        std::optional<std::string> content;                         // a text widget's
    };
    /// Whether this registry last wrote every option's value to widget `w`.
    bool _holds(const std::string& w, const std::vector<tk::Word>& options) const;

    tk::Interp& ip_;
    std::map<std::string, std::string>& widgets_;
    std::unordered_map<std::string, Shown> shown_;
};

}  // namespace tp
