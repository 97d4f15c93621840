#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The enumerations QML reads from the module "ActivationManager" (uncreatable namespaces). They
// carry no C++ namespace: QML and the queued signals name them as they stand.
namespace LoggedInStateQML {
Q_NAMESPACE
QML_ELEMENT
enum Enum { Initial = 0, LoggedInAsSingleUser = 1, TokensExpired = 4 };
Q_ENUM_NS(Enum)
}  // namespace LoggedInStateQML

namespace TdaStateQML {
Q_NAMESPACE
QML_ELEMENT
enum Enum { Unknown = 0, NotInstalled = 1, InstalledNotRunning = 2, Running = 3 };
Q_ENUM_NS(Enum)
}  // namespace TdaStateQML

// Registers both enumerations as metatypes under the names the queued signals use. Call once,
// before the first signal carrying one crosses a thread.
void registerLicenseEnums();
