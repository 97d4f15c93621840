#pragma once

namespace Tarvoline::Zelk {

// Registers the interface's static QML modules (TAMStyle.Themes, TAMStyle.Controls, Strings,
// Components, and ActivationManager, the gui library's C++ types) with Qt. Call it once in every
// program that loads "qrc:/qml/main.qml" or any page, before the first QML engine is created;
// without it the modules read as "not installed".
void importQmlModules();

}  // namespace Tarvoline::Zelk
