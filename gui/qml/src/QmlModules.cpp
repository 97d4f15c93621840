#include "gui_qml/QmlModules.h"

#include <QtQml/qqmlextensionplugin.h>

// The static plug-ins register themselves when this file's objects are linked in; calling
// importQmlModules is what links them.
Q_IMPORT_QML_PLUGIN(TAMStyle_ThemesPlugin)
Q_IMPORT_QML_PLUGIN(TAMStyle_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(StringsPlugin)
Q_IMPORT_QML_PLUGIN(ComponentsPlugin)
Q_IMPORT_QML_PLUGIN(ActivationManagerPlugin)

namespace Tarvoline::Zelk {

void importQmlModules() { }

}  // namespace Tarvoline::Zelk
