#include "launcher/net/curl_library.h"

#include <dlfcn.h>

#include <cstdlib>

#include <fmt/format.h>

namespace net {

namespace {

struct Loaded {
    CurlLibrary lib{};
    std::string error;  // empty when loaded
};

// One symbol into its slot; false with the reason when the library lacks it.
template <class F>
bool take(void* handle, const char* name, F& slot, std::string& error) {
    void* symbol = ::dlsym(handle, name);
    if (!symbol) {
        error = fmt::format("в libcurl нет {}", name);
        return false;
    }
    slot = reinterpret_cast<F>(symbol);
    return true;
}

Loaded load() {
    Loaded out;
    // Never unloaded: background transfers may run while the process ends.
    void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        out.error = fmt::format("не удалось загрузить libcurl: {}", why ? why : "?");
        return out;
    }
    CurlLibrary& l = out.lib;
    std::string& e = out.error;
    const bool all = take(handle, "curl_global_init", l.global_init, e) && take(handle, "curl_easy_init", l.easy_init, e) &&
                     take(handle, "curl_easy_cleanup", l.easy_cleanup, e) && take(handle, "curl_easy_reset", l.easy_reset, e) &&
                     take(handle, "curl_easy_setopt", l.easy_setopt, e) && take(handle, "curl_easy_perform", l.easy_perform, e) &&
                     take(handle, "curl_easy_getinfo", l.easy_getinfo, e) &&
                     take(handle, "curl_easy_strerror", l.easy_strerror, e) && take(handle, "curl_free", l.free, e) &&
                     take(handle, "curl_share_init", l.share_init, e) && take(handle, "curl_share_setopt", l.share_setopt, e) &&
                     take(handle, "curl_share_cleanup", l.share_cleanup, e) &&
                     take(handle, "curl_slist_append", l.slist_append, e) &&
                     take(handle, "curl_slist_free_all", l.slist_free_all, e) && take(handle, "curl_url", l.url, e) &&
                     take(handle, "curl_url_cleanup", l.url_cleanup, e) && take(handle, "curl_url_set", l.url_set, e) &&
                     take(handle, "curl_url_get", l.url_get, e) && take(handle, "curl_url_strerror", l.url_strerror, e);
    if (!all) return out;
    // The global state is set up once and never torn down, for the same reason.
    if (CURLcode rc = l.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
        e = fmt::format("не удалось подготовить libcurl (код {})", static_cast<int>(rc));
    return out;
}

const Loaded& loaded() {
    static const Loaded once = load();
    return once;
}

}  // namespace

const CurlLibrary* curlLibrary(std::string* why) {
    const Loaded& l = loaded();
    if (!l.error.empty()) {
        if (why) *why = l.error;
        return nullptr;
    }
    return &l.lib;
}

const CurlLibrary& curl() {
    const CurlLibrary* l = curlLibrary();
    if (!l) std::abort();  // a request's steps never run without the library
    return *l;
}

}  // namespace net
