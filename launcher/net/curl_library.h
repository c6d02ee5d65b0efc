// libcurl, loaded when the first request or address needs it instead of when the launcher starts.
// The library brings a dozen more with it (two TLS libraries, LDAP, SASL, SSH, RTMP), whose loading
// and set-up every start would otherwise pay before its window can show; the first request of a
// start comes after the window is shown.
#pragma once

#include <curl/curl.h>

#include <string>

namespace net {

// The functions of libcurl the launcher calls, with libcurl's own signatures.
struct CurlLibrary {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_reset) easy_reset;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_free) free;
    decltype(&::curl_share_init) share_init;
    decltype(&::curl_share_setopt) share_setopt;
    decltype(&::curl_share_cleanup) share_cleanup;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_url) url;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_get) url_get;
    decltype(&::curl_url_strerror) url_strerror;
};

// libcurl with its global state set up, loaded on the first call (from any thread; every later
// call returns the same); nullptr when it cannot be loaded or set up, with the reason in `why`.
const CurlLibrary* curlLibrary(std::string* why = nullptr);

// The loaded library; only for code that runs after curlLibrary() returned it (a request's own steps).
const CurlLibrary& curl();

}  // namespace net
