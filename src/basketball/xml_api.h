#pragma once
// libxml2, opened when the first results-site page or address is read rather than at program
// start (it brings ICU with it). The headers give the types; the functions come from here.

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/uri.h>
#include <libxml/xpath.h>

#include <string>

#include "platform/shared_library.h"

namespace tp {

struct XmlApi : platform::BoundFunctions {
    decltype(&::xmlInitParser) init_parser = nullptr;
    decltype(&::htmlReadMemory) html_read_memory = nullptr;
    decltype(&::xmlFreeDoc) free_doc = nullptr;
    decltype(&::xmlDocGetRootElement) doc_root = nullptr;
    decltype(&::xmlXPathNewContext) xpath_new_context = nullptr;
    decltype(&::xmlXPathEvalExpression) xpath_eval = nullptr;
    decltype(&::xmlXPathFreeObject) xpath_free_object = nullptr;
    decltype(&::xmlXPathFreeContext) xpath_free_context = nullptr;
    decltype(&::xmlGetProp) get_prop = nullptr;
    decltype(&::xmlStrcasecmp) strcasecmp = nullptr;
    decltype(&::xmlParseURI) parse_uri = nullptr;
    decltype(&::xmlFreeURI) free_uri = nullptr;
    decltype(&::xmlBuildURI) build_uri = nullptr;
    // The library's deallocator is a variable that holds a function: read it at each call.
    decltype(&::xmlFree) free_var = nullptr;

    void free(void* p) const { (*free_var)(p); }
};

/// Opens `soname`, binds every symbol or none and initialises the parser; a failure is
/// logged once here.
XmlApi load_xml_api(const char* soname);

/// The program's libxml2 (libxml2.so.2), loaded by the first caller on any thread.
const XmlApi& xml_api();

/// `api` when it is usable; else throws std::runtime_error with why not.
const XmlApi& require_xml(const XmlApi& api = xml_api());

}  // namespace tp
