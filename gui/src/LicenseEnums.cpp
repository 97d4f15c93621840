/*
 * Registers the two QML enum types with Qt's meta-type system by name.
 */
#include "gui/LicenseEnums.h"

#include <QMetaType>

void registerLicenseEnums()
{
    qRegisterMetaType<LoggedInStateQML::Enum>("LoggedInStateQML::Enum");
    qRegisterMetaType<TdaStateQML::Enum>("TdaStateQML::Enum");
}
