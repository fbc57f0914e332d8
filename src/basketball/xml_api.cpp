#include "basketball/xml_api.h"

#include <stdexcept>

#include "app/logging.h"
#include "platform/shared_library.h"

namespace tp {

XmlApi load_xml_api(const char* soname) {
    XmlApi a;
    platform::SymbolTable lib(soname);
    lib.bind(a.init_parser, "xmlInitParser");
    lib.bind(a.html_read_memory, "htmlReadMemory");
    lib.bind(a.free_doc, "xmlFreeDoc");
    lib.bind(a.doc_root, "xmlDocGetRootElement");
    lib.bind(a.xpath_new_context, "xmlXPathNewContext");
    lib.bind(a.xpath_eval, "xmlXPathEvalExpression");
    lib.bind(a.xpath_free_object, "xmlXPathFreeObject");
    lib.bind(a.xpath_free_context, "xmlXPathFreeContext");
    lib.bind(a.get_prop, "xmlGetProp");
    lib.bind(a.strcasecmp, "xmlStrcasecmp");
    lib.bind(a.parse_uri, "xmlParseURI");
    lib.bind(a.free_uri, "xmlFreeURI");
    lib.bind(a.build_uri, "xmlBuildURI");
    lib.bind(a.free_var, "xmlFree");
    if (!lib.error().empty()) {
        XmlApi none;
        none.error = "HTML library not loaded: " + lib.error();
        logger().error("Баскетбол: страницы сайта не читаются: {}", none.error);
        return none;
    }
    // Set up before any thread parses a page or an address with it.
    a.init_parser();
    a.ok = true;
    return a;
}

const XmlApi& xml_api() {
    static const XmlApi api = load_xml_api("libxml2.so.2");
    return api;
}

const XmlApi& require_xml(const XmlApi& api) {
    if (!api.ok) throw std::runtime_error(api.error);
    return api;
}

}  // namespace tp
