/*
 * Loads libxml2 at run time and binds the functions needed into one table of pointers. A failed
 * load does not throw here: it is logged and kept in the table, and require_xml turns it into an
 * exception when a caller needs the library.
 */
#include "basketball/xml_api.h"

#include <stdexcept>

#include "app/logging.h"
#include "platform/shared_library.h"

namespace tp {

XmlApi load_xml_api(const char* soname) {
    XmlApi a;
    platform::LibraryBinder binder;
    void* lib = binder.open(soname);
    binder.bind(lib, "xmlInitParser", a.init_parser);
    binder.bind(lib, "htmlReadMemory", a.html_read_memory);
    binder.bind(lib, "xmlFreeDoc", a.free_doc);
    binder.bind(lib, "xmlDocGetRootElement", a.doc_root);
    binder.bind(lib, "xmlXPathNewContext", a.xpath_new_context);
    binder.bind(lib, "xmlXPathEvalExpression", a.xpath_eval);
    binder.bind(lib, "xmlXPathFreeObject", a.xpath_free_object);
    binder.bind(lib, "xmlXPathFreeContext", a.xpath_free_context);
    binder.bind(lib, "xmlGetProp", a.get_prop);
    binder.bind(lib, "xmlStrcasecmp", a.strcasecmp);
    binder.bind(lib, "xmlParseURI", a.parse_uri);
    binder.bind(lib, "xmlFreeURI", a.free_uri);
    binder.bind(lib, "xmlBuildURI", a.build_uri);
    binder.bind(lib, "xmlFree", a.free_var);
    a = binder.finish(a);
    // Returns before the parser set-up, since the function pointers cannot be relied on after a
    // failed bind.
    if (!a.ok) {
        a.error = "HTML library not loaded: " + a.error;
        logger().error("Баскетбол: страницы сайта не читаются: {}", a.error);
        return a;
    }
    // Set up before any thread parses a page or an address with it.
    a.init_parser();
    return a;
}

const XmlApi& xml_api() {
    // The static runs the load once, even with concurrent first calls; a failure is kept too and
    // not tried again.
    static const XmlApi api = load_xml_api("libxml2.so.2");
    return api;
}

const XmlApi& require_xml(const XmlApi& api) {
    if (!api.ok) throw std::runtime_error(api.error);
    return api;
}

}  // namespace tp
