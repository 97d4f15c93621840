#include "gui/LicenseEnums.h"

#include <QQmlEngine>

void registerLicenseEnums()
{
    qmlRegisterUncreatableMetaObject(LoggedInStateQML::staticMetaObject, "LicenseEnums", 1, 0, "LoggedInStateQML",
                                     "Error: enum only");
    qmlRegisterUncreatableMetaObject(TdaStateQML::staticMetaObject, "LicenseEnums", 1, 0, "TdaStateQML",
                                     "Error: enum only");
    qRegisterMetaType<LoggedInStateQML::Enum>("LoggedInStateQML::Enum");
    qRegisterMetaType<TdaStateQML::Enum>("TdaStateQML::Enum");
}
