#pragma once

#include <QObject>

// The enum holders QML reads from the module "LicenseEnums" 1.0. They carry no namespace: QML
// and the queued signals name them as they stand.
class LoggedInStateQML {
    Q_GADGET
public:
    enum Enum { Initial = 0, LoggedInAsSingleUser = 1, TokensExpired = 4 };
    Q_ENUM(Enum)
};

class TdaStateQML {
    Q_GADGET
public:
    enum Enum { Unknown = 0, NotInstalled = 1, InstalledNotRunning = 2, Running = 3 };
    Q_ENUM(Enum)
};

// Registers both holders with QML (uncreatable) and their enumerations as metatypes. Call once,
// before the first QML engine is created.
void registerLicenseEnums();
