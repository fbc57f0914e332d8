/*
 * Resolves libcurl's functions at run time into a table of pointers and runs the library's global
 * set-up before handing the table out. The binding result must be checked first, because
 * global_init is itself one of the bound pointers. The outcome is kept for the life of the
 * process, so a failed load is not tried again for later callers.
 */
#include "net/curl_api.h"

#include "app/logging.h"
#include "platform/shared_library.h"

namespace tp {

CurlApi load_curl_api(const char* soname) {
    CurlApi a;
    platform::LibraryBinder binder;
    void* lib = binder.open(soname);
    binder.bind(lib, "curl_global_init", a.global_init);
    binder.bind(lib, "curl_share_init", a.share_init);
    binder.bind(lib, "curl_share_setopt", a.share_setopt);
    binder.bind(lib, "curl_share_cleanup", a.share_cleanup);
    binder.bind(lib, "curl_easy_init", a.easy_init);
    binder.bind(lib, "curl_easy_setopt", a.easy_setopt);
    binder.bind(lib, "curl_easy_perform", a.easy_perform);
    binder.bind(lib, "curl_easy_getinfo", a.easy_getinfo);
    binder.bind(lib, "curl_easy_strerror", a.easy_strerror);
    binder.bind(lib, "curl_easy_cleanup", a.easy_cleanup);
    binder.bind(lib, "curl_slist_append", a.slist_append);
    binder.bind(lib, "curl_slist_free_all", a.slist_free_all);
    binder.bind(lib, "curl_url", a.url);
    binder.bind(lib, "curl_url_set", a.url_set);
    binder.bind(lib, "curl_url_get", a.url_get);
    binder.bind(lib, "curl_url_cleanup", a.url_cleanup);
    binder.bind(lib, "curl_free", a.free);
    a = binder.finish(a);
    if (!a.ok) {
        a.error = "HTTP library not loaded: " + a.error;
        logger().error("Сетевые запросы невозможны: {}", a.error);
        return a;
    }
    if (const CURLcode rc = a.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
        // A fresh table drops the pointers bound above, so callers get none of them after a failed
        // set-up; the reason still comes from the bound easy_strerror.
        CurlApi none;
        none.error = "HTTP library not initialised: " + std::string(a.easy_strerror(rc));
        logger().error("Сетевые запросы невозможны: {}", none.error);
        return none;
    }
    return a;
}

const CurlApi& curl_api() {
    // The initialiser of a function static runs once even when workers race; the others block
    // until it is done.
    static const CurlApi api = load_curl_api("libcurl.so.4");
    return api;
}

}  // namespace tp
