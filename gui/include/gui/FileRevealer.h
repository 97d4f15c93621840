#pragma once

#include <QString>

namespace Tarvoline::Zelk {

// Shows an existing file selected in the desktop's file manager: "ShowItems" of
// org.freedesktop.FileManager1 on the session bus, answered within 5 s. Without a session bus,
// without a file manager on it, or when it answers with an error, opens the file's folder with
// the desktop's handler for folders (xdg-open). Returns at once; call on the GUI thread of a
// QGuiApplication.
void revealFile(const QString& path);

}  // namespace Tarvoline::Zelk
