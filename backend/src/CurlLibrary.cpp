/*
 * Loads libcurl at run time by name, resolves the functions used into one CurlLibrary table, and
 * tracks the library's global initialisation, all behind one process-wide mutex. Loading is tried
 * once, and a failure is final for the process. curlLibrary loads and initialises, which a
 * transfer needs; curlFunctions only loads, for calls such as reset and cleanup.
 * cleanUpCurlLibrary undoes the initialisation, after which the next curlLibrary call initialises
 * again.
 */
#include "CurlLibrary.h"

#include "foundation/SharedLibrary.h"

#include <spdlog/spdlog.h>

#include <mutex>
#include <string>

namespace Tarvoline::Zelk {

const char* const kCurlLibraryName = "libcurl.so.4";  // the ABI the headers describe

namespace {

// tried keeps a failed load from being tried again; initialised tells whether global_init has run
// without a matching global_cleanup.
struct State {
    std::mutex mutex;
    bool tried = false;
    bool initialised = false;
    CurlLibrary library;
    const CurlLibrary* loaded = nullptr;  // set once, never cleared
};

State& state()
{
    static State* shared = new State;  // outlives every transfer thread at exit
    return *shared;
}

bool load(CurlLibrary& library)
{
    std::string missing;
    void* handle = openLibrary(kCurlLibraryName, missing);
    if (!handle) {
        spdlog::error("The HTTP library {} could not be loaded: {}", kCurlLibraryName, missing);
        return false;
    }
    // Every symbol is attempted even after one is missing; a non-empty `missing` after the last
    // one fails the whole load, and loaded stays null.
    resolveSymbol(handle, "curl_global_init", library.global_init, missing);
    resolveSymbol(handle, "curl_global_cleanup", library.global_cleanup, missing);
    resolveSymbol(handle, "curl_easy_init", library.easy_init, missing);
    resolveSymbol(handle, "curl_easy_cleanup", library.easy_cleanup, missing);
    resolveSymbol(handle, "curl_easy_reset", library.easy_reset, missing);
    resolveSymbol(handle, "curl_easy_setopt", library.easy_setopt, missing);
    resolveSymbol(handle, "curl_easy_getinfo", library.easy_getinfo, missing);
    resolveSymbol(handle, "curl_easy_perform", library.easy_perform, missing);
    resolveSymbol(handle, "curl_easy_strerror", library.easy_strerror, missing);
    resolveSymbol(handle, "curl_easy_escape", library.easy_escape, missing);
    resolveSymbol(handle, "curl_free", library.free, missing);
    resolveSymbol(handle, "curl_slist_append", library.slist_append, missing);
    resolveSymbol(handle, "curl_slist_free_all", library.slist_free_all, missing);
    resolveSymbol(handle, "curl_multi_init", library.multi_init, missing);
    resolveSymbol(handle, "curl_multi_cleanup", library.multi_cleanup, missing);
    resolveSymbol(handle, "curl_multi_setopt", library.multi_setopt, missing);
    resolveSymbol(handle, "curl_multi_add_handle", library.multi_add_handle, missing);
    resolveSymbol(handle, "curl_multi_remove_handle", library.multi_remove_handle, missing);
    resolveSymbol(handle, "curl_multi_perform", library.multi_perform, missing);
    resolveSymbol(handle, "curl_multi_info_read", library.multi_info_read, missing);
    resolveSymbol(handle, "curl_multi_poll", library.multi_poll, missing);
    resolveSymbol(handle, "curl_multi_socket_action", library.multi_socket_action, missing);
    if (!missing.empty()) {
        spdlog::error("The HTTP library {} could not be loaded: it has no {}", kCurlLibraryName, missing);
        return false;  // the handle stays open: nothing else of it was used
    }
    return true;
}

// With the state's mutex held.
const CurlLibrary* loadOnce(State& shared)
{
    // tried is set before loading, so after a failure every later call returns null at once.
    if (!shared.tried) {
        shared.tried = true;
        if (load(shared.library))
            shared.loaded = &shared.library;
    }
    return shared.loaded;
}

}  // namespace

const CurlLibrary* curlLibrary()
{
    State& shared = state();
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (!loadOnce(shared))
        return nullptr;
    // A failed global_init leaves initialised false, so the next call tries it again; loading
    // itself is not repeated.
    if (!shared.initialised) {
        CURLcode code = shared.library.global_init(CURL_GLOBAL_ALL);
        if (code != CURLE_OK) {
            spdlog::error("The HTTP library {} could not be initialised: {}", kCurlLibraryName,
                          shared.library.easy_strerror(code));
            return nullptr;
        }
        shared.initialised = true;
    }
    return shared.loaded;
}

// Loads without initialising, for the handle pool's reset and cleanup of handles that already
// exist.
const CurlLibrary* curlFunctions()
{
    State& shared = state();
    std::lock_guard<std::mutex> lock(shared.mutex);
    return loadOnce(shared);
}

void cleanUpCurlLibrary()
{
    State& shared = state();
    std::lock_guard<std::mutex> lock(shared.mutex);
    // Only undone when it was done, so a repeated call or a failed load does nothing.
    if (shared.initialised) {
        shared.library.global_cleanup();
        shared.initialised = false;
    }
}

}  // namespace Tarvoline::Zelk
