#pragma once

// The pieces every loader of a library opened at first use shares.

#include <dlfcn.h>

#include <string>

namespace Tarvoline::Zelk {

// Looks the function up in a library opened with dlopen (the libraries it brought included);
// the first name that is not found goes to `missing`.
template <typename Function>
void resolveSymbol(void* handle, const char* name, Function& out, std::string& missing)
{
    out = reinterpret_cast<Function>(::dlsym(handle, name));
    if (!out && missing.empty())
        missing = name;
}

// The library opened for good (never closed), or null with the loader's reason.
inline void* openLibrary(const char* soname, std::string& reason)
{
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = ::dlerror();
        reason = error ? error : "unknown";
    }
    return handle;
}

}  // namespace Tarvoline::Zelk
