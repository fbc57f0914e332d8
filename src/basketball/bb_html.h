#pragma once
// A lenient HTML document with the small CSS selector subset the site readers use: class,
// tag, tag-and-class and attribute-equality compounds, and comma groups (answered in document
// order). Element text follows the readers' rule: text nodes trimmed, empty pieces dropped,
// joined with one blank, without comments and script/style/template/rt/rp content.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

namespace tp {

struct XmlApi;

using HtmlNode = const _xmlNode*;

class HtmlDocument {
public:
    /// Parses a whole page; malformed markup is repaired, never an error. An empty or
    /// unparsable text gives a document without elements. Throws std::runtime_error when the
    /// parser library cannot be loaded (`api`: the program's unless a test names another).
    explicit HtmlDocument(std::string_view html);
    HtmlDocument(std::string_view html, const XmlApi& api);
    ~HtmlDocument();
    HtmlDocument(const HtmlDocument&) = delete;
    HtmlDocument& operator=(const HtmlDocument&) = delete;

    /// The root element, or nullptr.
    HtmlNode root() const;

    /// Every element below `scope` (the whole document when nullptr) matching the selector,
    /// in document order. Throws std::invalid_argument for a selector outside the subset.
    std::vector<HtmlNode> select(std::string_view selector, HtmlNode scope = nullptr) const;
    /// The first such element, or nullptr.
    HtmlNode select_one(std::string_view selector, HtmlNode scope = nullptr) const;

private:
    const XmlApi* xml_ = nullptr;
    _xmlDoc* doc_ = nullptr;
};

/// The element's text by the readers' rule (see above); of the whole document for its root.
std::string html_text(HtmlNode node);
/// The same text without the subtrees of the `left_out` elements.
std::string html_text_except(HtmlNode node, const std::vector<HtmlNode>& left_out);
/// The attribute's value, nullopt when absent.
std::optional<std::string> html_attr(HtmlNode node, const char* name);
/// Whether the element's "class" attribute lists `cls` as one of its tokens.
bool html_has_class(HtmlNode node, std::string_view cls);

/// The XPath of a selector, relative to a context node (".//..." per compound, joined by "|").
std::string css_to_xpath(std::string_view selector);

/// Loads and initialises the parser library once per process; every entry point calls it.
/// Throws std::runtime_error when the library cannot be loaded.
void html_init_once();

}  // namespace tp
