#pragma once

#include <string>

namespace Tarvoline::Zelk {

enum class DirectoryKind : int {
    SingleUserData = 0,   // $XDG_DATA_HOME (else ~/.local/share)
    SharedData = 1,       // $TARVOLINE_SHARED_DATA_DIR (else /opt)
    Temporary = 2,        // $TMPDIR (else /tmp)
    LogsBase = 3,         // as SingleUserData
    UserLibraryLogs = 4,  // $XDG_STATE_HOME (else ~/.local/state)
};

// The operating-system services the shared code needs, decided in one place.
class PlatformServices {
public:
    // base + "/Tarvoline" [+ "/" + subFolder]; "" for an unknown kind or when no base is known.
    virtual std::string directory(DirectoryKind kind, const std::string& subFolder) const;
    virtual int processId() const;

    virtual ~PlatformServices() = default;
};

PlatformServices& platformServices();

// The user's home folder: $HOME, else the password database.
std::string homeDirectory();

}  // namespace Tarvoline::Zelk
