#pragma once
// libcurl, opened on first use rather than at program start: only requests (on worker
// threads) need it, and its TLS, LDAP, SSH and IDN stack took a large share of the time
// before main(). The header gives the types and constants; the functions come from here.

#include <curl/curl.h>

#include <string>

#include "platform/shared_library.h"

namespace tp {

struct CurlApi : platform::BoundFunctions {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_share_init) share_init = nullptr;
    decltype(&::curl_share_setopt) share_setopt = nullptr;
    decltype(&::curl_share_cleanup) share_cleanup = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
    decltype(&::curl_url_get) url_get = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
    decltype(&::curl_free) free = nullptr;
};

/// Opens `soname`, binds every function or none, and runs curl's global set-up. A failure is
/// logged once here; each request then fails with `error` in its text.
CurlApi load_curl_api(const char* soname);

/// The program's libcurl (libcurl.so.4), loaded by the first caller on any thread.
const CurlApi& curl_api();

}  // namespace tp
