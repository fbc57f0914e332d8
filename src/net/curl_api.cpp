#include "net/curl_api.h"

#include "app/logging.h"
#include "platform/shared_library.h"

namespace tp {

CurlApi load_curl_api(const char* soname) {
    CurlApi a;
    platform::SymbolTable lib(soname);
    lib.bind(a.global_init, "curl_global_init");
    lib.bind(a.share_init, "curl_share_init");
    lib.bind(a.share_setopt, "curl_share_setopt");
    lib.bind(a.share_cleanup, "curl_share_cleanup");
    lib.bind(a.easy_init, "curl_easy_init");
    lib.bind(a.easy_setopt, "curl_easy_setopt");
    lib.bind(a.easy_perform, "curl_easy_perform");
    lib.bind(a.easy_getinfo, "curl_easy_getinfo");
    lib.bind(a.easy_strerror, "curl_easy_strerror");
    lib.bind(a.easy_cleanup, "curl_easy_cleanup");
    lib.bind(a.slist_append, "curl_slist_append");
    lib.bind(a.slist_free_all, "curl_slist_free_all");
    lib.bind(a.url, "curl_url");
    lib.bind(a.url_set, "curl_url_set");
    lib.bind(a.url_get, "curl_url_get");
    lib.bind(a.url_cleanup, "curl_url_cleanup");
    lib.bind(a.free, "curl_free");
    if (!lib.error().empty()) {
        CurlApi none;
        none.error = "HTTP library not loaded: " + lib.error();
        logger().error("Сетевые запросы невозможны: {}", none.error);
        return none;
    }
    if (const CURLcode rc = a.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
        CurlApi none;
        none.error = "HTTP library not initialised: " + std::string(a.easy_strerror(rc));
        logger().error("Сетевые запросы невозможны: {}", none.error);
        return none;
    }
    a.ok = true;
    return a;
}

const CurlApi& curl_api() {
    static const CurlApi api = load_curl_api("libcurl.so.4");
    return api;
}

}  // namespace tp
