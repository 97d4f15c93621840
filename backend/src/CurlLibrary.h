#pragma once

// libcurl, loaded when the first transfer needs it instead of with the program: a program that
// starts and answers without the network does not pay for libcurl and the TLS, Kerberos, LDAP
// and SSH libraries it brings. Every function is looked up once, right after the load.

#include <curl/curl.h>

namespace Tarvoline::Zelk {

struct CurlLibrary {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_global_cleanup) global_cleanup = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_reset) easy_reset = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_easy_escape) easy_escape = nullptr;
    decltype(&::curl_free) free = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_multi_init) multi_init = nullptr;
    decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&::curl_multi_setopt) multi_setopt = nullptr;
    decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&::curl_multi_perform) multi_perform = nullptr;
    decltype(&::curl_multi_info_read) multi_info_read = nullptr;
    decltype(&::curl_multi_poll) multi_poll = nullptr;
    decltype(&::curl_multi_socket_action) multi_socket_action = nullptr;
};

// The library with its global initialisation done, loaded on the first call (any thread; later
// calls wait for the first). Null when it cannot be loaded or initialised: one error line then
// names the library and the reason, and every later call answers null at once.
const CurlLibrary* curlLibrary();

// The library's functions, loaded on the first call like curlLibrary() but without the global
// initialisation (enough for curl_easy_strerror); null when it cannot be loaded.
const CurlLibrary* curlFunctions();

// Undoes the global initialisation when the library was loaded (the library stays mapped); the
// next curlLibrary() initialises it again.
void cleanUpCurlLibrary();

// The soname looked for.
extern const char* const kCurlLibraryName;

}  // namespace Tarvoline::Zelk
