#pragma once

// libsecret, loaded when the keychain is first used instead of with the program: a program that
// starts and answers without touching the keychain does not pay for libsecret and the GLib, GIO
// and GObject libraries it brings. Every function is looked up once, right after the load; the
// GLib functions are found through libsecret's own handle, which brought them.

#include <libsecret/secret.h>

#include <string>

namespace Tarvoline::Zelk {

struct SecretLibrary {
    decltype(&::secret_password_storev_sync) password_storev_sync = nullptr;
    decltype(&::secret_password_lookupv_sync) password_lookupv_sync = nullptr;
    decltype(&::secret_password_clearv_sync) password_clearv_sync = nullptr;
    decltype(&::secret_password_free) password_free = nullptr;
    decltype(&::secret_error_get_quark) error_get_quark = nullptr;
    decltype(&::g_io_error_quark) io_error_quark = nullptr;
    decltype(&::g_dbus_error_quark) dbus_error_quark = nullptr;
    decltype(&::g_dbus_address_get_for_bus_sync) dbus_address_get_for_bus_sync = nullptr;
    decltype(&::g_cancellable_new) cancellable_new = nullptr;
    decltype(&::g_cancellable_cancel) cancellable_cancel = nullptr;
    decltype(&::g_object_unref) object_unref = nullptr;
    decltype(&::g_error_free) error_free = nullptr;
    decltype(&::g_free) free = nullptr;
    decltype(&::g_hash_table_new) hash_table_new = nullptr;
    decltype(&::g_hash_table_insert) hash_table_insert = nullptr;
    decltype(&::g_hash_table_unref) hash_table_unref = nullptr;
    decltype(&::g_str_hash) str_hash = nullptr;
    decltype(&::g_str_equal) str_equal = nullptr;
};

// The library, loaded on the first call (any thread). Null when it cannot be loaded: one error
// line names the library and the reason (kept in *reason when given), and every later call
// answers null at once.
const SecretLibrary* secretLibrary(std::string* reason = nullptr);

}  // namespace Tarvoline::Zelk
