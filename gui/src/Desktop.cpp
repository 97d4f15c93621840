/*
 * Hands one Desktop object to each QML engine that asks for the singleton. supply must run before
 * QML first requests it through create. create returns that engine's entry and keeps ownership on
 * the C++ side, so the engine never deletes it. The two getters call their stored functions on
 * every read, so the result can change over time.
 */
#include "gui/Desktop.h"

#include <QHash>
#include <QJSEngine>
#include <QQmlEngine>

namespace Tarvoline::Zelk {

namespace {

// The face supplied for each living engine; an engine's entry goes with the engine.
QHash<QQmlEngine*, QPointer<Desktop>>& suppliedFaces()
{
    // QPointer entries turn null when their Desktop is destroyed, so create then warns and returns
    // null.
    static QHash<QQmlEngine*, QPointer<Desktop>> faces;
    return faces;
}

}  // namespace

Desktop::Desktop(Parts parts, QObject* parent)
    : QObject(parent),
      account_(parts.account),
      shutdownRequest_(parts.shutdownRequest),
      activity_(parts.activity),
      pages_(parts.pages),
      actions_(parts.actions),
      redirectProvider_(parts.redirectProvider),
      runtimeClient_(std::move(parts.runtimeClient)),
      downloadAssistant_(std::move(parts.downloadAssistant)),
      settingsForm_(parts.settingsForm)
{
}

void Desktop::supply(QQmlEngine& engine, Desktop& face)
{
    auto& faces = suppliedFaces();
    // The handler is connected only once per engine; a later supply for the same engine just
    // replaces the face.
    if (!faces.contains(&engine)) {
        QObject::connect(&engine, &QObject::destroyed, [engine = &engine] { suppliedFaces().remove(engine); });
    }
    faces.insert(&engine, &face);
}

Desktop* Desktop::create(QQmlEngine* engine, QJSEngine*)
{
    Desktop* face = suppliedFaces().value(engine);
    if (!face) {
        qWarning("No Desktop was supplied for this QML engine");
        return nullptr;
    }
    QJSEngine::setObjectOwnership(face, QJSEngine::CppOwnership);
    return face;
}

// An empty function gives null.
TamRuntimeClient* Desktop::runtimeClient() const { return runtimeClient_ ? runtimeClient_() : nullptr; }

DownloadAssistantState* Desktop::downloadAssistant() const
{
    return downloadAssistant_ ? downloadAssistant_() : nullptr;
}

}  // namespace Tarvoline::Zelk
