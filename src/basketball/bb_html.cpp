#include "basketball/bb_html.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "basketball/bb_text.h"
#include "basketball/xml_api.h"

namespace tp {

namespace {

const xmlChar* _x(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
const char* _c(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

bool _ident_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// An XPath string literal for a value from a selector (no value here holds both quote kinds).
std::string _xpath_literal(std::string_view v) {
    if (v.find('\'') == std::string_view::npos) return "'" + std::string(v) + "'";
    if (v.find('"') == std::string_view::npos) return "\"" + std::string(v) + "\"";
    throw std::invalid_argument("selector value with both quote kinds");
}

std::string _compound_to_xpath(std::string_view sel) {
    std::size_t i = 0;
    auto ident = [&]() {
        const std::size_t b = i;
        while (i < sel.size() && _ident_char(sel[i])) ++i;
        if (i == b) throw std::invalid_argument("bad selector: " + std::string(sel));
        return std::string(sel.substr(b, i - b));
    };
    std::string tag = "*";
    if (i < sel.size() && _ident_char(sel[i])) tag = ident();
    std::string preds;
    auto add = [&](const std::string& p) { preds += preds.empty() ? p : " and " + p; };
    while (i < sel.size()) {
        if (sel[i] == '.') {
            ++i;
            add("contains(concat(' ', normalize-space(@class), ' '), ' " + ident() + " ')");
        } else if (sel[i] == '[') {
            ++i;
            const std::string name = ident();
            if (i < sel.size() && sel[i] == ']') {
                ++i;
                add("@" + name);
                continue;
            }
            if (i >= sel.size() || sel[i] != '=') throw std::invalid_argument("bad selector: " + std::string(sel));
            ++i;
            std::string value;
            if (i < sel.size() && (sel[i] == '"' || sel[i] == '\'')) {
                const char q = sel[i++];
                const std::size_t end = sel.find(q, i);
                if (end == std::string_view::npos) throw std::invalid_argument("bad selector: " + std::string(sel));
                value = std::string(sel.substr(i, end - i));
                i = end + 1;
            } else {
                value = ident();
            }
            if (i >= sel.size() || sel[i] != ']') throw std::invalid_argument("bad selector: " + std::string(sel));
            ++i;
#pragma GCC diagnostic push
            // GCC 12 -O3 false positive in libstdc++'s string copy (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
            add("@" + name + "=" + _xpath_literal(value));
#pragma GCC diagnostic pop
        } else {
            throw std::invalid_argument("unsupported selector: " + std::string(sel));
        }
    }
    return ".//" + tag + (preds.empty() ? "" : "[" + preds + "]");
}

bool _skipped_element(const xmlNode* n) {
    static constexpr const char* kSkipped[] = {"script", "style", "template", "rt", "rp"};
    for (const char* name : kSkipped) {
        if (xml_api().strcasecmp(n->name, _x(name)) == 0) return true;
    }
    return false;
}

void _collect_text(const xmlNode* n, std::string& out, const std::vector<HtmlNode>* left_out = nullptr) {
    for (const xmlNode* c = n->children; c != nullptr; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
            if (c->content == nullptr) continue;
            const std::string piece = bb_strip(_c(c->content));
            if (piece.empty()) continue;
            if (!out.empty()) out += ' ';
            out += piece;
        } else if (c->type == XML_ELEMENT_NODE) {
            if (_skipped_element(c)) continue;
            if (left_out && std::find(left_out->begin(), left_out->end(), c) != left_out->end()) continue;
            _collect_text(c, out, left_out);
        }
    }
}

}  // namespace

void html_init_once() { require_xml(); }

std::string css_to_xpath(std::string_view selector) {
    std::string out;
    std::size_t start = 0;
    while (start <= selector.size()) {
        std::size_t comma = selector.find(',', start);
        if (comma == std::string_view::npos) comma = selector.size();
        std::string_view part = selector.substr(start, comma - start);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        if (part.empty()) throw std::invalid_argument("empty selector");
        if (!out.empty()) out += " | ";
        out += _compound_to_xpath(part);
        start = comma + 1;
    }
    return out;
}

HtmlDocument::HtmlDocument(std::string_view html) : HtmlDocument(html, xml_api()) {}

HtmlDocument::HtmlDocument(std::string_view html, const XmlApi& api) : xml_(&require_xml(api)) {
    if (html.empty()) return;
    // The site serves UTF-8; malformed input is repaired, and nothing is printed or fetched.
    doc_ = xml_->html_read_memory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                          HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                              HTML_PARSE_COMPACT);
}

HtmlDocument::~HtmlDocument() {
    if (doc_ != nullptr) xml_->free_doc(doc_);
}

HtmlNode HtmlDocument::root() const { return doc_ != nullptr ? xml_->doc_root(doc_) : nullptr; }

std::vector<HtmlNode> HtmlDocument::select(std::string_view selector, HtmlNode scope) const {
    const std::string xpath = css_to_xpath(selector);
    std::vector<HtmlNode> out;
    if (doc_ == nullptr) return out;
    xmlXPathContextPtr ctx = xml_->xpath_new_context(doc_);
    if (ctx == nullptr) return out;
    // Relative to the scope element, or to the document node for the whole page.
    ctx->node = scope != nullptr ? const_cast<xmlNode*>(scope) : reinterpret_cast<xmlNode*>(doc_);
    xmlXPathObjectPtr res = xml_->xpath_eval(_x(xpath.c_str()), ctx);
    if (res != nullptr && res->nodesetval != nullptr) {
        for (int i = 0; i < res->nodesetval->nodeNr; ++i) out.push_back(res->nodesetval->nodeTab[i]);
    }
    if (res != nullptr) xml_->xpath_free_object(res);
    xml_->xpath_free_context(ctx);
    return out;
}

HtmlNode HtmlDocument::select_one(std::string_view selector, HtmlNode scope) const {
    const auto all = select(selector, scope);
    return all.empty() ? nullptr : all.front();
}

std::string html_text(HtmlNode node) {
    std::string out;
    if (node != nullptr) _collect_text(node, out);
    return out;
}

std::string html_text_except(HtmlNode node, const std::vector<HtmlNode>& left_out) {
    std::string out;
    if (node != nullptr) _collect_text(node, out, &left_out);
    return out;
}

std::optional<std::string> html_attr(HtmlNode node, const char* name) {
    if (node == nullptr) return std::nullopt;
    const XmlApi& xml = xml_api();
    xmlChar* v = xml.get_prop(node, _x(name));
    if (v == nullptr) return std::nullopt;
    std::string out = _c(v);
    xml.free(v);
    return out;
}

bool html_has_class(HtmlNode node, std::string_view cls) {
    const auto classes = html_attr(node, "class");
    if (!classes) return false;
    std::size_t i = 0;
    const std::string& s = *classes;
    while (i < s.size()) {
        while (i < s.size() && std::strchr(" \t\n\r\f", s[i]) != nullptr) ++i;
        std::size_t e = i;
        while (e < s.size() && std::strchr(" \t\n\r\f", s[e]) == nullptr) ++e;
        if (e > i && std::string_view(s).substr(i, e - i) == cls) return true;
        i = e;
    }
    return false;
}

}  // namespace tp
