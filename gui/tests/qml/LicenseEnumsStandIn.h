#pragma once

#include <QtCore/qobject.h>

// Stand-ins for the mediator's enum holders, with the same names, values and QML module, until
// the mediator's own header is linked here; registerLicenseEnums() registers them as the
// application shell does.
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

void registerLicenseEnums();
