/*
 * Stores, reads and deletes named secrets in the Secret Service keyring through the libsecret
 * functions of secretLibrary(), and turns its errors into KeychainStatus codes. Each Keychain call
 * goes through callService. It checks that the library loaded, takes a process-wide mutex and
 * starts a CallWatchdog that cancels the call once its time limit passes. It then makes sure a
 * session bus address exists, builds the "account" attribute table and runs the one libsecret sync
 * call. statusOfError maps a GError to a status, with a fired watchdog taking precedence.
 * KeychainSecretStore wraps these calls as ErrorCode values that carry the service's text as
 * detail.
 */
#include "foundation/SecretStore.h"

#include "SecretLibrary.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace Tarvoline::Zelk {

const char* KeychainErrorCategory::name() const noexcept { return "Tarvoline::Keychain"; }

// Unknown values keep the generic text, and the value is always appended: -25300 gives "The item
// could not be found in the keyring (status -25300)".
std::string KeychainErrorCategory::message(int value) const
{
    const char* text = "Keychain error";
    switch (static_cast<KeychainStatus>(value)) {
    case KeychainStatus::Success: text = "No error"; break;
    case KeychainStatus::ItemNotFound: text = "The item could not be found in the keyring"; break;
    case KeychainStatus::LockedOrTimedOut: text = "The keyring is locked or did not answer in time"; break;
    case KeychainStatus::PromptDismissed: text = "The keyring prompt was dismissed"; break;
    case KeychainStatus::NoSecretService: text = "No Secret Service is available"; break;
    case KeychainStatus::OutOfMemory: text = "Out of memory"; break;
    case KeychainStatus::InternalError: text = "The keyring reported an error"; break;
    }
    return std::string(text) + " (status " + std::to_string(value) + ")";
}

const std::error_category& keychainErrorCategory()
{
    // One static instance, because std::error_category equality compares addresses, so codes made
    // in different calls compare equal.
    static const KeychainErrorCategory category;
    return category;
}

std::error_code makeKeychainStatus(KeychainStatus status)
{
    return std::error_code(static_cast<int>(status), keychainErrorCategory());
}

namespace {

// The loaded library; only called on the road of a call, after secretLibrary() answered it.
const SecretLibrary& secretApi() { return *secretLibrary(); }

const SecretSchema* keychainSchema()
{
    // Items match on the one string attribute "account", and the entry with a null name ends the
    // attribute list. With SECRET_SCHEMA_NONE the schema name is part of the match, so only items
    // stored through this schema are found.
    static const SecretSchema schema = {
        "com.tarvoline.Keychain",
        SECRET_SCHEMA_NONE,
        {
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

// Cancels a libsecret call that runs longer than its limit. The sync calls run their own main
// context, so a GLib timeout would never fire; a thread of our own cancels the GCancellable.
class CallWatchdog {
public:
    // The thread waits until finished_ is set or the limit passes. Only on timeout does it set
    // fired_ and cancel the GCancellable, which makes the running sync call return with an error.
    explicit CallWatchdog(std::chrono::milliseconds limit)
        : cancellable_(secretApi().cancellable_new()), thread_([this, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!condition_.wait_for(lock, limit, [this] { return finished_; })) {
                  fired_ = true;
                  secretApi().cancellable_cancel(cancellable_);
              }
          })
    {
    }

    // finished_ is set under the lock so the waiting thread sees it. The join comes before the
    // unref because the thread may still be cancelling the cancellable.
    ~CallWatchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        condition_.notify_all();
        thread_.join();
        secretApi().object_unref(cancellable_);
    }

    CallWatchdog(const CallWatchdog&) = delete;
    CallWatchdog& operator=(const CallWatchdog&) = delete;

    GCancellable* cancellable() const { return cancellable_; }

    // Only meaningful after the call returned.
    bool fired()
    {
        // Locked because the watchdog thread writes fired_.
        std::lock_guard<std::mutex> lock(mutex_);
        return fired_;
    }

private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable condition_;
    bool finished_ = false;
    bool fired_ = false;
    // Declared last, so the thread starts only after the cancellable, mutex, condition and flags
    // it uses are initialised.
    std::thread thread_;
};

struct HashTableDeleter {
    void operator()(GHashTable* table) const { secretApi().hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableDeleter>;

Attributes accountAttributes(const std::string& name)
{
    // Keys and values are borrowed: `name` outlives the table.
    GHashTable* table = secretApi().hash_table_new(secretApi().str_hash, secretApi().str_equal);
    // The table must be dropped before name changes or dies; callService keeps it for the one call
    // only.
    secretApi().hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(name.c_str()));
    return Attributes(table);
}

// A fired watchdog wins over the error's own domain. Cancelling gives G_IO_ERROR_CANCELLED, which
// would otherwise read as a dismissed prompt: a call cut off after 10 s reports LockedOrTimedOut
// instead.
KeychainStatus statusOfError(const GError* error, bool timedOut)
{
    if (timedOut)
        return KeychainStatus::LockedOrTimedOut;
    if (error->domain == secretApi().error_get_quark()) {
        if (error->code == SECRET_ERROR_IS_LOCKED)
            return KeychainStatus::LockedOrTimedOut;
        if (error->code == SECRET_ERROR_NO_SUCH_OBJECT)
            return KeychainStatus::ItemNotFound;
        return KeychainStatus::InternalError;
    }
    // Failures of the bus connection itself count as no Secret Service; any other I/O code is
    // InternalError.
    if (error->domain == secretApi().io_error_quark()) {
        switch (error->code) {
        case G_IO_ERROR_CANCELLED: return KeychainStatus::PromptDismissed;
        case G_IO_ERROR_NOT_FOUND:
        case G_IO_ERROR_CONNECTION_REFUSED:
        case G_IO_ERROR_CLOSED:
        case G_IO_ERROR_BROKEN_PIPE:
        case G_IO_ERROR_NOT_CONNECTED:
        case G_IO_ERROR_DBUS_ERROR: return KeychainStatus::NoSecretService;
        case G_IO_ERROR_TIMED_OUT: return KeychainStatus::LockedOrTimedOut;
        default: return KeychainStatus::InternalError;
        }
    }
    if (error->domain == secretApi().dbus_error_quark()) {
        switch (error->code) {
        case G_DBUS_ERROR_NO_MEMORY: return KeychainStatus::OutOfMemory;
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_NO_NETWORK:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_FILE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        case G_DBUS_ERROR_UNKNOWN_METHOD:
        case G_DBUS_ERROR_UNKNOWN_OBJECT:
        case G_DBUS_ERROR_UNKNOWN_INTERFACE: return KeychainStatus::NoSecretService;
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_TIMED_OUT: return KeychainStatus::LockedOrTimedOut;
        default: return KeychainStatus::InternalError;
        }
    }
    return KeychainStatus::InternalError;
}

// Takes ownership of error and frees it. When the watchdog fired, the detail gets a prefix, so the
// log shows the timeout rather than only the cancellation text.
std::error_code finishCall(GError* error, CallWatchdog& watchdog, std::string* detail)
{
    const KeychainStatus status = statusOfError(error, watchdog.fired());
    if (detail) {
        *detail = error->message ? error->message : "";
        if (watchdog.fired())
            *detail = "No answer from the Secret Service in time; " + *detail;
    }
    secretApi().error_free(error);
    return makeKeychainStatus(status);
}

// Without a session bus address there is nobody to ask; say so at once.
bool sessionBusKnown(GCancellable* cancellable, std::string* detail)
{
    GError* error = nullptr;
    // Runs under the watchdog's cancellable, so this step too is bounded by the time limit.
    gchar* address = secretApi().dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancellable, &error);
    if (address) {
        secretApi().free(address);
        return true;
    }
    if (detail)
        *detail = error && error->message ? error->message : "No session bus";
    if (error)
        secretApi().error_free(error);
    return false;
}

// One call at a time: the sync calls share libsecret's service object.
std::mutex& callMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Runs one libsecret call under the time limit. call(attributes, cancellable, error) returns
// the status the call gives when it reports no error.
template <typename Call>
std::error_code callService(const std::string& name, std::string* detail, std::chrono::milliseconds timeLimit,
                            Call&& call)
{
    // Cleared first, so a successful call leaves detail empty.
    if (detail)
        detail->clear();
    // Allocation failures and thread or mutex errors (std::system_error) become statuses instead
    // of leaving as exceptions.
    try {
        std::string reason;
        if (!secretLibrary(&reason)) {
            if (detail)
                *detail = reason;
            return makeKeychainStatus(KeychainStatus::NoSecretService);
        }
        // The lock is taken before the watchdog starts, so time spent waiting behind another call
        // does not count against this call's limit.
        std::lock_guard<std::mutex> lock(callMutex());
        CallWatchdog watchdog(timeLimit);
        if (!sessionBusKnown(watchdog.cancellable(), detail))
            return makeKeychainStatus(KeychainStatus::NoSecretService);
        Attributes attributes = accountAttributes(name);
        GError* error = nullptr;
        // call may return a failure status without setting error, such as ItemNotFound for an
        // absent item; a set error decides the status through finishCall.
        const KeychainStatus status = call(attributes.get(), watchdog.cancellable(), &error);
        if (error)
            return finishCall(error, watchdog, detail);
        return makeKeychainStatus(status);
    } catch (const std::bad_alloc&) {
        return makeKeychainStatus(KeychainStatus::OutOfMemory);
    } catch (const std::system_error& e) {
        if (detail)
            *detail = e.what();
        return makeKeychainStatus(KeychainStatus::InternalError);
    }
}

}  // namespace

namespace Keychain {

std::error_code storeItem(const std::string& name, const std::string& value, std::string* detail,
                          std::chrono::milliseconds timeLimit)
{
    // name serves as both the item's label and its account attribute, in the default collection;
    // false with no error is reported as InternalError.
    return callService(name, detail, timeLimit, [&](GHashTable* attributes, GCancellable* cancellable, GError** error) {
        const gboolean stored = secretApi().password_storev_sync(keychainSchema(), attributes,
                                                                 SECRET_COLLECTION_DEFAULT, name.c_str(), value.c_str(),
                                                                 cancellable, error);
        return stored ? KeychainStatus::Success : KeychainStatus::InternalError;
    });
}

std::error_code readItem(const std::string& name, std::string& value, std::string* detail,
                         std::chrono::milliseconds timeLimit)
{
    // Cleared before the call, so a failure never leaves an earlier value in the caller's string.
    value.clear();
    return callService(name, detail, timeLimit, [&](GHashTable* attributes, GCancellable* cancellable, GError** error) {
        gchar* secret = secretApi().password_lookupv_sync(keychainSchema(), attributes, cancellable, error);
        // A null secret with no error means no matching item; when error is set, callService maps
        // the error instead.
        if (!secret)
            return KeychainStatus::ItemNotFound;
        // secret_password_free wipes the memory; the copy goes to the caller.
        struct Wipe {
            gchar* secret;
            ~Wipe() { secretApi().password_free(secret); }
        } wipe{secret};
        // A secret returned together with an error is discarded, still wiped, and the error
        // decides the status.
        if (*error)
            return KeychainStatus::InternalError;
        value.assign(secret);
        return KeychainStatus::Success;
    });
}

std::error_code deleteItem(const std::string& name, std::string* detail, std::chrono::milliseconds timeLimit)
{
    return callService(name, detail, timeLimit, [&](GHashTable* attributes, GCancellable* cancellable, GError** error) {
        // libsecret returns false when no item matched, which is reported as ItemNotFound.
        const gboolean removed = secretApi().password_clearv_sync(keychainSchema(), attributes, cancellable, error);
        return removed ? KeychainStatus::Success : KeychainStatus::ItemNotFound;
    });
}

}  // namespace Keychain

namespace {

// The message part is always empty, and detail is dropped on success, so a successful ErrorCode
// carries no text.
ErrorCode toErrorCode(std::error_code code, std::string detail)
{
    return ErrorCode(code, {}, code ? std::move(detail) : std::string());
}

}  // namespace

// Nothing to set up: each call checks the library and reaches the service on its own.
void KeychainSecretStore::initialise() { }

void KeychainSecretStore::shutdown() { }

ErrorCode KeychainSecretStore::store(const std::string& name, const std::string& value)
{
    std::string detail;
    const std::error_code code = Keychain::storeItem(name, value, &detail, callTimeLimit_);
    return toErrorCode(code, std::move(detail));
}

ErrorCode KeychainSecretStore::load(const std::string& name, std::optional<std::string>& value)
{
    std::string detail;
    std::string secret;
    const std::error_code code = Keychain::readItem(name, secret, &detail, callTimeLimit_);
    // value is set only on success, so the caller's optional is untouched on any failure,
    // ItemNotFound included.
    if (!code)
        value = std::move(secret);
    return toErrorCode(code, std::move(detail));
}

ErrorCode KeychainSecretStore::remove(const std::string& name)
{
    std::string detail;
    const std::error_code code = Keychain::deleteItem(name, &detail, callTimeLimit_);
    return toErrorCode(code, std::move(detail));
}

KeychainSecretStore& keychainSecretStore()
{
    // Built on first use with the default ten-second call time limit.
    static KeychainSecretStore store;
    return store;
}

}  // namespace Tarvoline::Zelk
