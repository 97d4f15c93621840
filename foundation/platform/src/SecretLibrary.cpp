/*
 * Loads libsecret at run time, at most once per process, and hands out a table of its function
 * pointers. load opens the library and looks up each libsecret and GLib entry through that one
 * handle, collecting any failure into a text. secretLibrary runs load on the first call under a
 * mutex and keeps either the filled table or the failure text. Every later call returns the same
 * table, or null with the same reason.
 */
#include "SecretLibrary.h"

#include "foundation/SharedLibrary.h"

#include <spdlog/spdlog.h>

#include <mutex>
#include <string>

namespace Tarvoline::Zelk {

namespace {

const char* const kSecretLibraryName = "libsecret-1.so.0";

// The reason it could not be loaded; empty when it was.
std::string load(SecretLibrary& library)
{
    // Whatever openLibrary and resolveSymbol leave in missing becomes the reason; it stays empty
    // only when every step succeeded.
    std::string missing;
    void* handle = openLibrary(kSecretLibraryName, missing);
    if (!handle)
        return missing;
    // Each lookup runs even after an earlier one failed, so one message covers all that went
    // wrong.
    resolveSymbol(handle, "secret_password_storev_sync", library.password_storev_sync, missing);
    resolveSymbol(handle, "secret_password_lookupv_sync", library.password_lookupv_sync, missing);
    resolveSymbol(handle, "secret_password_clearv_sync", library.password_clearv_sync, missing);
    resolveSymbol(handle, "secret_password_free", library.password_free, missing);
    resolveSymbol(handle, "secret_error_get_quark", library.error_get_quark, missing);
    resolveSymbol(handle, "g_io_error_quark", library.io_error_quark, missing);
    resolveSymbol(handle, "g_dbus_error_quark", library.dbus_error_quark, missing);
    resolveSymbol(handle, "g_dbus_address_get_for_bus_sync", library.dbus_address_get_for_bus_sync, missing);
    resolveSymbol(handle, "g_cancellable_new", library.cancellable_new, missing);
    resolveSymbol(handle, "g_cancellable_cancel", library.cancellable_cancel, missing);
    resolveSymbol(handle, "g_object_unref", library.object_unref, missing);
    resolveSymbol(handle, "g_error_free", library.error_free, missing);
    resolveSymbol(handle, "g_free", library.free, missing);
    resolveSymbol(handle, "g_hash_table_new", library.hash_table_new, missing);
    resolveSymbol(handle, "g_hash_table_insert", library.hash_table_insert, missing);
    resolveSymbol(handle, "g_hash_table_unref", library.hash_table_unref, missing);
    resolveSymbol(handle, "g_str_hash", library.str_hash, missing);
    resolveSymbol(handle, "g_str_equal", library.str_equal, missing);
    return missing.empty() ? std::string() : "it has no " + missing;
}

}  // namespace

const SecretLibrary* secretLibrary(std::string* reason)
{
    // Function-local statics are built once, whichever thread comes first; the mutex keeps a
    // second thread from loading at the same time or reading tried and failure mid-load.
    static std::mutex mutex;
    static SecretLibrary library;
    static bool tried = false;
    static std::string failure;
    std::lock_guard<std::mutex> lock(mutex);
    if (!tried) {
        // Set before the load, so a failed load is never retried and its error line is logged only
        // once.
        tried = true;
        failure = load(library);
        if (!failure.empty())
            spdlog::error("The keychain library {} could not be loaded: {}", kSecretLibraryName, failure);
    }
    if (!failure.empty()) {
        // The reason is written on every failing call, not only the first, so any caller can
        // report it.
        if (reason)
            *reason = std::string(kSecretLibraryName) + " could not be loaded: " + failure;
        return nullptr;
    }
    // Points at a static whose fields are only written during the first call, so the table stays
    // valid for the rest of the process.
    return &library;
}

}  // namespace Tarvoline::Zelk
