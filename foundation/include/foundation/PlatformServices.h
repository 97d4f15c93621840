#pragma once

#include <memory>
#include <string>

namespace Tarvoline::Zelk {

enum class DirectoryKind : int {
    SingleUserData = 0,  // $XDG_DATA_HOME (else ~/.local/share)
    SharedData = 1,  // $TARVOLINE_SHARED_DATA_DIR (else /opt)
    Temporary = 2,  // $TMPDIR (else /tmp)
    LogsBase = 3,  // as SingleUserData
    UserLibraryLogs = 4,  // $XDG_STATE_HOME (else ~/.local/state)
};

// Answers whether this process is the only running instance of its program for this user.
// The first true answer takes an exclusive lock on "<run folder>/<bundle id>.lock" that is
// held until release() or the process's end (whatever happens to the checker object). Needs no
// logging: usable as the very first thing a program does.
class SingleInstanceChecker {
public:
    explicit SingleInstanceChecker(std::string bundleId);
    virtual ~SingleInstanceChecker() = default;

    // False when another live process holds the lock. True when this process holds it (now or
    // from an earlier call), and also when no lock can be used at all (one line on stderr).
    virtual bool isOnlyInstance();
    // Gives up this process's lock of the bundle id, whichever checker took it: a program whose
    // instance is over (its window gone) lets a new one start while it still ends. Nothing when
    // the lock is not held; a later isOnlyInstance may take it again.
    void release();
    // After a true answer: whether it came without a lock (no usable run folder or lock file),
    // so a second instance could start beside this one.
    bool answeredWithoutLock() const { return withoutLock_; }

    const std::string& bundleId() const { return bundleId_; }

private:
    std::string bundleId_;
    bool withoutLock_ = false;
};

// The operating-system services the shared code needs, decided in one place.
class PlatformServices {
public:
    // base + "/Tarvoline" [+ "/" + subFolder]; "" for an unknown kind or when no base is known.
    virtual std::string directory(DirectoryKind kind, const std::string& subFolder) const;
    // The folder of the running executable.
    virtual std::string resourcePath() const;
    // A checker for the program known by this name (see instanceBundleId).
    virtual std::unique_ptr<SingleInstanceChecker> createSingleInstanceChecker(const std::string& name) const;
    // Real uid 0, or the effective user is an explicit member of "sudo", "admin" or "wheel".
    virtual bool isUserAdmin() const;
    virtual int processId() const;

    virtual ~PlatformServices() = default;
};

PlatformServices& platformServices();

// The user's home folder: $HOME, else the password database.
std::string homeDirectory();

// Bundle identifiers of the suite's programs.
extern const char* const kLicenseEngineBundleId;  // "com.tarvoline.TarvolineLicenseEngine"
extern const char* const kActivationManagerBundleId;  // "com.tarvoline.TarvolineActivationManager"
extern const char* const kDownloadAssistantBundleId;  // "net.tarvoline.evelmar.TarvolineDownloadAssistant"

// The application folder under the maker folder, which every program of the suite names: the
// user's settings, data and logs (directory(SingleUserData or LogsBase, kAppFolderName)), and
// the engine's installed place (directory(SharedData, kAppFolderName)).
inline constexpr char kAppFolderName[] = "Rirovivoza Vadedar";

// "LicenseEngine" and "ActivationManager" give their bundle identifiers; any other name is
// used with every character outside [A-Za-z0-9._-] removed.
std::string instanceBundleId(const std::string& name);

// The per-user folder of the instance locks: $XDG_RUNTIME_DIR/Tarvoline when that variable
// is absolute, else $XDG_STATE_HOME/Tarvoline/run. With create, missing levels are made 0700
// and a folder of ours that is wider than 0700 is narrowed. "" when it is missing (without
// create), cannot be made, is not a folder, or belongs to another user.
std::string instanceRunDirectory(bool create);

// The pid of the live process that holds the instance lock of this bundle identifier (the
// calling process included), or 0. Never trusts the pid written in the file: a lock that is
// not held means "not running". Cheap enough for every pass of a polling loop.
int findInstanceLockHolder(const std::string& bundleId);

}  // namespace Tarvoline::Zelk
