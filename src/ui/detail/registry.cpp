#include "ui/detail/registry.h"

namespace tp {

std::string DetailRegistry::widget(const std::string& key) const {
    auto it = widgets_.find(key);
    return it == widgets_.end() ? std::string() : it->second;
}

bool DetailRegistry::_holds(const std::string& w, const std::vector<tk::Word>& options) const {
    for (std::size_t i = 0; i + 1 < options.size(); i += 2) {
        try {
            if (ip_.call({w, "cget", options[i]}) != tk::to_utf8(options[i + 1].obj())) return false;
        } catch (const std::exception&) {
            return false;
        }
    }
    return options.size() % 2 == 0;
}

void DetailRegistry::set(const std::string& key, const std::vector<tk::Word>& options) const {
    const std::string w = widget(key);
    if (w.empty()) return;
    // A widget that already shows these values is left alone: configuring it anyway makes Tk
    // measure its text and lay the panel out again.
    if (_holds(w, options)) return;
    std::vector<tk::Word> words{w, "configure"};
    words.insert(words.end(), options.begin(), options.end());
    try {
        ip_.call(words);
    } catch (const std::exception&) {
        // A rejected option leaves the widget as it was.
    }
}

void DetailRegistry::text(const std::string& key, const std::string& text,
                          const std::vector<tk::Word>& options) const {
    // Tk would take the last of two -text options; a clash is refused as a whole instead.
    for (std::size_t i = 0; i < options.size(); i += 2)
        if (tk::to_utf8(options[i].obj()) == "-text") return;
    std::vector<tk::Word> words{"-text", text};
    words.insert(words.end(), options.begin(), options.end());
    set(key, words);
}

void DetailRegistry::replace_text(const std::string& key, const std::string& text) const {
    const std::string w = widget(key);
    if (w.empty()) return;
    try {
        if (ip_.call({w, "get", "1.0", "end-1c"}) == text) return;
    } catch (const std::exception&) {
        // not a text widget: the calls below say so in their own way
    }
    ip_.try_call({w, "configure", "-state", "normal"});
    ip_.try_call({w, "delete", "1.0", "end"});
    ip_.try_call({w, "insert", "1.0", text});
    ip_.try_call({w, "configure", "-state", "disabled"});
}

}  // namespace tp
