/*
 * Keeps a cache of written values in front of Tk. Keys resolve to widget paths through the map
 * shared with the caller, and set, text and configure funnel into one cached write, while
 * replace_text handles text widgets with its own content entry. The cache is indexed by path
 * rather than key, so two keys naming one widget share what is remembered.
 */
#include "ui/detail/registry.h"

#include <string_view>

namespace tp {

namespace {

// The view points into the word's Tcl object and is valid only while that object keeps its string
// form, so anything stored must be copied.
std::string_view tcl_string(const tk::Word& w) {
    int n = 0;
    const char* s = Tcl_GetStringFromObj(w.obj(), &n);
    return {s, static_cast<std::size_t>(n)};
}

}  // namespace

void DetailRegistry::add(const std::string& key, const std::string& widget) {
    widgets_[key] = widget;
    shown_.erase(widget);
}

std::string DetailRegistry::widget(const std::string& key) const {
    auto it = widgets_.find(key);
    return it == widgets_.end() ? std::string() : it->second;
}

void DetailRegistry::forget(const std::string& key) {
    auto it = widgets_.find(key);
    if (it != widgets_.end()) shown_.erase(it->second);
}

bool DetailRegistry::_holds(const std::string& w, const std::vector<tk::Word>& options) const {
    if (options.size() % 2 != 0) return false;  // Tk is to refuse it, as it always did
    auto it = shown_.find(w);
    if (it == shown_.end()) return false;
    const auto& held = it->second.options;
    // One differing or unknown option is enough to send the whole list to Tk again. Options not
    // mentioned in the call are not compared.
    for (std::size_t i = 0; i < options.size(); i += 2) {
        const std::string_view option = tcl_string(options[i]);
        const std::string_view value = tcl_string(options[i + 1]);
        bool found = false;
        for (const auto& [o, v] : held)
            if (o == option) {
                found = v == value;
                break;
            }
        if (!found) return false;
    }
    return true;
}

void DetailRegistry::configure(const std::string& w, const std::vector<tk::Word>& options) {
    // An unregistered key arrives here as an empty path and ends quietly.
    if (w.empty() || _holds(w, options)) return;
    std::vector<tk::Word> words{w, "configure"};
    words.insert(words.end(), options.begin(), options.end());
    try {
        ip_.call(words);
    } catch (const std::exception&) {
        // A rejected option leaves the widget as it was; what it holds is Tk's to say again.
        shown_.erase(w);
        return;
    }
    auto& held = shown_[w].options;
    // Recorded only after Tk accepted the call. The bound `i + 1` keeps an odd trailing option
    // from reading past the end.
    for (std::size_t i = 0; i + 1 < options.size(); i += 2) {
        const std::string_view option = tcl_string(options[i]);
        const std::string_view value = tcl_string(options[i + 1]);
        auto it = held.begin();
        while (it != held.end() && it->first != option) ++it;
        if (it == held.end())
            held.emplace_back(option, value);
        else
            it->second = value;
    }
}

void DetailRegistry::set(const std::string& key, const std::vector<tk::Word>& options) {
    configure(widget(key), options);
}

void DetailRegistry::text(const std::string& key, const std::string& text, const std::vector<tk::Word>& options) {
    // Tk would take the last of two -text options; a clash is refused as a whole instead.
    for (std::size_t i = 0; i < options.size(); i += 2)
        if (tcl_string(options[i]) == "-text") return;
    std::vector<tk::Word> words{"-text", text};
    words.insert(words.end(), options.begin(), options.end());
    set(key, words);
}

void DetailRegistry::replace_text(const std::string& key, const std::string& text) {
    const std::string w = widget(key);
    if (w.empty()) return;
    auto it = shown_.find(w);
    // Unknown content is an empty optional, which equals no string, so even an empty text is
    // written the first time.
    if (it != shown_.end() && it->second.content == text) return;
    bool done = ip_.try_call({w, "configure", "-state", "normal"});
    // A disabled text widget ignores delete and insert, hence the switch to normal first. The call
    // stands before `&& done` so that each step runs even if an earlier one failed.
    done = ip_.try_call({w, "delete", "1.0", "end"}) && done;
    done = ip_.try_call({w, "insert", "1.0", text}) && done;
    // Runs whatever happened before, so a failed write does not leave the widget editable. Its own
    // result does not affect whether the content is remembered.
    ip_.try_call({w, "configure", "-state", "disabled"});
    if (done)
        shown_[w].content = text;
    else if (it != shown_.end())
        it->second.content.reset();
}

}  // namespace tp
